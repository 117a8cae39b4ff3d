# The Windows build, included from CMakeLists.txt when WIN32: the Windows host over Win32
# and the console, and one static troven.exe. Its tests (cmake/windows-tests.cmake) run
# through Wine.

# Every program links statically: troven.exe, and each test program Wine runs,
# needs no DLL beyond Windows's own.
add_link_options(-static)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

set(host_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/host)
set(windows_host_dir ${host_dir}/windows)
# The file side (folders as volumes, standard handles as devices, the drives)
# apart from the console and the process entry, so that it tests on its own;
# with it what the Windows host shares with the Linux host.
add_library(troven_host_fs STATIC
  ${host_dir}/dos_facts.cpp
  ${host_dir}/drives.cpp
  ${host_dir}/stream_device.cpp
  ${windows_host_dir}/handles.cpp
  ${windows_host_dir}/volume.cpp
  ${windows_host_dir}/stream.cpp
  ${windows_host_dir}/drives.cpp)
target_include_directories(troven_host_fs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(troven_host_fs PUBLIC troven_dos ntdll)

# The code page 437 table, the BIOS key codes and the start are plain code,
# shared with the Linux host as they are.
add_library(troven_host STATIC
  ${host_dir}/bios_keys.cpp
  ${host_dir}/cp437.cpp
  ${host_dir}/start.cpp
  ${windows_host_dir}/console_keys.cpp
  ${windows_host_dir}/console_screen.cpp
  ${windows_host_dir}/console_session.cpp)
target_include_directories(troven_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(troven_host PUBLIC troven_machine troven_host_fs)

# The application manifest: long paths where Windows allows them.
enable_language(RC)
add_executable(troven src/main.cpp src/main_windows.cpp ${windows_host_dir}/troven.rc)
target_link_libraries(troven PRIVATE troven_app troven_host)

# The release's documents for Windows users (cmake/windows-docs.cmake): README.txt and
# LICENSE.txt in CR LF, and the manual of troven.exe as troven.html.
set(release_docs ${CMAKE_BINARY_DIR}/release-docs)
set(release_doc_files ${release_docs}/README.txt ${release_docs}/LICENSE.txt ${release_docs}/troven.html)
add_custom_command(OUTPUT ${release_doc_files}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUT=${release_docs} -P ${PROJECT_SOURCE_DIR}/cmake/windows-docs.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows-docs.cmake ${PROJECT_SOURCE_DIR}/doc/windows/README.txt
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/doc/windows/troven.1)
add_custom_target(troven_docs ALL DEPENDS ${release_doc_files})

# The release's date, that of its entry in CHANGELOG.md: the time in the stripped
# troven.exe's header and on every member of the zip, unless SOURCE_DATE_EPOCH says another.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release REGEX "^## \\[${PROJECT_VERSION}\\] - ")
if(NOT release MATCHES " - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
  message(FATAL_ERROR "CHANGELOG.md has no line '## [${PROJECT_VERSION}] - <date>'")
endif()
execute_process(COMMAND date -u -d ${CMAKE_MATCH_1} +%s OUTPUT_VARIABLE release_epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${CMAKE_BINARY_DIR}/cpack-project.cmake
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${release_epoch})\nendif()\n")

# Installed (cmake --install) and packaged (cpack -G ZIP, or the troven_zip target:
# troven-<version>-win64.zip), troven.exe is stripped of the debug information the build
# keeps (about 0.5 MB, not 12) and has the documents beside it. The zip's members are
# stamped with SOURCE_DATE_EPOCH, so that two builds of one commit give the same bytes.
install(TARGETS troven RUNTIME DESTINATION .)
install(FILES ${release_doc_files} DESTINATION .)
install(CODE "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
                set(ENV{SOURCE_DATE_EPOCH} ${release_epoch})
              endif()
              execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/troven.exe\"
                              RESULT_VARIABLE stripped)
              if(NOT stripped EQUAL 0)
                message(FATAL_ERROR \"troven.exe could not be stripped\")
              endif()")
set(CPACK_PACKAGE_NAME troven)
set(CPACK_PACKAGE_VENDOR "The TROVEN developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-project.cmake)
include(CPack)

add_custom_target(troven_zip
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -B ${CMAKE_BINARY_DIR}
  DEPENDS troven troven_docs
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Making troven-${PROJECT_VERSION}-win64.zip")

if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
