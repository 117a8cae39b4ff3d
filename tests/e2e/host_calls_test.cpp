// What a run asks of the host, seen in the host's own calls (strace): redirected output
// in a few large writes, out before the name is read and as whole lines at a signal
// that ends the run at once; the drive's condition asked once a request, not at every
// transfer; no walk up the host's directories when no drive is set.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

namespace fs = std::filesystem;

// Whether strace is there and may trace here (a container can forbid ptrace).
bool have_strace() {
  return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// A tree TREE with `n` subdirectories and as many files, beside nothing else.
void make_tree(const TempTree& tree, int n) {
  char name[32];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, "TREE/D%04d", i);
    tree.dir(name);
    std::snprintf(name, sizeof name, "TREE/F%04d.TXT", i);
    tree.file(name);
  }
}

struct Traced {
  int status = -1;    // the shell's status: 128 + n for a run ended by signal n
  std::string out;    // what troven wrote to standard output (a file)
  std::string trace;  // strace's log
};

// Runs troven in `directory` under strace with `strace_options`, standard input from
// `input`, standard output to a file; a clean environment plus `environment`.
Traced traced(const std::string& directory, const std::string& strace_options,
              const std::vector<std::string>& arguments, const std::string& input,
              const std::vector<std::string>& environment = {}) {
  TempTree scratch;
  scratch.file("input", input);
  // A sanitized build's leak check refuses to run under a tracer: it is left out.
  std::string command = "ulimit -c 0; cd " + shell_quote(directory) +
                        " && env -i PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0";
  for (const auto& e : environment) command += " " + shell_quote(e);
  command += " strace -f -qq -o " + shell_quote(scratch / "trace") + " " + strace_options + " " +
             troven_command(arguments) + " <" + shell_quote(scratch / "input") + " >" +
             shell_quote(scratch / "output") + " 2>/dev/null; echo $? >" +
             shell_quote(scratch / "status");
  int ignored = std::system(command.c_str());
  (void)ignored;
  Traced t;
  t.out = scratch.read("output");
  t.trace = scratch.read("trace");
  std::string status = scratch.read("status");
  t.status = status.empty() ? -1 : std::stoi(status);
  return t;
}

// The calls in a log that match a pattern (an unfinished call and its resumption are one).
size_t count(const std::string& trace, const std::string& pattern) {
  std::regex call(pattern);
  std::istringstream lines(trace);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("resumed>") == std::string::npos && std::regex_search(line, call)) ++n;
  }
  return n;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(HostCalls, RedirectedOutputGoesOutInFewLargeWrites) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempTree tree;
  make_tree(tree, 2000);  // a check listing of about 75 kB
  RunResult plain = run_piped(tree.path(), {"C:\\TREE\\"}, "OUT.LST\r");
  ASSERT_EQ(plain.code, 0);
  fs::remove(tree / "OUT.LST");
  Traced t = traced(tree.path(), "-e trace=write", {"C:\\TREE\\"}, "OUT.LST\r");
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, plain.out);
  EXPECT_NE(t.out.find("Process complete, file saved as --> OUT.LST\r\n"), std::string::npos);
  // Whole pieces of 64 kB, the rest before the name is read, and the end.
  size_t writes = count(t.trace, R"(^\d+ +write\(1,)");
  EXPECT_GE(writes, 2u);
  EXPECT_LE(writes, t.out.size() / 65536 + 3) << t.trace;
}

