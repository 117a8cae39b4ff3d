// The host terminal for one run: taken at start (raw mode, cursor hidden) and
// given back on every way out, a signal or a stop included, with the cursor on
// a fresh line below what was drawn.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/bios/video.h"
#include "platform/host/linux/keys.h"
#include "platform/host/linux/renderer.h"
#include "platform/machine.h"

namespace troven::host {

// Where the screen is shown and where keys are typed on this host.
struct TerminalChoice {
  int display_fd = -1;  // standard output, or the controlling terminal; -1: none
  bool own_display_fd = false;
  int keys_fd = -1;          // standard input when it is a terminal; -1: keys come through handle 0
  bool plain_lines = false;  // the display is too small for the screen: plain lines on it
};
// The screen goes to standard output when it is a terminal, else to the
// controlling terminal when standard input is one, else nowhere; given whether each is one,
// or else asking.
TerminalChoice choose_terminal(bool input_is_terminal, bool output_is_terminal);
TerminalChoice choose_terminal();

// The smallest terminal the screen is shown on; a smaller one gets the screen as
// plain lines, as a terminal without cursor addressing does.
constexpr int smallest_rows = 10;
constexpr int smallest_columns = 40;
// The display's size; 25 by 80 when it does not tell.
int terminal_rows(int fd);
int terminal_columns(int fd);

class Terminal {
 public:
  // Takes the terminal: raw modes (nothing typed ahead is lost) and `take_bytes`
  // (the cursor hidden) written.
  Terminal(TerminalChoice choice, const std::string& take_bytes);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // All the bytes to the display, in one write where the terminal takes them so.
  void write(std::string_view bytes);
  int rows() const;
  int columns() const;
  // How many bytes were typed before the terminal was taken (they stay in its queue until
  // the keys read them), and whether the modes found made the Enter key a line feed in them.
  size_t typed_ahead() const;
  bool enter_as_line_feed() const;
  // Whether the terminal's signal characters (Ctrl-C, Ctrl-Z, Ctrl-\) send their signals,
  // as while the program asks for no key, or are keys; keys until told.
  void let_keys_signal(bool on);
  // What gives the terminal back on a way out that cannot draw first (a stop, a
  // fatal signal): its colours and cursor, and a fresh line below what was drawn.
  void set_farewell(std::string_view bytes);
  // Modes, colours and cursor as they were; the screen's text stays.
  void restore();

 private:
  TerminalChoice choice_;
  bool taken_ = false;
};

// Signals during a run. SIGINT, SIGTERM and SIGHUP ask the run to stop (the
// machine's stop flag: the program ends at its next safe point, and a key wait
// ends at once); a second one ends the process at once, like SIGQUIT, with the
// terminal given back. SIGTSTP gives the terminal back and stops by its own default
// action (the shell sees the job stopped by SIGTSTP); SIGCONT takes
// it again and the whole screen is drawn again. SIGWINCH draws it at the new size.
// The signals that end the process at once (SIGUSR1, SIGALRM, SIGABRT...) are the host
// volume's: its handler gives the terminal back last (set_ending_signal_farewell).
class Signals {
 public:
  explicit Signals(platform::Machine& machine);
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // The signal that asked the run to stop; 0 for none.
  int stop_signal() const;
  // Readable when a signal wants the key wait woken; made at the first call.
  int wake_fd();
  // Empties the wake pipe (before a wait on it).
  void drain();
  // Whether the screen must be drawn whole (after a stop), or at a new size, since
  // the last call.
  bool take_redraw();
  bool take_resize();
};

// TROVEN's machine shown on the terminal and typed at, for one run.
class TerminalSession : public bios::VideoObserver {
 public:
  // Takes the terminal, if there is one, and hooks the renderer and the keys
  // into the machine; the BIOS starts in mode 3, or mode 1 (40 columns) on a
  // terminal narrower than 80 columns.
  explicit TerminalSession(platform::Machine& machine);
  TerminalSession(platform::Machine& machine, TerminalChoice choice);
  ~TerminalSession() override;
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The final screen stays; the terminal's cursor goes below it, and the terminal is given back.
  void finish();
  // The signal that asked the run to stop (raise it again once the run has ended); 0 for none.
  int stop_signal() const { return signals_.stop_signal(); }

  void video_changed() override;
  // Before a wait for a key or for input on a pipe: the terminal up to date, at its
  // present size.
  void refresh();

 private:
  // What signals asked meanwhile: a new size, or everything drawn again; before a
  // wait for a key the size is looked at in any case.
  void follow_signals(bool before_wait);
  void note_farewell();
  void detach();

  platform::Machine& machine_;
  Signals signals_;
  TerminalCaps caps_;
  int rows_ = 0, columns_ = 0;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<Display> display_;
  LineRenderer* lines_ = nullptr;  // display_ when it draws plain lines
  bool farewell_due_ = false;      // drawn since the farewell was last noted
  std::unique_ptr<TerminalKeys> keys_;
};

}  // namespace troven::host
