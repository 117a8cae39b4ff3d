// The built troven on a real terminal (tmux at 80 by 25): the screen it
// leaves, and the terminal's modes given back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A tmux server of our own with one 80 by 25 window running sh in a temporary directory.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    char name[] = "/tmp/troven-terminal-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    fs::create_directories(dir / "PCB" / "FILES");
    socket = "troven-host-" + std::to_string(getpid());
    tmux("new-session -d -s t -x 80 -y 25 -c " + quoted(dir.string()) +
         " 'env -i PATH=/usr/bin:/bin TERM=tmux-256color PS1=\"$ \" sh'");
  }
  void TearDown() override {
    if (socket.empty()) return;
    tmux("kill-server");
    fs::remove_all(dir);
  }
  std::string tmux(const std::string& args) {
    return run("tmux -L " + socket + " -f /dev/null " + args + " 2>&1");
  }
  void type(const std::string& line) { tmux("send-keys -t t -l " + quoted(line)); }
  void press(const std::string& key) { tmux("send-keys -t t " + key); }
  std::string screen() { return tmux("capture-pane -t t -p"); }
  // Waits (up to a generous limit) until the screen shows the text.
  bool shows(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool clears(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The shell's modes after the program, as stty reports them.
  std::string modes_after() {
    type("stty -a > modes.txt; echo stty-done");
    press("Enter");
    EXPECT_TRUE(shows("\nstty-done"));
    return read_file(dir / "modes.txt");
  }
  void expect_sane(const std::string& modes) {
    std::set<std::string> words;
    std::istringstream in(modes);
    for (std::string w; in >> w;) words.insert(w);
    for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"}) {
      EXPECT_TRUE(words.count(mode)) << mode << " in " << modes;
    }
    EXPECT_EQ(tmux("display -p -t t '#{cursor_flag}'"), "1\n");  // the cursor shows again
  }
  // The program's process: the shell's child.
  pid_t program() {
    std::string shell = tmux("display -p -t t '#{pane_pid}'");
    for (int i = 0; i < 200; ++i) {
      std::string children = read_file("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                                       std::to_string(std::stoi(shell)) + "/children");
      if (!children.empty()) return std::stoi(children);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  fs::path dir;
  std::string socket;
};

TEST_F(TerminalTest, TheUsageScreenStaysAndTheShellGoesOnBelowIt) {
  type(std::string(TROVEN_BINARY) + "; echo rc=$?");
  press("Enter");
  ASSERT_TRUE(shows("rc=0"));
  std::string s = screen();
  std::istringstream rows(s);
  std::string row, first, last_text;
  int number = 0, rc_row = 0, last_text_row = 0;
  while (std::getline(rows, row)) {
    ++number;
    if (number == 1) first = row;
    if (row.rfind("rc=0", 0) == 0) {
      rc_row = number;
      break;
    }
    if (row.find_first_not_of(' ') != std::string::npos) last_text_row = number;
  }
  EXPECT_EQ(first.rfind("┌", 0), 0u) << s;  // the banner box on row 1
  EXPECT_EQ(rc_row, last_text_row + 1) << s;
  expect_sane(modes_after());
}

// Every path below the test directory but the test's own modes.txt, to show that a
// signal leaves no stray file.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() != "modes.txt")
      paths.push_back(fs::relative(entry.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST_F(TerminalTest, ASignalGivesTheTerminalBack) {
  const std::vector<std::string> before = tree_of(dir);
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    type("clear");
    press("Enter");
    ASSERT_TRUE(clears("-- >"));
    type(std::string(TROVEN_BINARY) + " 'C:\\PCB\\'");
    press("Enter");
    ASSERT_TRUE(shows("-- >"));
    pid_t pid = program();
    ASSERT_GT(pid, 0);
    kill(pid, signal);
    // The shell may drop the rest of the line after an interrupt: wait for the process to go.
    for (int i = 0; i < 200 && fs::exists("/proc/" + std::to_string(pid)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    expect_sane(modes_after());
    EXPECT_EQ(tree_of(dir), before);
  }
}

TEST_F(TerminalTest, CtrlCIsAKeyNotASignal) {
  type(std::string(TROVEN_BINARY) + " 'C:\\PCB\\'; echo rc=$?");
  press("Enter");
  ASSERT_TRUE(shows("-- >"));
  type("abc");
  press("C-c");
  press("x");  // the key wait after the break
  ASSERT_TRUE(shows("rc=0"));
  expect_sane(modes_after());
}

}  // namespace
