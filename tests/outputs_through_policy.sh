#!/bin/sh
# Every file the programs write goes through platform::OutputFile, so that
# each keeps the output policy's promises: no code of the programs' folders
# opens a file for writing or makes and renames a temporary file itself.
set -eu
cd "$1"
found=$(grep -rnE 'fopen\([^;]*"[wa]|ofstream|CreateTempFileBeside|ReplaceFile\(|rename\(' \
  --include='*.cpp' --include='*.h' btg convert hod render builder frontend tools web || true)
if [ -n "$found" ]; then
  echo "written past platform::OutputFile:"
  echo "$found"
  exit 1
fi
echo "every output of the programs goes through platform::OutputFile"
