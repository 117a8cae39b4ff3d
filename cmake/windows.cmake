# Everything the Windows build adds, included from CMakeLists.txt when WIN32:
# the Windows host over Win32 and the console, one static troven.exe, and the
# test programs run through Wine.

# Every program links statically: troven.exe, and each test program Wine runs,
# needs no DLL beyond Windows's own.
add_link_options(-static)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

set(windows_host_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/host/windows)
# The file side (folders as volumes, standard handles as devices, the drives)
# apart from the console and the process entry, so that it tests on its own.
add_library(troven_host_fs STATIC
  ${windows_host_dir}/windows_volume.cpp
  ${windows_host_dir}/windows_stream.cpp
  ${windows_host_dir}/windows_drives.cpp)
target_include_directories(troven_host_fs PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(troven_host_fs PUBLIC troven_dos ntdll)

# The code page 437 table is plain code, shared with the Linux host as it is.
add_library(troven_host STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/host/cp437.cpp
  ${windows_host_dir}/console_keys.cpp
  ${windows_host_dir}/console_screen.cpp
  ${windows_host_dir}/console_session.cpp
  ${windows_host_dir}/host_main.cpp)
target_include_directories(troven_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(troven_host PUBLIC troven_app troven_machine troven_host_fs shell32)

add_executable(troven src/main.cpp)
target_link_libraries(troven PRIVATE troven_host)

if(NOT TROVEN_TESTS)
  return()
endif()

enable_testing()
# GoogleTest from Debian's googletest sources, built for this target.
set(TROVEN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TROVEN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# Wine runs each test program, in a prefix of its own inside the build folder,
# quietly and without offering to install Mono or Gecko.
find_program(TROVEN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(TROVEN_WINE NAMES wine64 wine)
set(TROVEN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(wine_environment WINEPREFIX=${TROVEN_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR env ${wine_environment} ${TROVEN_WINE})

add_library(troven_rig STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/rig/rig.cpp)
target_include_directories(troven_rig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(troven_rig PUBLIC troven_machine GTest::gtest)

# The prefix is made once, before any test program runs in it.
add_test(NAME wine_prefix COMMAND env ${wine_environment} ${TROVEN_WINE} cmd /c exit)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)

# The in-process tests run unchanged; the Linux host's own tests stay Linux's.
# files_host_test.cpp makes its trees with POSIX calls and stays Linux's too.
set(links_dos troven_dos)
set(links_bios troven_bios)
set(links_shell troven_rig)
set(links_runtime troven_runtime troven_host_fs troven_rig)
set(links_console troven_console troven_rig)
set(links_app troven_app troven_host_fs troven_rig)
set(links_windows troven_host troven_rig)
foreach(unit dos bios shell runtime console app windows)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${unit}/*.cpp)
  list(FILTER tests EXCLUDE REGEX "/files_host_test\\.cpp$")
  if(NOT tests)
    continue()
  endif()
  add_executable(test_${unit} ${tests})
  target_link_libraries(test_${unit} PRIVATE ${links_${unit}} GTest::gtest_main)
  target_include_directories(test_${unit} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(test_${unit} PRIVATE TROVEN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # One Wine process a program: a process start under Wine is dear.
  add_test(NAME windows_${unit} COMMAND test_${unit})
  set_tests_properties(windows_${unit} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
endforeach()

# The console session's own tests need a real console: interactive.sh runs them in tmux.
add_executable(test_windows_in_console ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/in_console/session_test.cpp)
target_link_libraries(test_windows_in_console PRIVATE troven_host GTest::gtest_main)

# troven.exe as a user meets it: on real trees, beside the Linux build, and
# typed at in a terminal (tmux) through Wine's console.
set(TROVEN_LINUX_BINARY "" CACHE FILEPATH "A Linux-built troven to compare troven.exe with")
foreach(script redirected interactive)
  add_test(NAME windows_${script}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/${script}.sh
            $<TARGET_FILE:troven> "${TROVEN_LINUX_BINARY}" ${TROVEN_WINE} ${TROVEN_WINEPREFIX}
            $<TARGET_FILE:test_windows_in_console>)
  set_tests_properties(windows_${script} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
endforeach()
