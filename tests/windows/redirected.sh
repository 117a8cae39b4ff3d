#!/usr/bin/env bash
# troven.exe under Wine beside the Linux troven, on real temporary trees with
# standard input and output redirected: for every case both run on a fresh copy
# of the same tree, and the screens, the return codes and the trees they leave
# must be the same bytes. Then what only Windows has: hidden files, links.
#
#   redirected.sh TROVEN_EXE LINUX_TROVEN WINE WINEPREFIX
set -u
exe=$(realpath "$1") linux=$(realpath -m "$2") wine=$3 prefix=$(realpath -m "$4")
if [ ! -x "$linux" ]; then
  echo "the Linux troven is needed beside troven.exe: '$linux' is not there" \
       "(cmake --preset default && cmake --build --preset default)"
  exit 1
fi

source "$(dirname "$0")/cmd_start.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/troven-windows.XXXXXX")
[ -n "${TROVEN_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# Nothing of the caller's environment: a fixed zone (DIR shows dates), no locale.
base_env=(env -i PATH=/usr/bin:/bin HOME="$work" TZ=UTC)
wine_env=(WINEPREFIX="$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")

# A Windows path of a host path: Wine's drive Z: is the host's root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The tree every case starts from: subdirectories with and without extensions,
# a long name, a lower-case name, files; one time for all, so listings agree.
make_tree() {
  local t=$1
  mkdir -p "$t"/{ALPHA/SUB,BETA,gamma,LongDirectoryName,EXT.DIR} "$t/../outside"
  printf 'hi\r\n' > "$t/FILE.TXT"
  printf 'kept\r\n' > "$t/../outside/KEEP.TXT"
  find "$t" "$t/../outside" -exec touch -h -d '2024-05-06 07:08:10' {} +
}

# What a run leaves: every path below the case folder (the tree and the folder
# outside it), its type and mode, and the bytes of its files. The work file
# holds the drive's serial number, which is the host's, so only its presence counts.
tree_state() {
  (cd "$1" && find root outside -printf '%y %m %p\n' | LC_ALL=C sort &&
    find root outside -type f ! -name DWORK.TMP -print0 | LC_ALL=C sort -z | xargs -0r sha1sum)
}

# run HOST CASE_DIR: runs one host's troven for the case variables below.
run() {
  local host=$1 dir=$2 drive_d="" drive_e="" errors=/dev/null
  local -a cmd
  if [ "$host" = linux ]; then
    [ -n "$DRIVE_D" ] && drive_d="TROVEN_DRIVE_D=$dir/root/$DRIVE_D"
    [ -n "$DRIVE_E" ] && drive_e="TROVEN_DRIVE_E=$dir/root/$DRIVE_E"
    cmd=("${base_env[@]}" ${drive_d:+"$drive_d"} ${drive_e:+"$drive_e"} ${LINUX_ENV:+"$LINUX_ENV"} "$linux")
  elif [ -n "$CMD_LINE" ]; then
    # A line of a batch file run by the command prompt: troven.exe gets the line as it stands.
    printf '@echo off\r\n%s\r\n' "${CMD_LINE//@EXE@/$(windows_path "$exe")}" > "$dir/run.bat"
    cmd=("${base_env[@]}" "${wine_env[@]}" ${drive_d:+"$drive_d"} ${drive_e:+"$drive_e"} "$wine" cmd /c "$(windows_path "$dir/run.bat")")
    ARGS=() errors=$dir/errors
  else
    [ -n "$DRIVE_D" ] && drive_d="TROVEN_DRIVE_D=$(windows_path "$dir/root/$DRIVE_D")"
    [ -n "$DRIVE_E" ] && drive_e="TROVEN_DRIVE_E=$(windows_path "$dir/root/$DRIVE_E")"
    cmd=("${base_env[@]}" "${wine_env[@]}" ${drive_d:+"$drive_d"} ${drive_e:+"$drive_e"} "$wine" "$exe")
  fi
  (
    cd "$dir/root/$CWD" || exit 99
    if [ "$PIPE" = yes ]; then
      printf "$INPUT" | "${cmd[@]}" "${ARGS[@]}" 2>/dev/null | cat > "$dir/screen"
      exit "${PIPESTATUS[1]}"
    elif [ "$PIPE" = files ]; then
      # Standard input a disk file, standard output the null device.
      printf "$INPUT" > "$dir/typed"
      : > "$dir/screen"
      "${cmd[@]}" "${ARGS[@]}" < "$dir/typed" > /dev/null 2>&1
    elif [ "$PIPE" = closed ]; then
      # Standard input a disk file, output into the screen file, with the descriptors
      # that CLOSE names (0, 1, 2) closed instead, as a launcher may leave them.
      printf "$INPUT" > "$dir/typed"
      : > "$dir/screen"
      exec < "$dir/typed" > "$dir/screen" 2>/dev/null
      case $CLOSE in *0*) exec 0<&- ;; esac
      case $CLOSE in *1*) exec 1>&- ;; esac
      case $CLOSE in *2*) exec 2>&- ;; esac
      exec "${cmd[@]}" "${ARGS[@]}"
    else
      printf "$INPUT" | "${cmd[@]}" "${ARGS[@]}" > "$dir/screen" 2> "$errors"
    fi
  )
  echo $? > "$dir/code"
}

