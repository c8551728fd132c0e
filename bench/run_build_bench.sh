#!/usr/bin/env bash
# starloom-build benchmark on generated panoramas (kept in BUILD_DIR/bench-data):
# fidelity against the uniform grid at 25,000 and 75,000 faces, the time of a
# 4096 x 2048 panorama at 75,000 faces on one core, the growth with size,
# and peak memory against 64 bytes per pixel plus 1 KB per face.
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
# one core: the builder is single-threaded, and pinning keeps the machine's
# other work off the timed core's caches
pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c 0)
panoramas=(nebula filaments stars planet)
widths=(1024 2048 4096)
data=$build/bench-data/panoramas
for w in "${widths[@]}"; do
  mkdir -p "$data/$w"
  if [ ! -f "$data/$w/planet.png" ] || [ "$gen" -nt "$data/$w/planet.png" ]; then "$gen" "$data/$w" --width "$w"; fi
done
cd "$data"

field() { sed -n "s/.*\"$1\": \\([0-9.]*\\).*/\\1/p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
failed=0
verdict() {  # value, limit, "le" or "ge"
  if awk -v v="$1" -v l="$2" -v k="$3" 'BEGIN { exit !(k == "le" ? v <= l : v >= l) }'; then echo met
  else echo MISSED; failed=1; fi
}

echo "starloom-build benchmark ($(nproc) CPUs, $(uname -r)); panoramas 4096 x 2048"
echo
echo "fidelity: PSNR over the three channels (per channel in brackets), dB, drawn back by the renderer"
printf '%-10s %6s  %-30s %-30s %6s %s\n' panorama faces built uniform gain target
declare -a gains=()
for faces in 25000 75000; do
  for p in "${panoramas[@]}"; do
    a=$("$exe" "4096/$p.png" --faces "$faces" --json -o "$p-a.HOD")
    u=$("$exe" "4096/$p.png" --faces "$faces" --json --uniform -o "$p-u.HOD")
    pa=$(field psnr <<<"$a"); pu=$(field psnr <<<"$u")
    ca=$(sed -n 's/.*"psnrChannels": \[\([^]]*\)\].*/\1/p' <<<"$a")
    cu=$(sed -n 's/.*"psnrChannels": \[\([^]]*\)\].*/\1/p' <<<"$u")
    g=$(awk -v a="$pa" -v b="$pu" 'BEGIN { printf "%.2f", a - b }')
    printf '%-10s %6s  %-30s %-30s %6s %s\n' "$p" "$faces" "$pa ($ca)" "$pu ($cu)" "$g" "$(verdict "$g" 3 ge)"
  done
done
rm -f -- *.HOD

echo
echo "speed and memory: 75,000 faces, whole process, median of $runs runs on one core"
printf '%-10s %6s %9s %10s %9s %9s %s\n' panorama width seconds "s/Mpixel" "peak MiB" "cap MiB" memory
declare -A seconds
for w in "${widths[@]}"; do
  for p in nebula planet; do
    times=()
    peak=0
    for ((i = 0; i < runs; i++)); do
      read -r t m < <("${pin[@]}" /usr/bin/time -f '%e %M' "$exe" "$w/$p.png" --faces 75000 -o out.HOD 2>&1 >/dev/null | tail -1)
      times+=("$t")
      [ "$m" -gt "$peak" ] && peak=$m
    done
    s=$(printf '%s\n' "${times[@]}" | median)
    seconds[$w-$p]=$s
    h=$((w / 2))
    cap=$(awk -v w="$w" -v h="$h" 'BEGIN { printf "%.1f", (64 * w * h + 1024 * 75000) / 1048576 }')
    peak_mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
    per=$(awk -v s="$s" -v w="$w" -v h="$h" 'BEGIN { printf "%.3f", s / (w * h / 1e6) }')
    printf '%-10s %6s %9s %10s %9s %9s %s\n' "$p" "$w" "$s" "$per" "$peak_mib" "$cap" "$(verdict "$peak_mib" "$cap" le)"
  done
done
rm -f out.HOD
echo
echo "targets:"
for p in nebula planet; do
  echo "  $p 4096 x 2048 at 75,000 faces: ${seconds[4096-$p]} s (at most 10)  $(verdict "${seconds[4096-$p]}" 10 le)"
done
echo "  growth 2048/1024: $(awk -v a="${seconds[2048-planet]}" -v b="${seconds[1024-planet]}" 'BEGIN { printf "%.2f", a / b }')," \
  "4096/2048: $(awk -v a="${seconds[4096-planet]}" -v b="${seconds[2048-planet]}" 'BEGIN { printf "%.2f", a / b }') (pixels x4 each)"
exit $failed
