#!/usr/bin/env bash
# The committed generated files must be byte for byte what their generators
# write, so that a change to either one alone is caught.
set -euo pipefail
cd "$(dirname "$0")/.."

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 windows/make_icon.py "$tmp/starloom.ico"
cmp windows/starloom.ico "$tmp/starloom.ico"
/usr/bin/python3 numeric/generate_pi_constants.py >"$tmp/pi_constants.h"
cmp numeric/pi_constants.h "$tmp/pi_constants.h"
echo "windows/starloom.ico and numeric/pi_constants.h are as their scripts write them"
