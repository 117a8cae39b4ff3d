// Running the built troven for real: on temporary directory trees, under tmux
// in a real terminal, and with pipes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace troven::e2e {

// A temporary directory, removed with everything below it at the end.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return root_; }
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
  void dir(const std::string& relative) const;
  void file(const std::string& relative, const std::string& bytes = "") const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Every path below the root with its contents ("" for a directory), for "nothing else changed".
  std::vector<std::pair<std::string, std::string>> snapshot() const;

 private:
  std::string root_;
};

// Quotes a word for sh.
std::string shell_quote(const std::string& word);

struct RunResult {
  int code = -1;
  std::string out;
};

// Runs troven with the arguments in `directory`, standard input from `input`
// (through a pipe), standard output captured; `environment` adds NAME=value strings.
RunResult run_piped(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::string& input, const std::vector<std::string>& environment = {});

// A tmux server of its own with one 80x25 window running a shell command.
class Terminal {
 public:
  Terminal(const std::string& directory, const std::string& command, int columns = 80,
           int rows = 25);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Keys in tmux's send-keys names ("Enter", "Left", "C-c") or literal text.
  void keys(const std::vector<std::string>& names);
  void text(const std::string& literal);
  // The screen as rows of text (UTF-8 as the terminal shows it).
  std::vector<std::string> screen() const;
  // The screen with colour escapes, as tmux keeps them.
  std::vector<std::string> screen_with_colours() const;
  // Waits until the predicate holds on the screen; false after the timeout.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_for_text(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Where the marker files of the wrapped command land.
  const std::string& work() const { return work_; }
  // The troven's return code once it has ended (waits), -1 after a timeout.
  int wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // `stty -a` as the shell saw the terminal after troven ended.
  std::string terminal_modes() const;

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
  std::string work_;
};

// The troven command line for a shell: the binary and its quoted arguments.
std::string troven_command(const std::vector<std::string>& arguments);

}  // namespace troven::e2e
