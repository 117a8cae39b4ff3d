# Sourced by the scripts that run troven.exe through Wine's command prompt.
#
# Wine cannot start a process whose memory already holds something at the fixed address of a
# page of Wine's own; the tests' Wine (build-windows/wine) fixes the address layout so that it
# does not happen, but a host may refuse that. Wine's cmd that fails to start troven.exe so
# says it cannot recognize the command and sets errorlevel 9009, of which the exit status keeps
# 49. Nothing of troven.exe ran then, so such a run says nothing of troven.exe and is made
# again, a few times at most.

cmd_start_tries=3

# cmd_tries WHAT ERRORS COMMAND...: runs COMMAND, and again while the prompt it ran wrote to
# its standard error (the file ERRORS) that it could not start a program (troven.exe itself
# never writes that), up to cmd_start_tries times in all, saying so in the log each time. A
# run that leaves no file ERRORS is run once.
cmd_tries() {
  local what=$1 errors=$2 try
  shift 2
  for ((try = 1; ; try++)); do
    "$@"
    [ $try -lt $cmd_start_tries ] && grep -aqs "Can't recognize" "$errors" || return 0
    echo "note: Wine's cmd could not start troven.exe in $what" \
      "(try $try of $cmd_start_tries); run again"
  done
}
