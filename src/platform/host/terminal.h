// The host terminal for one run: taken at start (raw mode, cursor hidden) and
// given back on every way out, a signal included.
#pragma once

#include <memory>
#include <string_view>

#include "platform/host/keys.h"
#include "platform/host/renderer.h"
#include "platform/machine.h"

namespace troven::host {

// Where the screen is shown and where keys are typed on this host.
struct TerminalChoice {
  int display_fd = -1;  // standard output, or the controlling terminal; -1: none
  bool own_display_fd = false;
  int keys_fd = -1;  // standard input when it is a terminal; -1: keys come through handle 0
};
// The screen goes to standard output when it is a terminal, else to the
// controlling terminal when standard input is one, else nowhere.
TerminalChoice choose_terminal();

class Terminal {
 public:
  explicit Terminal(TerminalChoice choice);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // All the bytes to the display, in one write where the terminal takes them so.
  void write(std::string_view bytes);
  // The display's size; 25 by 80 when it does not tell.
  int rows() const;
  int columns() const;
  // Modes, colours and cursor as they were; the screen's text stays.
  void restore();

 private:
  TerminalChoice choice_;
  bool taken_ = false;
};

// TROVEN's machine shown on the terminal and typed at, for one run.
class Session {
 public:
  // Takes the terminal, if there is one, and hooks the renderer and the keys
  // into the machine; the BIOS starts in mode 3, or mode 1 (40 columns) on a
  // terminal narrower than 80 columns.
  explicit Session(platform::Machine& machine);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The final screen stays; the terminal's cursor goes below it, and the terminal is given back.
  void finish();

 private:
  // Before a wait for a key: the terminal up to date, at its present size.
  void refresh();

  platform::Machine& machine_;
  int rows_ = 0, columns_ = 0;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<TerminalKeys> keys_;
};

}  // namespace troven::host