// Standard input and output on pipes; input held open until the caller writes.
struct PipedChild {
  pid_t pid = -1;
  int in = -1, out = -1;
  PipedChild(const std::string& directory, const std::vector<std::string>& arguments) {
    int i[2], o[2];
    if (pipe(i) != 0 || pipe(o) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      for (int fd : {i[0], i[1], o[0], o[1], null}) close(fd);
      if (chdir(directory.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(TROVEN_BINARY)};
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve(TROVEN_BINARY, argv.data(), envp);
      _exit(127);
    }
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
  }
  // What arrives on standard output until `text` is in it or the output ends.
  std::string read_until(const std::string& text) {
    std::string got;
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) break;  // a guard against a hang, not a timing
      ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  void send(const std::string& bytes) {
    ssize_t n = ::write(in, bytes.data(), bytes.size());
    (void)n;
    close(in);
    in = -1;
  }
  std::string rest() {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    return got;
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~PipedChild() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

const std::string prompt = "Enter file name you wish to save as -- > ";

TEST(HostCalls, ThePromptIsOutBeforeTheNameIsRead) {
  // A script that answers only once it has seen the prompt, as an expect script does.
  TempTree tree;
  make_tree(tree, 300);
  PipedChild child(tree.path(), {"C:\\TREE\\"});
  ASSERT_GT(child.pid, 0);
  std::string before = child.read_until(prompt);
  ASSERT_TRUE(ends_with(before, prompt)) << before;
  child.send("OUT.LST\r");
  std::string after = child.rest();
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(after.find("Process complete, file saved as --> OUT.LST"), std::string::npos) << after;
  EXPECT_EQ(tree.read("OUT.LST").size(), 300u * 16);
}

TEST(HostCalls, ARootDeletedWhileThePromptWaitsIsNoticedAtTheNextRequest) {
  TempTree tree;
  tree.dir("GONE/PCB/FILES");
  PipedChild child(tree / "GONE", {"C:\\PCB\\"});
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(ends_with(child.read_until(prompt), prompt));
  fs::remove_all(tree / "GONE");
  child.send("OUT.LST\r");
  std::string after = child.rest();
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);  // the error screen's status
  EXPECT_NE(after.find("TROVEN Error --> C:\\PCB\\ Invalid direcotry name."), std::string::npos)
      << after;
  EXPECT_EQ(after.find("Process complete"), std::string::npos) << after;
  EXPECT_FALSE(tree.exists("GONE"));
}

TEST(HostCalls, ASignalThatEndsTheRunAtOnceLeavesWholeLines) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempTree tree;
  make_tree(tree, 1000);
  RunResult plain = run_piped(tree.path(), {"C:\\TREE\\"}, "OUT.LST\r");
  ASSERT_EQ(plain.code, 0);
  fs::remove(tree / "OUT.LST");
  // SIGUSR1, whose own action ends the process at once, at the check's free-space request,
  // with the check's listing gathered and not yet written: the run ends by the signal, with
  // the whole lines out.
  Traced t = traced(tree.path(), "-e trace=fstatfs -e inject=fstatfs:signal=SIGUSR1:when=1",
                    {"C:\\TREE\\"}, "OUT.LST\r");
  EXPECT_EQ(t.status, 128 + SIGUSR1) << t.trace;
  ASSERT_FALSE(t.out.empty());
  EXPECT_TRUE(ends_with(t.out, "\r\n"));
  EXPECT_EQ(plain.out.compare(0, t.out.size(), t.out), 0);
  EXPECT_NE(t.out.find("D1000"), std::string::npos);
  EXPECT_EQ(t.out.find(prompt), std::string::npos);
  EXPECT_FALSE(tree.exists("OUT.LST"));
}

TEST(HostCalls, TheDriveIsAskedOnceARequestNotAtEveryTransfer) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempTree tree;
  make_tree(tree, 1000);
  Traced t = traced(tree.path(), "-e trace=fstatfs,newfstatat", {"C:\\TREE\\"}, "OUT.LST\r");
  EXPECT_EQ(t.status, 0);
  ASSERT_EQ(tree.read("OUT.LST").size(), 1000u * 16);
  // The work file alone is about 90 reads and 90 writes of 512 bytes: none asks the drive.
  EXPECT_LE(count(t.trace, R"(^\d+ +fstatfs\()"), 8u) << t.trace;
  EXPECT_LE(count(t.trace, R"(^\d+ +newfstatat\(\d+, "", )"), 120u);
}

TEST(HostCalls, WithNoDriveSetTheStartListsNoDirectory) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  TempTree tree;
  make_tree(tree, 1000);
  tree.dir("TREE/D0001/HERE");
  // Older than the file system's timestamp tick: each directory read is trusted.
  tree.make_old();
  const std::string here = tree / "TREE/D0001/HERE";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    size_t listings;  // getdents64 calls
  };
  const Case cases[] = {
      {{}, {}, 0},  // the usage screen
      // A drive set on the tree: its root is found by stats alone, and the one listing of
      // each directory below it is the drive's own.
      {{}, {"TROVEN_DRIVE_D=" + (tree / "TREE")}, 5},
  };
  for (const auto& c : cases) {
    Traced t = traced(here, "-e trace=getdents64", c.arguments, "", c.environment);
    EXPECT_EQ(t.status, 2);  // the usage screen's status
    EXPECT_NE(t.out.find("PcBoard - TROVEN"), std::string::npos) << t.out;
    EXPECT_LE(count(t.trace, R"(^\d+ +getdents64\()"), c.listings) << t.trace;
  }
}

}  // namespace
}  // namespace troven::e2e
