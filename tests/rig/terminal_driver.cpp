/*
 * Runs real programs on real terminals for the tests, in two ways. Tmux starts a command in a
 * private tmux server, sends it keys and reads the drawn screen back; the command's status and
 * terminal modes arrive through files in work_. The three pty functions start a program directly
 * on a pseudo-terminal with start_on_pty, feed it input when its output shows it is ready, and
 * collect the raw bytes through read_output. They differ in pacing: run_on_pty writes its input at
 * once, type_on_pty waits for an answer to each key, and type_apart_on_pty waits until a piece has
 * been read.
 */
#include "rig/terminal_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "rig/rig.h"

namespace fs = std::filesystem;

namespace troven::rig {

namespace {

// A final newline adds no row, but blank lines within the text are kept: "a\n\nb\n" gives three
// rows.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> rows;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) rows.push_back(line);
  return rows;
}

bool tmux_installed() {
  // command -v prints the path it finds and nothing for an unknown name, so empty output means
  // tmux is absent.
  return !capture_command("command -v tmux").empty();
}

// A program started in `directory` on a new pseudo-terminal of the given size: its process
// and the terminal's master side.
std::pair<pid_t, int> start_on_pty(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environment,
                                   const std::string& directory, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  // Copies, because execve takes pointers to non-const characters. The pointer arrays refer into
  // them, so neither vector may change once the pointers are taken.
  std::vector<std::string> args = argv, env = environment;
  std::vector<char*> arg_pointers, env_pointers;
  for (auto& a : args) arg_pointers.push_back(a.data());
  arg_pointers.push_back(nullptr);
  for (auto& e : env) env_pointers.push_back(e.data());
  env_pointers.push_back(nullptr);
  // The child gets the terminal's slave side as its standard streams and controlling terminal. The
  // argument arrays are built before the fork, which leaves the child little to do before execve.
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    // execve does not search PATH, so argv[0] has to be a path. If it returns, it has failed, and
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // buffers.
    execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  return {pid, master};
}

// What the program writes within `wait_ms`, added to `output`; false once it has ended and
// closed the terminal (EIO).
bool read_output(int master, int wait_ms, std::string& output) {
  pollfd p{master, POLLIN, 0};
  // A timeout counts as "still running"; the callers check their own deadline on the next round.
  if (poll(&p, 1, wait_ms) <= 0) return true;
  char buffer[4096];
  ssize_t n = ::read(master, buffer, sizeof buffer);
  if (n <= 0) return false;
  output.append(buffer, static_cast<size_t>(n));
  return true;
}

}  // namespace

std::string shell_quote(const std::string& word) {
  std::string q = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Returns standard output once the command has closed it. The exit status is dropped, so a failing
// command shows itself at most by what it printed.
std::string capture_command(const std::string& command) {
  std::string out;
  // popen runs /bin/sh -c, whatever the user's shell.
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// ---------------------------------------------------------------- tmux

Tmux::Tmux(const std::string& directory, const std::string& command, int columns, int rows,
           const std::vector<std::string>& environment) {
  if (!tmux_installed())
    throw std::runtime_error(
        "tmux is not installed: the terminal tests need it (apt install tmux)");
  socket_ = work_ + "/socket";
  std::string env;
  // "NAME=value" is exported; a leading "-" removes a variable, so "-LANG" becomes unset 'LANG'.
  for (const auto& e : environment)
    env += e.rfind('-', 0) == 0 ? "unset " + shell_quote(e.substr(1)) + "; "
                                : "export " + shell_quote(e) + "; ";
  // After the command: its status and the terminal's modes, then stay so the screen can be read.
  std::string wrapped = "cd " + shell_quote(directory) + " && " + env + command + "; echo $? >" +
                        shell_quote(work_ + "/rc.tmp") + "; stty -a >" +
                        shell_quote(work_ + "/stty") + "; mv " + shell_quote(work_ + "/rc.tmp") +
                        " " + shell_quote(work_ + "/rc") + "; exec sleep 600";
  // Quoted twice, since two shells unpack it: the one popen runs and the one tmux starts for the
  // session. The execs keep the final /bin/sh under the pane's own process id, on which program()
  // relies.
  tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
       shell_quote("exec /bin/sh -c " + shell_quote(wrapped)));
  // The status line would take a row of the screen away from the program.
  tmux("set-option -g status off");
}

Tmux::~Tmux() {
  // Also ends the session, whose shell otherwise stays in its sleep after the command is done.
  tmux("kill-server");
}

std::string Tmux::tmux(const std::string& arguments) const {
  // A clean environment: no dotfile, no user shell, the server's socket in the test's folder.
  return capture_command("env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME=" + shell_quote(work_) +
                         " tmux -f /dev/null -S " + shell_quote(socket_) + " " + arguments +
                         " 2>/dev/null");
}

void Tmux::keys(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& n : names) list += " " + shell_quote(n);
  // Without -l tmux looks each word up as a key name, so "Enter" presses the key; text() would
  // type its five letters.
  tmux("send-keys -t t" + list);
}

