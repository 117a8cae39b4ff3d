#!/usr/bin/env bash
# Times the complete scripted run of TROVEN against a find-and-sed pipeline that
# makes the same path list, on temporary trees of 10 to 5000 subdirectories with
# as many files beside them, and reports the ratio of the medians and the peak
# memory of each.
#
#   bench/e2e.sh [TROVEN_BINARY]    (default: build/troven beside this folder)
#   ROUNDS=15 SIZES="10 100 1000 5000" bench/e2e.sh build-bench/troven
#
# With hyperfine installed (Debian's hyperfine package) it times both commands and gives
# their medians and minimums, corrected for the start of the shell that runs each pipeline.
# Without it, or with HYPERFINE=0, the script's own loop times them, alternating one run of
# each so that a slow drift of the machine's speed meets both alike; there the start of the
# pipeline's subshells counts against both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
troven=${1:-$here/../build/troven}
troven=$(cd "$(dirname "$troven")" && pwd)/$(basename "$troven")
rounds=${ROUNDS:-15}
sizes=${SIZES:-10 100 1000 5000}
use_hyperfine=${HYPERFINE:-1}
[[ $use_hyperfine != 0 ]] && ! command -v hyperfine >/dev/null && use_hyperfine=0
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

# The two commands for hyperfine, as bash runs them there.
printf -v troven_quoted %q "$troven"
cmd_troven="printf 'OUT.LST\\r' | $troven_quoted 'C:\\TREE\\' >/dev/null"
cmd_pipeline="find TREE -mindepth 1 -maxdepth 1 -type d | sed 's/\$/\\\\/' >>OUT.LST"

# Median and minimum in microseconds of the two commands, one line each, from hyperfine.
hyperfine_times() {
  hyperfine --shell=bash --style none --warmup 2 --runs "$rounds" --prepare 'rm -f OUT.LST' \
    --export-csv "$work/times.csv" "$cmd_troven" "$cmd_pipeline" >/dev/null 2>"$work/hyperfine.log" ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
  # command,mean,stddev,median,user,system,min,max in seconds; the command may hold commas.
  tail -n +2 "$work/times.csv" | awk -F, '{printf "%d %d\n", $(NF - 4) * 1e6, $(NF - 1) * 1e6}'
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
minimum() { sort -n | head -1; }
ms() { awk -v us="$1" 'BEGIN {printf "%.2f", us / 1000}'; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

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
if [[ $use_hyperfine != 0 ]]; then
  echo "rounds per size: $rounds, timed by $(hyperfine --version); wall times in ms: median (minimum)"
else
  echo "rounds per size: $rounds (alternating); wall times in ms: median (minimum)"
fi
echo "ratio: TROVEN's median over the pipeline's; peak memory (max RSS) in kB"
printf '%7s %16s %16s %6s %9s %8s %7s %6s\n' subdirs troven_ms pipeline_ms ratio \
  troven_kB find_kB sed_kB lines
declare -A med_troven
for n in $sizes; do
  make_tree "$n"
  run_troven && run_pipeline  # a warm directory cache for both
  if [[ $use_hyperfine != 0 ]]; then
    { read -r mt lt && read -r mp lp; } < <(hyperfine_times)
  else
    t_troven=() t_pipe=()
    for ((r = 0; r < rounds; r++)); do
      t_troven+=("$(time_one run_troven)")
      t_pipe+=("$(time_one run_pipeline)")
    done
    mt=$(printf '%s\n' "${t_troven[@]}" | median)
    mp=$(printf '%s\n' "${t_pipe[@]}" | median)
    lt=$(printf '%s\n' "${t_troven[@]}" | minimum)
    lp=$(printf '%s\n' "${t_pipe[@]}" | minimum)
  fi
  rm -f OUT.LST && run_troven
  lines=$(wc -l <OUT.LST)
  med_troven[$n]=$mt
  printf '%7d %16s %16s %6s %9s %8s %7s %6d\n' "$n" "$(ms "$mt") ($(ms "$lt"))" \
    "$(ms "$mp") ($(ms "$lp"))" "$(quotient "$mt" "$mp")" "$(peak_kb troven)" \
    "$(peak_kb find)" "$(peak_kb sed)" "$lines"
done
# Host reads and writes on the work file and the path list, from one traced run
# a size: each DOS read of 512 bytes is one pread64, each write one pwrite64, or a write at
# the file's end. A file opened again through /proc/self/fd takes the name of the descriptor
# it was held by.
if command -v strace >/dev/null; then
  echo "host transfers of one run (strace): calls and bytes per file"
  for n in $sizes; do
    make_tree "$n"
    rm -f OUT.LST
    printf 'OUT.LST\r' | strace -o "$work/trace" -e trace=openat,pread64,pwrite64,write \
      "$troven" 'C:\TREE\' >/dev/null
    awk -v n="$n" '
      /openat\(/ && /= [0-9]+$/ {
        split($0, q, "\""); k = split(q[2], parts, "/")
        name[$NF] = q[2] ~ /^\/proc\/self\/fd\// ? name[parts[k]] : parts[k]
      }
      /^(pread64|pwrite64|write)\(/ {
        fd = substr($0, index($0, "(") + 1); fd = substr(fd, 1, index(fd, ",") - 1)
        f = name[fd]; op = substr($0, 1, index($0, "(") - 1)
        calls[f " " op]++; bytes[f " " op] += $NF
      }
      END {
        for (key in calls) {
          split(key, kf, " ")
          if (kf[1] != "DWORK.TMP" && kf[1] != "OUT.LST") continue
          printf "%8d  %-9s %-8s %6d calls %9d bytes  (%d blocks of 512)\n", n, kf[1], kf[2],
            calls[key], bytes[key], int((bytes[key] + 511) / 512)
        }
      }' "$work/trace" | sort -k2,3
  done
fi
if [[ -n ${med_troven[1000]:-} && -n ${med_troven[5000]:-} ]]; then
  echo "TROVEN's median at 5000 over its median at 1000: $(quotient "${med_troven[5000]}" "${med_troven[1000]}")"
fi
