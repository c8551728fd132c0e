#!/usr/bin/env bash
# Windows part of CI: cross-builds the 32- and 64-bit executables with
# MinGW-w64, runs their unit tests under Wine, reads their version block and
# icon back, requires the Linux and both Windows builds to give identical
# results (HOD files, pictures, reports), builds the release packages and
# installs the .deb once. Expects `make test` to have
# built the Linux build in build/ first.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() {
  echo
  echo "############################################################"
  echo "## WINDOWS CHECKS SKIPPED: $*"
  echo "## The Windows builds were NOT built or tested in this run."
  echo "############################################################"
  echo
  exit 0
}

have_all() {
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 &&
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
    command -v wine >/dev/null 2>&1 &&
    [ -e /usr/lib/wine/wine ] && [ -e /usr/lib/wine/wine64 ] &&
    [ -f /usr/src/googletest/CMakeLists.txt ] &&
    /usr/bin/python3 -c 'import pefile' >/dev/null 2>&1
}

if ! have_all; then
  echo "== installing the MinGW-w64 toolchains, Wine and pefile"
  export DEBIAN_FRONTEND=noninteractive
  # A stuck mirror must not use up the time of the whole Windows step.
  dpkg --add-architecture i386 || skip "dpkg --add-architecture i386 failed"
  timeout 900 apt-get update || skip "apt-get update failed or ran out of its 15 minutes"
  timeout 900 apt-get install -y --no-install-recommends \
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 \
    python3-pefile googletest locales ||
    skip "the packages could not be installed (apt-get install failed or ran out of its 15 minutes)"
  have_all || skip "the packages were installed but a tool is still missing"
fi

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== make windows-test: both Windows builds and their unit tests under Wine"
make windows-test WERROR=ON

echo "== version block and icon read back"
/usr/bin/python3 .ci/check_windows_resources.py windows/starloom.ico \
  build-win{32,64}/starloom{,-info,-render,-build}.exe

echo "== Linux, 32-bit and 64-bit Windows builds give identical results, with 1 to 16 threads"
export WINEPREFIX="$PWD/build-win64/wineprefix"
# Starts Wine could not make, tried again by .ci/wine_run.sh, are listed at the end.
export WINE_RUN_LOG="$PWD/build-win64/wine-retries.log"
rm -f "$WINE_RUN_LOG"
STARLOOM_COMPARE_THREADS="1 2 5 16" .ci/compare_builds.sh build-win64/compare build/samples/starloom_generate_backgrounds \
  build/starloom build-win32/starloom.exe build-win64/starloom.exe

echo "== starloom-build: the same backgrounds from the Linux and both Windows builds"
.ci/compare_build_tool.sh build-win64/compare-build build/starloom-build \
  build-win32/starloom-build.exe build-win64/starloom-build.exe

echo "== starloom-render and starloom-info of the three builds: the same pictures and reports"
.ci/compare_tools.sh build-win64/compare-tools build/samples/starloom_generate_backgrounds \
  build build-win32 build-win64

echo "== a file name in a double-byte code page"
# Under a Japanese locale Wine runs with code page 932, where the second
# byte of many characters is 0x5C, a backslash: the output name must keep
# such a character whole. The locale is built into the scratch folder.
if command -v localedef >/dev/null 2>&1 && [ -d /usr/share/i18n/locales ] && mkdir -p "$tmp/locale" &&
   localedef -i ja_JP -f UTF-8 "$tmp/locale/ja_JP.UTF-8" >/dev/null 2>&1; then
  root=$PWD
  for dir in build-win32 build-win64; do
    rm -rf "$tmp/dbcs" && mkdir -p "$tmp/dbcs"
    cp tests/vectors/tiny.btg "$tmp/dbcs/表.btg"  # 0x95 0x5C in code page 932
    (cd "$tmp/dbcs" && LOCPATH="$tmp/locale" LC_ALL=ja_JP.UTF-8 WINEPREFIX="$root/$dir/wineprefix" \
      wine "$root/$dir/starloom.exe" "表.btg" </dev/null >/dev/null 2>&1) || true
    cmp "$tmp/dbcs/表.HOD" tests/vectors/tiny.HOD || { echo "$dir: 表.btg did not give 表.HOD"; exit 1; }
  done
  echo "表.btg gives 表.HOD with both Windows builds"
else
  echo "NOTE: no Japanese locale could be built (localedef); the code page 932 run was left out"
fi

