#!/usr/bin/env bash
# The Debian packages that building, testing and packaging Starloom need, in
# one list for `make` and for CI. As root it installs whatever is missing;
# as anyone else it prints the command that would, and fails, so that make
# stops before CMake does. Elsewhere than on Debian it only says what to get.
#   bash scripts/deps.sh          the build, its tests and its packages
#   bash scripts/deps.sh web      the web page's build and tests (make web)
#   bash scripts/deps.sh bench    the benchmarks (make bench)
set -euo pipefail

group=${1:-build}

build_packages=(
  cmake g++ make python3
  libgtest-dev        # the test suite
  nlohmann-json3-dev  # starloom-info's JSON report (header-only)
  libstb-dev          # starloom-render's PNG pictures (header-only)
  help2man            # the manual pages, from each tool's --help
  dpkg-dev            # dpkg-shlibdeps, for the .deb's library dependencies
)
# COMMAND=PACKAGE: present when the command is, wherever it came from (a
# Node.js from elsewhere brings its own npm, which Debian's npm conflicts with).
web_packages=(
  emcc=emscripten     # the converter compiled to WebAssembly
  chromium=chromium   # the page's tests, in headless Chromium
  node=nodejs npm=npm # the test runner and the pinned npm packages
)
bench_packages=(
  libbenchmark-dev    # Google Benchmark, the stage benchmarks
  /usr/bin/time=time  # the whole-process timings and peak memory
)
case "$group" in
build) packages=("${build_packages[@]}") ;;
web) packages=("${web_packages[@]}") ;;
bench) packages=("${bench_packages[@]}") ;;
*)
  echo "deps: no group \"$group\" (build, web or bench)" >&2
  exit 2
  ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  case "$group" in
  build)
    echo "deps: not a Debian-like system, nothing checked. Starloom needs CMake 3.20 or later," \
      "a C++20 compiler, GoogleTest, nlohmann-json and stb's headers (see README.md)." >&2
    ;;
  web) echo "deps: not a Debian-like system, nothing checked. The web page needs Emscripten," \
    "Node.js with npm, and Chromium for its tests (see README.md)." >&2 ;;
  bench) echo "deps: not a Debian-like system, nothing checked. The benchmarks need" \
    "Google Benchmark and /usr/bin/time (see README.md)." >&2 ;;
  esac
  exit 0
fi

missing=()
for entry in "${packages[@]}"; do
  p=${entry#*=}
  if [ "$p" != "$entry" ] && command -v "${entry%%=*}" >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  {
    echo "deps: Starloom ($group) needs Debian packages that are not installed: ${missing[*]}"
    echo "Install them with this command, then run make again:"
    echo
    echo "  sudo apt-get install ${missing[*]}"
    echo
  } >&2
  exit 1
fi

echo "deps: installing ${missing[*]} ($group)"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y -o DPkg::Lock::Timeout=600 "${missing[@]}"
