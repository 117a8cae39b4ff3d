// The Windows console for one run: its input mode and cursor taken at start
// and given back on every way out, the console's close included.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/host/windows/console_keys.h"
#include "platform/host/windows/console_screen.h"
#include "platform/machine.h"

namespace troven::host::windows {

// Where the screen is shown and where keys are typed on this host.
struct ConsoleChoice {
  HANDLE display = INVALID_HANDLE_VALUE;  // standard output, or the console's own; none: invalid
  bool own_display = false;
  HANDLE keys = INVALID_HANDLE_VALUE;  // standard input when it is the console
};
// The screen goes to standard output when it is the console, else to the
// console's screen (CONOUT$) when standard input is the console, else nowhere.
ConsoleChoice choose_console();

// The console control handler a session installs: Ctrl-C and Ctrl-Break, when the
// console signals them, are written into its input as keys; at the console's close,
// logoff or shutdown the run stops at its next whole line, and the handler waits until
// it has closed its files and given the modes and the cursor back.
BOOL WINAPI console_control(DWORD event);

// TROVEN's machine shown on the console and typed at, for one run.
class ConsoleSession {
 public:
  // Takes the console, if there is one, and hooks the screen and the keys into
  // the machine; the BIOS starts in mode 3, or mode 1 (40 columns) in a window
  // narrower than 80 columns.
  explicit ConsoleSession(platform::Machine& machine);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // The final screen stays; the cursor goes below it, and the console is given back.
  void finish();

 private:
  void give_back();

  platform::Machine& machine_;
  ConsoleChoice choice_;
  bool taken_ = false;
  bool handler_ = false;
  std::unique_ptr<ConsoleScreen> screen_;
  std::unique_ptr<ConsoleKeys> keys_;
};

}  // namespace troven::host::windows
