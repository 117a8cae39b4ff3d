// The process entry of troven.exe: a machine over the Windows drives, the
// console and the standard handles.
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/troven.h"
#include "platform/host/cp437.h"
#include "platform/host/host.h"
#include "platform/host/start.h"
#include "platform/host/windows/console_session.h"
#include "platform/host/windows/windows_drives.h"
#include "platform/host/windows/windows_stream.h"

namespace troven::host {

namespace {

// Windows text as DOS bytes: code page 437, "?" for what it lacks.
std::string cp437_of(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (auto c = cp437_from_unicode(u)) {
      out += static_cast<char>(*c);
    } else {
      out += '?';
    }
  }
  return out;
}

// The environment's "NAME=value" strings; the hidden "=C:=C:\..." ones of the
// command prompt are no DOS variables.
std::vector<std::wstring> windows_environment() {
  std::vector<std::wstring> strings;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return strings;
  for (const wchar_t* s = block; *s; s += wcslen(s) + 1) {
    if (*s != L'=') strings.emplace_back(s);
  }
  FreeEnvironmentStringsW(block);
  return strings;
}

// The arguments as Windows splits the command line, after the program's name.
std::vector<std::string> windows_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(cp437_of(argv[i]));
  LocalFree(argv);
  return arguments;
}

std::wstring current_directory() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring path(n, L'\0');
  n = GetCurrentDirectoryW(n, path.data());
  path.resize(n);
  return path;
}

// A console stays the console device the machine starts with; a file, a pipe
// or NUL becomes a host stream.
void attach_standard_streams(dos::Dos& dos) {
  constexpr DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (uint16_t h = 0; h < 3; ++h) {
    if (auto stream = windows::make_standard_stream(handles[h])) dos.set_standard_device(h, stream);
  }
}

}  // namespace

int host_main(int argc, char** argv) {
  // The wide command line is the one Windows keeps; argv is its ANSI copy.
  (void)argc;
  (void)argv;
  std::vector<std::wstring> wide_environment = windows_environment();
  std::vector<std::string> environment;
  for (const auto& s : wide_environment) environment.push_back(cp437_of(s));

  platform::Machine machine;
  set_up_machine(machine, environment, windows_arguments());
  windows::mount_windows_drives(machine.dos, wide_environment, current_directory(),
                                windows::windows_drive_letters());
  attach_standard_streams(machine.dos);
  return run_session([&] {
    windows::Session session(machine);
    int code = app::troven_main(machine);
    session.finish();
    return code;
  });
}

}  // namespace troven::host
