# Run by the troven_zip target (cmake/windows.cmake): troven-<version>-win64.zip, what a
# Windows sysop downloads and unpacks. One folder holding the stripped troven.exe, the
# README's user sections as README.txt, the licence as LICENSE.txt (both CR LF), and the
# manual page as troven.html. Every member is stamped with SOURCE_DATE_EPOCH (else the
# date of the release in CHANGELOG.md) and stored in a fixed order with no extra fields, so
# that two builds of one commit give the same bytes.
#
#   cmake -DSOURCE_DIR=... -DEXE=... -DSTRIP=... -DVERSION=... -DZIP=... -P windows-zip.cmake

# The README's sections a Windows user needs, in this order: the whole section under each
# "## " heading, or the subsection under a "### " heading of "## Windows".
set(user_sections
  "## What TROVEN is for"
  "### Installing"
  "### How drives map"
  "## In a script"
  "## The screens"
  "## Keys at the prompt")

get_filename_component(zip_name "${ZIP}" NAME_WLE)
get_filename_component(work "${ZIP}" DIRECTORY)
set(stage "${work}/zip-stage")
set(folder "${stage}/${zip_name}")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${folder}")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" release REGEX "^## \\[${VERSION}\\] - ")
  if(NOT release MATCHES " - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    message(FATAL_ERROR "CHANGELOG.md has no line '## [${VERSION}] - <date>'")
  endif()
  execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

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
write_crlf("${folder}/README.txt" "${readme_txt}")

file(READ "${SOURCE_DIR}/LICENSE" license)
write_crlf("${folder}/LICENSE.txt" "${license}")

execute_process(COMMAND mandoc -T html "${SOURCE_DIR}/doc/troven.1"
                OUTPUT_FILE "${folder}/troven.html" COMMAND_ERROR_IS_FATAL ANY)
# strip writes the time into the header it makes anew: the release's, not now.
execute_process(COMMAND env SOURCE_DATE_EPOCH=${epoch} "${STRIP}" -o "${folder}/troven.exe" "${EXE}"
                COMMAND_ERROR_IS_FATAL ANY)

set(members troven.exe README.txt LICENSE.txt troven.html)
set(paths "")
foreach(member IN LISTS members)
  list(APPEND paths "${zip_name}/${member}")
endforeach()
execute_process(COMMAND chmod 0644 ${members} WORKING_DIRECTORY "${folder}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND chmod 0755 troven.exe WORKING_DIRECTORY "${folder}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND touch -d "@${epoch}" ${members} WORKING_DIRECTORY "${folder}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${ZIP}")
# zip stores local time: UTC, so that the stamp is the same wherever it is built.
execute_process(COMMAND env TZ=UTC zip -q -X -D "${ZIP}" ${paths} WORKING_DIRECTORY "${stage}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
