#include "platform/host/linux/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/linux/volume.h"

namespace troven::host {

namespace {

constexpr int default_rows = 25;
constexpr int default_columns = 80;

constexpr std::array<int, 7> handled_signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                                SIGTSTP, SIGCONT, SIGWINCH};

// Bytes kept for a signal handler to write: it may not build them itself.
struct Bytes {
  std::array<char, 1024> data{};
  volatile sig_atomic_t size = 0;
};

// What the signal handlers need: they can reach nothing else, so this is the
// one piece of state outside the machine. Only async-signal-safe calls use it
// there; Signals sets it up and clears it again.
struct Saved {
  // The terminal, while a Terminal has it.
  int display_fd = -1;
  int keys_fd = -1;
  // The terminal whose modes are changed: the keys' own, or the display's when the keys come
  // from elsewhere (then only while the run is in its foreground).
  int modes_fd = -1;
  bool display_only = false;
  // The modes found, and the run's: `raw` while keys are asked for, `busy` (the terminal's
  // signal characters act) once the program goes on without them.
  termios modes{}, raw{}, busy{};
  volatile sig_atomic_t keys_signal = 0;  // `busy` is the run's modes now
  volatile sig_atomic_t modes_saved = 0;
  volatile sig_atomic_t modes_taken = 0;  // the run's modes are in force
  volatile sig_atomic_t taken = 0;        // the terminal is the run's
  // Two copies, so that a handler never meets one half written.
  std::array<Bytes, 2> farewell;
  std::atomic<int> farewell_current{0};
  Bytes take;
  // The run's signals.
  std::atomic<bool>* stop = nullptr;
  volatile sig_atomic_t stop_signal = 0;
  volatile sig_atomic_t redraw = 0;
  volatile sig_atomic_t continued = 0;  // SIGCONT came since the stop began
  volatile sig_atomic_t resized = 0;
  int wake_read = -1, wake_write = -1;
  // The actions the signals had before this process first set its own.
  std::array<struct sigaction, handled_signals.size()> actions{};
  // The handlers answer for a run: once it is over they stay set, and a signal that comes
  // then gets the action it had before (put back on the spot, and the signal raised again).
  volatile sig_atomic_t installed = 0;
};
Saved saved;

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void write_all(int fd, std::string_view bytes) {
  write_all(fd, bytes.data(), bytes.size());
}

void keep(Bytes& b, std::string_view bytes) {
  size_t n = std::min(bytes.size(), b.data.size());
  b.size = 0;
  std::memcpy(b.data.data(), bytes.data(), n);
  b.size = static_cast<sig_atomic_t>(n);
}

void wake() {
  if (saved.wake_write >= 0) {
    int e = errno;
    char c = 1;
    (void)!::write(saved.wake_write, &c, 1);
    errno = e;
  }
}

// The terminal back as it was found, the cursor on a fresh line below the screen;
// what remains to be shown goes out first.
void give_back() {
  if (!saved.taken) return;
  saved.taken = 0;
  if (saved.display_fd >= 0) {
    const Bytes& f = saved.farewell[saved.farewell_current.load() & 1];
    write_all(saved.display_fd, f.data.data(), static_cast<size_t>(f.size));
  }
  if (saved.modes_taken) tcsetattr(saved.modes_fd, TCSADRAIN, &saved.modes);
  saved.modes_taken = 0;
}

bool in_foreground(int fd) {
  return tcgetpgrp(fd) == getpgrp();
}

void take_again() {
  if (saved.taken || (saved.display_fd < 0 && saved.modes_fd < 0)) return;
  if (saved.modes_saved && (!saved.display_only || in_foreground(saved.modes_fd)))
    saved.modes_taken =
        tcsetattr(saved.modes_fd, TCSANOW, saved.keys_signal ? &saved.busy : &saved.raw) == 0;
  if (saved.display_fd >= 0)
    write_all(saved.display_fd, saved.take.data.data(), static_cast<size_t>(saved.take.size));
  saved.taken = 1;
}

void on_signal(int signal) {
  if (!saved.installed) {
    // It is held while this runs, and comes again as the handler returns.
    for (size_t i = 0; i < handled_signals.size(); ++i)
      if (handled_signals[i] == signal) sigaction(signal, &saved.actions[i], nullptr);
    raise(signal);
    return;
  }
  switch (signal) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGQUIT:
      // The first asks the run to stop at its next safe point, between two whole lines of
      // the path list (at most one line away); one that comes while that stop is under way
      // waits for it, so that no line is torn.
      if (saved.stop_signal) break;
      saved.stop_signal = signal;
      if (saved.stop) saved.stop->store(true);
      wake();
      break;
    case SIGTSTP: {
      int e = errno;
      give_back();
      // Stopped by SIGTSTP's own action, as other full-screen programs stop, so that the
      // shell sees the job stopped by it.
      struct sigaction own {
      }, stop{};
      stop.sa_handler = SIG_DFL;
      sigemptyset(&stop.sa_mask);
      sigaction(SIGTSTP, &stop, &own);
      sigset_t tstp, mask;
      sigemptyset(&tstp);
      sigaddset(&tstp, SIGTSTP);
      saved.continued = 0;
      sigprocmask(SIG_UNBLOCK, &tstp, &mask);
      raise(SIGTSTP);
      sigprocmask(SIG_SETMASK, &mask, nullptr);
      sigaction(SIGTSTP, &own, nullptr);
      // In a process group no shell controls (orphaned) the kernel drops the stop signal:
      // the run stops all the same.
      if (!saved.continued) raise(SIGSTOP);
      // Continued: SIGCONT has taken the terminal again (or does so now).
      take_again();
      saved.redraw = 1;
      wake();
      errno = e;
      break;
    }
    case SIGCONT: {
      // Stopped from outside (SIGSTOP), the shell may have set its own modes meanwhile:
      // take the terminal again in any case.
      int e = errno;
      saved.continued = 1;
      saved.taken = 0;
      take_again();
      saved.redraw = 1;
      wake();
      errno = e;
      break;
    }
    case SIGWINCH:
      saved.resized = 1;
      wake();
      break;
    default:
      break;
  }
}

