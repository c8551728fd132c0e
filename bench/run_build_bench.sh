#!/usr/bin/env bash
# starloom-build benchmark on generated panoramas (kept in BUILD_DIR/bench-data):
# fidelity against the uniform grid and against the builder before its flips
# at 25,000 and 75,000 faces, the time of a 4096 x 2048 panorama at 75,000
# faces on one core and on four, the growth with size, and peak memory
# against 64 bytes per pixel plus 1 KB per face.
#   bench/run_build_bench.sh BUILD_DIR      (RUNS=n sets the timed runs, median taken)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-3}
exe=$build/starloom-build
gen=$build/samples/starloom_generate_panoramas
for tool in "$exe" "$gen"; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: apt-get install time" >&2; exit 1; }
# one core and four: the builder takes its threads from the affinity mask;
# without taskset, STARLOOM_THREADS says how many
one=(env STARLOOM_THREADS=1)
four=(env STARLOOM_THREADS=4)
if command -v taskset >/dev/null 2>&1; then one=(taskset -c 0); four=(taskset -c 0-3); fi
panoramas=(nebula filaments stars planet)
widths=(1024 2048 4096)
data=$build/bench-data/panoramas
for w in "${widths[@]}"; do
  mkdir -p "$data/$w"
  if [ ! -f "$data/$w/planet.png" ] || [ "$gen" -nt "$data/$w/planet.png" ]; then "$gen" "$data/$w" --width "$w"; fi
done
cd "$data"

# the reports are JSON over several lines: each is taken as one line first
flat() { tr -d '\n '; }
field() { flat | sed -n "s/.*\"$1\":\\([0-9.]*\\).*/\\1/p"; }
channels() { flat | sed -n 's/.*"psnrChannels":\[\([^]]*\)\].*/\1/p' | sed 's/,/, /g'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# verdicts are printed from subshells, so a miss is kept in a file
missed=$(mktemp)
trap 'rm -f "$missed"' EXIT
verdict() {  # value, limit, "le" or "ge"
  if awk -v v="$1" -v l="$2" -v k="$3" 'BEGIN { exit !(k == "le" ? v <= l : v >= l) }'; then echo met
  else echo MISSED; echo 1 >"$missed"; fi
}

echo "starloom-build benchmark ($(nproc) CPUs, $(uname -r)); panoramas 4096 x 2048"
echo
# PSNR of the builder before the flips and colour refits (docs/DEVELOPING.md,
# 2026-12-22): the new mesh is to be at least 0.5 dB above it
declare -A before=([nebula-25000]=54.20 [filaments-25000]=48.67 [stars-25000]=52.75
  [planet-25000]=54.30 [nebula-75000]=54.92 [filaments-75000]=52.62 [stars-75000]=54.35
  [planet-75000]=54.91)
echo "fidelity: PSNR over the three channels (per channel in brackets), dB, drawn back by the renderer"
printf '%-10s %6s  %-30s %-30s %6s %s %7s %s\n' panorama faces built uniform gain target "+before" target
declare -a gains=()
for faces in 25000 75000; do
  for p in "${panoramas[@]}"; do
    a=$("$exe" "4096/$p.png" --faces "$faces" --json -o "$p-a.HOD")
    u=$("$exe" "4096/$p.png" --faces "$faces" --json --uniform -o "$p-u.HOD")
    pa=$(field psnr <<<"$a"); pu=$(field psnr <<<"$u")
    ca=$(channels <<<"$a"); cu=$(channels <<<"$u")
    g=$(awk -v a="$pa" -v b="$pu" 'BEGIN { printf "%.2f", a - b }')
    gb=$(awk -v a="$pa" -v b="${before[$p-$faces]}" 'BEGIN { printf "%.2f", a - b }')
    printf '%-10s %6s  %-30s %-30s %6s %s %7s %s\n' "$p" "$faces" "$pa ($ca)" "$pu ($cu)" "$g" \
      "$(verdict "$g" 3 ge)" "$gb" "$(verdict "$gb" 0.5 ge)"
  done
done
rm -f -- *.HOD

echo
echo "speed and memory: 75,000 faces, whole process, median of $runs runs on one core, then on four"
printf '%-10s %6s %9s %10s %9s %9s %9s %s\n' panorama width seconds "s/Mpixel" "4 cores" "peak MiB" "cap MiB" memory
declare -A seconds
declare -A seconds4
timed() {  # runner..., prints the median seconds and the peak KiB
  local times=() peak=0 t m
  for ((i = 0; i < runs; i++)); do
    read -r t m < <("$@" /usr/bin/time -f '%e %M' "$exe" "$w/$p.png" --faces 75000 -o out.HOD 2>&1 >/dev/null | tail -1)
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $peak"
}
for w in "${widths[@]}"; do
  for p in nebula planet; do
    read -r s peak < <(timed "${one[@]}")
    read -r s4 peak4 < <(timed "${four[@]}")
    [ "$peak4" -gt "$peak" ] && peak=$peak4
    seconds[$w-$p]=$s
    seconds4[$w-$p]=$s4
    h=$((w / 2))
    cap=$(awk -v w="$w" -v h="$h" 'BEGIN { printf "%.1f", (64 * w * h + 1024 * 75000) / 1048576 }')
    peak_mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
    per=$(awk -v s="$s" -v w="$w" -v h="$h" 'BEGIN { printf "%.3f", s / (w * h / 1e6) }')
    printf '%-10s %6s %9s %10s %9s %9s %9s %s\n' "$p" "$w" "$s" "$per" "$s4" "$peak_mib" "$cap" "$(verdict "$peak_mib" "$cap" le)"
  done
done
rm -f out.HOD
echo
echo "targets:"
for p in nebula planet; do
  s=${seconds[4096-$p]}; s4=${seconds4[4096-$p]}
  ratio=$(awk -v a="$s4" -v b="$s" 'BEGIN { printf "%.2f", a / b }')
  echo "  $p 4096 x 2048 at 75,000 faces: one core $s s (at most 1.5)  $(verdict "$s" 1.5 le);" \
    "four cores $s4 s, $ratio of one (at most 0.45)  $(verdict "$ratio" 0.45 le)"
done
echo "  growth 2048/1024: $(awk -v a="${seconds[2048-planet]}" -v b="${seconds[1024-planet]}" 'BEGIN { printf "%.2f", a / b }')," \
  "4096/2048: $(awk -v a="${seconds[4096-planet]}" -v b="${seconds[2048-planet]}" 'BEGIN { printf "%.2f", a / b }') (pixels x4 each)"
[ ! -s "$missed" ]
