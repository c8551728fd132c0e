#!/usr/bin/env bash
# Runs starloom-render and starloom-info of several builds on the same inputs
# and requires identical results: every picture byte for byte, the text and
# JSON reports (line ends aside: Windows prints CR LF), the messages on
# standard error and the exit status. A build folder whose tools end in .exe
# runs under wine.
#   compare_tools.sh WORK_FOLDER GENERATOR LINUX_BUILD WINDOWS_BUILD...
# GENERATOR is starloom_generate_backgrounds (a Linux build of it); the
# inputs' HOD files are converted by the Linux build's starloom.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "$1") generator=$(realpath "$2")
shift 2
builds=()
for dir in "$@"; do builds+=("$(realpath "$dir")"); done
rm -rf "$work"
mkdir -p "$work/inputs"

# The sample, generated backgrounds and a cut file; each converted plainly,
# and every third one also without half-tone and brighter.
cp "$here/samples/nebula.btg" "$here/tests/vectors/truncated.btg" "$work/inputs/"
"$generator" 20261222 "${STARLOOM_COMPARE_COUNT:-12}" "$work/inputs" >/dev/null
index=0
for btg in "$work"/inputs/*.btg; do
  name=$(basename "$btg" .btg)
  (cd "$work/inputs" && "${builds[0]}/starloom" "$name.btg" </dev/null >/dev/null) || true
  if [ $((index % 3)) -eq 0 ] && [ -f "$work/inputs/$name.HOD" ]; then
    mkdir -p "$work/nh"
    cp "$btg" "$work/nh/$name-nh.btg"
    (cd "$work/nh" && "${builds[0]}/starloom" /NH /B:1.7 "$name-nh.btg" </dev/null >/dev/null)
    mv "$work/nh/$name-nh.HOD" "$work/inputs/"
  fi
  index=$((index + 1))
done
rm -rf "$work/nh"
inputs=()
for f in "$work"/inputs/*; do inputs+=("$(basename "$f")"); done

# Each case is one run over all the inputs; pictures go to the case's folder.
cases=(
  "render|-w 64"
  "render|-w 333 --wireframe"
  "render|-w 1024"
  "render|-w 200 --black --gain 2.5"
  "render|-w 256 --raw-colours --no-stars"
  "render|--view 0,0 -w 320"
  "render|--view 137.5,-20 --fov 60 -w 250 --wireframe"
  "render|--view -45,89 --fov 150 -w 128"
  "render|--cubemap -w 128"
  "render|--cubemap -w 64 --wireframe --black"
  "render|--cubemap=cross -w 200"
  "render|-w 512 --mark-cracks"
  "render|--view 30,10 -w 200 --mark-cracks"
  "info|"
  "info|--json"
)

run_case() {  # number, tool, arguments, build folder...
  local number=$1 tool=$2 arguments=$3
  shift 3
  local b=0 build dir
  for build in "$@"; do
    dir="$work/runs/$number/$b"
    mkdir -p "$dir/out"
    local -a argv=() runner=()
    read -r -a argv <<<"$arguments" || true
    local exe="$build/starloom-$tool"
    if [ -f "$exe.exe" ]; then exe="$exe.exe" runner=("$here/.ci/wine_run.sh"); fi
    [ "$tool" = render ] && argv+=(-o "$dir/out")
    (cd "$work/inputs" && "${runner[@]}" "$exe" "${argv[@]}" "${inputs[@]}" </dev/null \
      >"$dir/stdout.raw" 2>"$dir/stderr.raw"; echo $? >"$dir/exit.txt") || true
    # Windows prints CR LF; compare without the CR, and the folder's name apart
    tr -d '\r' <"$dir/stdout.raw" | sed "s|$dir/out|OUT|g; s|OUT\\\\|OUT/|g" >"$dir/stdout.txt"
    tr -d '\r' <"$dir/stderr.raw" >"$dir/stderr.txt"
    b=$((b + 1))
  done
  local why="" first="$work/runs/$number/0" pictures
  pictures=$(ls "$first/out" | wc -l)
  [ "$tool" = info ] || [ "$pictures" -gt 0 ] || why=" build 0 drew no picture;"
  for ((i = 1; i < b; i++)); do
    dir="$work/runs/$number/$i"
    cmp -s "$first/stdout.txt" "$dir/stdout.txt" || why="$why build $i: standard output;"
    cmp -s "$first/stderr.txt" "$dir/stderr.txt" || why="$why build $i: standard error;"
    cmp -s "$first/exit.txt" "$dir/exit.txt" || why="$why build $i: exit $(cat "$dir/exit.txt") vs $(cat "$first/exit.txt");"
    diff -rq "$first/out" "$dir/out" >/dev/null || why="$why build $i: pictures $(diff -rq "$first/out" "$dir/out" | wc -l) differ;"
  done
  if [ -n "$why" ]; then
    echo "DIFFER $number (starloom-$tool $arguments):$why"
  else
    echo "SAME $number (starloom-$tool $arguments): $pictures picture(s), exit $(cat "$first/exit.txt")"
    rm -rf "$work/runs/$number"
  fi
  return 0
}
export -f run_case
export work here
export inputs_list="${inputs[*]}"

printf '%s\n' "${cases[@]}" | awk '{print NR "|" $0}' >"$work/cases.txt"
while IFS='|' read -r number tool arguments; do
  printf '%s\0%s\0%s\0' "$number" "$tool" "$arguments"
done <"$work/cases.txt" |
  xargs -0 -n 3 -P "$(nproc)" bash -c 'read -r -a inputs <<<"$inputs_list"; run_case "$@" '"$(printf '%q ' "${builds[@]}")" _ \
    >"$work/results.txt"

sort -n -k2 "$work/results.txt"
same=$(grep -c '^SAME' "$work/results.txt" || true)
differ=$(grep -c '^DIFFER' "$work/results.txt" || true)
echo "compare_tools: ${#builds[@]} builds, ${#inputs[@]} inputs, ${#cases[@]} runs each: $same identical, $differ differ"
[ "$differ" -eq 0 ] && [ "$same" -eq ${#cases[@]} ]