echo "== make package"
rm -rf build-packages
make package WERROR=ON
version=$(sed -n 's/^project(Starloom VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for arch in win32 win64; do
  zip=build-packages/starloom-$version-$arch.zip
  [ -f "$zip" ] || { echo "missing $zip"; exit 1; }
  mkdir -p "$tmp/$arch"
  (cd "$tmp/$arch" && cmake -E tar xf "$OLDPWD/$zip")
  for f in bin/starloom.exe bin/starloom-info.exe bin/starloom-render.exe bin/starloom-build.exe \
    README.md licences/mingw-w64-common.txt licences/nlohmann-json3-dev.txt licences/libstb-dev.txt \
    web/index.html web/starloom_page.js web/style.css; do
    [ -f "$tmp/$arch/starloom-$version-$arch/$f" ] || { echo "$zip lacks $f"; exit 1; }
  done
  # The stripped, packaged executable still carries its resources.
  /usr/bin/python3 .ci/check_windows_resources.py windows/starloom.ico \
    "$tmp/$arch/starloom-$version-$arch"/bin/starloom{,-info,-render,-build}.exe
done
tarball=$(ls build-packages/starloom-"$version"-linux-*.tar.gz)
tar tzf "$tarball" >"$tmp/tarball.txt"
for f in bin/starloom bin/starloom-info bin/starloom-render bin/starloom-build \
  share/doc/starloom/README.md share/doc/starloom/copyright share/man/man1/starloom.1.gz \
  share/man/man1/starloom-info.1.gz share/man/man1/starloom-render.1.gz share/man/man1/starloom-build.1.gz \
  web/index.html web/starloom_page.js web/style.css; do
  grep -q "/$f\$" "$tmp/tarball.txt" || { echo "$tarball lacks $f"; exit 1; }
done
cmake --install build --prefix "$tmp/prefix" >/dev/null
"$tmp/prefix/bin/starloom" "/?" </dev/null >"$tmp/usage.txt"
grep -q "^Usage: " "$tmp/usage.txt" || { echo "the installed starloom does not run"; exit 1; }

deb=$(ls build-packages/starloom_"$version"-*_*.deb)
echo "== lintian on $deb: no error, and no warning but those docs/DEVELOPING.md explains"
if ! command -v lintian >/dev/null 2>&1; then
  timeout 900 apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 lintian >/dev/null ||
    { echo "lintian could not be installed"; exit 1; }
fi
# The one warning that stays: this package closes no Debian bug, as one
# made outside Debian's archive cannot.
lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb"
echo "lintian: no errors or warnings beyond the one explained"

echo "== the .deb: installed with apt-get, it converts and draws the sample, then is removed"
repo=$PWD
if dpkg -s starloom >/dev/null 2>&1; then
  echo "a starloom package is installed already; the .deb test would replace it"
  exit 1
fi
apt-get install -y -o DPkg::Lock::Timeout=600 "./$deb" >"$tmp/deb-install.txt" 2>&1 ||
  { cat "$tmp/deb-install.txt"; echo "apt-get could not install $deb"; exit 1; }
deb_ok=1
mkdir -p "$tmp/deb" && cp samples/nebula.btg "$tmp/deb/"
(cd "$tmp/deb" && /usr/bin/starloom nebula.btg </dev/null >/dev/null &&
  /usr/bin/starloom-render -w 256 nebula.HOD -o nebula.png >/dev/null &&
  /usr/bin/starloom-info nebula.HOD >/dev/null) || deb_ok=0
mkdir -p "$tmp/ref" && cp samples/nebula.btg "$tmp/ref/"
(cd "$tmp/ref" && "$repo/build/starloom" nebula.btg </dev/null >/dev/null)
cmp -s "$tmp/deb/nebula.HOD" "$tmp/ref/nebula.HOD" || deb_ok=0
[ -f /usr/share/man/man1/starloom-render.1.gz ] && [ -f /usr/share/doc/starloom/README.md ] || deb_ok=0
[ -f /usr/share/doc/starloom/copyright ] && [ -f /usr/share/doc/starloom/changelog.Debian.gz ] || deb_ok=0
# the page to open as a file, the same as the one make web-file made
cmp -s /usr/share/starloom/web/starloom_page.js build-web-file/starloom_page.js || deb_ok=0
[ -f /usr/share/starloom/web/index.html ] || deb_ok=0
apt-get remove -y -o DPkg::Lock::Timeout=600 starloom >/dev/null 2>&1 || deb_ok=0
[ ! -e /usr/bin/starloom ] || deb_ok=0
[ "$deb_ok" -eq 1 ] || { echo "the installed .deb did not convert the sample as the build does"; exit 1; }
echo "$deb: installed, converted the sample to the build's bytes, drew it, held the page, removed"
echo "packages: $(cd build-packages && ls | tr '\n' ' ')"
if [ -s "$WINE_RUN_LOG" ]; then
  echo "Wine failed to start a program and it was started again:"
  cat "$WINE_RUN_LOG"
fi
echo "windows checks: all passed"
