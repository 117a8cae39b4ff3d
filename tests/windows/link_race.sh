#!/usr/bin/env bash
# The boundary's race under Wine, measured: while a swapper keeps putting a link to a file or
# folder outside the drive in place of a name the run uses (the work file, the path list, the
# folder listed), troven.exe runs again and again, and the rate of runs that wrote into the
# file outside or listed the folder outside is printed. Wine follows host links even when
# asked not to and computes a handle's final path from the name at the moment it is asked,
# so a name swapped between the open and that check can lead out there; on Windows the open
# itself refuses the link. The Linux troven runs the same races beside it and must never
# lead out.
#
#   link_race.sh TROVEN_EXE LINUX_TROVEN WINE WINEPREFIX
set -u
exe=$(realpath "$1") linux=$(realpath -m "$2") wine=$3 prefix=$(realpath -m "$4")
runs=${TROVEN_RACE_RUNS:-40}
work=$(mktemp -d "${TMPDIR:-/tmp}/troven-race.XXXXXX")
swapper=""
trap '[ -n "$swapper" ] && kill "$swapper" 2>/dev/null; rm -rf "$work"' EXIT
base_env=(env -i PATH=/usr/bin:/bin HOME="$work" TZ=UTC)
wine_env=(WINEPREFIX="$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
linux_escapes=0

# The swapper of the Linux build's tests: renames the name aside, a link to the file or
# folder outside takes its name, the real entry comes back, without pause.
swap_links=$(dirname "$linux")/tests/troven_swap_links
if [ ! -x "$swap_links" ]; then
  echo "the Linux build's $swap_links is needed (cmake --build --preset default)"
  exit 1
fi

# race HOST NAME TARGET ARGUMENT: RUNS runs while a link to TARGET is swapped in for NAME;
# prints how many led out.
race() {
  local host=$1 name=$2 target=$3 argument=$4 out=0 complete=0 i dir
  dir=$work/$host-$name
  mkdir -p "$dir/root/PCB/FILES" "$dir/outside/SECRET"
  [ -e "$dir/root/$name" ] || printf 'OLD\r\n' > "$dir/root/$name"
  local -a cmd=("${base_env[@]}" "$linux")
  [ "$host" = windows ] && cmd=("${base_env[@]}" "${wine_env[@]}" "$wine" "$exe")
  (cd "$dir/root" && exec "$swap_links" "$name" "$target" > "$dir/swaps") &
  swapper=$!
  for ((i = 0; i < runs; i++)); do
    printf 'kept\r\n' > "$dir/outside/KEEP.TXT"
    (cd "$dir/root" && printf 'OUT.LST\n' | "${cmd[@]}" "$argument" > "$dir/screen" 2>/dev/null)
    grep -aq 'Process complete' "$dir/screen" && complete=$((complete + 1))
    if ! cmp -s "$dir/outside/KEEP.TXT" <(printf 'kept\r\n') ||
       grep -aqs 'SECRET' "$dir/root/OUT.LST" "$dir/root/$name"; then
      out=$((out + 1))
    fi
    # The next run starts from a path list that names nothing outside.
    [ "$name" = OUT.LST ] || rm -f "$dir/root/OUT.LST"
  done
  kill "$swapper"
  wait "$swapper" 2>/dev/null
  swapper=""
  echo "$host, a link swapped in at $name: led out in $out of $runs runs" \
    "($complete completed, $(cat "$dir/swaps"))"
  [ "$host" = linux ] && [ $out -gt 0 ] && linux_escapes=$((linux_escapes + out))
}

for host in linux windows; do
  race $host DWORK.TMP ../outside/KEEP.TXT 'C:\PCB\'
  race $host OUT.LST ../outside/KEEP.TXT 'C:\PCB\'
  race $host PCB ../outside 'C:\PCB\'
done

if [ $linux_escapes -gt 0 ]; then
  echo "FAIL the Linux troven led out of its drive"
  exit 1
fi
echo "measured: the rates under Wine are Wine's (see doc/hacking.md); Linux held"
