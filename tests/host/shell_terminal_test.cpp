// The built troven typed at from an interactive shell in tmux (bash without dotfiles, in a
// clean environment), its run held at a host call by the hold shim while keys are typed:
// what is typed beyond the name's Enter is the shell's next command, and while the run is
// busy after the prompt the terminal's signal characters send their signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "rig/temp_tree.h"
#include "rig/terminal_driver.h"

namespace troven::host {
namespace {

namespace fs = std::filesystem;
using rig::shell_quote;

const std::string prompt = "Enter file name you wish to save as -- >";

bool has_row(const std::vector<std::string>& rows, const std::string& text) {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

// Whether a row holds exactly `text` (trailing blanks aside): a command's output, not
// the line the command was typed on.
bool has_line(const std::vector<std::string>& rows, const std::string& text) {
  for (auto r : rows) {
    while (!r.empty() && r.back() == ' ') r.pop_back();
    if (r == text) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + "\n";
  return s;
}

// bash in tmux, and troven started from it held at the first matching host call: it
// says so by making `held`, and goes on once the test releases it.
class HeldRun {
 public:
  HeldRun()
      : term_(tree_.path(), "env -i PATH=/usr/bin:/bin TERM=xterm-256color HISTFILE= HOME=" +
                                shell_quote(tree_.path()) +
                                " PS1='[sh]' bash --norc --noprofile -i") {
    fs::create_directories(fs::path(tree_.path()) / "PCB" / "FILES");
    if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }

  // Types troven's command line at the shell. (bash runs no more of a line after a job
  // ended or stopped by a signal: the status is asked for on a line of its own.)
  void start(const std::string& call, const std::string& name) {
    // A sanitized troven takes the shim preloaded ahead of its runtime.
    term_.text(std::string("ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD=") + TROVEN_HOLD_SHIM +
               " SHIM_HOLD_CALL=" + call + " SHIM_HOLD_NAME=" + shell_quote(name) +
               " SHIM_HOLD_RUN=" + shell_quote("touch " + shell_quote(held_)) +
               " SHIM_HOLD_UNTIL=" + shell_quote(fifo_) + " " + shell_quote(TROVEN_BINARY) +
               " 'C:\\PCB\\'");
    term_.keys({"Enter"});
  }

  bool wait_held() const {
    return wait([&] { return fs::exists(held_); });
  }

  // Waits until the terminal's input queue holds `bytes` bytes: typed, not yet read.
  bool wait_queued(int bytes) const {
    std::string tty = term_.tmux("display -p -t t '#{pane_tty}'");
    while (!tty.empty() && tty.back() == '\n') tty.pop_back();
    int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool queued = wait([&] {
      int pending = -1;
      return ioctl(fd, FIONREAD, &pending) == 0 && pending == bytes;
    });
    close(fd);
    return queued;
  }

  // The held call goes on.
  void release() const {
    int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }

  // The run started, the name typed at its prompt, and the run held at the work file's
  // making with "zzz" typed meanwhile, still in the terminal's queue.
  bool held_after_the_prompt() {
    start("openat-create", "DWORK.TMP");
    if (!term_.wait_for_text(prompt)) return false;
    term_.keys({"dl.lst", "Enter"});
    if (!wait_held()) return false;
    term_.keys({"zzz"});
    return wait_queued(3);
  }

  rig::Tmux& term() { return term_; }
  fs::path path() const { return tree_.path(); }

 private:
  static bool wait(const std::function<bool()>& ready) { return rig::wait_until(ready); }

  rig::TempTree tree_{"troven-shell"};
  rig::TempTree work_{"troven-hold"};
  std::string held_ = work_.path() + "/held";
  std::string fifo_ = work_.path() + "/release";
  rig::Tmux term_;
};

// The name and the next command typed while the run is held before the prompt: the run
// reads the terminal up to the name's Enter, and the shell runs the rest once it has ended.
TEST(ShellTerminal, WhatIsTypedAfterTheNameIsTheShellsNextCommand) {
  HeldRun run;
  ASSERT_TRUE(run.term().wait_for_text("[sh]"));
  run.start("openat", ".");
  ASSERT_TRUE(run.wait_held());
  run.term().keys({"dl.lst", "Enter", "echo typed ahead", "Enter"});
  ASSERT_TRUE(run.wait_queued(24));
  run.release();
  ASSERT_TRUE(run.term().wait_for([](const std::vector<std::string>& rows) {
    return has_line(rows, "typed ahead");
  })) << joined(run.term().screen());
  auto rows = run.term().screen();
  EXPECT_TRUE(has_row(rows, "Process complete, file saved as --> dl.lst")) << joined(rows);
  EXPECT_EQ(rig::file_bytes(run.path() / "DL.LST"), "C:\\PCB\\FILES\\\r\n");
}

// The name and the next command in one burst at the prompt.
TEST(ShellTerminal, ABurstAtThePromptLeavesTheRestForTheShell) {
  HeldRun run;
  ASSERT_TRUE(run.term().wait_for_text("[sh]"));
  run.term().text(shell_quote(TROVEN_BINARY) + " 'C:\\PCB\\'; echo rc=$?");
  run.term().keys({"Enter"});
  ASSERT_TRUE(run.term().wait_for_text(prompt));
  run.term().keys({"burst.lst", "Enter", "echo after the burst", "Enter"});
  ASSERT_TRUE(run.term().wait_for([](const std::vector<std::string>& rows) {
    return has_line(rows, "after the burst");
  })) << joined(run.term().screen());
  EXPECT_EQ(rig::file_bytes(run.path() / "BURST.LST"), "C:\\PCB\\FILES\\\r\n");
}

// Held after the prompt (at the work file's making): Ctrl-C and Ctrl-\ stop the run at a
// whole line, by their signals. The line discipline takes the signal character and drops
// the text typed before it: the queue emptied is the sign that the signal was sent.
TEST(ShellTerminal, SignalCharactersStopARunBusyAfterThePrompt) {
  struct Case {
    const char* key;
    int status;
  };
  for (const Case& c : {Case{"C-c", 130}, Case{"C-\\", 131}}) {
    SCOPED_TRACE(c.key);
    HeldRun run;
    ASSERT_TRUE(run.term().wait_for_text("[sh]"));
    ASSERT_TRUE(run.held_after_the_prompt());
    run.term().keys({c.key});
    ASSERT_TRUE(run.wait_queued(0));
    run.release();
    // Typed while the run ends, the shell's next command.
    run.term().keys({"echo rc=$?", "Enter"});
    ASSERT_TRUE(run.term().wait_for_text("rc=" + std::to_string(c.status)))
        << joined(run.term().screen());
    EXPECT_FALSE(has_row(run.term().screen(), "Process complete"));
  }
}

// Ctrl-Z stops a run busy after the prompt; `fg` continues it, and it completes.
TEST(ShellTerminal, CtrlZStopsARunBusyAfterThePromptAndFgContinuesIt) {
  HeldRun run;
  ASSERT_TRUE(run.term().wait_for_text("[sh]"));
  ASSERT_TRUE(run.held_after_the_prompt());
  run.term().keys({"C-z"});
  ASSERT_TRUE(run.term().wait_for_text("Stopped")) << joined(run.term().screen());
  run.term().keys({"fg; echo rc=$?", "Enter"});
  ASSERT_TRUE(run.term().wait_for_text(prompt + " dl.lst")) << joined(run.term().screen());
  run.release();
  ASSERT_TRUE(run.term().wait_for_text("rc=0")) << joined(run.term().screen());
  EXPECT_TRUE(has_row(run.term().screen(), "Process complete, file saved as --> dl.lst"));
  EXPECT_EQ(rig::file_bytes(run.path() / "DL.LST"), "C:\\PCB\\FILES\\\r\n");
}

}  // namespace
}  // namespace troven::host
