// The time from a program's start to its prompt: the program runs on a pseudo-terminal
// (80 by 25, TERM as the caller has it) or with both standard streams on pipes; its
// output is read as it comes until the prompt's last characters show, the microseconds
// since the start are printed, and then the name is typed and the program waited for.
//
//   prompt pty|pipe PROMPT_END NAME PROGRAM [ARGUMENT...]
#define _GNU_SOURCE
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: prompt pty|pipe PROMPT_END NAME PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  int use_pty = strcmp(argv[1], "pty") == 0;
  const char* end = argv[2];
  const char* name = argv[3];
  int in_fd = -1, out_fd = -1;
  long long start = now_us();
  pid_t pid;
  if (use_pty) {
    struct winsize size = {.ws_row = 25, .ws_col = 80};
    int master;
    pid = forkpty(&master, NULL, NULL, &size);
    in_fd = out_fd = master;
  } else {
    int to_child[2], from_child[2];
    if (pipe(to_child) || pipe(from_child)) return 2;
    pid = fork();
    if (pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[0]);
      close(to_child[1]);
      close(from_child[0]);
      close(from_child[1]);
    } else {
      close(to_child[0]);
      close(from_child[1]);
      in_fd = to_child[1];
      out_fd = from_child[0];
    }
  }
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[4], argv + 4);
    _exit(127);
  }
  // The output is searched across reads: a tail as long as the prompt's end is kept.
  size_t end_length = strlen(end);
  char window[65536 + 256];
  size_t kept = 0;
  long long shown = -1;
  for (;;) {
    ssize_t n = read(out_fd, window + kept, 65536);
    if (n <= 0) break;
    size_t total = kept + (size_t)n;
    if (shown < 0 && memmem(window, total, end, end_length)) {
      shown = now_us() - start;
      if (write(in_fd, name, strlen(name)) < 0) return 2;
    }
    kept = total < end_length ? total : end_length;
    memmove(window, window + total - kept, kept);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (shown < 0) {
    fprintf(stderr, "prompt: the prompt never showed\n");
    return 1;
  }
  printf("%lld\n", shown);
  return 0;
}
