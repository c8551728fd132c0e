#!/usr/bin/env bash
# Runs a Windows program under Wine: wine_run.sh PROGRAM.exe ARGUMENTS...
# Under load Wine now and then fails to start a program at all ("Application
# could not be started, or no application associated with the specified
# file."); such a start, which never ran the program, is tried again, up to
# three times. The programs we compare never print that line themselves.
# Retries are noted in $WINE_RUN_LOG (when set), not in the program's output.
set -uo pipefail
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2 3; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  grep -q 'Application could not be started' "$out" "$err" || break
  [ -n "${WINE_RUN_LOG:-}" ] && echo "Wine could not start $* (try $try of 3)" >>"$WINE_RUN_LOG"
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"
