# Run by the troven_docs target (cmake/windows.cmake): what the Windows release carries beside
# troven.exe, made in OUT. README.txt is the README's sections for users, LICENSE.txt the
# licence, both with CR LF line ends, and troven.html the manual page.
#
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=... -P windows-docs.cmake

# The README's sections a Windows user needs, in this order: the whole section under each
# "## " heading, or the subsection under a "### " heading of "## Windows".
set(user_sections
  "## What TROVEN is for"
  "### Installing"
  "### How drives map"
  "## In a script"
  "## The screens"
  "## Keys at the prompt")

file(MAKE_DIRECTORY "${OUT}")

# Text with CR LF line ends, as Notepad and the command prompt's type expect.
function(write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

# The README cut at its headings: each section runs to the next heading of its level or
# above.
file(READ "${SOURCE_DIR}/README.md" readme)
set(readme_txt "TROVEN ${VERSION} for Windows (64-bit)\n\n")
foreach(heading IN LISTS user_sections)
  string(FIND "${readme}" "\n${heading}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no heading '${heading}' for README.txt")
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(LENGTH "${heading}\n" heading_length)
  string(SUBSTRING "${rest}" ${heading_length} -1 body)
  # The body up to the first heading that ends the section.
  if(heading MATCHES "^### ")
    string(REGEX REPLACE "\n##.*" "" body "${body}")
  else()
    string(REGEX REPLACE "\n## .*" "" body "${body}")
  endif()
  string(REGEX REPLACE "^\n+" "" body "${body}")
  string(REGEX REPLACE "\n+$" "" body "${body}")
  string(REGEX REPLACE "^#+ " "## " title "${heading}")
  set(readme_txt "${readme_txt}${title}\n\n${body}\n\n")
endforeach()
string(REGEX REPLACE "\n+$" "\n" readme_txt "${readme_txt}")
write_crlf("${OUT}/README.txt" "${readme_txt}")

file(READ "${SOURCE_DIR}/LICENSE" license)
write_crlf("${OUT}/LICENSE.txt" "${license}")

execute_process(COMMAND mandoc -T html "${SOURCE_DIR}/doc/troven.1"
                OUTPUT_FILE "${OUT}/troven.html" COMMAND_ERROR_IS_FATAL ANY)