void Tmux::text(const std::string& literal) {
  tmux("send-keys -t t -l " + shell_quote(literal));
}

std::vector<std::string> Tmux::screen() const {
  return lines(tmux("capture-pane -p -t t"));
}

std::vector<std::string> Tmux::screen_with_colours() const {
  // -e keeps the colour and attribute escape sequences in the rows, so a plain text search may
  // miss words that a sequence splits.
  return lines(tmux("capture-pane -p -e -t t"));
}

bool Tmux::wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                    std::chrono::milliseconds timeout) const {
  // Takes a fresh capture for each try, so ready sees one whole screen at a time.
  return wait_until([&] { return ready(screen()); }, timeout);
}

bool Tmux::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_for(
      [&](const std::vector<std::string>& rows) {
        for (const auto& r : rows)
          if (r.find(text) != std::string::npos) return true;
        return false;
      },
      timeout);
}

int Tmux::wait_for_exit(std::chrono::milliseconds timeout) const {
  // The status is written to rc.tmp and then renamed to rc, so once rc exists its contents are
  // complete. The file stays, and later calls return the same status at once. -1 means the command
  // had not ended in time.
  if (!wait_until([&] { return fs::exists(work_ + "/rc"); }, timeout)) return -1;
  return std::stoi(file_bytes(work_ + "/rc"));
}

// Sends the key again after each half second without an exit, since a key sent before the program
// waits for one may be lost. The program can therefore receive it more than once.
int Tmux::answer_key_wait(const std::string& key) {
  int code = -1;
  wait_until([&] {
    keys({key});
    code = wait_for_exit(std::chrono::milliseconds(500));
    return code != -1;
  });
  return code;
}

std::string Tmux::terminal_modes() const {
  // Written after the command ends, just before its status: a text on the screen can come
  // first.
  if (wait_for_exit() == -1) return {};
  return file_bytes(work_ + "/stty");
}

pid_t Tmux::program() const {
  std::string shell = tmux("display -p -t t '#{pane_pid}'");
  if (shell.empty()) return -1;
  // stoi stops at the newline tmux prints after the number, and to_string gives the bare id for
  // the path.
  std::string pid = std::to_string(std::stoi(shell));
  std::string children;
  wait_until([&] {
    children = file_bytes("/proc/" + pid + "/task/" + pid + "/children");
    return !children.empty();
  });
  // The list holds ids separated by blanks, and stoi takes the first. After the command has ended,
  // the shell has become sleep and has no child, so the call waits out its timeout and gives -1.
  return children.empty() ? -1 : std::stoi(children);
}

