#!/usr/bin/env bash
# TROVEN against the floor: on the same trees of subdirectories with as many files beside
# them, times the complete scripted run of TROVEN, a find-and-sed pipeline that makes the
# same list, and the floor program (bench/floor.c) in one thread and with its stats in
# threads. The runs alternate, one of each in turn, pinned with taskset to the cores named,
# the list deleted before each run, the directory cache warm; standard output goes to
# /dev/null and, in a second series, to a file. Prints medians, the spread (lowest and
# highest), the ratios of the medians and the peak memory of each program. Beside them, at
# each size: the CPU time (user and system) of TROVEN against the one-thread floor, in the
# same alternation; the time to TROVEN's prompt on a pseudo-terminal against through pipes
# (bench/prompt.c); and, where strace is installed, the system calls of one run of each,
# with its reads and writes.
#
#   bench/floor.sh [TROVEN_BINARY]      (default: build-bench/troven beside this folder)
#   CORES=2,3,4 SIZES="10 1000 5000 100000 1000000" ROUNDS=11 bench/floor.sh
#   BEFORE=/tmp/troven-old bench/floor.sh   (another build timed in the same alternation)
#   PACKAGED=/usr/bin/troven bench/floor.sh  (the packaged build: its usage screen and its
#                                             runs timed beside the build given)
#
# ROUNDS is the rounds at each size up to 5000; from 100,000 up the script takes fewer
# (BIG_ROUNDS, 5 unless told), each run there lasting a second or more.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
troven=${1:-$here/../build-bench/troven}
troven=$(cd "$(dirname "$troven")" && pwd)/$(basename "$troven")
cores=${CORES:-2,3,4}
sizes=${SIZES:-10 1000 5000 100000 1000000}
rounds=${ROUNDS:-11}
big_rounds=${BIG_ROUNDS:-5}
[[ -x $troven ]] || { echo "no TROVEN binary at $troven" >&2; exit 2; }
core_count=$(awk -F, '{print NF}' <<<"$cores")
# The script itself runs on the cores, so that every program it starts inherits them and no
# taskset of its own is timed.
if [[ -z ${FLOOR_PINNED:-} ]]; then
  FLOOR_PINNED=1 exec taskset -c "$cores" "$0" "$troven"
fi
before=${BEFORE:-}
[[ -n $before ]] && before=$(cd "$(dirname "$before")" && pwd)/$(basename "$before")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -pthread -o "$work/floor" "$here/floor.c"
cc -O2 -o "$work/prompt" "$here/prompt.c" -lutil
cc -O2 -o "$work/rusage" "$here/rusage.c"
packaged=${PACKAGED:-}
[[ -n $packaged ]] && packaged=$(command -v "$packaged")
printf 'OUT.LST\r' >"$work/name"

# D0000001... as subdirectories and F0000001.TXT... as files, all valid 8.3 names.
make_tree() {
  local n=$1
  rm -rf "$work/TREE" && mkdir "$work/TREE"
  (cd "$work/TREE" && seq -f 'D%07.0f' 1 "$n" | xargs mkdir && seq -f 'F%07.0f.TXT' 1 "$n" | xargs touch)
}

# Each runs in the parent of TREE, which is drive C: for TROVEN; $out is its standard output.
# TROVEN reads the name from a file, so that no subshell of a pipeline is timed with it.
run_troven() { "$troven" 'C:\TREE\' <"$work/name" >"$out"; }
run_find() { find TREE -mindepth 1 -maxdepth 1 -type d | sed 's/$/\\/' >>OUT.LST; }
run_floor1() { "$work/floor" TREE 'C:\TREE\' OUT.LST 1 >"$out"; }
run_floorT() { "$work/floor" TREE 'C:\TREE\' OUT.LST "$core_count" >"$out"; }
run_before() { "$before" 'C:\TREE\' <"$work/name" >"$out"; }
run_packaged() { "$packaged" 'C:\TREE\' <"$work/name" >"$out"; }
programs=(troven find floor1 floorT)
[[ -n $before ]] && programs+=(before)
[[ -n $packaged ]] && programs+=(packaged)

# Wall time of one run in microseconds (bash's clock: no process of its own).
time_one() {
  rm -f OUT.LST "$work/stdout.txt"
  local t0=$EPOCHREALTIME
  "run_$1"
  local t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./})))
}

stats() { sort -n | awk '{v[NR] = $1} END {m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%d %d %d\n", m, v[1], v[NR]}'; }
ms() { awk -v us="$1" 'BEGIN {printf "%.2f", us / 1000}'; }
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

peak_kb() {
  rm -f OUT.LST
  case $1 in
    troven) /usr/bin/time -f %M -o "$work/rss" "$troven" 'C:\TREE\' <"$work/name" >/dev/null ;;
    before) /usr/bin/time -f %M -o "$work/rss" "$before" 'C:\TREE\' <"$work/name" >/dev/null ;;
    floor1) /usr/bin/time -f %M -o "$work/rss" "$work/floor" TREE 'C:\TREE\' OUT.LST 1 ;;
    floorT) /usr/bin/time -f %M -o "$work/rss" "$work/floor" TREE 'C:\TREE\' OUT.LST "$core_count" ;;
  esac
  cat "$work/rss"
}