# fresh_run NAME HOST: one host's run of the case on a fresh tree.
fresh_run() {
  local dir=$work/$1/$2
  rm -rf "$dir"
  mkdir -p "$dir/root"
  make_tree "$dir/root"
  [ -n "$SETUP" ] && (cd "$dir/root" && eval "$SETUP")
  run "$2" "$dir"
}

# compare NAME: both hosts on fresh trees; screens, return codes and trees agree. Only a run
# through the command prompt leaves an errors file, and only such a run may be made again.
compare() {
  local name=$1 host
  for host in linux windows; do
    cmd_tries "$name" "$work/$name/$host/errors" fresh_run "$name" $host
    tree_state "$work/$name/$host" > "$work/$name/$host.state"
  done
  local l=$work/$name/linux w=$work/$name/windows
  cmp -s "$l/screen" "$w/screen" || {
    fail "$name: the screens differ"
    diff <(od -An -c "$l/screen") <(od -An -c "$w/screen") | head -20
  }
  cmp -s "$l/code" "$w/code" || {
    fail "$name: return code $(cat "$l/code") on Linux, $(cat "$w/code") under Wine"
    [ -s "$w/errors" ] && head -5 "$w/errors"
  }
  [ -z "$STATUS" ] || [ "$(cat "$w/code")" = "$STATUS" ] ||
    fail "$name: exit status $(cat "$w/code"), not $STATUS"
  cmp -s "$l.state" "$w.state" || {
    fail "$name: the trees differ"
    diff "$l.state" "$w.state" | head -20
  }
  # Nothing ever reaches the folder beside the drive.
  for host in linux windows; do
    [ "$(ls "$work/$name/$host/outside")" = KEEP.TXT ] || fail "$name: $host wrote outside the drive"
  done
}

# The cases: name, arguments, typed input, a setup run in the tree, the current
# directory in the tree, the folders mapped as D: and E:, whether output is a pipe
# (or input a file and output the null device, or descriptors closed), and the exit
# status both must give (where the case says it); a command prompt line that runs
# troven.exe (@EXE@) in place of the arguments, and a setting for the Linux troven.
case_() {
  local name=$1
  ARGS=("${@:2}")
  compare "$name"
  INPUT='' SETUP='' CWD=. DRIVE_D='' DRIVE_E='' PIPE=no CLOSE='' STATUS='' CMD_LINE='' LINUX_ENV=''
}
INPUT='' SETUP='' CWD=. DRIVE_D='' DRIVE_E='' PIPE=no CLOSE='' STATUS='' CMD_LINE='' LINUX_ENV=''

