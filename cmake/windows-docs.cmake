# Run by the troven_docs target (cmake/windows.cmake): what the Windows release carries beside
# troven.exe, made in OUT. README.txt is doc/windows/README.txt, LICENSE.txt the licence,
# both with CR LF line ends, and troven.html the manual of troven.exe (doc/windows/troven.1).
#
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=... -P windows-docs.cmake

file(MAKE_DIRECTORY "${OUT}")

# Text with CR LF line ends, as Notepad and the command prompt's type expect.
function(write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

# The README for Windows users, with this release's version.
file(READ "${SOURCE_DIR}/doc/windows/README.txt" readme)
string(REPLACE "@VERSION@" "${VERSION}" readme "${readme}")
write_crlf("${OUT}/README.txt" "${readme}")

file(READ "${SOURCE_DIR}/LICENSE" license)
write_crlf("${OUT}/LICENSE.txt" "${license}")

execute_process(COMMAND mandoc -T html "${SOURCE_DIR}/doc/windows/troven.1"
                OUTPUT_FILE "${OUT}/troven.html" COMMAND_ERROR_IS_FATAL ANY)
