# Sourced by the scripts that run troven.exe through Wine's command prompt.
#
# Now and then Wine's cmd finds troven.exe and still cannot start it: the process that Wine
# starts for it dies before it is a Windows process, CreateProcess fails, and cmd says it
# cannot recognize the command and sets errorlevel 9009, of which the exit status keeps 49.
# It was seen once in several thousand starts, on a loaded machine. Nothing of troven.exe ran
# then, so such a run says nothing of troven.exe and is made again, a few times at most.

cmd_start_tries=3

# cmd_did_not_start ERRORS: whether the prompt could not start a program, by what it wrote
# to standard error (the file ERRORS); troven.exe itself never writes that.
cmd_did_not_start() {
  grep -aq "Can't recognize" "$1"
}

# cmd_start_noted WHAT TRY: says in the log that WHAT is run again after try TRY.
cmd_start_noted() {
  echo "note: Wine's cmd could not start troven.exe in $1 (try $2 of $cmd_start_tries); run again"
}