# CPU time, user and system, of TROVEN and the one-thread floor, alternating.
cpu_report() {
  local n=$1 r=$2 i
  rm -f "$work/cpu.troven" "$work/cpu.floor1"
  for ((i = 0; i < r; i++)); do
    rm -f OUT.LST
    "$work/rusage" "$work/cpu.troven" "$troven" 'C:\TREE\' <"$work/name" >/dev/null
    rm -f OUT.LST
    "$work/rusage" "$work/cpu.floor1" "$work/floor" TREE 'C:\TREE\' OUT.LST 1 >/dev/null
  done
  local t f
  t=$(awk '{print $1 + $2}' "$work/cpu.troven" | stats | cut -d' ' -f1)
  f=$(awk '{print $1 + $2}' "$work/cpu.floor1" | stats | cut -d' ' -f1)
  printf '%8d cpu_ms troven=%s floor1=%s troven/floor1=%s\n' "$n" "$(ms "$t")" "$(ms "$f")" \
    "$(quotient "$t" "$f")"
}

# The time to the prompt: TROVEN on an 80-by-25 pseudo-terminal against both streams on
# pipes, alternating.
prompt_report() {
  local n=$1 r=$2 i pty="" pipe=""
  for ((i = 0; i < r; i++)); do
    rm -f OUT.LST
    pty+="$(TERM=xterm-256color "$work/prompt" pty '-- >' $'OUT.LST\r' "$troven" 'C:\TREE\') "
    rm -f OUT.LST
    pipe+="$("$work/prompt" pipe '-- >' $'OUT.LST\r' "$troven" 'C:\TREE\') "
  done
  # What the pseudo-terminal itself costs: echo printing the prompt's end, each way.
  local echo_pty="" echo_pipe=""
  for ((i = 0; i < r; i++)); do
    echo_pty+="$("$work/prompt" pty '-- >' x /bin/echo -- '-- >') "
    echo_pipe+="$("$work/prompt" pipe '-- >' x /bin/echo -- '-- >') "
  done
  local a b c d
  a=$(tr ' ' '\n' <<<"$pty" | grep . | stats | cut -d' ' -f1)
  b=$(tr ' ' '\n' <<<"$pipe" | grep . | stats | cut -d' ' -f1)
  c=$(tr ' ' '\n' <<<"$echo_pty" | grep . | stats | cut -d' ' -f1)
  d=$(tr ' ' '\n' <<<"$echo_pipe" | grep . | stats | cut -d' ' -f1)
  printf '%8d prompt_ms pty=%s pipe=%s pty/pipe=%s (echo: pty=%s pipe=%s)\n' "$n" "$(ms "$a")" \
    "$(ms "$b")" "$(quotient "$a" "$b")" "$(ms "$c")" "$(ms "$d")"
}

