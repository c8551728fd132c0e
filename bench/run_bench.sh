#!/usr/bin/env bash
# Whole-process benchmark: converts generated backgrounds with the built
# starloom and, in the same run, copies the same bytes through the file system
# (cat of the input and of the produced HOD into a new file) as a floor.
# Each conversion and floor runs pinned to one core (taskset -c 0) and to
# four (taskset -c 0-3) where taskset exists; prints medians, their ratios,
# peak resident memory and the growth with size.
#   bench/run_bench.sh BUILD_DIR      (RUNS=n sets the runs per measurement)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-9}
exe=$build/starloom
gen=$build/bench/starloom_generate_large
hostile=$build/bench/starloom_generate_hostile
render=$build/starloom-render
info=$build/starloom-info
sample=$(cd "$(dirname "$0")/.." && pwd)/samples/nebula.btg
data=$build/bench-data
for tool in "$exe" "$gen" "$hostile" "$render" "$info"; do
  [ -x "$tool" ] || { echo "missing $tool: build with -DSTARLOOM_BUILD_BENCH=ON" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }
if command -v taskset >/dev/null 2>&1; then
  one=(taskset -c 0)
  four=(taskset -c 0-3)
  pinning="pinned with taskset -c 0 and -c 0-3"
else
  one=(env STARLOOM_THREADS=1)
  four=(env STARLOOM_THREADS=4)
  pinning="no taskset: STARLOOM_THREADS=1 and 4, unpinned"
fi
mkdir -p "$data"
cd "$data"

# name and generator arguments of every background; the last is 10 MiB of
# stars that each bear their own 16-character name
backgrounds=(
  "large-x0.25 --scale=0.25"
  "large-x0.5 --scale=0.5"
  "large-x1 --scale=1"
  "large-x2 --scale=2"
  "stars-n10000 --stars-only --names=10000"
  "stars-n1 --stars-only --names=1"
  "stars-distinct --stars-only --distinct-names --stars=187243"
)
for entry in "${backgrounds[@]}"; do
  read -r name args <<<"$entry"
  # shellcheck disable=SC2086
  if [ ! -f "$name.btg" ] || [ "$gen" -nt "$name.btg" ]; then "$gen" "$name.btg" $args; fi
done

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

convert_once() {  # pinning (one or four), name; prints microseconds
  local -n pin=$1
  rm -f "$2.HOD"
  local t0 t1
  t0=$(now_us)
  "${pin[@]}" "$exe" "$2.btg" </dev/null >/dev/null
  t1=$(now_us)
  echo $((t1 - t0))
}

floor_once() {  # pinning, name; prints microseconds
  local -n pin=$1
  rm -f floor.bin
  local t0 t1
  t0=$(now_us)
  "${pin[@]}" cat "$2.btg" "$2.HOD" >floor.bin
  t1=$(now_us)
  rm -f floor.bin
  echo $((t1 - t0))
}

declare -A samples ms
measure_all() {  # names: fills ms[kind,pin,name] with medians in milliseconds
  local name i pin
  for name in "$@"; do  # warm the page cache
    convert_once one "$name" >/dev/null
    floor_once one "$name" >/dev/null
  done
  # Round robin over the backgrounds, the pinnings and between conversion
  # and floor, so a change in the machine's load falls on all of them alike.
  for ((i = 0; i < runs; i++)); do
    for name in "$@"; do
      for pin in one four; do
        samples[conv,$pin,$name]+="$(convert_once $pin "$name") "
        samples[floor,$pin,$name]+="$(floor_once $pin "$name") "
      done
    done
  done
  local key
  for key in "${!samples[@]}"; do
    # shellcheck disable=SC2086
    ms[$key]=$(printf '%s\n' ${samples[$key]} | median | awk '{ printf "%.1f", $1 / 1000 }')
  done
}