void Tmux::resize(int columns, int rows) {
  tmux("resize-window -t t -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

bool Tmux::cursor_shown() const {
  return tmux("display -p -t t '#{cursor_flag}'") == "1\n";
}

// ---------------------------------------------------------------- a pseudo-terminal

PtyRun type_on_pty(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::string& directory,
                   const std::string& ready, const std::vector<std::string>& keys,
                   const std::vector<std::string>& echo, int columns, int rows,
                   std::chrono::milliseconds timeout) {
  auto [pid, master] = start_on_pty(argv, environment, directory, columns, rows);
  PtyRun run;
  size_t next = 0;         // the next key to type
  size_t answer_from = 0;  // where the answer to the key typed last begins in the output
  bool started = false;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!started && run.output.find(ready) != std::string::npos) started = true;
    if (started && next < keys.size()) {
      // A key goes out once the previous one has been answered: by its echo entry, or by the key's
      // own text where that entry is empty or not given. With keys "a", "b" and echo {"Name"}, "b"
      // waits for "Name". An entry for the last key is not waited for.
      const std::string& wanted =
          next == 0 ? ready
                    : (next - 1 < echo.size() && !echo[next - 1].empty() ? echo[next - 1]
                                                                         : keys[next - 1]);
      // The search starts at answer_from, so the same text from before the last key does not count
      // as its answer.
      bool answered = next == 0 || run.output.find(wanted, answer_from) != std::string::npos;
      if (answered) {
        // answers[i] is thus what was written between key i and key i + 1; the last key's answer
        // is added after the loop and runs to the end of the output.
        if (next > 0) run.answers.push_back(run.output.substr(answer_from));
        answer_from = run.output.size();
        if (::write(master, keys[next].data(), keys[next].size()) < 0) break;
        ++next;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The loop ends here with the output so far kept. waitpid below still collects the process,
      // and its status then shows the signal.
      kill(pid, SIGKILL);
      break;
    }
    if (!read_output(master, static_cast<int>(left.count()), run.output)) break;
  }
  if (next > 0) run.answers.push_back(run.output.substr(answer_from));
  // The raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
  waitpid(pid, &run.status, 0);
  close(master);
  return run;
}

PtyRun run_on_pty(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& directory, const std::string& ready, const std::string& input,
                  int columns, int rows, std::chrono::milliseconds timeout) {
  auto [pid, master] = start_on_pty(argv, environment, directory, columns, rows);
  PtyRun run;
  bool typed = false;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // An empty ready has the input written at once, before any output is seen.
    if (!typed && (ready.empty() || run.output.find(ready) != std::string::npos)) {
      if (!input.empty() && ::write(master, input.data(), input.size()) < 0) break;
      typed = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (!read_output(master, static_cast<int>(left.count()), run.output)) break;
  }
  waitpid(pid, &run.status, 0);
  close(master);
  return run;
}

namespace {

// The bytes a process has read so far (rchar in /proc/<pid>/io); -1 when it is gone.
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  // The file is a list of "name: number" pairs, read pair by pair until rchar turns up.
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace

// Types the pieces as separate bursts: the first when ready shows, each later one when the program
// has read the piece before it and gap has passed since that was noticed.
PtyRun type_apart_on_pty(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& directory,
                         const std::string& ready, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds gap, std::chrono::milliseconds timeout) {
  auto [pid, master] = start_on_pty(argv, environment, directory, 80, 25);
  PtyRun run;
  size_t next = 0;
  long long wanted = -1;  // the read count at which the last piece is all taken
  std::chrono::steady_clock::time_point taken{};
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    if (next < pieces.size() && run.output.find(ready) != std::string::npos) {
      // A default time_point in taken means the last piece has not yet been seen as read.
      if (wanted >= 0 && taken == std::chrono::steady_clock::time_point{} &&
          bytes_read(pid) >= wanted)
        taken = now;
      if (wanted < 0 || (taken != std::chrono::steady_clock::time_point{} && now - taken >= gap)) {
        // Read before the write; afterwards the program might already have taken the piece, and
        // the target would be too high. With 5000 bytes read and a piece of 3, the piece counts as
        // taken at 5003.
        long long before = bytes_read(pid);
        if (::write(master, pieces[next].data(), pieces[next].size()) < 0) break;
        wanted = before + static_cast<long long>(pieces[next].size());
        taken = {};
        ++next;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // While a piece waits, the read count and the gap are looked at every few milliseconds.
    int wait = next < pieces.size() ? 5 : static_cast<int>(left.count());
    if (!read_output(master, wait, run.output)) break;
  }
  waitpid(pid, &run.status, 0);
  close(master);
  return run;
}

}  // namespace troven::rig
