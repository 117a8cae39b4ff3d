#!/usr/bin/env bash
# Times the complete scripted run of TROVEN against a find-and-sed pipeline that
# makes the same path list, on temporary trees of 10 to 5000 subdirectories with
# as many files beside them, and reports the ratio of the medians and the peak
# memory of each.
#
#   bench/e2e.sh [TROVEN_BINARY]    (default: build/troven beside this folder)
#   ROUNDS=15 SIZES="10 100 1000 5000" bench/e2e.sh build-bench/troven
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
troven=${1:-$here/../build/troven}
troven=$(cd "$(dirname "$troven")" && pwd)/$(basename "$troven")
rounds=${ROUNDS:-15}
sizes=${SIZES:-10 100 1000 5000}
[[ -x $troven ]] || { echo "no TROVEN binary at $troven" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree: D0001... as subdirectories and F0001.TXT... as files, all valid 8.3 names.
make_tree() {
  local n=$1 i
  rm -rf "$work/TREE" && mkdir "$work/TREE"
  (
    cd "$work/TREE"
    for ((i = 1; i <= n; i++)); do printf -v name '%04d' "$i"; echo "D$name"; done | xargs mkdir
    for ((i = 1; i <= n; i++)); do printf -v name '%04d' "$i"; echo "F$name.TXT"; done | xargs touch
  )
}

# Each runs in the parent of TREE, which is drive C: for TROVEN.
run_troven() { printf 'OUT.LST\r' | "$troven" 'C:\TREE\' >/dev/null; }
run_pipeline() { find TREE -mindepth 1 -maxdepth 1 -type d | sed 's/$/\\/' >>OUT.LST; }

# Wall time of one run in microseconds (bash's clock: no process of its own).
time_one() {
  rm -f OUT.LST
  local t0=$EPOCHREALTIME
  "$1"
  local t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./})))
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Peak resident memory in kB of the one process that does the work.
peak_kb() {
  rm -f OUT.LST
  if [[ -x /usr/bin/time ]]; then
    case $1 in
      troven) printf 'OUT.LST\r' | /usr/bin/time -f %M -o "$work/rss" "$troven" 'C:\TREE\' >/dev/null ;;
      find) /usr/bin/time -f %M -o "$work/rss" find TREE -mindepth 1 -maxdepth 1 -type d >/dev/null ;;
      sed) find TREE -mindepth 1 -maxdepth 1 -type d |
        /usr/bin/time -f %M -o "$work/rss" sed 's/$/\\/' >>OUT.LST ;;
    esac
    cat "$work/rss"
  else
    echo "?"
  fi
}

cd "$work"
echo "TROVEN: $troven"
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "rounds per size: $rounds (alternating), times in ms, medians"
printf '%8s %12s %12s %8s %10s %10s %10s %10s\n' subdirs troven_ms pipeline_ms ratio \
  troven_kB find_kB sed_kB path_lines
declare -A med_troven
for n in $sizes; do
  make_tree "$n"
  run_troven && run_pipeline  # a warm directory cache for both
  t_troven=() t_pipe=()
  for ((r = 0; r < rounds; r++)); do
    t_troven+=("$(time_one run_troven)")
    t_pipe+=("$(time_one run_pipeline)")
  done
  rm -f OUT.LST && run_troven
  lines=$(wc -l <OUT.LST)
  mt=$(printf '%s\n' "${t_troven[@]}" | median)
  mp=$(printf '%s\n' "${t_pipe[@]}" | median)
  med_troven[$n]=$mt
  printf '%8d %12.2f %12.2f %8.2f %10s %10s %10s %10d\n' "$n" "$(echo "$mt / 1000" | bc -l)" \
    "$(echo "$mp / 1000" | bc -l)" "$(echo "$mt / $mp" | bc -l)" "$(peak_kb troven)" \
    "$(peak_kb find)" "$(peak_kb sed)" "$lines"
done
if [[ -n ${med_troven[1000]:-} && -n ${med_troven[5000]:-} ]]; then
  printf 'time at 5000 / time at 1000: %.2f\n' "$(echo "${med_troven[5000]} / ${med_troven[1000]}" | bc -l)"
fi
