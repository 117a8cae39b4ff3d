// The process entry of troven.exe: a machine over the Windows drives, the
// console and the standard handles.
#include <windows.h>

#include <string>
#include <vector>

#include "app/troven.h"
#include "host_main.h"
#include "platform/dos/names.h"
#include "platform/host/cp437.h"
#include "platform/host/start.h"
#include "platform/host/windows/console_session.h"
#include "platform/host/windows/drives.h"
#include "platform/host/windows/stream.h"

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

// Whether an environment string is NAME=..., its name spelled in any case, as
// Windows matches names.
bool named(std::wstring_view s, std::wstring_view name) {
  if (s.size() <= name.size() || s[name.size()] != L'=') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (dos::upper(s[i]) != name[i]) return false;
  }
  return true;
}

// The DOS machine's environment of Windows's: Windows's own interpreter variable (ComSpec,
// in any spelling) names cmd.exe, which no DOS machine runs, so it never becomes the DOS
// COMSPEC; TROVEN_COMSPEC, when set, does (else the built-in Z:\COMMAND.COM).
std::vector<std::string> dos_environment(const std::vector<std::wstring>& windows) {
  constexpr std::wstring_view comspec = L"COMSPEC", setting = L"TROVEN_COMSPEC";
  std::vector<std::string> dos;
  for (const auto& s : windows) {
    if (named(s, comspec)) continue;
    if (named(s, setting)) {
      dos.push_back("COMSPEC=" + cp437_of(std::wstring_view(s).substr(setting.size() + 1)));
      continue;
    }
    dos.push_back(cp437_of(s));
  }
  return dos;
}

// The command tail as DOS gives it: the command line as it came, after the program's
// name (blanks inside quotes are part of it, as the C run-time reads it), blanks and quotes kept.
std::string windows_command_tail() {
  std::wstring_view line = GetCommandLineW();
  size_t at = 0;
  for (bool quoted = false; at < line.size(); ++at) {
    if (line[at] == L'"') quoted = !quoted;
    if (!quoted && (line[at] == L' ' || line[at] == L'\t')) break;
  }
  return cp437_of(line.substr(at));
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
  // A drive with no disk in it is "not ready" to DOS (the critical-error path), and no
  // system dialog asks the operator anything.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<std::wstring> wide_environment = windows_environment();
  std::vector<std::string> environment = dos_environment(wide_environment);

  platform::Machine machine;
  set_up_machine(machine, environment, {});
  machine.set_command_tail(windows_command_tail());
  windows::mount_windows_drives(machine.dos, wide_environment, current_directory(),
                                windows::windows_drive_letters());
  attach_standard_streams(machine.dos);
  return run_session([&] {
    windows::ConsoleSession session(machine);
    int code = app::troven_main(machine);
    session.finish();
    return code;
  });
}

}  // namespace troven::host
