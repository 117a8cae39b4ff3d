#include "platform/host/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace troven::host {

namespace {

constexpr int default_rows = 25;
constexpr int default_columns = 80;

// Colours, cursor shape and cursor as the terminal had them.
constexpr std::string_view restore_sequence = "\x1b[0m\x1b[0 q\x1b[?25h";
constexpr std::string_view hide_cursor = "\x1b[?25l";

constexpr std::array<int, 4> fatal_signals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// What a signal handler needs to give the terminal back. A handler can reach
// nothing else, so this is the one piece of state outside the machine; only
// async-signal-safe calls use it there.
struct Saved {
  int display_fd = -1;
  int keys_fd = -1;
  termios modes{};
  std::array<struct sigaction, fatal_signals.size()> actions{};
  volatile sig_atomic_t active = 0;
};
Saved saved;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void give_back() {
  if (saved.display_fd >= 0) write_all(saved.display_fd, restore_sequence);
  if (saved.keys_fd >= 0) tcsetattr(saved.keys_fd, TCSAFLUSH, &saved.modes);
}

void on_fatal_signal(int signal) {
  // SA_RESETHAND has put back the default action; raised again, it ends the
  // process once the handler returns.
  if (saved.active) give_back();
  saved.active = 0;
  raise(signal);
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

}  // namespace

TerminalChoice choose_terminal() {
  TerminalChoice choice;
  if (isatty(STDIN_FILENO)) choice.keys_fd = STDIN_FILENO;
  if (isatty(STDOUT_FILENO)) {
    choice.display_fd = STDOUT_FILENO;
  } else if (choice.keys_fd >= 0) {
    choice.display_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    choice.own_display_fd = choice.display_fd >= 0;
  }
  return choice;
}

Terminal::Terminal(TerminalChoice choice) : choice_(choice) {
  saved.display_fd = choice_.display_fd;
  saved.keys_fd = -1;
  if (choice_.keys_fd >= 0 && tcgetattr(choice_.keys_fd, &saved.modes) == 0) {
    saved.keys_fd = choice_.keys_fd;
  }
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < fatal_signals.size(); ++i) {
    sigaction(fatal_signals[i], &action, &saved.actions[i]);
  }
  saved.active = 1;
  taken_ = true;
  if (saved.keys_fd >= 0) {
    termios raw = raw_modes(saved.modes);
    tcsetattr(saved.keys_fd, TCSAFLUSH, &raw);
  }
  if (choice_.display_fd >= 0) write_all(choice_.display_fd, hide_cursor);
}

Terminal::~Terminal() {
  restore();
  if (choice_.own_display_fd) close(choice_.display_fd);
}

void Terminal::write(std::string_view bytes) {
  if (choice_.display_fd >= 0) write_all(choice_.display_fd, bytes);
}

int Terminal::rows() const {
  winsize size{};
  if (ioctl(choice_.display_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  return default_rows;
}

int Terminal::columns() const {
  winsize size{};
  if (ioctl(choice_.display_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return default_columns;
}

void Terminal::restore() {
  if (!taken_) return;
  taken_ = false;
  saved.active = 0;
  give_back();
  for (size_t i = 0; i < fatal_signals.size(); ++i) {
    sigaction(fatal_signals[i], &saved.actions[i], nullptr);
  }
  saved.display_fd = saved.keys_fd = -1;
}

Session::Session(platform::Machine& machine) : machine_(machine) {
  TerminalChoice choice = choose_terminal();
  bool narrow = false;
  if (choice.display_fd >= 0 || choice.keys_fd >= 0) {
    terminal_ = std::make_unique<Terminal>(choice);
    narrow = choice.display_fd >= 0 && terminal_->columns() < 80;
  }
  bios::set_video_mode(machine_.video, narrow ? 1 : 3);
  if (choice.display_fd >= 0) {
    rows_ = terminal_->rows();
    columns_ = terminal_->columns();
    renderer_ = std::make_unique<Renderer>(
        machine_.video, [this](std::string_view bytes) { terminal_->write(bytes); }, rows_,
        columns_);
    machine_.video.observer = renderer_.get();
    machine_.dos.before_exec = [this] { renderer_->update(); };
  }
  if (choice.keys_fd >= 0) {
    keys_ = std::make_unique<TerminalKeys>(choice.keys_fd, [this] { refresh(); });
    machine_.keyboard.source = keys_.get();
  }
}

void Session::refresh() {
  if (!renderer_) return;
  // A terminal resized meanwhile gets the whole screen again, in what now fits.
  int rows = terminal_->rows(), columns = terminal_->columns();
  if (rows != rows_ || columns != columns_) {
    rows_ = rows;
    columns_ = columns;
    renderer_->set_terminal_size(rows, columns);
  }
  renderer_->update();
}

Session::~Session() {
  machine_.video.observer = nullptr;
  machine_.keyboard.source = nullptr;
  machine_.dos.before_exec = nullptr;
  // The key reader first: it may have switched the keypad mode it now switches back.
  keys_.reset();
  if (terminal_) terminal_->restore();
}

void Session::finish() {
  if (renderer_) renderer_->finish();
  machine_.video.observer = nullptr;
  machine_.keyboard.source = nullptr;
  machine_.dos.before_exec = nullptr;
  keys_.reset();
  if (terminal_) terminal_->restore();
}

}  // namespace troven::host
