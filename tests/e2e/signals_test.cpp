// A signal during the scan of a large tree, with pipes: the run ends at the next
// whole line, and then by the signal, so that its exit status tells which.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

constexpr int subdirectories = 20000;

// troven with standard input and output on pipes; the name typed at once. With `input`,
// standard input stays open (nothing more is sent) and its end is left to the caller.
pid_t start(const std::string& directory, const std::string& typed, int& output,
            int* input = nullptr, const std::vector<int>& ignored = {}) {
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
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    execve(TROVEN_BINARY, argv, envp);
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

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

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
    std::string list = tree / ("S" + std::to_string(signal) + ".LST");
    std::string typed = "S" + std::to_string(signal) + ".LST\r";
    int output = -1;
    pid_t pid = start(tree.path(), typed, output);
    ASSERT_GT(pid, 0);
    // What it writes is read all along, so that no full pipe holds it up.
    std::thread reader([output] {
      char buffer[4096];
      while (::read(output, buffer, sizeof buffer) > 0) {
      }
    });
    // Once the first lines have reached the list, the scan is under way.
    bool ended = false;
    int status = 0;
    while (size_of(list) <= 0) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) {
      kill(pid, signal);
      waitpid(pid, &status, 0);
    }
    reader.join();
    close(output);
    std::string bytes = tree.read("S" + std::to_string(signal) + ".LST");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    size_t count = 0, start_of_line = 0;
    for (size_t end; (end = bytes.find("\r\n", start_of_line)) != std::string::npos;
         start_of_line = end + 2, ++count) {
      std::string text = bytes.substr(start_of_line, end - start_of_line);
      ASSERT_TRUE(std::regex_match(text, line)) << "line " << count << ": " << text;
    }
    EXPECT_EQ(start_of_line, bytes.size());  // nothing after the last CR LF
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_LT(count, static_cast<size_t>(subdirectories));
    } else {
      // The run was over before the signal came: then the whole list is there.
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(count, static_cast<size_t>(subdirectories));
    }
    std::printf("signal %d: %s, %zu lines whole\n", signal,
                WIFSIGNALED(status) ? "ended by the signal" : "ended before it", count);
  }
}

// A script whose pipe never sends the name: the signal still ends the run, and by itself.
TEST(Signals, ASignalEndsARunWaitingOnASilentPipe) {
  TempTree tree;
  tree.dir("BIG/FILES");
  int output = -1, input = -1;
  pid_t pid = start(tree.path(), "", output, &input);
  ASSERT_GT(pid, 0);
  std::thread reader([output] {
    char buffer[4096];
    while (::read(output, buffer, sizeof buffer) > 0) {
    }
  });
  // Well past the start, so that the run waits for its name.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(input);
  reader.join();
  close(output);
  EXPECT_TRUE(ended) << "the run outlasted SIGTERM";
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