INPUT='OUT.LST\n' STATUS=0; case_ complete 'C:\'
INPUT='OUT.LST\r\n'; case_ complete_crlf_typed 'C:\'
INPUT='OUT.LST\n' PIPE=yes; case_ complete_to_pipe 'C:\'
INPUT='OUT.LST\r\n' PIPE=files; case_ complete_from_file_to_null 'C:\'
INPUT='subs.lst\n'; case_ subdirectory 'C:\ALPHA\'
INPUT='OUT.LST\n'; case_ relative_lower_case 'alpha\'
INPUT='OUT.LST\n'; case_ two_words 'C:\' 'ALPHA\'
# The exit status of each outcome: 0 a completed run, 1 the error screen (also after the
# completion line: the lists of 4 GiB below) and a break, 2 the usage and backslash error
# screens.
STATUS=2; case_ usage
# Typed at the command prompt, as Wine would quote an argument of blanks.
INPUT='OUT.LST\n' STATUS=2 CMD_LINE='@EXE@    '; case_ blanks_only '   '
STATUS=2; case_ no_backslash 'C:\ALPHA'
INPUT='OUT.LST\n' STATUS=1; case_ missing_directory 'C:\NOPE\'
# A wildcard in the name: DOS refuses to open it, the error screen.
INPUT='A*B\nOUT.LST\n' STATUS=1; case_ refused_name_first 'C:\'
INPUT='A,B\nOUT.LST\n' STATUS=0; case_ redo_from_start_then_completed 'C:\'
STATUS=1; case_ input_ends_at_prompt 'C:\'
INPUT='\n' STATUS=1; case_ empty_name 'C:\'
INPUT='OUT\003' STATUS=1; case_ break_on_standard_input 'C:\'
# Descriptors closed by the launcher (Wine itself cannot start with 0 and 1 both closed;
# standard_handles_test.cpp starts troven.exe without any of its handles).
INPUT='OUT.LST\n' PIPE=closed CLOSE=0 STATUS=1; case_ closed_input 'C:\'
INPUT='OUT.LST\n' PIPE=closed CLOSE=1 STATUS=0; case_ closed_output 'C:\'
INPUT='OUT.LST\n' PIPE=closed CLOSE=2 STATUS=0; case_ closed_error 'C:\'
INPUT='OUT.LST\n' PIPE=closed CLOSE=02 STATUS=1; case_ closed_input_and_error 'C:\'
INPUT='OUT.LST\n' PIPE=closed CLOSE=12 STATUS=0; case_ closed_output_and_error 'C:\'
INPUT='OUT.LST\n' SETUP="printf 'OLD\r\n' > OUT.LST"; case_ appends 'C:\'
INPUT='OUT.LST\n' SETUP="printf 'OLD\r\n' > OUT.LST; chmod 444 OUT.LST"; case_ read_only_output 'C:\'
INPUT='OUT.LST\n' SETUP="printf 'x' > DWORK.TMP; chmod 444 DWORK.TMP"; case_ read_only_work_file 'C:\'
INPUT='OUT.LST\n' SETUP="chmod 444 FILE.TXT"; case_ read_only_file_listed 'C:\'
INPUT='D.LST\n' DRIVE_D=ALPHA CWD=ALPHA; case_ drive_d_current 'D:\'
INPUT='D.LST\n' DRIVE_D=ALPHA; case_ drive_d_from_c 'D:\'
INPUT='D.LST\n' DRIVE_D=ALPHA CWD=ALPHA/SUB; case_ drive_d_below 'D:\'
# The command tail as it was typed, blanks and quotes kept, as DOS gives it.
tab=$'\t'
INPUT='OUT.LST\n' CMD_LINE='@EXE@ C:\ALPHA\'; case_ tail_typed 'C:\ALPHA\'
INPUT='OUT.LST\n' CMD_LINE='@EXE@ "C:\ALPHA\"'; case_ tail_quoted '"C:\ALPHA\"'
INPUT='OUT.LST\n' CMD_LINE='@EXE@ C:\ALPHA\   '; case_ tail_trailing_blanks 'C:\ALPHA\   '
INPUT='OUT.LST\n' CMD_LINE='@EXE@    c:\alpha\'; case_ tail_leading_blanks '   c:\alpha\'
INPUT='OUT.LST\n' CMD_LINE="@EXE@${tab}"'C:\ALPHA\'; case_ tail_tab "${tab}"'C:\ALPHA\'
INPUT='OUT.LST\n' CMD_LINE='@EXE@ C:\ "ALPHA\ "'; case_ tail_inner_quotes 'C:\' '"ALPHA\' '"'
# Windows's own interpreter variable, in any spelling, is no DOS COMSPEC; TROVEN_COMSPEC is.
INPUT='OUT.LST\n' CMD_LINE='set COMSPEC=%ComSpec%&@EXE@ C:\'; case_ comspec_upper_case 'C:\'
INPUT='OUT.LST\n' CMD_LINE='set comspec=C:\windows\system32\cmd.exe&@EXE@ C:\'; case_ comspec_lower_case 'C:\'
INPUT='OUT.LST\n' CMD_LINE='set troven_comspec=C:\NOPE.COM&@EXE@ C:\' LINUX_ENV='COMSPEC=C:\NOPE.COM'; case_ troven_comspec_missing 'C:\'
INPUT='OUT.LST\n' CMD_LINE='set COMSPEC=C:\NOPE.COM&set TROVEN_COMSPEC=Z:\COMMAND.COM&@EXE@ C:\'; case_ troven_comspec_builtin 'C:\'
# Names that try to leave the drive: none reaches the folder beside it.
INPUT='OUT.LST\n'; case_ argument_up_from_root 'C:\..\'
INPUT='OUT.LST\n'; case_ argument_up_twice 'C:\ALPHA\..\..\'
INPUT='OUT.LST\n'; case_ argument_relative_up '..\'
INPUT='..\\OUT.LST\n'; case_ output_up 'C:\'
INPUT='\\..\\..\\OUT.LST\n'; case_ output_up_from_root 'C:\'
INPUT='..\\outside\\KEEP.TXT\n'; case_ output_onto_outside_file 'C:\'
INPUT='D.LST\n' DRIVE_D=ALPHA CWD=ALPHA; case_ drive_d_up 'D:\..\'
INPUT='..\\D.LST\n' DRIVE_D=ALPHA CWD=ALPHA; case_ drive_d_output_up 'D:\'
INPUT='OUT.LST\n' SETUP='ln -s ../outside LINK'; case_ link_out 'C:\LINK\'
INPUT='LINK\\X.LST\n' SETUP='ln -s ../outside LINK'; case_ output_through_link 'C:\'
# File links planted where the run writes (the path list, the work file) and in the
# argument, leading out of the drive: refused as on Linux, the file outside untouched.
INPUT='OUT.LST\n' SETUP='ln -s ../outside/KEEP.TXT OUT.LST'; case_ list_is_file_link_out 'C:\ALPHA\'
INPUT='ALPHA\\OUT.LST\n' SETUP='ln -s ../../outside/KEEP.TXT ALPHA/OUT.LST'; case_ list_below_is_file_link_out 'C:\BETA\'
INPUT='OUT.LST\n' SETUP='ln -s ../outside/KEEP.TXT DWORK.TMP'; case_ work_file_is_file_link_out 'C:\ALPHA\'
INPUT='OUT.LST\n' SETUP='ln -s ../outside/KEEP.TXT FLINK'; case_ argument_is_file_link_out 'C:\FLINK\'
INPUT='OUT.LST\n' SETUP='ln -s ../outside LINK'; case_ argument_below_directory_link_out 'C:\LINK\SUB\'
INPUT='OUT.LST\n' SETUP='ln -s ../outside/NEW.TXT DWORK.TMP'; case_ work_file_is_dangling_link_out 'C:\ALPHA\'
# A pipe at the name of the path list or of the work file is no DOS file (Wine gives its
# handle as a pipe): the error screen, as on Linux, and nothing written into it.
INPUT='OUT.LST\n' SETUP='mkfifo OUT.LST' STATUS=1; case_ list_is_pipe 'C:\ALPHA\'
INPUT='OUT.LST\n' SETUP='mkfifo DWORK.TMP' STATUS=1; case_ work_file_is_pipe 'C:\ALPHA\'
# Host names that differ only in case: DOS sees one, the one in upper case if there is
# one, else the first in byte order, and every lookup reaches it.
twins() { mkdir -p "$@" && find . -exec touch -h -d '2024-05-06 07:08:10' {} +; }
INPUT='OUT.LST\n' SETUP='twins PCB/FILES/UPPER PCB/files/lower PCB/OTHER'; case_ case_twins_upper 'C:\PCB\'
INPUT='OUT.LST\n' SETUP='twins PCB/FILES/UPPER PCB/files/lower PCB/Files/mixed'; case_ case_twins_lookup 'C:\PCB\files\'
INPUT='OUT.LST\n' SETUP='twins PCB/files/lower PCB/Files/MIXED PCB/fILES/third'; case_ case_twins_no_upper 'C:\PCB\FILES\'
INPUT='PCB\\LIST.LST\n' SETUP="mkdir PCB; printf 'OLD\r\n' > PCB/list.lst; printf 'X\r\n' > PCB/LIST.LST; twins PCB/files"; case_ case_twins_list 'C:\PCB\'

