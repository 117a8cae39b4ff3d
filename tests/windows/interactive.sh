#!/usr/bin/env bash
# troven.exe typed at in a real terminal: tmux runs it through Wine, whose console
# draws the cells troven.exe writes with WriteConsoleOutputW, and turns the keys
# tmux sends into the input records that ReadConsoleInputW gives. The Linux troven
# gets the same keys in a tmux of its own; after every step both screens must show
# the same characters in the same colours.
#
# Last, the console session's own test program runs in that console too.
#
#   interactive.sh TROVEN_EXE LINUX_TROVEN WINE WINEPREFIX SESSION_TEST_EXE
set -u
exe=$(realpath "$1") linux=$(realpath -m "$2") wine=$3 prefix=$(realpath -m "$4")
session_test=$(realpath "$5")
if [ ! -x "$linux" ]; then
  echo "the Linux troven is needed beside troven.exe: '$linux' is not there" \
       "(cmake --preset default && cmake --build --preset default)"
  exit 1
fi
command -v tmux > /dev/null || { echo "tmux is needed"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/troven-windows-tty.XXXXXX")
# The tmux servers' sockets in the work folder too, so that nothing stays behind.
export TMUX_TMPDIR=$work
servers=()
cleanup() {
  for s in "${servers[@]}"; do tmux -L "$s" kill-server 2> /dev/null; done
  [ -n "${TROVEN_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# A screen as cells: a row of characters, and a row of colours for each cell:
# the foreground of a glyph and the background of every cell. The console's
# default colours are grey on black, as the PC's 7 on 0; colours keep the
# terminal's numbers.
cells() {
  /usr/bin/python3 -c '
import re, sys
fg, bg = 7, 0  # tmux gives a change of colour once, where it happens
for line in sys.stdin.read().split("\n"):
    text, colours = "", []
    for m in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b])", line):
        if m.group(2) is not None:
            ch = m.group(2)
            text += ch
            colours.append("%x%x" % (bg, fg if ch != " " else 0))
            continue
        codes = (m.group(1) or "0").split(";")
        for c in codes:
            n = int(c or 0)
            if n == 0: fg, bg = 7, 0
            elif n == 39: fg = 7
            elif n == 49: bg = 0
            elif 30 <= n <= 37: fg = n - 30
            elif 90 <= n <= 97: fg = n - 90 + 8
            elif 40 <= n <= 47: bg = n - 40
            elif 100 <= n <= 107: bg = n - 100 + 8
    print(text.rstrip(" ") + "|" + " ".join(colours).rstrip(" 0"))
'
}

# start HOST NAME COLUMNS[xROWS] ARGS...: troven in a tmux of its own (25 rows unless
# given), in a fresh tree, started after the shell has filled the window with text.
start() {
  local host=$1 name=$2 columns=${3%x*} rows=25
  [[ $3 == *x* ]] && rows=${3#*x}
  shift 3
  local server=troven-win-$$-$name-$host dir=$work/$name/$host
  servers+=("$server")
  mkdir -p "$dir/ALPHA/SUB" "$dir/BETA" "$dir/gamma"
  local args="" a
  for a in "$@"; do args+=" '$a'"; done
  local program="'$linux'"
  [ "$host" = windows ] &&
    program="WINEPREFIX='$prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' '$wine' '$exe'"
  # No shell start-up files: sh -c with a clean environment runs the program.
  # Wine's console also signals the process group at Ctrl-C; the shell that
  # reports the end stays for it.
  tmux -L "$server" -f /dev/null new-session -d -x "$columns" -y "$rows" -c "$dir" \
    "env -i PATH=/usr/bin:/bin HOME='$work' LANG=C.UTF-8 TERM=xterm-256color TZ=UTC sh -c \"trap '' INT; i=0; while [ \\\$i -lt $rows ]; do printf '%${columns}s\\\\n' '' | tr ' ' o; i=\\\$((i + 1)); done; $program$args; echo [exit \\\$?]; exec sleep 600\""
}

# -N keeps the blanks at the ends of rows, whichever way each terminal drew them.
screen() { tmux -L "troven-win-$$-$1-$2" capture-pane -N -p -e -t 0 | cells; }
send() {
  local name=$1 host
  shift
  for host in linux windows; do tmux -L "troven-win-$$-$name-$host" send-keys -t 0 "$@"; done
}

# settle NAME HOST: the screen once it has stopped changing for a moment.
settle() {
  local last="" now i
  for i in $(seq 1 300); do
    now=$(screen "$1" "$2")
    [ -n "$now" ] && [ "$now" = "$last" ] && { printf '%s\n' "$now"; return; }
    last=$now
    sleep 0.2
  done
  printf '%s\n' "$now"
}

# agree NAME STEP [TEXT]: once the Linux screen has settled (and shows TEXT), the
# Windows screen comes to the same cells. A step whose text never shows fails.
agree() {
  local name=$1 step=$2 text=${3:-} want got i shown=no
  for i in $(seq 1 25); do
    want=$(settle "$name" linux)
    if [ -z "$text" ] || grep -qF -- "$text" <<< "$want"; then
      shown=yes
      break
    fi
  done
  if [ $shown = no ]; then
    fail "$name, $step: the Linux screen never shows '$text'"
    printf '%s\n' "$want" | head -25
    exit 1
  fi
  for i in $(seq 1 300); do
    got=$(screen "$name" windows)
    [ "$got" = "$want" ] && return
    sleep 0.2
  done
  fail "$name, $step: the screens differ (Linux <, Windows >)"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | head -20
  # The steps after this one build on it: stop here rather than wait out each of them.
  exit 1
}

# Home and End as an xterm sends them: tmux's own names send ESC [1~ and ESC [4~,
# which Wine's console does not read as keys.
home=$'\e[H' end=$'\e[F'

# The prompt, its editing keys, and a completed run.
name=editing
start linux $name 80 'C:\'
start windows $name 80 'C:\'
agree $name prompt 'save as -- >'
send $name -l 'out.lsx'
agree $name typed 'out.lsx'
send $name BSpace
agree $name backspace
send $name -l t
agree $name retyped 'out.lst'
send $name -l "$home"
agree $name home
send $name DC
agree $name delete
send $name -l o
agree $name overwrite
send $name Right Right
agree $name right
send $name IC
agree $name insert_mode
send $name -l X
agree $name inserted
send $name -l "$end"
agree $name end
send $name C-Left
agree $name word_left
send $name Left
agree $name left
send $name C-Right
agree $name word_right
send $name -l "$home"
send $name C-End
agree $name erase_to_end
send $name -l 'abc def'
send $name C-Left BSpace
agree $name backspace_after_word_left
send $name Escape
# Esc alone acts once the rest of a sequence has had its time to come: the step waits for the
# emptied line, not for a screen that has merely not changed yet.
agree $name escape '-- >|'
send $name -l 'paths.lst'
agree $name new_name 'paths.lst'
send $name Enter
agree $name complete '[exit 0]'
cmp -s "$work/$name/linux/PATHS.LST" "$work/$name/windows/PATHS.LST" ||
  fail "$name: the path lists differ"
[ -s "$work/$name/windows/PATHS.LST" ] || fail "$name: no path list"

# Alt with the digit row, minus and =: the BIOS codes the Linux host gives, which the
# line editor takes for no character.
name=alt_row
start linux $name 80 'C:\'
start windows $name 80 'C:\'
agree $name prompt 'save as -- >'
send $name -l 'ab'
agree $name typed 'ab'
send $name M-1 M-3 M-0 M-- M-=
send $name -l 'c'
agree $name after_alt_keys 'abc'

# Ctrl-C at the prompt: the end, the key wait, no file, and exit status 1.
name=break
start linux $name 80 'C:\'
start windows $name 80 'C:\'
agree $name prompt 'save as -- >'
send $name -l abc
agree $name typed 'abc'
send $name C-c
agree $name key_wait 'Hit any key'
send $name -l x
agree $name ended '[exit 1]'
for host in linux windows; do
  [ -z "$(ls "$work/$name/$host" | grep -v -e ALPHA -e BETA -e gamma)" ] ||
    fail "$name: $host left a file: $(ls "$work/$name/$host")"
done

# A window narrower than 80 columns: the 40-column mode, at the prompt and on the error
# screen (a directory that is not there gives it before any prompt).
name=narrow
start linux $name 60 'C:\'
start windows $name 60 'C:\'
agree $name prompt 'save as -- >'
send $name -l 'x.lst'
agree $name typed 'x.lst'
send $name Enter
agree $name complete '[exit 0]'

name=narrow_error
start linux $name 60 'C:\NOPE\'
start windows $name 60 'C:\NOPE\'
agree $name error_screen 'TROVEN Error -->'
agree $name ended '[exit 1]'

# Windows of other sizes than 80 by 25: the whole window cleared at the start (the
# shell's text beside and below the screen gone), the view following the prompt in a
# window of fewer rows, and a resize drawn at once, with no key.
name=wide
start linux $name 120x30 'C:\'
start windows $name 120x30 'C:\'
agree $name prompt 'save as -- >'
send $name -l 'x.lst'
send $name Enter
agree $name complete '[exit 0]'

name=short
start linux $name 80x15 'C:\'
start windows $name 80x15 'C:\'
agree $name prompt 'save as -- >'
for i in 1 2 3 4 5 6; do
  send $name -l 'a,b'
  send $name Enter
  agree $name "refused_$i" 'Redo from start'
done
send $name -l 'x.lst'
agree $name typed_below 'x.lst'
send $name Enter
agree $name complete '[exit 0]'

name=resized
start linux $name 80x25 'C:\'
start windows $name 80x25 'C:\'
agree $name prompt 'save as -- >'
for i in 1 2 3 4 5 6; do
  send $name -l 'a,b'
  send $name Enter
done
agree $name refused 'Redo from start'
for host in linux windows; do tmux -L "troven-win-$$-$name-$host" resize-window -t 0 -x 80 -y 12; done
agree $name smaller 'save as -- >'
send $name -l 'x.lst'
agree $name typed 'x.lst'

# The session in a real console: its modes and cursor given back, and the break
# keys that a console signals reaching the keyboard.
server=troven-win-$$-session
servers+=("$server")
mkdir -p "$work/session"
tmux -L "$server" -f /dev/null new-session -d -x 80 -y 25 -c "$work/session" \
  "env -i PATH=/usr/bin:/bin HOME='$work' LANG=C.UTF-8 TERM=xterm WINEPREFIX='$prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' sh -c \"'$wine' '$session_test' > '$work/session/out' 2>&1; echo [exit \\\$?] >> '$work/session/out'; exec sleep 600\""
for i in $(seq 1 300); do
  grep -q '^\[exit' "$work/session/out" 2> /dev/null && break
  sleep 0.2
done
grep -q '^\[exit 0\]' "$work/session/out" || { fail "the session's own tests"; cat "$work/session/out"; }

if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "troven.exe in Wine's console shows and takes what the Linux troven does"
