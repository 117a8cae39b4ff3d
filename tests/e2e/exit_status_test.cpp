// What a script sees of a run, for real: the exit status of every outcome, a signal
// while the run waits for its name, and standard descriptors closed by the launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "rig/rig.h"

namespace troven::e2e {
namespace {

const std::string old_list = "C:\\OLD\\\r\n";
const std::string pcb_lines = "C:\\PCB\\FILES\\\r\nC:\\PCB\\UPLOADS\\\r\n";
const std::string prompt = "Enter file name you wish to save as -- > ";
// The prompt as a terminal row shows it, without the blank at its end.
const std::string shown_prompt = "Enter file name you wish to save as -- >";
const std::string error_line = "TROVEN Error --> C:\\PCB\\ Invalid direcotry name.";

// The rig's small tree, and an old list to append to.
void make_pcb_and_list(const TempTree& tree) {
  rig::make_pcb(tree);
  tree.file("OUT.LST", old_list);
}

// How the descriptors 0, 1 and 2 reach the run.
struct Streams {
  bool input_closed = false;
  bool output_closed = false;
  bool error_closed = false;
};

struct Outcome {
  int code = -1;  // the exit status as sh gives it
  std::string out, err;
};

// Runs troven in `directory` under sh with `input` on standard input and the two outputs
// in files, or each descriptor closed as `streams` says; `prefix` comes before the
// program (a tracer). A run that does not end by itself is killed after a minute (137).
Outcome run(const std::string& directory, const std::vector<std::string>& arguments,
            const std::string& input, const Streams& streams = {}, const std::string& prefix = "") {
  TempTree scratch;
  scratch.file("input", input);
  std::string inner = "exec " + prefix + troven_command(arguments);
  inner += streams.input_closed ? " <&-" : " <" + shell_quote(scratch / "input");
  inner += streams.output_closed ? " >&-" : " >" + shell_quote(scratch / "out");
  inner += streams.error_closed ? " 2>&-" : " 2>" + shell_quote(scratch / "err");
  std::string command = "cd " + shell_quote(directory) + " && timeout -s KILL 60 sh -c " +
                        shell_quote(inner) + "; echo $? >" + shell_quote(scratch / "rc");
  EXPECT_NE(std::system(command.c_str()), -1) << "no shell to run " << command;
  Outcome r;
  std::string rc = scratch.read("rc");
  r.code = rc.empty() ? -1 : std::stoi(rc);
  if (scratch.exists("out")) r.out = scratch.read("out");
  if (scratch.exists("err")) r.err = scratch.read("err");
  return r;
}

// Whether `lines` stand in the output in this order, each a whole line (CR LF or the end).
bool shows_in_order(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const auto& line : lines) {
    size_t found = out.find(line, at);
    if (found == std::string::npos) return false;
    at = found + line.size();
  }
  return true;
}

bool strace_installed() {
  return std::system("command -v strace >/dev/null 2>&1") == 0;
}

TEST(ExitStatus, EachOutcomeHasItsStatus) {
  ASSERT_TRUE(strace_installed())
      << "strace is not installed: this test needs it (apt install strace)";
  // The path list's writes fail (EIO) and nothing else's: the first, when its buffer fills
  // during the scan, gives the error screen, whose end then meets the same failure in the
  // lines it closes: the general error report.
  // LeakSanitizer cannot run under a tracer; a build without it ignores the setting.
  const std::string failing_list_writes =
      "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P OUT.LST "
      "-e trace=pwrite64,write -e inject=pwrite64,write:error=EIO ";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int code;
    std::vector<std::string> shown;  // lines of the output, in this order
    std::string list;                // OUT.LST afterwards ("": as large as it was)
    bool work_file_stays;
    std::function<void(const TempTree&)> setup = [](const TempTree&) {};
    std::string prefix = "";
  };
  const std::string syntax =
      "Syntax:  TROVEN [drive:\\][path\\]  You must enter the trailing backslash !";
  const Case cases[] = {
      {"a completed run",
       {"C:\\PCB\\"},
       "OUT.LST\r",
       0,
       {"Now processesing...", "Process complete, file saved as --> OUT.LST"},
       old_list + pcb_lines,
       false},
      {"a refused name, then a completed run",
       {"C:\\PCB\\"},
       "A,B\rOUT.LST\r",
       0,
       {"Redo from start", "Process complete, file saved as --> OUT.LST"},
       old_list + pcb_lines,
       false},
      {"no argument: the usage screen", {}, "", 2, {syntax}, old_list, false},
      {"an argument of blanks: the usage screen", {"   "}, "", 2, {syntax}, old_list, false},
      {"no trailing backslash",
       {"C:\\PCB"},
       "",
       2,
       {syntax, "TROVEN Error --> C:\\PCB You must enter the trailing backslash !"},
       old_list,
       false},
      {"a missing directory",
       {"C:\\NOPE\\"},
       "OUT.LST\r",
       1,
       {"TROVEN Error --> C:\\NOPE\\ Invalid direcotry name."},
       old_list,
       false},
      {"input that ends before a name",
       {"C:\\PCB\\"},
       "OUT",
       1,
       {prompt, error_line},
       old_list,
       false},
      {"an empty name", {"C:\\PCB\\"}, "\r", 1, {prompt, error_line}, old_list, true},
      {"a break (Ctrl-C) on standard input",
       {"C:\\PCB\\"},
       "OUT\x03",
       1,
       {prompt + "*Break*"},
       old_list,
       false},
      // The lines reach the list's 4 GiB limit when it is closed, which comes before the
      // completion line: the error screen alone.
      {"the error screen when the list's last block passes 4 GiB",
       {"C:\\PCB\\"},
       "OUT.LST\r",
       1,
       {"Now processesing...", error_line},
       "",
       true,
       [](const TempTree& tree) {
         ASSERT_EQ(truncate((tree / "OUT.LST").c_str(), 0xFFFFFFFFll - 5), 0);
       }},
      {"the general error report",
       {"C:\\PCB\\"},
       "OUT.LST\r",
       1,
       {error_line, "Path/File access error in line 400 of module TROVEN   at address "},
       old_list,
       true,
       [](const TempTree& tree) {
         for (int i = 100; i < 140; ++i) tree.dir("PCB/D" + std::to_string(i));
       },
       failing_list_writes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_pcb_and_list(tree);
    c.setup(tree);
    Outcome r = run(tree.path(), c.arguments, c.input, {}, c.prefix);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(shows_in_order(r.out, c.shown)) << r.out;
    if (!c.list.empty()) {
      EXPECT_EQ(tree.read("OUT.LST"), c.list);
    } else {
      // The list over 4 GiB is cut back to where it ended.
      struct stat st {};
      ASSERT_EQ(stat((tree / "OUT.LST").c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0xFFFFFFFFll - 5);
    }
    EXPECT_EQ(tree.exists("DWORK.TMP"), c.work_file_stays);
  }
}

// Started with standard descriptors closed, the run ends by itself: a closed input is
// input that ends before a name, a closed output or error takes what goes there.
TEST(ExitStatus, ClosedStandardDescriptors) {
  struct Case {
    const char* name;
    Streams streams;
    int code;
  };
  const Case cases[] = {
      {"standard input closed", {true, false, false}, 1},
      {"standard output closed", {false, true, false}, 0},
      {"standard error closed", {false, false, true}, 0},
      {"input and output closed", {true, true, false}, 1},
      {"input and error closed", {true, false, true}, 1},
      {"output and error closed", {false, true, true}, 0},
      {"all three closed", {true, true, true}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_pcb_and_list(tree);
    Outcome r = run(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", c.streams);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    bool input_closed = c.streams.input_closed;
    // With no input the prompt fails before the listing: nothing is captured or written.
    EXPECT_EQ(tree.read("OUT.LST"), input_closed ? old_list : old_list + pcb_lines);
    EXPECT_FALSE(tree.exists("DWORK.TMP"));
    if (!c.streams.output_closed) {
      EXPECT_TRUE(input_closed ? shows_in_order(r.out, {prompt, error_line})
                               : shows_in_order(r.out, {"Process complete, file saved as --> "
                                                        "OUT.LST"}))
          << r.out;
    }
    if (!c.streams.error_closed) {
      EXPECT_EQ(r.err, "");
    }
  }
}

// A signal while the run waits for its name at a terminal ends it by the signal, with no
// error screen and no key wait: the prompt row stays as typed and the shell goes on on the
// next row, in a terminal drawn with cursor addressing and in plain lines alike.
TEST(ExitStatus, ASignalAtThePromptAtATerminal) {
  struct Case {
    int signal;
    const char* term;
  };
  const Case cases[] = {{SIGTERM, "TERM=xterm-256color"},
                        {SIGINT, "TERM=xterm-256color"},
                        {SIGHUP, "TERM=xterm-256color"},
                        {SIGTERM, "TERM=dumb"},
                        {SIGINT, "TERM=dumb"},
                        {SIGHUP, "TERM=dumb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " " + c.term);
    TempTree tree;
    make_pcb_and_list(tree);
    auto before = tree.snapshot();
    Terminal term(tree.path(),
                  troven_command({"C:\\PCB\\"}) + "; s=$?; echo after the run; (exit $s)", 80, 25,
                  {c.term});
    ASSERT_TRUE(term.wait_for_text(shown_prompt));
    term.text("abc");
    ASSERT_TRUE(term.wait_for_text(shown_prompt + " abc"));
    pid_t pid = term.program();
    ASSERT_GT(pid, 0);
    kill(pid, c.signal);
    EXPECT_EQ(term.wait_for_exit(), 128 + c.signal);
    ASSERT_TRUE(term.wait_for_text("after the run"));
    auto rows = term.screen();
    std::string all;
    int prompt_row = -1, after_row = -1;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      all += rows[i] + "\n";
      if (rows[i].rfind(shown_prompt + " abc", 0) == 0) prompt_row = i;
      if (rows[i].rfind("after the run", 0) == 0) after_row = i;
    }

    EXPECT_EQ(all.find("Hit any key"), std::string::npos) << all;
    EXPECT_EQ(all.find("TROVEN Error"), std::string::npos) << all;
    EXPECT_EQ(all.find("*Break*"), std::string::npos) << all;
    ASSERT_GE(prompt_row, 0) << all;
    // The next row is the shell's: its own word for the signal first, if it says one.
    size_t next = static_cast<size_t>(prompt_row) + 1;
    if (next < rows.size() &&
        (rows[next].rfind("Terminated", 0) == 0 || rows[next].rfind("Hangup", 0) == 0))
      ++next;
    EXPECT_EQ(after_row, static_cast<int>(next)) << all;
    EXPECT_EQ(tree.snapshot(), before);
  }
}

// The same on a pipe that sends nothing: the output ends with the prompt, and no error
// screen follows it.
TEST(ExitStatus, ASignalAtThePromptOnASilentPipe) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempTree tree;
    make_pcb_and_list(tree);
    std::string out_path = tree / "out";
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(in[0]);
      close(in[1]);
      close(out);
      // The child starts with the signals' default actions, whatever the test's are.
      for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      if (chdir(tree.path().c_str()) != 0) _exit(126);
      char* argv[] = {const_cast<char*>(TROVEN_BINARY), const_cast<char*>("C:\\PCB\\"), nullptr};
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve(TROVEN_BINARY, argv, envp);
      _exit(127);
    }
    close(in[0]);
    // The prompt is out: the run waits for its name on the pipe.
    int status = 0;
    bool ended = false;
    rig::wait_until([&] {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      return ended || tree.read("out").find(prompt) != std::string::npos;
    });
    ASSERT_FALSE(ended) << "the run ended before its prompt: " << tree.read("out");
    kill(pid, signal);
    waitpid(pid, &status, 0);
    close(in[1]);
    std::string out = tree.read("out");
    ASSERT_TRUE(WIFSIGNALED(status)) << out;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(out.substr(out.size() - prompt.size()), prompt) << out;
    EXPECT_EQ(out.find("TROVEN Error"), std::string::npos) << out;
    EXPECT_EQ(tree.read("OUT.LST"), old_list);
    EXPECT_FALSE(tree.exists("DWORK.TMP"));
  }
}

}  // namespace
}  // namespace troven::e2e
