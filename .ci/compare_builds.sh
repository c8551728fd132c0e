#!/usr/bin/env bash
# Converts the same inputs with several builds of starloom and requires
# identical results: HOD bytes, console text (line ends aside: Windows
# prints CR LF) and exit status. A path ending in .exe runs under wine.
#   compare_builds.sh WORK_FOLDER GENERATOR LINUX_EXE WINDOWS_EXE...
# GENERATOR is starloom_generate_backgrounds (a Linux build of it). Each
# build runs once per thread count of STARLOOM_COMPARE_THREADS (default
# "1"), every run against the first build's first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(realpath -m "$1") generator=$(realpath "$2")
shift 2
builds=()
for exe in "$@"; do builds+=("$(realpath "$exe")"); done
rm -rf "$work"
mkdir -p "$work/inputs"

cp "$here/samples/nebula.btg" "$work/inputs/"
for btg in "$here"/tests/vectors/*.btg; do cp "$btg" "$work/inputs/vector-$(basename "$btg")"; done
"$generator" 20261222 "${STARLOOM_COMPARE_COUNT:-40}" "$work/inputs" "${STARLOOM_COMPARE_LARGE:-2}"
export compare_threads=${STARLOOM_COMPARE_THREADS:-1}

# Every combination of the three switches, with a brightness value that
# changes from input to input; then a few runs without a conversion.
values=("/B:1.5" "/B:0.5" "/B:2,5" "/B:25E-1" "/B:1e23" "/B:7.3e-2" "/B:1e39" "/B:3.14159265358979" "/B:-2" "/B:1e-310")
cases=()
index=0
for input in "$work"/inputs/*.btg; do
  name=$(basename "$input")
  value=${values[$((index % ${#values[@]}))]}
  index=$((index + 1))
  for combo in 0 1 2 3 4 5 6 7; do
    args=()
    (( combo & 1 )) && args+=("/NC")
    (( combo & 2 )) && args+=("/NH")
    (( combo & 4 )) && args+=("$value")
    cases+=("$name|${args[*]:-}")
  done
done
# The reference vectors with their own switches too.
for args in "$here"/tests/vectors/*.args; do
  cases+=("vector-$(basename "$args" .args).btg|$(head -n 1 "$args")")
done
cases+=("|" "|/?" "|/NC" "missing.btg|" "nebula.btg|/B:1e30 /?")

run_case() {  # number, input name, arguments, build...
  local number=$1 input=$2 arguments=$3
  shift 3
  local b=0 exe dir threads
  for exe in "$@"; do
  for threads in $compare_threads; do
    dir="$work/runs/$number/$b"
    mkdir -p "$dir"
    [ -n "$input" ] && [ -f "$work/inputs/$input" ] && cp "$work/inputs/$input" "$dir/"
    local -a argv=()
    read -r -a argv <<<"$arguments" || true
    [ -n "$input" ] && argv+=("$input")
    local -a runner=()
    [[ $exe == *.exe ]] && runner=("$here/.ci/wine_run.sh")
    (cd "$dir" && STARLOOM_THREADS=$threads "${runner[@]}" "$exe" "${argv[@]}" </dev/null >stdout.raw 2>/dev/null; echo $? >exit.txt) || true
    if [[ $exe == *.exe ]]; then
      # Every line end must be CR LF; then compare without the CR.
      if grep -q -e $'[^\r]$' -e '^$' "$dir/stdout.raw"; then echo "bare LF" >"$dir/crlf-problem"; fi
      tr -d '\r' <"$dir/stdout.raw" >"$dir/stdout.txt"
    else
      cp "$dir/stdout.raw" "$dir/stdout.txt"
    fi
    echo "$exe with $threads thread(s)" >"$dir/build.txt"
    b=$((b + 1))
  done
  done
  local why="" first="$work/runs/$number/0"
  for ((i = 1; i < b; i++)); do
    dir="$work/runs/$number/$i"
    [ -f "$dir/crlf-problem" ] && why="$why build $i: a line end without CR;"
    cmp -s "$first/stdout.txt" "$dir/stdout.txt" || why="$why build $i: console text;"
    cmp -s "$first/exit.txt" "$dir/exit.txt" || why="$why build $i: exit $(cat "$dir/exit.txt") vs $(cat "$first/exit.txt");"
    local hods=("$first"/*.HOD) other
    if [ -e "${hods[0]}" ]; then
      other="$dir/$(basename "${hods[0]}")"
      if [ ! -f "$other" ]; then why="$why build $i: no HOD;"
      elif ! cmp -s "${hods[0]}" "$other"; then
        why="$why build $i: HOD differs in $(cmp -l "${hods[0]}" "$other" | wc -l) bytes;"
      fi
    elif compgen -G "$dir/*.HOD" >/dev/null; then why="$why build $i: a HOD was written;"
    fi
  done
  if [ -n "$why" ]; then echo "DIFFER $number ($input $arguments):$why"; else echo "SAME $number"; fi
  # Keep the folder small: what differs stays for inspection.
  [ -z "$why" ] && rm -rf "$work/runs/$number"
  return 0
}
export -f run_case
export work here

printf '%s\n' "${cases[@]}" | awk '{print NR "|" $0}' >"$work/cases.txt"
while IFS='|' read -r number input arguments; do
  printf '%s\0%s\0%s\0' "$number" "$input" "$arguments"
done <"$work/cases.txt" |
  xargs -0 -n 3 -P "$(nproc)" bash -c 'run_case "$@" '"$(printf '%q ' "${builds[@]}")" _ >"$work/results.txt"

same=$(grep -c '^SAME' "$work/results.txt" || true)
differ=$(grep -c '^DIFFER' "$work/results.txt" || true)
grep '^DIFFER' "$work/results.txt" | sort -n -k2 | head -40 || true
hods=$(find "$work/inputs" -name '*.btg' | wc -l)
echo "compare_builds: ${#builds[@]} builds with thread counts $compare_threads, $hods inputs, $((same + differ)) runs each: $same identical, $differ differ"
[ "$differ" -eq 0 ] && [ $((same + differ)) -eq ${#cases[@]} ]
