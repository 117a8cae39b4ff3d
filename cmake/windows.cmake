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

# Installed (cmake --install) and packaged (cpack -G ZIP: troven-<version>-win64.zip),
# troven.exe is stripped of the debug information the build keeps: about 0.5 MB, not 12.
install(TARGETS troven RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/troven.exe\"
                              RESULT_VARIABLE stripped)
              if(NOT stripped EQUAL 0)
                message(FATAL_ERROR \"troven.exe could not be stripped\")
              endif()")
set(CPACK_PACKAGE_NAME troven)
set(CPACK_PACKAGE_VENDOR "The TROVEN developers")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
