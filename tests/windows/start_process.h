// Starting another process from the Windows host's tests.
#pragma once

#include <windows.h>

namespace troven::host::windows {

// CreateProcessW, tried again when it fails. Under Wine with the host's random address layout
// a start fails now and then while Wine makes the new process, before anything of the program
// has run (see cmake/windows-tests.cmake); a program that cannot be started at all still fails
// on the last try.
inline BOOL start_process(wchar_t* line, BOOL inherit, DWORD flags, const wchar_t* folder,
                          STARTUPINFOW* start, PROCESS_INFORMATION* process) {
  constexpr int tries = 3;
  BOOL started = FALSE;
  for (int n = 0; n < tries && !started; ++n) {
    started = CreateProcessW(nullptr, line, nullptr, nullptr, inherit, flags, nullptr, folder,
                             start, process);
  }
  return started;
}

}  // namespace troven::host::windows
