#!/usr/bin/env bash
# The Debian packages that building, testing and packaging Starloom need, in
# one list for `make` and for CI. As root it installs whatever is missing;
# as anyone else it prints the command that would, and fails, so that make
# stops before CMake does. Elsewhere than on Debian it only says what to get.
#   bash scripts/deps.sh          the build and its tests (make, make test, make demo)
#   bash scripts/deps.sh package  the Windows builds and the packages (make package),
#                                 with the web group's (the packages carry the page)
#   bash scripts/deps.sh web      the web page's build (make web, make web-file)
#   bash scripts/deps.sh web-test the web page's build and its tests in the browsers (make web-test)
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
package_packages=(
  # The Windows builds use the POSIX-thread compilers, which these bring.
  i686-w64-mingw32-g++-posix=g++-mingw-w64-i686
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64
  googletest          # GoogleTest's sources, built for Windows by the cross builds
  file                # CPack's .deb step reads what each installed file is
)
web_packages=(
  emcc=emscripten     # the converter compiled to WebAssembly
  node=nodejs npm=npm # the page's build scripts, its test runner and the pinned npm packages
  esbuild=esbuild     # joins the page's modules into the script of the page opened as a file
)
web_test_packages=(
  chromium=chromium   # the page's tests, in headless Chromium
  firefox-esr=firefox-esr  # and the page opened as a file in headless Firefox
)
bench_packages=(
  libbenchmark-dev    # Google Benchmark, the stage benchmarks
  /usr/bin/time=time  # the whole-process timings and peak memory
)
case "$group" in
build) packages=("${build_packages[@]}") target="make, make test and make demo" ;;
package) packages=("${package_packages[@]}" "${web_packages[@]}") target="make package" ;;
web) packages=("${web_packages[@]}") target="make web" ;;
web-test) packages=("${web_packages[@]}" "${web_test_packages[@]}") target="make web-test" ;;
bench) packages=("${bench_packages[@]}") target="make bench" ;;
*)
  echo "deps: no group \"$group\" (build, package, web, web-test or bench)" >&2
  exit 2
  ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
  case "$group" in
  build)
    echo "deps: not a Debian-like system, nothing checked. Starloom needs CMake 3.20 or later," \
      "a C++20 compiler, GoogleTest, nlohmann-json and stb's headers (see README.md)." >&2
    ;;
  package) echo "deps: not a Debian-like system, nothing checked. The packages need the MinGW-w64" \
    "cross compilers (POSIX threads), GoogleTest's sources, file, and what the web page needs" \
    "(see README.md)." >&2 ;;
  web) echo "deps: not a Debian-like system, nothing checked. The web page needs Emscripten," \
    "Node.js with npm, and esbuild (see README.md)." >&2 ;;
  web-test) echo "deps: not a Debian-like system, nothing checked. The web page's tests need" \
    "Emscripten, Node.js with npm, esbuild, Chromium and Firefox (see README.md)." >&2 ;;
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

install_command="apt-get install --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  {
    echo "deps: $target needs Debian packages that are not installed: ${missing[*]}"
    # A fresh machine may have empty package lists, and a minimal one no sudo.
    if command -v sudo >/dev/null 2>&1; then
      echo "Install them with this command, then run make again:"
      echo
      echo "  sudo apt-get update && sudo $install_command"
    else
      echo "Install them as root (for instance after su -) with this command, then run make again:"
      echo
      echo "  apt-get update && $install_command"
    fi
    echo
  } >&2
  exit 1
fi

# The lists are read again only when they are empty or lack a package, so
# that a machine which has them installs without waiting for the mirror.
needs_update() {
  compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null || return 0
  local p
  for p in "$@"; do
    apt-cache policy "$p" 2>/dev/null | grep -q '^  Candidate: [^(]' || return 0
  done
  return 1
}

echo "deps: installing for $target (with what they depend on): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_install() { apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"; }
if needs_update "${missing[@]}"; then
  apt-get update
  apt_install
elif ! apt_install; then
  # Lists older than the mirror name files it no longer holds.
  echo "deps: apt-get install failed; reading the package lists again and trying once more"
  apt-get update
  apt_install
fi
