# The Windows side of tests/CMakeLists.txt: GoogleTest built for Windows, each test program
# run through Wine (troven_test there adds them so), and troven.exe as a user meets it,
# beside the Linux build.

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
# Host names in UTF-8 whatever the caller's locale: under the C locale (an empty
# environment, as CI may give) Wine cannot name a host file such as café.txt.
set(wine_environment WINEPREFIX=${TROVEN_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
    LC_ALL=C.UTF-8)
# Wine maps a page of its own at one fixed address in every process it starts. With the host's
# address space laid out at random, something of a new process is now and then already there,
# and Wine cannot start it ("failed to map the shared user data"): here about one start in
# 10,000 with 14 runs at once, whichever program it starts. Every test runs Wine through
# build-windows/wine, which turns the random layout off (setarch -R, inherited by every process
# Wine starts) on a host that allows it.
find_program(TROVEN_SETARCH NAMES setarch)
set(wine_fixed_layout "")
if(TROVEN_SETARCH)
  execute_process(COMMAND ${TROVEN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R true
                  RESULT_VARIABLE layout_status OUTPUT_QUIET ERROR_QUIET)
  if(layout_status EQUAL 0)
    set(wine_fixed_layout "${TROVEN_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R")
  endif()
endif()
if(NOT wine_fixed_layout)
  message(STATUS "Wine runs with the host's random address layout: a start may fail now and then")
endif()
set(TROVEN_WINE_RUN ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/wine.in ${TROVEN_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR env ${wine_environment} ${TROVEN_WINE_RUN})

# The rig without the terminal driver, which is tmux's and Linux's.
add_library(troven_rig STATIC ${CMAKE_CURRENT_SOURCE_DIR}/rig/rig.cpp)
target_include_directories(troven_rig PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(troven_rig PUBLIC troven_machine GTest::gtest)

# The prefix is made once, before any test program runs in it.
add_test(NAME wine_prefix COMMAND env ${wine_environment} ${TROVEN_WINE_RUN} cmd /c exit)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)

# The console session's own tests need a real console: interactive.sh runs them in tmux.
add_executable(test_windows_in_console ${CMAKE_CURRENT_SOURCE_DIR}/windows/in_console/session_test.cpp)
target_include_directories(test_windows_in_console PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_windows_in_console PRIVATE troven_app troven_host GTest::gtest_main)

# troven.exe as a user meets it: on real trees, beside the Linux build, and
# typed at in a terminal (tmux) through Wine's console.
set(TROVEN_LINUX_BINARY "" CACHE FILEPATH "A Linux-built troven to compare troven.exe with")
# link_race measures, and passes whatever Wine's rate: see doc/hacking.md.
foreach(script redirected interactive link_race)
  add_test(NAME windows_${script}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/${script}.sh
            $<TARGET_FILE:troven> "${TROVEN_LINUX_BINARY}" ${TROVEN_WINE_RUN} ${TROVEN_WINEPREFIX}
            $<TARGET_FILE:test_windows_in_console>)
  set_tests_properties(windows_${script} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600
                                                  LABELS processes)
endforeach()

# The examples of the release's README.txt, run as written.
add_test(NAME windows_readme_examples
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/readme_examples.sh
          ${CMAKE_BINARY_DIR}/release-docs/README.txt $<TARGET_FILE:troven> ${TROVEN_WINE_RUN}
          ${TROVEN_WINEPREFIX})
set_tests_properties(windows_readme_examples PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
                                                         LABELS processes)

# troven.exe as installed and packaged: stripped, and still the program.
find_program(TROVEN_OBJDUMP NAMES x86_64-w64-mingw32-objdump)
add_test(NAME windows_installed
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installed.sh ${CMAKE_BINARY_DIR}
          ${TROVEN_OBJDUMP} ${TROVEN_WINE_RUN} ${TROVEN_WINEPREFIX})
set_tests_properties(windows_installed PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300
                                                   LABELS processes)
