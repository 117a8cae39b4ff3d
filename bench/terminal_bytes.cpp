// Bytes a program sends its terminal: the first frame, each typed key and the whole run,
// recorded on a pseudo-terminal of 80 by 25 (TERM=xterm-256color by default). A key is
// typed once the program has been quiet for a moment, and what it sends until it is
// quiet again is that key's cost.
//
//   terminal_bytes [--keys TEXT] [--record FILE] -- PROGRAM ARGUMENTS...
//
// TEXT is typed one byte a key, then Enter; the run goes on until the program ends.
// FILE gets every byte the program sent.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int quiet_ms = 150;

// What the program sends until it has been quiet for quiet_ms (or has ended).
std::string drain(int master, bool& ended) {
  std::string got;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, quiet_ms) <= 0) return got;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {
      ended = true;
      return got;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string keys = "outname.lst";
  const char* record = nullptr;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--keys") == 0 && first + 1 < argc) {
      keys = argv[++first];
    } else if (std::strcmp(argv[first], "--record") == 0 && first + 1 < argc) {
      record = argv[++first];
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr,
                 "usage: terminal_bytes [--keys TEXT] [--record FILE] -- PROGRAM ARGUMENTS...\n");
    return 2;
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return 1;
  if (pid == 0) {
    if (!std::getenv("TERM")) setenv("TERM", "xterm-256color", 1);
    execvp(argv[first], argv + first);
    _exit(127);
  }
  bool ended = false;
  std::string frame = drain(master, ended);
  std::string all = frame;
  std::vector<size_t> per_key;
  for (char c : keys + "\r") {
    if (ended) break;
    if (write(master, &c, 1) != 1) break;
    std::string answer = drain(master, ended);
    all += answer;
    if (c != '\r') per_key.push_back(answer.size());
  }
  while (!ended) all += drain(master, ended);
  if (record) {
    if (FILE* f = std::fopen(record, "wb")) {
      std::fwrite(all.data(), 1, all.size(), f);
      std::fclose(f);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  size_t sum = 0, most = 0;
  for (size_t n : per_key) {
    sum += n;
    most = std::max(most, n);
  }
  std::printf("first frame   %zu bytes\n", frame.size());
  std::printf(
      "typed keys    %zu, %.1f bytes a key on average, %zu at most\n", per_key.size(),
      per_key.empty() ? 0.0 : static_cast<double>(sum) / static_cast<double>(per_key.size()), most);
  std::printf("whole run     %zu bytes\n", all.size());
  return 0;
}
