#!/usr/bin/env bash
# starloom-build benchmark on generated panoramas (kept in BUILD_DIR/bench-data):
# fidelity against the uniform grid and against the builder before its flips
# at 25,000 and 75,000 faces, the time of a 4096 x 2048 panorama at 75,000
# faces on one core and on four, the growth with size, peak memory against
# 64 bytes per pixel plus 1 KB per face, and the round trips of a cube map
# and of an old background.
#   bench/run_build_bench.sh BUILD_DIR      (RUNS=n sets the timed runs, median taken)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$build/starloom-build
gen=$build/samples/starloom_generate_panoramas
render=$build/starloom-render
compare=$build/bench/starloom_compare_pictures
generator=$build/samples/starloom_generate_backgrounds
for tool in "$exe" "$gen" "$render" "$compare" "$generator"; do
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

field() { sed -n "s/.*\"$1\": \\([0-9.]*\\).*/\\1/p"; }
# the report's list of three, which it writes one number a line
channels() { tr -d ' \n' | sed -n 's/.*"psnrChannels":\[\([^]]*\)\].*/\1/p' | sed 's/,/, /g'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# verdicts are printed from a subshell, so a miss is counted in a file
misses=$(mktemp)
trap 'rm -f "$misses"' EXIT
verdict() {  # value, limit, "le" or "ge"
  if awk -v v="$1" -v l="$2" -v k="$3" 'BEGIN { exit !(k == "le" ? v <= l : v >= l) }'; then echo met
  else echo MISSED; echo >>"$misses"; fi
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

# Round trips. A background drawn as a panorama and as a cube map of the same
# width (`-w 2048`: a 2048 x 1024 panorama, faces of 512), each built again and
# measured against the background drawn twice as wide, the sky both pictures
# sample (against the drawn panorama itself the build from it wins by having
# fitted those very samples).
echo
echo "cube map round trip: a background of 75,000 faces built from each 2048 x 1024 panorama, drawn"
echo "as a 2048 x 1024 panorama and as a cube map of 512-pixel faces, each built again; PSNR dB"
echo "against it drawn 4096 wide"
printf '%-10s %6s %9s %9s %6s %s\n' panorama faces panorama cube diff "target (at most 0.5 below)"
trip=$build/bench-data/round-trip
mkdir -p "$trip"
for p in nebula filaments planet; do
  "$exe" "2048/$p.png" --faces 75000 -o "$trip/$p.HOD" >/dev/null
  "$render" "$trip/$p.HOD" --no-stars -w 2048 -o "$trip/$p-panorama.png" >/dev/null
  "$render" "$trip/$p.HOD" --no-stars --cubemap -w 2048 -o "$trip/$p-cube.png" >/dev/null
  "$render" "$trip/$p.HOD" --no-stars -w 4096 -o "$trip/$p-sky.png" >/dev/null
  for faces in 25000 75000; do
    "$exe" "$trip/$p-panorama.png" --faces "$faces" -o "$trip/a.HOD" >/dev/null
    "$exe" --cubemap "$trip/$p-cube.png" --faces "$faces" -o "$trip/c.HOD" >/dev/null
    "$render" "$trip/a.HOD" -w 4096 -o "$trip/a.png" >/dev/null
    "$render" "$trip/c.HOD" -w 4096 -o "$trip/c.png" >/dev/null
    pa=$("$compare" "$trip/$p-sky.png" "$trip/a.png"); pc=$("$compare" "$trip/$p-sky.png" "$trip/c.png")
    d=$(awk -v a="$pa" -v c="$pc" 'BEGIN { printf "%.2f", c - a }')
    printf '%-10s %6s %9s %9s %6s %s\n' "$p" "$faces" "$pa" "$pc" "$d" "$(verdict "$d" -0.5 ge)"
  done
done

# An old background built again as a BTG (75,000 faces), both drawn by
# starloom-render as it draws by default; the HOD built from it too, drawn at
# the same width. The sample and the generated backgrounds that show a sky.
echo
echo "old background round trip: PSNR dB of the built background against the old one, both drawn"
echo "by starloom-render (2048 x 1024, stars included)"
printf '%-12s %9s %9s %s\n' background "as BTG" "as HOD" "target (BTG at least 45)"
old=$build/bench-data/old-backgrounds
rm -rf "$old"
mkdir -p "$old"
cp "$here/samples/nebula.btg" "$old/"
"$generator" 20261222 12 "$old" >/dev/null
for btg in "$old/nebula.btg" "$old"/bg*.btg; do
  name=$(basename "$btg" .btg)
  "$exe" "$btg" -o "$old/$name-built.btg" >/dev/null 2>&1 || continue
  "$exe" "$btg" -o "$old/$name-built.HOD" >/dev/null 2>&1 || continue
  "$render" "$btg" -o "$old/$name.png" >/dev/null
  "$render" "$old/$name-built.btg" -o "$old/$name-built-btg.png" >/dev/null
  "$render" "$old/$name-built.HOD" -o "$old/$name-built-hod.png" >/dev/null
  pb=$("$compare" "$old/$name.png" "$old/$name-built-btg.png")
  ph=$("$compare" "$old/$name.png" "$old/$name-built-hod.png")
  printf '%-12s %9s %9s %s\n' "$name" "$pb" "$ph" "$(verdict "$pb" 45 ge)"
done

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
[ ! -s "$misses" ]