// No echo, no line editing, no signals from keys (Ctrl-C arrives as a byte),
// no flow control (Ctrl-S and Ctrl-Q are keys too), CR stays CR.
termios raw_modes(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cflag |= CS8;
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// While the program asks for no key, the terminal's signal characters act as they do for
// any program: Ctrl-C, Ctrl-Z and Ctrl-\ send their signals.
termios busy_modes(termios t) {
  t.c_lflag |= ISIG;
  return t;
}

// A terminal drawn on but not read from: what is typed there is not echoed into the screen
// and waits whole for the shell; Ctrl-C still interrupts.
termios quiet_modes(termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  return t;
}

}  // namespace

TerminalChoice choose_terminal() {
  return choose_terminal(isatty(STDIN_FILENO), isatty(STDOUT_FILENO));
}

TerminalChoice choose_terminal(bool input_is_terminal, bool output_is_terminal) {
  TerminalChoice choice;
  if (input_is_terminal) choice.keys_fd = STDIN_FILENO;
  if (output_is_terminal) {
    choice.display_fd = STDOUT_FILENO;
  } else if (choice.keys_fd >= 0) {
    choice.display_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    choice.own_display_fd = choice.display_fd >= 0;
  }
  return choice;
}

int terminal_rows(int fd) {
  winsize size{};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return default_rows;
}

