// A signal during the scan of a large tree, with pipes: the run ends at the next
// whole line, and then by the signal, so that its exit status tells which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "rig/rig.h"

namespace troven::e2e {
namespace {

constexpr int subdirectories = 20000;

// troven with standard input and output on pipes; the name typed at once. With `input`,
// standard input stays open (nothing more is sent) and its end is left to the caller.
// The signals `ignored` start ignored; `environment` is added to the run's own.
pid_t start(const std::string& directory, const std::string& typed, int& output,
            int* input = nullptr, const std::vector<int>& ignored = {},
            std::vector<std::string> environment = {}) {
  environment.insert(environment.begin(), "PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    if (chdir(directory.c_str()) != 0) _exit(126);
    for (int s : ignored) signal(s, SIG_IGN);
    char* argv[] = {const_cast<char*>(TROVEN_BINARY), const_cast<char*>("C:\\BIG\\"), nullptr};
    execve(TROVEN_BINARY, argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (::write(in[1], typed.data(), typed.size()) < 0) {
  }
  if (input) {
    *input = in[1];
  } else {
    close(in[1]);
  }
  output = out[0];
  return pid;
}

// Reads a descriptor to its end on a thread of its own, so that no full pipe holds the run.
class Drain {
 public:
  explicit Drain(int fd)
      : fd_(fd), thread_([fd] {
          char buffer[4096];
          while (::read(fd, buffer, sizeof buffer) > 0) {
          }
        }) {}
  ~Drain() {
    thread_.join();
    close(fd_);
  }
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

 private:
  int fd_;
  std::thread thread_;
};

// The run is held at the second write of its path list (the scan well under way, lines still
// to come), the signal sent while it is held, and the write let go: the run ends at the next
// whole line, and then by the signal.
TEST(Signals, ASignalDuringTheScanLeavesOnlyWholeLines) {
  TempTree tree;
  char name[16];
  for (int i = 0; i < subdirectories; ++i) {
    std::snprintf(name, sizeof name, "BIG/D%05d", i);
    tree.dir(name);
  }
  const std::regex line(R"(C:\\BIG\\D\d{5}\\)");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::string list = "S" + std::to_string(signal) + ".LST";
    TempTree hold;
    std::string held = hold / "held", release = hold / "release";
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    int output = -1;
    pid_t pid = start(
        tree.path(), list + "\r", output, nullptr, {},
        {std::string("LD_PRELOAD=") + TROVEN_HOLD_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
         "SHIM_HOLD_CALL=write", "SHIM_HOLD_NAME=" + list, "SHIM_HOLD_COUNT=2",
         "SHIM_HOLD_RUN=touch " + shell_quote(held), "SHIM_HOLD_UNTIL=" + release});
    ASSERT_GT(pid, 0);
    int status = 0;
    {
      Drain drain(output);
      ASSERT_TRUE(rig::wait_until([&] { return access(held.c_str(), F_OK) == 0; }))
          << "the run never reached its list's second write";
      // The FIFO opens once the run waits on it, past the command (during which system()
      // would have the run ignore SIGINT): the signal comes there, and the write goes on
      // once the FIFO is closed.
      int writer = open(release.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      kill(pid, signal);
      close(writer);
      waitpid(pid, &status, 0);
    }
    std::string bytes = tree.read(list);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    size_t count = 0, start_of_line = 0;
    for (size_t end; (end = bytes.find("\r\n", start_of_line)) != std::string::npos;
         start_of_line = end + 2, ++count) {
      std::string text = bytes.substr(start_of_line, end - start_of_line);
      ASSERT_TRUE(std::regex_match(text, line)) << "line " << count << ": " << text;
    }
    EXPECT_EQ(start_of_line, bytes.size());  // nothing after the last CR LF
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_LT(count, static_cast<size_t>(subdirectories));
  }
}

// A script whose pipe never sends the name: the signal still ends the run, and by itself.
// It is sent once the prompt is out, while the run waits for its name.
TEST(Signals, ASignalEndsARunWaitingOnASilentPipe) {
  TempTree tree;
  tree.dir("BIG/FILES");
  int output = -1, input = -1;
  pid_t pid = start(tree.path(), "", output, &input);
  ASSERT_GT(pid, 0);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; seen.find("save as -- >") == std::string::npos &&
                  (n = ::read(output, buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<size_t>(n));
  ASSERT_NE(seen.find("save as -- >"), std::string::npos) << seen;
  kill(pid, SIGTERM);
  int status = 0;
  {
    Drain drain(output);
    waitpid(pid, &status, 0);
  }
  close(input);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(tree.exists("BIG/FILES.LST"));
}

// A signal the caller ignores (nohup, a job started in the background) stays ignored once the
// run has set its own actions: SIGHUP and SIGUSR1 sent at the prompt neither stop nor end it.
TEST(Signals, SignalsTheCallerIgnoresStayIgnored) {
  TempTree tree;
  tree.dir("BIG/FILES");
  int output = -1, input = -1;
  pid_t pid = start(tree.path(), "", output, &input, {SIGHUP, SIGUSR1});
  ASSERT_GT(pid, 0);
  // The prompt shows once the run waits for its name, its actions long set.
  std::string shown;
  char buffer[4096];
  while (shown.find("-- >") == std::string::npos) {
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(shown.find("-- >"), std::string::npos) << shown;
  kill(pid, SIGHUP);
  kill(pid, SIGUSR1);
  ASSERT_EQ(::write(input, "OUT.LST\r", 8), 8);
  close(input);
  while (::read(output, buffer, sizeof buffer) > 0) {
  }
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tree.read("OUT.LST"), "C:\\BIG\\FILES\\\r\n");
}

}  // namespace
}  // namespace troven::e2e
