#!/usr/bin/env bash
# Builds backgrounds from the same panoramas, cube maps and old backgrounds
# with several builds of starloom-build and requires identical results: the
# HOD and BTG bytes, the exit status and, for refused input, the message. A
# path ending in .exe runs under wine. The cube maps are drawn by the
# starloom-render beside the first build.
#   compare_build_tool.sh WORK_FOLDER LINUX_EXE WINDOWS_EXE...
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "$1")
shift
builds=()
for exe in "$@"; do builds+=("$(realpath "$exe")"); done
rm -rf "$work"
mkdir -p "$work/inputs"
cp "$here"/tests/images/*.png "$here"/tests/images/*.tga "$work/inputs/"
head -c 3000 "$here/tests/images/planet.png" >"$work/inputs/cut.png"
cp "$here/samples/nebula.btg" "$work/inputs/"
render=$(dirname "${builds[0]}")/starloom-render
"$render" "$work/inputs/nebula.btg" --no-stars --cubemap -w 256 -o "$work/inputs/sky.png" >/dev/null
"$render" "$work/inputs/nebula.btg" --no-stars --cubemap=cross -w 256 -o "$work/inputs/cross.png" >/dev/null

cases=(
  "planet.png|--faces 6000"
  "planet.tga|--faces 3000 --full-range -o out.btg"
  "filaments.tga|--faces 5000 --gain 1.7"
  "stars.png|--faces 4000 --stars"
  "stars.png|--faces 2000 --stars-texture star01 -o out.btg"
  "nebula.png|--uniform --faces 5000"
  "filaments.png|--faces 3000 --importance nebula.png"
  "cut.png|"
  "nebula.png|--faces 7"
  "sky.png|--cubemap --faces 3000"
  "cross.png|--cubemap=cross --faces 3000 -o out.btg"
  "nebula.btg|--faces 4000 -o out.btg"
  "nebula.btg|--faces 4000"
)
failed=0
number=0
for entry in "${cases[@]}"; do
  input=${entry%%|*}
  arguments=${entry#*|}
  b=0
  for exe in "${builds[@]}"; do
    dir="$work/runs/$number/$b"
    mkdir -p "$dir"
    cp "$work/inputs/"* "$dir/"
    read -r -a argv <<<"$arguments" || true
    runner=()
    [[ $exe == *.exe ]] && runner=("$here/.ci/wine_run.sh")
    (cd "$dir" && "${runner[@]}" "$exe" "$input" "${argv[@]}" </dev/null >/dev/null 2>stderr.raw; echo $? >exit.txt) || true
    tr -d '\r' <"$dir/stderr.raw" >"$dir/stderr.txt"
    b=$((b + 1))
  done
  first="$work/runs/$number/0"
  why=""
  for ((i = 1; i < b; i++)); do
    dir="$work/runs/$number/$i"
    cmp -s "$first/exit.txt" "$dir/exit.txt" || why="$why build $i: exit status;"
    cmp -s "$first/stderr.txt" "$dir/stderr.txt" || why="$why build $i: message;"
    for out in "$first"/*.HOD "$first"/out.btg; do
      [ -e "$out" ] || continue
      cmp -s "$out" "$dir/$(basename "$out")" || why="$why build $i: $(basename "$out") differs;"
    done
  done
  if [ -n "$why" ]; then
    echo "DIFFERENT: $input $arguments:$why"
    failed=1
  fi
  number=$((number + 1))
done
[ $failed -eq 0 ] || exit 1
echo "starloom-build: ${#cases[@]} cases, identical output from ${#builds[@]} builds"