int terminal_columns(int fd) {
  winsize size{};
  if (fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return default_columns;
}

// ---------------------------------------------------------------- the terminal

Terminal::Terminal(TerminalChoice choice, const std::string& take_bytes) : choice_(choice) {
  saved.display_fd = choice_.display_fd;
  saved.keys_fd = saved.modes_fd = -1;
  saved.modes_saved = 0;
  saved.modes_taken = 0;
  saved.display_only = choice_.keys_fd < 0;
  int modes_fd = choice_.keys_fd >= 0 ? choice_.keys_fd : choice_.display_fd;
  if (modes_fd >= 0 && tcgetattr(modes_fd, &saved.modes) == 0) {
    saved.keys_fd = choice_.keys_fd;
    saved.modes_fd = modes_fd;
    saved.raw = saved.display_only ? quiet_modes(saved.modes) : raw_modes(saved.modes);
    saved.busy = busy_modes(saved.raw);
    saved.modes_saved = 1;
  }
  keep(saved.take, take_bytes);
  keep(saved.farewell[0], "");
  keep(saved.farewell[1], "");
  saved.keys_signal = 0;
  // Nothing typed ahead is dropped: the modes change at once, the input stays.
  saved.taken = 0;
  take_again();
  taken_ = true;
  // A signal that ends the process at once gives the terminal back too.
  linux::set_ending_signal_farewell(give_back);
}

Terminal::~Terminal() {
  restore();
  if (choice_.own_display_fd) close(choice_.display_fd);
}

void Terminal::write(std::string_view bytes) {
  if (choice_.display_fd >= 0) write_all(choice_.display_fd, bytes);
}

int Terminal::rows() const {
  return terminal_rows(choice_.display_fd);
}

int Terminal::columns() const {
  return terminal_columns(choice_.display_fd);
}

size_t Terminal::typed_ahead() const {
  int pending = 0;
  if (saved.keys_fd < 0 || ioctl(saved.keys_fd, FIONREAD, &pending) != 0 || pending <= 0) return 0;
  return static_cast<size_t>(pending);
}

bool Terminal::enter_as_line_feed() const {
  return saved.modes_saved && (saved.modes.c_iflag & ICRNL);
}

void Terminal::let_keys_signal(bool on) {
  if (saved.display_only || !saved.modes_saved || saved.keys_signal == (on ? 1 : 0)) return;
  saved.keys_signal = on ? 1 : 0;
  if (saved.modes_taken) tcsetattr(saved.modes_fd, TCSANOW, on ? &saved.busy : &saved.raw);
}

void Terminal::set_farewell(std::string_view bytes) {
  int next = 1 - (saved.farewell_current.load() & 1);
  keep(saved.farewell[next], bytes);
  saved.farewell_current.store(next);
}

void Terminal::restore() {
  if (!taken_) return;
  taken_ = false;
  linux::set_ending_signal_farewell(nullptr);
  give_back();
  saved.display_fd = saved.keys_fd = saved.modes_fd = -1;
  saved.modes_saved = 0;
}

// ---------------------------------------------------------------- signals

Signals::Signals(platform::Machine& machine) {
  saved.stop = &machine.stop_requested;
  saved.stop_signal = 0;
  saved.redraw = 0;
  saved.resized = 0;
  struct sigaction action {};
  action.sa_handler = on_signal;
  // A wait for a key (poll) is woken whatever the flags; other calls go on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : handled_signals) sigaddset(&action.sa_mask, s);
  sigdelset(&action.sa_mask, SIGCONT);  // it comes while SIGTSTP's handler is stopped
  // Each handler is set and the action before taken in one call, the signals held meanwhile;
  // a signal the caller ignores (nohup, a background job's SIGINT) is ignored again, and one
  // that came in between is dropped with it. An earlier run of this process left the handler
  // set: the action before it stays the one kept. The signals that end the process at once
  // get their action under the same mask.
  sigset_t hold = action.sa_mask, before;
  linux::add_ending_signals(hold);
  pthread_sigmask(SIG_BLOCK, &hold, &before);
  for (size_t i = 0; i < handled_signals.size(); ++i) {
    struct sigaction found {};
    sigaction(handled_signals[i], &action, &found);
    if (found.sa_handler != on_signal) saved.actions[i] = found;
    if (saved.actions[i].sa_handler == SIG_IGN)
      sigaction(handled_signals[i], &saved.actions[i], nullptr);
  }
  linux::install_end_cutting(true);
  saved.installed = 1;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Signals::~Signals() {
  // The handlers stay set; a signal from now on gets the action it had before.
  saved.installed = 0;
  saved.stop = nullptr;
  if (saved.wake_read >= 0) close(saved.wake_read);
  if (saved.wake_write >= 0) close(saved.wake_write);
  saved.wake_read = saved.wake_write = -1;
}

int Signals::stop_signal() const {
  return saved.stop_signal;
}

int Signals::wake_fd() {
  // Made as the keys are taken, before their first wait, which is the only one a signal wakes
  // through it: a run that reads no keys has none.
  int fds[2];
  if (saved.wake_read < 0 && pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    saved.wake_read = fds[0];
    saved.wake_write = fds[1];
  }
  return saved.wake_read;
}

void Signals::drain() {
  char buffer[64];
  while (saved.wake_read >= 0 && ::read(saved.wake_read, buffer, sizeof buffer) > 0) {
  }
}

bool Signals::take_redraw() {
  if (!saved.redraw) return false;
  saved.redraw = 0;
  return true;
}

bool Signals::take_resize() {
  if (!saved.resized) return false;
  saved.resized = 0;
  return true;
}

// ---------------------------------------------------------------- the session

TerminalSession::TerminalSession(platform::Machine& machine)
    : TerminalSession(machine, choose_terminal()) {}

TerminalSession::TerminalSession(platform::Machine& machine, TerminalChoice choice)
    : machine_(machine), signals_(machine) {
  // The terminal's description is read only where a screen is drawn.
  if (choice.display_fd >= 0)
    caps_ = choice.plain_lines ? TerminalCaps::plain()
                               : TerminalCaps::from_terminfo(std::getenv("TERM"));
  // Said once, as other full-screen programs say it, before the screen is drawn.
  if (caps_.assumed)
    std::fprintf(stderr,
                 "troven: no description of the terminal type \"%s\" (TERM) is found; "
                 "the screen is drawn for an ANSI terminal\n",
                 std::getenv("TERM"));
  // The terminal shows and types the locale's encoding.
  std::string codeset;
  if (choice.display_fd >= 0 || choice.keys_fd >= 0) codeset = locale_codeset();
  if (choice.display_fd >= 0) caps_.glyphs = Glyphs::for_codeset(codeset, caps_.line_drawing);
  bool narrow = false;
  if (choice.display_fd >= 0 || choice.keys_fd >= 0) {
    terminal_ = std::make_unique<Terminal>(choice, caps_.hide_cursor);
    narrow = choice.display_fd >= 0 && terminal_->columns() < 80;
  }
  bios::set_video_mode(machine_.video, narrow ? 1 : 3);
  if (choice.display_fd >= 0) {
    rows_ = terminal_->rows();
    columns_ = terminal_->columns();
    // What the terminal is given back with changes only when something is drawn.
    auto writer = [this](std::string_view bytes) {
      terminal_->write(bytes);
      farewell_due_ = true;
    };
    if (caps_.addressable()) {
      display_ = std::make_unique<Renderer>(machine_.video, writer, rows_, columns_,
                                            std::chrono::steady_clock::now, caps_);
    } else {
      auto lines = std::make_unique<LineRenderer>(machine_.video, writer, columns_,
                                                  Glyphs::for_codeset(codeset));
      lines_ = lines.get();
      display_ = std::move(lines);
    }
    machine_.video.observer = this;
    machine_.dos.before_exec = [this] { display_->update(); };
    note_farewell();
  }
  if (choice.keys_fd >= 0) {
    keys_ = std::make_unique<TerminalKeys>(choice.keys_fd, [this] { refresh(); });
    keys_->set_wake(signals_.wake_fd(), [this] { return signals_.stop_signal() != 0; });
    keys_->set_encoding(codeset);
    keys_->set_on_ask([this] {
      if (lines_) lines_->note_key_asked();
    });
    // The keys are asked for: the terminal's signal characters are keys; the program goes
    // on without them: they send signals again.
    keys_->set_on_asking([this](bool asked) { terminal_->let_keys_signal(!asked); });
    keys_->set_typed_ahead(terminal_->typed_ahead(), terminal_->enter_as_line_feed());
    machine_.keyboard.source = keys_.get();
  }
}

void TerminalSession::follow_signals(bool before_wait) {
  if (before_wait) signals_.drain();
  bool redraw = signals_.take_redraw();
  bool resized = signals_.take_resize();
  if (!display_ || !(resized || redraw || before_wait)) return;
  int rows = terminal_->rows(), columns = terminal_->columns();
  if (resized || rows != rows_ || columns != columns_) {
    rows_ = rows;
    columns_ = columns;
    display_->set_terminal_size(rows, columns);
  }
  if (redraw) display_->redraw_all();
}

void TerminalSession::note_farewell() {
  if (display_ && terminal_) terminal_->set_farewell(display_->farewell());
  farewell_due_ = false;
}

void TerminalSession::video_changed() {
  if (!display_) return;
  follow_signals(false);
  display_->video_changed();
  if (farewell_due_) note_farewell();
}

void TerminalSession::refresh() {
  // A terminal resized or continued meanwhile gets the whole screen again, in what now fits.
  follow_signals(true);
  if (!display_) return;
  if (lines_) {
    lines_->show_current_row();
  } else {
    display_->update();
  }
  note_farewell();
}

void TerminalSession::detach() {
  machine_.video.observer = nullptr;
  machine_.keyboard.source = nullptr;
  machine_.dos.before_exec = nullptr;
  // The key reader first: it may have switched the keypad mode it now switches back.
  keys_.reset();
}

TerminalSession::~TerminalSession() {
  detach();
  if (terminal_) {
    note_farewell();
    terminal_->restore();
  }
}

void TerminalSession::finish() {
  if (display_) {
    follow_signals(false);
    display_->finish();
    // Below what was drawn already: the terminal's own colours and cursor only.
    std::string restore = caps_.reset_attributes;
    if (caps_.addressable()) restore += caps_.default_cursor + caps_.show_cursor;
    terminal_->set_farewell(restore);
  }
  detach();
  if (terminal_) terminal_->restore();
}

}  // namespace troven::host
