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
  ${windows_host_dir}/windows_volume.cpp
  ${windows_host_dir}/windows_stream.cpp
  ${windows_host_dir}/windows_drives.cpp)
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
  ${windows_host_dir}/console_session.cpp
  ${windows_host_dir}/host_main.cpp)
target_include_directories(troven_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(troven_host PUBLIC troven_app troven_machine troven_host_fs shell32)

add_executable(troven src/main.cpp)
target_link_libraries(troven PRIVATE troven_host)

if(BUILD_TESTING)
  add_subdirectory(tests)
endif()

# The release a Windows user downloads: `cmake --build --preset windows --target troven_zip`
# makes troven-<version>-win64.zip (cmake/windows-zip.cmake).
set(troven_zip ${CMAKE_BINARY_DIR}/troven-${PROJECT_VERSION}-win64.zip)
add_custom_command(OUTPUT ${troven_zip}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DEXE=$<TARGET_FILE:troven>
          -DSTRIP=${CMAKE_STRIP} -DVERSION=${PROJECT_VERSION} -DZIP=${troven_zip}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake
  DEPENDS troven ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${PROJECT_SOURCE_DIR}/doc/troven.1
  COMMENT "Making troven-${PROJECT_VERSION}-win64.zip")
add_custom_target(troven_zip DEPENDS ${troven_zip})
