// Real terminals for tests of the built program: a tmux server of a test's own
// (its socket inside the test's temporary folder, its panes running /bin/sh
// with the command given, never the user's shell or dotfiles), and a
// pseudo-terminal whose every byte the program sends is kept.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "rig/temp_tree.h"

namespace troven::rig {

// Quotes a word for sh.
std::string shell_quote(const std::string& word);
// The standard output of a command line run by /bin/sh.
std::string capture_command(const std::string& command);

// A tmux server of its own with one window of `columns` by `rows` running, in
// `directory`, `command` with the `environment` ("NAME=value"; "-NAME" unsets
// NAME) under /bin/sh; afterwards its status and the terminal's modes are
// kept, and the window stays so that its screen can be read. Without tmux it
// throws at once, saying so.
class Tmux {
 public:
  Tmux(const std::string& directory, const std::string& command, int columns = 80, int rows = 25,
       const std::vector<std::string>& environment = {"TERM=xterm-256color"});
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Keys in tmux's send-keys names ("Enter", "Left", "C-c") or literal text.
  void keys(const std::vector<std::string>& names);
  void text(const std::string& literal);
  // The screen as rows of text (UTF-8 as the terminal shows it).
  std::vector<std::string> screen() const;
  // The screen with colour escapes, as tmux keeps them.
  std::vector<std::string> screen_with_colours() const;
  // Waits until the predicate holds on the screen; false after the timeout.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                std::chrono::milliseconds timeout = patience) const;
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = patience) const;
  // The command's exit status as sh gives it (128 + n after signal n) once it has
  // ended (waits); -1 after a timeout.
  int wait_for_exit(std::chrono::milliseconds timeout = patience) const;
  // Answers the key wait that follows "Hit any key to return to system": the wait empties
  // the keyboard first, so a key that comes before that is taken away and another is sent.
  // The exit status as wait_for_exit gives it.
  int answer_key_wait(const std::string& key = "x");
  // `stty -a` as the terminal was after the command ended (waits for its end).
  std::string terminal_modes() const;
  // The command's process (the pane shell's child); -1 when none comes.
  pid_t program() const;
  // The window at a new size.
  void resize(int columns, int rows);
  // Whether the terminal shows its cursor.
  bool cursor_shown() const;
  // Where the status files of the command land (a folder of the test's own).
  const std::string& work() const { return work_; }
  std::string tmux(const std::string& arguments) const;

 private:
  TempTree temp_{"troven-tmux"};
  std::string work_ = temp_.path();
  std::string socket_;
};

// A program run on a pseudo-terminal of `columns` by `rows` in `directory`, with
// exactly `environment`: `input` is typed once the program has written `ready`
// (at once when empty); everything it writes is kept until it ends.
struct PtyRun {
  int status = -1;  // as waitpid gives it
  std::string output;
  // With keys typed one at a time: what the program sent after each, up to the next.
  std::vector<std::string> answers;
};
PtyRun run_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& directory, const std::string& ready, const std::string& input,
                  int columns = 80, int rows = 25, std::chrono::milliseconds timeout = patience);

// As run_on_pty, the keys typed one at a time once the program has written `ready`:
// each once the program has answered the one before by writing `echo` of it (the key
// itself when `echo` is empty for it), so that each key's answer is kept on its own.
PtyRun type_on_pty(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::string& directory,
                   const std::string& ready, const std::vector<std::string>& keys,
                   const std::vector<std::string>& echo, int columns = 80, int rows = 25,
                   std::chrono::milliseconds timeout = patience);

// As run_on_pty, typed in pieces once the program has written `ready`: each piece once the
// program has read every byte of the one before (its read count in /proc shows them taken)
// and `gap` has passed after that, as a slow link delivers the bytes of one key apart.
PtyRun type_apart_on_pty(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& directory,
                         const std::string& ready, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds gap,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace troven::rig
