#!/usr/bin/env bash
# The Debian packages that building, testing and packaging Starloom need, in
# one list for `make` and for CI. As root it installs whatever is missing;
# as anyone else it prints the command that would, and fails, so that make
# stops before CMake does. Elsewhere than on Debian it only says what to get.
set -euo pipefail

packages=(
  cmake g++ make python3
  libgtest-dev        # the test suite
  nlohmann-json3-dev  # starloom-info's JSON report (header-only)
  libstb-dev          # starloom-render's PNG pictures (header-only)
  help2man            # the manual pages, from each tool's --help
  dpkg-dev            # dpkg-shlibdeps, for the .deb's library dependencies
)

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  echo "deps: not a Debian-like system, nothing checked. Starloom needs CMake 3.20 or later," \
    "a C++20 compiler, GoogleTest, nlohmann-json and stb's headers (see README.md)." >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  {
    echo "deps: Starloom needs Debian packages that are not installed: ${missing[*]}"
    echo "Install them with this command, then run make again:"
    echo
    echo "  sudo apt-get install ${missing[*]}"
    echo
  } >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y -o DPkg::Lock::Timeout=600 "${missing[@]}"