# Two drive letters of one folder name one file: the work file under the other
# letter is the open work file (the error screen, the work file kept whole).
INPUT='E:DWORK.TMP\n' DRIVE_D=. DRIVE_E=.; case_ work_file_under_another_letter 'D:\ALPHA\'
INPUT='E:\\ALPHA\\..\\DWORK.TMP\n' DRIVE_D=. DRIVE_E=.; case_ work_file_by_another_path 'D:\ALPHA\'
INPUT='E:OUT.LST\n' DRIVE_D=. DRIVE_E=.; case_ list_under_another_letter 'D:\ALPHA\'

# DOS dates by the rules in force at the file's date: the tree's May dates in Berlin's
# summer time (UTC+2) whatever today's offset, as on Linux. The run ends at the read-only
# path list, so that the work file (DIR's listing, with the dates) stays to compare.
saved_env=("${base_env[@]}")
base_env=(env -i PATH=/usr/bin:/bin HOME="$work" TZ=Europe/Berlin)
INPUT='OUT.LST\n' SETUP="printf 'OLD\r\n' > OUT.LST; chmod 444 OUT.LST"; case_ dates_in_summer_time 'C:\'
base_env=("${saved_env[@]}")
for host in linux windows; do
  grep -a '<DIR>' "$work/dates_in_summer_time/$host/root/DWORK.TMP" > "$work/dates_in_summer_time/$host.dirs"
