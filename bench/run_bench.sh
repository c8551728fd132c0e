#!/usr/bin/env bash
# Whole-process benchmark: converts generated backgrounds with the built
# starloom and, in the same run, copies the same bytes through the file system
# (cat of the input and of the produced HOD into a new file) as a floor.
# Prints medians, their ratio, peak resident memory and the growth with size.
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
mkdir -p "$data"
cd "$data"

# name and generator arguments of every background
backgrounds=(
  "large-x0.25 --scale=0.25"
  "large-x0.5 --scale=0.5"
  "large-x1 --scale=1"
  "large-x2 --scale=2"
  "stars-n10000 --stars-only --names=10000"
  "stars-n1 --stars-only --names=1"
)
for entry in "${backgrounds[@]}"; do
  read -r name args <<<"$entry"
  # shellcheck disable=SC2086
  if [ ! -f "$name.btg" ] || [ "$gen" -nt "$name.btg" ]; then "$gen" "$name.btg" $args; fi
done

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

convert_once() {  # prints microseconds
  rm -f "$1.HOD"
  local t0 t1
  t0=$(now_us)
  "$exe" "$1.btg" </dev/null >/dev/null
  t1=$(now_us)
  echo $((t1 - t0))
}

floor_once() {  # prints microseconds
  rm -f floor.bin
  local t0 t1
  t0=$(now_us)
  cat "$1.btg" "$1.HOD" >floor.bin
  t1=$(now_us)
  rm -f floor.bin
  echo $((t1 - t0))
}

declare -A conv_us floor_us conv_ms floor_ms
measure_all() {  # names: fills conv_ms and floor_ms with medians in milliseconds
  local name i
  for name in "$@"; do  # warm the page cache
    convert_once "$name" >/dev/null
    floor_once "$name" >/dev/null
  done
  # Round robin over the backgrounds and between conversion and floor, so a
  # change in the machine's load falls on all of them alike.
  for ((i = 0; i < runs; i++)); do
    for name in "$@"; do
      conv_us[$name]+="$(convert_once "$name") "
      floor_us[$name]+="$(floor_once "$name") "
    done
  done
  for name in "$@"; do
    # shellcheck disable=SC2086
    conv_ms[$name]=$(printf '%s\n' ${conv_us[$name]} | median | awk '{ printf "%.1f", $1 / 1000 }')
    # shellcheck disable=SC2086
    floor_ms[$name]=$(printf '%s\n' ${floor_us[$name]} | median | awk '{ printf "%.1f", $1 / 1000 }')
  done
}

peak_kib() {
  rm -f "$1.HOD"
  /usr/bin/time -v "$exe" "$1.btg" </dev/null 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'; }

echo "starloom whole-process benchmark, median of $runs runs ($(nproc) CPUs, $(uname -r))"
echo
printf '%-13s %9s %9s %10s %9s %6s %9s %9s\n' background "in MiB" "out MiB" "convert" "floor" ratio "peak RSS" "RSS cap"
printf '%-13s %9s %9s %10s %9s %6s %9s %9s\n' "" "" "" "ms" "ms" "" "MiB" "MiB"
names=()
for entry in "${backgrounds[@]}"; do
  read -r name _ <<<"$entry"
  names+=("$name")
done
measure_all "${names[@]}"
declare -A peak_mib cap_mib
for name in "${names[@]}"; do
  in_bytes=$(stat -c %s "$name.btg")
  out_bytes=$(stat -c %s "$name.HOD")
  peak=$(peak_kib "$name")
  peak_mib[$name]=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
  cap_mib[$name]=$(awk -v i="$in_bytes" -v o="$out_bytes" 'BEGIN { printf "%.1f", 1.5 * (i + o) / 1048576 + 16 }')
  printf '%-13s %9s %9s %10s %9s %6s %9s %9s\n' "$name" "$(mib "$in_bytes")" "$(mib "$out_bytes")" \
    "${conv_ms[$name]}" "${floor_ms[$name]}" "$(ratio "${conv_ms[$name]}" "${floor_ms[$name]}")" \
    "${peak_mib[$name]}" "${cap_mib[$name]}"
done
rm -f -- *.HOD

# startup and the bundled sample, without the time wrapper
cp "$sample" sample.btg
s=()
convert_once sample >/dev/null
for ((i = 0; i < 21; i++)); do s+=("$(convert_once sample)"); done
sample_ms=$(printf '%s\n' "${s[@]}" | median | awk '{ printf "%.2f", $1 / 1000 }')
rm -f sample.btg sample.HOD

x1_ratio=$(ratio "${conv_ms[large-x1]}" "${floor_ms[large-x1]}")
growth=$(ratio "${conv_ms[large-x2]}" "${conv_ms[large-x1]}")
name_cost=$(ratio "${conv_ms[stars-n10000]}" "${conv_ms[stars-n1]}")
echo
echo "growth:  x0.5/x0.25 $(ratio "${conv_ms[large-x0.5]}" "${conv_ms[large-x0.25]}")," \
  "x1/x0.5 $(ratio "${conv_ms[large-x1]}" "${conv_ms[large-x0.5]}"), x2/x1 $growth"
echo "startup and bundled sample: $sample_ms ms (median of 21 runs)"
echo
echo "targets:"
echo "  large-x1 conversion / copy floor  $x1_ratio  (at most 4)     $(verdict "$x1_ratio" 4)"
echo "  large-x2 / large-x1 time          $growth  (at most 2.2)   $(verdict "$growth" 2.2)"
echo "  10,000 names / 1 name time        $name_cost  (at most 1.5)   $(verdict "$name_cost" 1.5)"
for name in large-x0.25 large-x0.5 large-x1 large-x2; do
  echo "  $name peak RSS ${peak_mib[$name]} MiB  (at most ${cap_mib[$name]})  $(verdict "${peak_mib[$name]}" "${cap_mib[$name]}")"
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
echo "starloom-info, text and --json:"
printf '  %-20s %6s %9s %9s %9s %9s\n' file MiB "text ms" "json ms" "peak MiB" "cap MiB"
for name in unknown-chunks.HOD empty-groups.HOD; do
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
  printf '  %-20s %6s %9s %9s %9s %9s  %s\n' "$name" "$(mib "$bytes")" "$text_ms" "$json_ms" \
    "$peak_mib" "$cap" "$(verdict "$peak_mib" "$cap")"
done
rm -f sample.btg sample.HOD picture.png
