#!/usr/bin/env bash
# The examples of the Windows README.txt, taken from the file itself and run as written under
# Wine's command prompt (and PowerShell, where Wine's is more than a stub), on the tree they
# name, made on Wine's drive C:. An example is a run of lines indented by four blanks that
# begins with a prompt ("C:\PCB>" for cmd.exe, "PS C:\PCB> " for PowerShell): the lines with
# the prompt are typed in the prompt's folder, one after another in one session, and the
# lines without it are what they print, compared with what they do print; an example that
# prints nothing must end with status 0. Every example starts on a fresh tree, with
# troven.exe on the PATH and "DLPATH.LST" and Enter waiting on standard input, as if typed.
#
#   readme_examples.sh README_TXT TROVEN_EXE WINE WINEPREFIX
set -u
readme=$(realpath "$1") exe=$(realpath "$2") wine=$3 prefix=$(realpath -m "$4")
source "$(dirname "$0")/cmd_start.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/troven-readme.XXXXXX")
drive_c=$prefix/drive_c
trap 'rm -rf "$work" "$drive_c/PCB"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
wine_env=(env -i PATH=/usr/bin:/bin HOME="$work" TZ=UTC LC_ALL=C.UTF-8 WINEPREFIX="$prefix"
  WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" "WINEPATH=Z:${exe%/*}")
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The board the examples speak of: C:\PCB with areas, a file, a name with an extension and
# one that is no 8.3 name.
make_tree() {
  rm -rf "$drive_c/PCB"
  mkdir -p "$drive_c"/PCB/{FILES/GAMES,FILES/UTILS,UPLOADS,GAMES.OLD,'Very Long Name'}
  : > "$drive_c/PCB/BOARD.DAT"
}

# The examples, one a folder of work: its shell, its folder, its typed lines, what it prints.
tr -d '\r' < "$readme" | awk -v out="$work" '
  function finish() { if (n) close(out "/" n "/typed"); if (n) close(out "/" n "/expected"); in_example = 0 }
  /^    PS [A-Z]:\\[^>]*> / || /^    [A-Z]:\\[^>]*>/ {
    line = substr($0, 5)
    shell = line ~ /^PS / ? "powershell" : "cmd"
    if (shell == "powershell") line = substr(line, 4)
    folder = substr(line, 1, index(line, ">") - 1)
    command = substr(line, index(line, ">") + 1)
    if (shell == "powershell") command = substr(command, 2)
    if (!in_example || shell != example_shell) {
      finish(); n++; in_example = 1; example_shell = shell
      system("mkdir -p \"" out "/" n "\"")
      printf "%s\n", shell > (out "/" n "/shell")
      printf "%s\n", folder > (out "/" n "/folder")
      close(out "/" n "/shell"); close(out "/" n "/folder")
      printf "" > (out "/" n "/expected")
    }
    printf "%s\n", command > (out "/" n "/typed")
    next
  }
  in_example && /^    / { printf "%s\n", substr($0, 5) > (out "/" n "/expected"); next }
  { finish() }
'

# Wine's PowerShell is a stub that runs nothing: its examples are run only where it does.
powershell_runs=no
[ "$("${wine_env[@]}" "$wine" powershell -NoProfile -Command 'exit 7' < /dev/null > /dev/null 2>&1; echo $?)" = 7 ] &&
  powershell_runs=yes

# run_example DIR: the example of DIR on a fresh tree, its status in `status`.
run_example() {
  make_tree
  printf 'DLPATH.LST\r\n' | "${wine_env[@]}" "${run[@]}" > "$1/printed" 2> "$1/errors"
  status=$?
}

examples=0
for dir in "$work"/*/; do
  [ -f "$dir/shell" ] || continue
  shell=$(cat "$dir/shell") folder=$(cat "$dir/folder")
  if [ "$shell" = powershell ] && [ $powershell_runs = no ]; then
    echo "not run, Wine's PowerShell being a stub: $(paste -sd ';' "$dir/typed")"
    continue
  fi
  examples=$((examples + 1))
  if [ "$shell" = cmd ]; then
    { printf '@echo off\r\ncd /d %s\r\n' "$folder"; sed 's/$/\r/' "$dir/typed"; } > "$dir/example.bat"
    run=("$wine" cmd /c "$(windows_path "$dir/example.bat")")
  else
    { printf 'Set-Location %s\r\n' "$folder"; sed 's/$/\r/' "$dir/typed"; } > "$dir/example.ps1"
    run=("$wine" powershell -NoProfile -ExecutionPolicy Bypass -File "$(windows_path "$dir/example.ps1")")
  fi
  name="the $shell example '$(head -1 "$dir/typed")'"
  cmd_tries "$name" "$dir/errors" run_example "$dir"
  if [ -s "$dir/expected" ]; then
    tr -d '\r' < "$dir/printed" | cmp -s - "$dir/expected" || {
      fail "$name printed what README.txt does not say"
      diff <(tr -d '\r' < "$dir/printed") "$dir/expected" | head -20
    }
  elif [ $status -ne 0 ]; then
    fail "$name ended with status $status"
  fi
done
[ $examples -gt 0 ] || fail "README.txt holds no command prompt example"

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "the examples of README.txt run as written"
