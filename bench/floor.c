/* The floor for a path list: the least work a program can do to make the list that
 * TROVEN makes of one directory. It reads the directory once with getdents64, takes the
 * facts of every entry once with fstatat (the directory check needs every entry's
 * attributes), sorts the names, and appends the subdirectories' lines in one write.
 *
 *   floor DIRECTORY PREFIX LIST [THREADS]
 *
 * Each subdirectory NAME gives the line PREFIX NAME "\" CR LF. With THREADS above 1 the
 * fstatats are shared out among that many threads as TROVEN shares them (from 256 entries
 * a thread, the calling thread taking the first share). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct linux_dirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

struct entry {
  char name[13];
  unsigned char directory;
};

static int dir_fd;
static struct entry* entries;

struct share {
  size_t begin, end;
};

static void* take(void* arg) {
  struct share* s = arg;
  struct stat st;
  for (size_t i = s->begin; i < s->end; ++i) {
    if (fstatat(dir_fd, entries[i].name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entries[i].directory = S_ISDIR(st.st_mode) != 0;
  }
  return NULL;
}

static int by_name(const void* a, const void* b) {
  return memcmp(((const struct entry*)a)->name, ((const struct entry*)b)->name, 13);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: floor DIRECTORY PREFIX LIST [THREADS]\n");
    return 2;
  }
  size_t threads = argc > 4 ? (size_t)atoi(argv[4]) : 1;
  dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 1;
  size_t count = 0, room = 1024;
  entries = malloc(room * sizeof *entries);
  static char buffer[1 << 16];
  for (;;) {
    long n = syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct linux_dirent64* d = (struct linux_dirent64*)(buffer + at);
      at += d->d_reclen;
      size_t length = strlen(d->d_name);
      if (d->d_name[0] == '.' || length > 12) continue;
      if (count == room) entries = realloc(entries, (room *= 2) * sizeof *entries);
      memset(entries[count].name, 0, sizeof entries[count].name);
      memcpy(entries[count].name, d->d_name, length);
      entries[count].directory = 0;
      ++count;
    }
  }
  if (threads > count / 256) threads = count / 256;
  if (threads < 2) {
    struct share all = {0, count};
    take(&all);
  } else {
    pthread_t helpers[64];
    struct share shares[64];
    if (threads > 64) threads = 64;
    size_t each = (count + threads - 1) / threads;
    for (size_t t = 0; t < threads; ++t) {
      shares[t].begin = t * each < count ? t * each : count;
      shares[t].end = (t + 1) * each < count ? (t + 1) * each : count;
    }
    for (size_t t = 1; t < threads; ++t) pthread_create(&helpers[t], NULL, take, &shares[t]);
    take(&shares[0]);
    for (size_t t = 1; t < threads; ++t) pthread_join(helpers[t], NULL);
  }
  qsort(entries, count, sizeof *entries, by_name);
  size_t prefix = strlen(argv[2]);
  char* out = malloc(count * (prefix + 16) + 1);
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!entries[i].directory) continue;
    memcpy(out + size, argv[2], prefix);
    size += prefix;
    size_t length = strlen(entries[i].name);
    memcpy(out + size, entries[i].name, length);
    size += length;
    memcpy(out + size, "\\\r\n", 3);
    size += 3;
  }
  int list = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (list < 0 || write(list, out, size) != (ssize_t)size) return 1;
  close(list);
  return 0;
}
