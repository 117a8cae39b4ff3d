#include "e2e/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace troven::e2e {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string capture_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> rows;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) rows.push_back(line);
  return rows;
}

}  // namespace

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "troven-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ec;
  // Give back write permission first, so that read-only test files go too.
  for (auto& entry : fs::recursive_directory_iterator(root_, ec))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

void TempTree::dir(const std::string& relative) const {
  fs::create_directories(*this / relative);
}

void TempTree::file(const std::string& relative, const std::string& bytes) const {
  fs::path p = *this / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string TempTree::read(const std::string& relative) const {
  return slurp(*this / relative);
}

bool TempTree::exists(const std::string& relative) const {
  return fs::exists(*this / relative);
}

std::vector<std::pair<std::string, std::string>> TempTree::snapshot() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (auto& entry : fs::recursive_directory_iterator(root_)) {
    std::string rel = fs::relative(entry.path(), root_).string();
    all.emplace_back(rel, entry.is_directory() ? "" : slurp(entry.path().string()));
  }
  std::sort(all.begin(), all.end());
  return all;
}

std::string shell_quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string troven_command(const std::vector<std::string>& arguments) {
  std::string command = shell_quote(TROVEN_BINARY);
  for (const auto& a : arguments) command += " " + shell_quote(a);
  return command;
}

RunResult run_piped(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::string& input, const std::vector<std::string>& environment) {
  TempTree scratch;
  scratch.file("input", input);
  std::string command = "cd " + shell_quote(directory) + " && env";
  for (const auto& e : environment) command += " " + shell_quote(e);
  command += " " + troven_command(arguments) + " <" + shell_quote(scratch / "input") + " >" +
             shell_quote(scratch / "output") + " 2>&1; echo $? >" + shell_quote(scratch / "rc");
  int status = std::system(command.c_str());
  (void)status;
  RunResult r;
  r.out = scratch.read("output");
  std::string rc = scratch.read("rc");
  r.code = rc.empty() ? -1 : std::stoi(rc);
  return r;
}

Terminal::Terminal(const std::string& directory, const std::string& command, int columns,
                   int rows) {
  static int count = 0;
  socket_ = "troven-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  std::string pattern = (fs::temp_directory_path() / "troven-tmux-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  work_ = pattern;
  // After troven: its return code and the terminal's modes, then stay so the screen can be read.
  std::string wrapped = "cd " + shell_quote(directory) + " && " + command + "; echo $? >" +
                        shell_quote(work_ + "/rc.tmp") + "; stty -a >" +
                        shell_quote(work_ + "/stty") + "; mv " + shell_quote(work_ + "/rc.tmp") +
                        " " + shell_quote(work_ + "/rc") + "; sleep 600";
  tmux("-f /dev/null new-session -d -s t -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " " +
       shell_quote("TERM=xterm-256color sh -c " + shell_quote(wrapped)));
  tmux("set-option -g status off");
}

Terminal::~Terminal() {
  tmux("kill-server");
  std::error_code ec;
  fs::remove_all(work_, ec);
}

std::string Terminal::tmux(const std::string& arguments) const {
  return capture_command("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void Terminal::keys(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) list += " " + shell_quote(n);
  tmux("send-keys -t t" + list);
}

void Terminal::text(const std::string& literal) {
  tmux("send-keys -t t -l " + shell_quote(literal));
}

std::vector<std::string> Terminal::screen() const {
  return lines(tmux("capture-pane -p -t t"));
}

std::vector<std::string> Terminal::screen_with_colours() const {
  return lines(tmux("capture-pane -p -e -t t"));
}

bool Terminal::wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                        std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (ready(screen())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool Terminal::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_for(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows)
          if (r.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

int Terminal::wait_for_exit(std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(work_ + "/rc")) return std::stoi(slurp(work_ + "/rc"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::string Terminal::terminal_modes() const {
  return slurp(work_ + "/stty");
}

}  // namespace troven::e2e