peak_kib() {  # pinning, name
  local -n pin=$1
  rm -f "$2.HOD"
  "${pin[@]}" /usr/bin/time -v "$exe" "$2.btg" </dev/null 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'; }

echo "starloom whole-process benchmark, median of $runs runs ($(nproc) CPUs, $(uname -r), $pinning)"
echo
fmt='%-14s %7s %7s | %8s %7s %6s | %8s %7s %6s | %9s %9s %9s\n'
printf "$fmt" background "in" "out" "1 core" floor ratio "4 cores" floor ratio "RSS 1" "RSS 4" "RSS cap"
printf "$fmt" "" "MiB" "MiB" "ms" "ms" "" "ms" "ms" "" "MiB" "MiB" "MiB"
names=()
for entry in "${backgrounds[@]}"; do
  read -r name _ <<<"$entry"
  names+=("$name")
done
measure_all "${names[@]}"
declare -A r1 r4 peak1 peak4 cap
for name in "${names[@]}"; do
  in_bytes=$(stat -c %s "$name.btg")
  peak1[$name]=$(awk -v k="$(peak_kib one "$name")" 'BEGIN { printf "%.1f", k / 1024 }')
  peak4[$name]=$(awk -v k="$(peak_kib four "$name")" 'BEGIN { printf "%.1f", k / 1024 }')
  out_bytes=$(stat -c %s "$name.HOD")
  cap[$name]=$(awk -v i="$in_bytes" -v o="$out_bytes" 'BEGIN { printf "%.1f", 1.5 * (i + o) / 1048576 + 16 }')
  r1[$name]=$(ratio "${ms[conv,one,$name]}" "${ms[floor,one,$name]}")
  r4[$name]=$(ratio "${ms[conv,four,$name]}" "${ms[floor,four,$name]}")
  printf "$fmt" "$name" "$(mib "$in_bytes")" "$(mib "$out_bytes")" \
    "${ms[conv,one,$name]}" "${ms[floor,one,$name]}" "${r1[$name]}" \
    "${ms[conv,four,$name]}" "${ms[floor,four,$name]}" "${r4[$name]}" \
    "${peak1[$name]}" "${peak4[$name]}" "${cap[$name]}"
done
rm -f -- *.HOD

# startup and the bundled sample, without the time wrapper
cp "$sample" sample.btg
s=()
convert_once one sample >/dev/null
for ((i = 0; i < 21; i++)); do s+=("$(convert_once one sample)"); done
sample_ms=$(printf '%s\n' "${s[@]}" | median | awk '{ printf "%.2f", $1 / 1000 }')
s=()
for ((i = 0; i < 21; i++)); do s+=("$(convert_once four sample)"); done
sample4_ms=$(printf '%s\n' "${s[@]}" | median | awk '{ printf "%.2f", $1 / 1000 }')
rm -f sample.btg sample.HOD

growth=$(ratio "${ms[conv,one,large-x2]}" "${ms[conv,one,large-x1]}")
echo
echo "growth on one core:  x0.5/x0.25 $(ratio "${ms[conv,one,large-x0.5]}" "${ms[conv,one,large-x0.25]}")," \
  "x1/x0.5 $(ratio "${ms[conv,one,large-x1]}" "${ms[conv,one,large-x0.5]}"), x2/x1 $growth"
echo "startup and bundled sample: $sample_ms ms on one core, $sample4_ms ms on four (medians of 21 runs)"
echo
echo "targets (conversion / copy floor):          one core       four cores"
target() {  # label, limit on one core, limit on four, names...
  local label=$1 l1=$2 l4=$3 name
  shift 3
  for name in "$@"; do
    printf '  %-14s %-24s %5s <= %-4s %-6s  %5s <= %-4s %s\n' "$name" "$label" \
      "${r1[$name]}" "$l1" "$(verdict "${r1[$name]}" "$l1")" "${r4[$name]}" "$l4" "$(verdict "${r4[$name]}" "$l4")"
  done
}
target "grids" 0.9 0.7 large-x0.25 large-x0.5 large-x1 large-x2
target "stars only" 1.5 1.2 stars-n1 stars-n10000 stars-distinct
echo "  x2/x1 time on one core            $growth <= 2.1   $(verdict "$growth" 2.1)"
for name in "${names[@]}"; do
  worst=$(awk -v a="${peak1[$name]}" -v b="${peak4[$name]}" 'BEGIN { print (a > b ? a : b) }')
  echo "  $name peak RSS $worst MiB  (at most ${cap[$name]})  $(verdict "$worst" "${cap[$name]}")"
done

# Hostile files: the render time must grow with pixels plus triangles, and
# starloom-info's cost with its input.
"$hostile" .
cp "$sample" sample.btg
"$exe" sample.btg </dev/null >/dev/null
timed_ms() {  # median milliseconds of a command, 5 runs
  local t=() i t0 t1
  for ((i = 0; i < 5; i++)); do
    t0=$(now_us)
    "$@" >/dev/null 2>&1 || true
    t1=$(now_us)
    t+=($((t1 - t0)))
  done
  printf '%s\n' "${t[@]}" | median | awk '{ printf "%.1f", $1 / 1000 }'
}
echo
echo "starloom-render at the default width, median of 5 runs:"
printf '  %-20s %9s %8s\n' file ms "x sample"
for kind in btg HOD; do
  sample_render=$(timed_ms "$render" "sample.$kind" -o picture.png)
  printf '  %-20s %9s\n' "sample.$kind" "$sample_render"
  for name in overlap-*."$kind"; do
    ms=$(timed_ms "$render" "$name" -o picture.png)
    times=$(ratio "$ms" "$sample_render")
    printf '  %-20s %9s %8s  (at most 5)  %s\n' "$name" "$ms" "$times" "$(verdict "$times" 5)"
  done
done
echo
echo "starloom-render on hostile HOD files, one run each (the bounds its README states):"
once_ms() {  # milliseconds of one run of a command
  local t0 t1
  t0=$(now_us)
  "$@" >/dev/null 2>&1 || true
  t1=$(now_us)
  awk -v us=$((t1 - t0)) 'BEGIN { printf "%.1f", us / 1000 }'
}
sample_view=$(timed_ms "$render" sample.HOD --view 0,-90 -o picture.png)
view_ms=$(once_ms "$render" overlap-2700.HOD --view 0,-90 -o picture.png)
printf '  %-44s %9s ms, %s x the sample  (at most 5)  %s
' "overlap-2700.HOD --view 0,-90" \
  "$view_ms" "$(ratio "$view_ms" "$sample_view")" "$(verdict "$(ratio "$view_ms" "$sample_view")" 5)"
floor_ms=$(once_ms "$render" huge-stars-1000.HOD --no-stars -w 16384 -o picture.png)
stars_ms=$(once_ms "$render" huge-stars-1000.HOD -w 16384 -o picture.png)
printf '  %-44s %9s ms, %s ms without its stars\n' "huge-stars-1000.HOD -w 16384 (size 1e9)" \
  "$stars_ms" "$floor_ms"
for name in wide-pole-100000.HOD wide-100000.HOD; do
  printf '  %-44s %9s ms\n' "$name (100,000 wide triangles)" \
    "$(once_ms "$render" "$name" -o picture.png)"
done
echo
echo "starloom-info, text and --json:"
printf '  %-22s %6s %9s %9s %9s %9s\n' file MiB "text ms" "json ms" "peak MiB" "cap MiB"
for name in {unknown-chunks,empty-groups,distinct-ids}{,-20,-40}.HOD; do
  bytes=$(stat -c %s "$name")
  text_ms=$(timed_ms "$info" "$name")
  json_ms=$(timed_ms "$info" --json "$name")
  peak=0
  for mode in "" --json; do
    # shellcheck disable=SC2086
    k=$(/usr/bin/time -v "$info" $mode "$name" 2>&1 >/dev/null |
      awk -F': ' '/Maximum resident set size/ { print $2 }')
    [ "$k" -gt "$peak" ] && peak=$k
  done
  peak_mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
  cap=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", 4 * b / 1048576 + 32 }')
  printf '  %-22s %6s %9s %9s %9s %9s  %s\n' "$name" "$(mib "$bytes")" "$text_ms" "$json_ms" \
    "$peak_mib" "$cap" "$(verdict "$peak_mib" "$cap")"
done

# The HOD reader on many mesh containers of one mesh each (empty, or one
# triangle) and on many one-star groups: time and memory must grow with the
# file. starloom-render reads every record; starloom-info keeps the first.
peak_mib_of() {  # command...; peak resident MiB of one run
  /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}
echo
echo "HOD reader growth, median of 5 runs (render at -w 64):"
printf '  %-28s %6s %9s %9s %9s %9s %9s\n' file MiB "render ms" "peak MiB" "text ms" "json ms" "peak MiB"
declare -A reader_ms
for name in containers-25k containers-100k containers-1m triangle-containers-100k \
  one-star-groups-1m; do
  bytes=$(stat -c %s "$name.HOD")
  reader_ms[$name]=$(timed_ms "$render" -w 64 "$name.HOD" -o picture.png)
  render_peak=$(peak_mib_of "$render" -w 64 "$name.HOD" -o picture.png)
  text_ms=$(timed_ms "$info" "$name.HOD")
  json_ms=$(timed_ms "$info" --json "$name.HOD")
  info_peak=$(peak_mib_of "$info" --json "$name.HOD")
  printf '  %-28s %6s %9s %9s %9s %9s %9s\n' "$name" "$(mib "$bytes")" "${reader_ms[$name]}" \
    "$render_peak" "$text_ms" "$json_ms" "$info_peak"
done
growth_small=$(ratio "${reader_ms[containers-100k]}" "${reader_ms[containers-25k]}")
growth_large=$(ratio "${reader_ms[containers-1m]}" "${reader_ms[containers-100k]}")
echo "  render growth: 100k/25k $growth_small (4 times the containers), 1m/100k $growth_large (10 times)"
echo "  containers-100k render ${reader_ms[containers-100k]} ms <= 500  $(verdict "${reader_ms[containers-100k]}" 500)"
echo "  1m/100k render time $growth_large <= 15  $(verdict "$growth_large" 15)"
rm -f sample.btg sample.HOD picture.png