done
[ -s "$work/dates_in_summer_time/linux.dirs" ] || fail "dates_in_summer_time: no listing"
cmp -s "$work/dates_in_summer_time/linux.dirs" "$work/dates_in_summer_time/windows.dirs" || {
  fail "dates_in_summer_time: the listings' dates differ"
  diff "$work/dates_in_summer_time/linux.dirs" "$work/dates_in_summer_time/windows.dirs" | head
}

# Two runs in one folder, the second started while the first waits at its prompt:
# each gets what it gets on Linux, and the first run's list is whole.
# two_runs_one_folder HOST: leaves $dir/first, $dir/second and the tree.
two_runs_one_folder() {
  local host=$1 typing first
  dir=$work/two_runs_one_folder/$host
  mkdir -p "$dir/root"
  make_tree "$dir/root"
  mkfifo "$dir/typed"
  local -a cmd=("${base_env[@]}" "$linux")
  [ "$host" = windows ] && cmd=("${base_env[@]}" "${wine_env[@]}" "$wine" "$exe")
  (cd "$dir/root" && exec "${cmd[@]}" 'C:\' < "$dir/typed" > "$dir/first" 2>/dev/null) &
  first=$!
  exec {typing}> "$dir/typed"
  while kill -0 "$first" 2>/dev/null && ! grep -q 'save as -- >' "$dir/first"; do sleep 0.1; done
  (cd "$dir/root" && printf 'TWO.LST\n' | "${cmd[@]}" 'C:\' > "$dir/second" 2>/dev/null)
  printf 'ONE.LST\n' >&"$typing"
  exec {typing}>&-
  wait "$first"
  rm "$dir/typed"
}
two_runs_one_folder linux
two_runs_one_folder windows
l=$work/two_runs_one_folder/linux w=$work/two_runs_one_folder/windows
for run in first second; do
  cmp -s "$l/$run" "$w/$run" || {
    fail "two_runs_one_folder: the $run run's screens differ"
    diff <(od -An -c "$l/$run") <(od -An -c "$w/$run") | head -20
  }
done
cmp -s "$w/root/ONE.LST" <(printf 'C:\\ALPHA\\\r\nC:\\BETA\\\r\nC:\\GAMMA\\\r\n') ||
  fail "two_runs_one_folder: the first run's list is $(od -An -c "$w/root/ONE.LST")"
cmp -s <(tree_state "$l") <(tree_state "$w") || fail "two_runs_one_folder: the trees differ"

# Windows's own: attributes the file carries, and links that are reparse points.
# windows_only NAME SETUP INPUT ARGS...: troven.exe alone; leaves $dir for checks.
windows_only() {
  local name=$1
  dir=$work/$name
  mkdir -p "$dir/root"
  make_tree "$dir/root"
  (cd "$dir/root" && eval "$2")
  INPUT=$3 ARGS=("${@:4}") CWD=. DRIVE_D='' DRIVE_E='' PIPE=no
  run windows "$dir"
}
attrib() { "${base_env[@]}" "${wine_env[@]}" "$wine" attrib "$@" > /dev/null 2>&1; }

# A hidden directory is no subdirectory the listing shows; a read-only one is.
windows_only hidden_and_read_only 'attrib +h "$(windows_path "$PWD/BETA")"; attrib +r "$(windows_path "$PWD/gamma")"' \
  'OUT.LST\n' 'C:\'
cmp -s "$dir/root/OUT.LST" <(printf 'C:\\ALPHA\\\r\nC:\\GAMMA\\\r\n') ||
  fail "hidden_and_read_only: the path list is $(od -An -c "$dir/root/OUT.LST")"
grep -q 'BETA' "$dir/screen" && fail "hidden_and_read_only: the hidden BETA is on the screen"

# A hidden output file is still the file: DOS's open finds it, append adds to it.
windows_only hidden_output "printf 'OLD\r\n' > OUT.LST; attrib +h \"\$(windows_path \"\$PWD/OUT.LST\")\"" \
  'OUT.LST\n' 'C:\'
cmp -s "$dir/root/OUT.LST" <(printf 'OLD\r\nC:\\ALPHA\\\r\nC:\\BETA\\\r\nC:\\GAMMA\\\r\n') ||
  fail "hidden_output: the path list is $(od -An -c "$dir/root/OUT.LST")"

# No link is followed on Windows, not even one that stays inside the drive.
windows_only link_inside 'ln -s ALPHA INSIDE' 'OUT.LST\n' 'C:\INSIDE\'
grep -q 'Invalid direcotry name' "$dir/screen" || fail "link_inside: the link was followed"
[ -e "$dir/root/ALPHA/OUT.LST" ] && fail "link_inside: a file was made through the link"

# No link is followed on Windows, a file link neither (Wine shows one as a plain file and
# follows it even when asked not to): a run that would write, empty or delete through
# one, inside the drive or out, gets the error screen, and what the link leads to keeps
# its bytes. A link in the listed folder is never read.
links_hold() {
  local name=$1 target=$2 bytes=$3
  grep -q 'Invalid direcotry name' "$dir/screen" || fail "$name: no error screen"
  cmp -s "$dir/$target" <(printf "$bytes") || fail "$name: $target is $(od -An -c "$dir/$target")"
  [ -L "$dir/root/$4" ] || fail "$name: the link $4 is gone"
}
for link in 'OUT.LST:ALPHA/IN.LST' 'DWORK.TMP:ALPHA/IN.LST' 'OUT.LST:../outside/KEEP.TXT' \
            'DWORK.TMP:../outside/KEEP.TXT'; do
  at=${link%%:*} to=${link#*:}
  windows_only "file_link_${at%%.*}_to_${to//[\/.]/_}" "printf 'in\r\n' > ALPHA/IN.LST; ln -s '$to' '$at'" \
    'OUT.LST\n' 'C:\BETA\'
  target=root/$to
  [[ $to == ../* ]] && target=${to#../}
  bytes='in\r\n'
  [[ $to == */KEEP.TXT ]] && bytes='kept\r\n'
  links_hold "file link $at to $to" "$target" "$bytes" "$at"
done
windows_only file_link_in_listed_folder 'ln -s ../../outside/KEEP.TXT ALPHA/FLINK' 'OUT.LST\n' 'C:\ALPHA\'
grep -q 'Process complete' "$dir/screen" || fail "file_link_in_listed_folder: the run did not complete"
cmp -s "$dir/outside/KEEP.TXT" <(printf 'kept\r\n') || fail "file_link_in_listed_folder: KEEP.TXT changed"
cmp -s "$dir/root/OUT.LST" <(printf 'C:\\ALPHA\\SUB\\\r\n') ||
  fail "file_link_in_listed_folder: the path list is $(od -An -c "$dir/root/OUT.LST")"

# A drive letter of a missing folder is a drive that is not ready.
windows_only drive_unmapped ':' 'OUT.LST\n' 'D:\'
grep -q 'Invalid direcotry name' "$dir/screen" || fail "drive_unmapped: no error screen"

# DOS file positions are 32 bits: a list of 4 GiB or more is refused at open, and a
# line that would pass the last position is cut back off; nothing is written at a
# wrapped position (the list's first bytes stay as they were). Sparse files.
for big in 5368709120:5368709120 4294967296:4294967296 4294967290:4294967290 4294967295:4294967295; do
  size=${big%:*} after=${big#*:}
  windows_only "large_list_$size" "printf 'C:\\\\FIRST\\\\\\r\\n' > BIG.LST; truncate -s $size BIG.LST" \
    'BIG.LST\n' 'C:\'
  grep -q 'Invalid direcotry name' "$dir/screen" || fail "large_list_$size: no error screen"
  [ "$(cat "$dir/code")" = 1 ] || fail "large_list_$size: exit status $(cat "$dir/code"), not 1"
  [ "$(stat -c %s "$dir/root/BIG.LST")" = "$after" ] ||
    fail "large_list_$size: the list is $(stat -c %s "$dir/root/BIG.LST") bytes"
  cmp -s <(head -c 16 "$dir/root/BIG.LST") <(printf 'C:\\FIRST\\\r\n\0\0\0\0\0') ||
    fail "large_list_$size: the list begins $(head -c 16 "$dir/root/BIG.LST" | od -An -c)"
  rm -f "$dir/root/BIG.LST"
done

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "troven.exe under Wine gives what the Linux troven gives"