# The system calls of one run (strace -f -c), all and the reads and writes among them.
calls_of() {
  strace -f -c -o "$work/calls" "$@" >/dev/null 2>&1 || true
  awk '$NF == "total" {total = $(NF - 2)}
       $NF ~ /^(read|write|pread64|pwrite64|readv|writev|preadv|pwritev)$/ {rw += $4}
       END {printf "%d %d", total, rw}' "$work/calls"
}
calls_report() {
  command -v strace >/dev/null || return 0
  local n=$1 t f
  rm -f OUT.LST
  t=$(calls_of "$troven" 'C:\TREE\' <"$work/name")
  rm -f OUT.LST
  f=$(calls_of "$work/floor" TREE 'C:\TREE\' OUT.LST 1)
  printf '%8d system calls troven=%s (reads and writes %s) floor1=%s (reads and writes %s)\n' \
    "$n" "${t% *}" "${t#* }" "${f% *}" "${f#* }"
}

# The usage screen of the build given and of the packaged build, alternating.
usage_report() {
  [[ -n $packaged ]] || return 0
  local i a="" b=""
  for ((i = 0; i < 200; i++)); do
    local t0=$EPOCHREALTIME
    "$troven" >/dev/null || true
    local t1=$EPOCHREALTIME
    "$packaged" >/dev/null || true
    local t2=$EPOCHREALTIME
    a+="$((${t1/./} - ${t0/./})) "
    b+="$((${t2/./} - ${t1/./})) "
  done
  local ma mb
  ma=$(tr ' ' '\n' <<<"$a" | grep . | stats | cut -d' ' -f1)
  mb=$(tr ' ' '\n' <<<"$b" | grep . | stats | cut -d' ' -f1)
  printf 'usage screen ms: troven=%s packaged=%s packaged/troven=%s\n' "$(ms "$ma")" \
    "$(ms "$mb")" "$(quotient "$mb" "$ma")"
}

cd "$work"
echo "TROVEN: $troven"
echo "machine: $(grep -c ^processor /proc/cpuinfo) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); pinned to cores $cores"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wall times in ms: median [lowest highest]; ratios of medians; peak RSS in kB"
usage_report
for n in $sizes; do
  make_tree "$n"
  r=$rounds
  ((n >= 100000)) && r=$big_rounds
  for target in /dev/null "$work/stdout.txt"; do
    out=$target
    declare -A times=()
    for p in "${programs[@]}"; do time_one "$p" >/dev/null; done  # a warm cache for all
    for ((i = 0; i < r; i++)); do
      for p in "${programs[@]}"; do times[$p]+="$(time_one "$p") "; done
    done
    declare -A med=()
    line=""
    for p in "${programs[@]}"; do
      read -r m lo hi < <(tr ' ' '\n' <<<"${times[$p]}" | grep . | stats)
      med[$p]=$m
      line+=$(printf ' %s=%s [%s %s]' "$p" "$(ms "$m")" "$(ms "$lo")" "$(ms "$hi")")
    done
    label=file
    [[ $target == /dev/null ]] && label=null
    printf '%8d stdout=%-4s rounds=%d%s\n' "$n" "$label" "$r" "$line"
    printf '%8d stdout=%-4s troven/find=%s troven/floor1=%s troven/floorT=%s\n' "$n" "$label" \
      "$(quotient "${med[troven]}" "${med[find]}")" "$(quotient "${med[troven]}" "${med[floor1]}")" \
      "$(quotient "${med[troven]}" "${med[floorT]}")"
    [[ -n $packaged ]] && printf '%8d stdout=%-4s packaged/troven=%s\n' "$n" "$label" \
      "$(quotient "${med[packaged]}" "${med[troven]}")"
    [[ -n $before ]] && printf '%8d stdout=%-4s troven/before=%s before/find=%s before/floor1=%s before/floorT=%s\n' \
      "$n" "$label" "$(quotient "${med[troven]}" "${med[before]}")" \
      "$(quotient "${med[before]}" "${med[find]}")" "$(quotient "${med[before]}" "${med[floor1]}")" \
      "$(quotient "${med[before]}" "${med[floorT]}")"
    unset times med
  done
  rm -f OUT.LST && out=/dev/null && run_floor1 && mv OUT.LST FLOOR.LST && run_troven
  same=no
  cmp -s OUT.LST FLOOR.LST && same=yes
  printf '%8d same list as the floor: %s\n' "$n" "$same"
  cpu_report "$n" "$r"
  prompt_report "$n" "$r"
  calls_report "$n"
  peak_before=""
  [[ -n $before ]] && peak_before=" before=$(peak_kb before)"
  printf '%8d lines=%d peak_kB troven=%s floor1=%s floorT=%s%s; load average now %s\n' "$n" \
    "$(wc -l <OUT.LST)" "$(peak_kb troven)" "$(peak_kb floor1)" "$(peak_kb floorT)" \
    "$peak_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
