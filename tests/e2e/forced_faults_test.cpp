// Faults made to happen every time, with the real system calls: the built troven held at
// one host call while another program acts (a preloaded shim), or a host call failed or
// interrupted by strace's injection. After each, one invariant: the list holds every old
// line and only whole lines, and "Process complete" only with every line of the run.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "rig/rig.h"

namespace troven::e2e {
namespace {

namespace fs = std::filesystem;
using rig::lines_of;

struct Outcome {
  int code = -1;
  std::string out;
};

// Runs troven in `directory` with only the environment given (and a plain PATH), the typed
// name through a file, under `wrapper` (an strace command line, or nothing).
Outcome run_troven(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& input, const std::vector<std::string>& environment = {},
                   const std::string& wrapper = "") {
  TempTree scratch;
  scratch.file("input", input);
  // No core file from a run ended by SIGQUIT. The shim need not be first among the
  // libraries, and LeakSanitizer cannot run under a tracer (strace).
  std::string command = "ulimit -c 0; cd " + shell_quote(directory) +
                        " && env -i PATH=/usr/bin:/bin TERM=dumb" +
                        " ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
  for (const auto& e : environment) command += " " + shell_quote(e);
  command += " " + wrapper + " " + troven_command(arguments) + " <" +
             shell_quote(scratch / "input") + " >" + shell_quote(scratch / "output") +
             " 2>&1; echo $? >" + shell_quote(scratch / "rc");
  EXPECT_NE(std::system(command.c_str()), -1) << "no shell to run " << command;
  Outcome r;
  r.out = scratch.read("output");
  std::string rc = scratch.read("rc");
  r.code = rc.empty() ? -1 : std::stoi(rc);
  return r;
}

// The environment that holds a run at a host call and runs `command` there.
std::vector<std::string> held_at(const std::string& call, const std::string& name,
                                 const std::string& command, int count = 1) {
  return {std::string("LD_PRELOAD=") + TROVEN_HOLD_SHIM, "SHIM_HOLD_CALL=" + call,
          "SHIM_HOLD_NAME=" + name, "SHIM_HOLD_COUNT=" + std::to_string(count),
          "SHIM_HOLD_RUN=" + command};
}

bool completed(const std::string& out, const std::string& name) {
  return out.find("Process complete, file saved as --> " + name) != std::string::npos;
}

bool error_screen(const std::string& out, const std::string& argument) {
  return out.find("TROVEN Error --> " + argument + " Invalid direcotry name.") != std::string::npos;
}

void make_area(const TempTree& tree, const std::string& area, const std::string& prefix,
               int count) {
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "%s%04d", prefix.c_str(), i);
    tree.dir(area + "/" + name);
  }
}

// The list after a run that began with `old` and would add `run_lines`: the old lines, then
// some of the run's lines, whole lines only; all of them when the run says it completed, and
// the error screen otherwise.
void expect_sound_list(const std::string& list, const std::string& old,
                       const std::string& run_lines, const std::string& out,
                       const std::string& list_name, const std::string& argument) {
  bool complete = completed(out, list_name);
  EXPECT_TRUE(complete || error_screen(out, argument)) << out;
  ASSERT_GE(list.size(), old.size());
  EXPECT_EQ(list.substr(0, old.size()), old);
  std::string added = list.substr(old.size());
  if (complete) {
    EXPECT_EQ(added, run_lines);
    return;
  }
  EXPECT_EQ(added, run_lines.substr(0, added.size()));
  EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << added.size();
}

// A list the run left part-written: the old lines, then the first of the run's lines, whole
// lines only, its size above `more_than` and below `less_than`.
void expect_part_in_whole_lines(const std::string& list, const std::string& old,
                                const std::string& run_lines, size_t more_than, size_t less_than) {
  EXPECT_GT(list.size(), more_than);
  EXPECT_LT(list.size(), less_than);
  ASSERT_GE(list.size(), old.size());
  EXPECT_EQ(list.substr(0, old.size()), old);
  std::string added = list.substr(old.size());
  EXPECT_EQ(added, run_lines.substr(0, added.size()));
  EXPECT_TRUE(added.ends_with("\r\n"))
      << added.substr(added.size() - std::min<size_t>(20, added.size()));
}

// The list reaches the disk in blocks of up to 64 kB that end at a line end, after the run's
// first two writes of 512 bytes, which go alone: 10,000 lines take five host writes, the
// third and the fourth of them blocks of 64 kB.
constexpr size_t list_block = 64 * 1024;
constexpr int four_blocks = 10000;
constexpr int second_block = 4;

// The host calls of one traced run on the list and the work file, as `name(fd, ... last)`
// with the call's name, its descriptor and its last argument.
struct TracedCall {
  std::string name;
  std::string fd;
  std::string last;
};
std::vector<TracedCall> traced_calls(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of("0123456789 ");
    size_t open = line.find('(', start);
    size_t close = line.rfind(')');
    if (start == std::string::npos || open == std::string::npos || close == std::string::npos)
      continue;
    TracedCall c{line.substr(start, open - start), "", ""};
    std::string args = line.substr(open + 1, close - open - 1);
    c.fd = args.substr(0, args.find(','));
    c.last = args.substr(args.rfind(' ') + 1);
    calls.push_back(c);
  }
  return calls;
}

// strace with one system call failed or interrupted at its `when`th call (of those on the
// files `paths` names, strace's -P options, when given).
std::string injected(const std::string& call, const std::string& what, int when,
                     const std::string& paths = "") {
  return "strace -f -qq -o /dev/null " + paths + "-e trace=" + call + " -e inject=" + call + ":" +
         what + ":when=" + std::to_string(when);
}

// ---------------------------------------------------------------- the append open

TEST(ForcedFaults, AnAppendOpenNeverEmptiesAListMadeMeanwhile) {
  // The run is held just before it makes the missing list; meanwhile the list comes to be:
  // another whole run writes it, or a list renamed away comes back. The held run then
  // appends to it, and nothing of it is lost.
  constexpr int entries = 40;
  const std::string old_lines = "D:\\OLD\\\r\n";
  struct Case {
    const char* name;
    const char* meanwhile;  // the shell command run while the run is held
    std::string before;     // what the list holds when the held run appends
  };
  const std::string other_run = "cd ../runb && printf 'D:\\\\PATHS.LST\\r' | " +
                                troven_command({"D:\\B\\"}) + " >/dev/null 2>&1";
  const Case cases[] = {
      {"another run writes the list", other_run.c_str(), lines_of("D:\\B\\", "B", entries)},
      {"a list renamed away comes back", "mv ../shared/PATHS.AWY ../shared/PATHS.LST", old_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_area(tree, "shared/A", "A", entries);
    make_area(tree, "shared/B", "B", entries);
    tree.dir("runa");
    tree.dir("runb");
    tree.file("shared/PATHS.AWY", old_lines);
    std::vector<std::string> environment =
        held_at("openat-create", "PATHS.LST",
                "export TROVEN_DRIVE_D=" + shell_quote(tree / "shared") + "; " + c.meanwhile);
    environment.push_back("TROVEN_DRIVE_D=" + (tree / "shared"));
    Outcome r = run_troven(tree / "runa", {"D:\\A\\"}, "D:\\PATHS.LST\r", environment);
    EXPECT_TRUE(completed(r.out, "D:\\PATHS.LST")) << r.out;
    EXPECT_EQ(tree.read("shared/PATHS.LST"), c.before + lines_of("D:\\A\\", "A", entries));
  }
}

// ---------------------------------------------------------------- the run's own files

TEST(ForcedFaults, TheWorkFileIsReachedOnlyAsTheFileTheRunMade) {
  // Another program swaps something in at the work file's name just before the run opens
  // it, or just before it deletes it. The run then reaches nothing else: the open and the
  // delete fail (the error screen; the delete comes after the list is complete and said so),
  // and both the run's file and the other stay as they are.
  constexpr int entries = 10;
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string new_lines = lines_of("C:\\PCB\\", "A", entries);
  struct Case {
    const char* name;
    int open;               // the open of DWORK.TMP held: 1 the input open, 2 the delete's
    const char* meanwhile;  // with the run's work file moved to MOVED.TMP first
    const char* left;       // what stands at DWORK.TMP afterwards
    std::string list;
  };
  const Case cases[] = {
      {"an earlier listing at the name", 1, "sed s/A00/Z00/ MOVED.TMP >DWORK.TMP", "file",
       old_lines},
      {"a link to another listing", 1,
       "sed s/A00/Z00/ MOVED.TMP >OTHER.TMP; ln -s OTHER.TMP DWORK.TMP", "link", old_lines},
      {"another file before the delete", 2, "printf x >DWORK.TMP", "file", old_lines + new_lines},
      {"a pipe before the delete", 2, "mkfifo DWORK.TMP", "pipe", old_lines + new_lines},
      {"a link before the delete", 2, "ln -s MOVED.TMP DWORK.TMP", "link", old_lines + new_lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_area(tree, "PCB", "A", entries);
    tree.file("OUT.LST", old_lines);
    std::string meanwhile = std::string("mv DWORK.TMP MOVED.TMP && ") + c.meanwhile;
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r",
                           held_at("openat", "DWORK.TMP", meanwhile, c.open));
    EXPECT_TRUE(error_screen(r.out, "C:\\PCB\\")) << r.out;
    EXPECT_EQ(completed(r.out, "OUT.LST"), c.open == 2) << r.out;
    EXPECT_EQ(tree.read("OUT.LST"), c.list);
    // The run's own listing is still there, under the name it was moved to.
    EXPECT_NE(tree.read("MOVED.TMP").find("A0009"), std::string::npos);
    std::error_code ec;
    auto status = fs::symlink_status(tree / "DWORK.TMP", ec);
    const char* kind = status.type() == fs::file_type::regular   ? "file"
                       : status.type() == fs::file_type::symlink ? "link"
                       : status.type() == fs::file_type::fifo    ? "pipe"
                                                                 : "nothing";
    EXPECT_STREQ(kind, c.left);
  }
  // Unswapped, the same run completes and deletes its work file.
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  tree.file("OUT.LST", old_lines);
  Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r",
                         held_at("openat", "DWORK.TMP", "true", 2));
  EXPECT_TRUE(completed(r.out, "OUT.LST")) << r.out;
  EXPECT_EQ(tree.read("OUT.LST"), old_lines + new_lines);
  EXPECT_FALSE(tree.exists("DWORK.TMP"));
}

TEST(ForcedFaults, TheWorkFilesDeleteNeverRemovesAnotherFile) {
  // Another program moves the work file away and puts a file of its own at its name just
  // before the delete acts on the name: at the move of the name (the delete's first act on
  // it) or at the unlink that follows. Its file is never the one removed: the run either
  // finds the other file and ends in the error screen with both kept, or had already moved
  // its own away and completes.
  constexpr int entries = 10;
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string foreign = "SOMEONE ELSES FILE\r\n";
  struct Case {
    const char* call;
    const char* name;
    bool completes;
  };
  const Case cases[] = {
      {"renameat2", "DWORK.TMP", false},
      {"unlinkat", "*", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    TempTree tree;
    make_area(tree, "PCB", "A", entries);
    tree.file("OUT.LST", old_lines);
    Outcome r = run_troven(
        tree.path(), {"C:\\PCB\\"}, "OUT.LST\r",
        held_at(c.call, c.name,
                "mv DWORK.TMP MINE.TMP 2>/dev/null; printf 'SOMEONE ELSES FILE\\r\\n' >DWORK.TMP"));
    EXPECT_EQ(tree.read("DWORK.TMP"), foreign);
    EXPECT_EQ(tree.read("OUT.LST"), old_lines + lines_of("C:\\PCB\\", "A", entries));
    EXPECT_TRUE(completed(r.out, "OUT.LST")) << r.out;
    EXPECT_EQ(r.code, c.completes ? 0 : 1) << r.out;
    EXPECT_EQ(error_screen(r.out, "C:\\PCB\\"), !c.completes) << r.out;
    // The run's own work file is kept when the delete failed, and gone when it went on.
    EXPECT_EQ(tree.exists("MINE.TMP"), !c.completes);
    if (!c.completes) {
      EXPECT_NE(tree.read("MINE.TMP").find("A0009"), std::string::npos);
    }
  }
}

TEST(ForcedFaults, NothingButARegularFileIsOpenedAtTheListsName) {
  // A pipe or a device is put at the list's name just before the run opens it, after the
  // listing showed a regular file there. Opening either can act (a writer waiting on the pipe
  // goes on, a tape rewinds), so the run never opens it: the host reports every open of it
  // (inotify), and there is none. The run ends in the error screen, the list kept aside.
  const std::string old_lines = "C:\\OLD\\\r\n";
  struct Case {
    const char* name;
    const char* make;  // makes the thing at .THING
    bool needs_root;
  };
  const Case cases[] = {
      {"a pipe", "mkfifo .THING", false},
      {"a character device", "mknod .THING c 1 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::printf("skipped %s: making a device node needs root\n", c.name);
      continue;
    }
    TempTree tree;
    make_area(tree, "PCB", "A", 3);
    tree.file("OUT.LST", old_lines);
    ASSERT_EQ(std::system(("cd " + shell_quote(tree.path()) + " && " + c.make).c_str()), 0);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (tree / ".THING").c_str(), IN_OPEN), 0);
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r",
                           held_at("openat", "OUT.LST", "mv OUT.LST OLD.LST && mv .THING OUT.LST"));
    alignas(inotify_event) char events[4096];
    ssize_t got = read(watch, events, sizeof events);
    close(watch);
    EXPECT_LT(got, 0) << "the run opened what stood at the list's name";
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(error_screen(r.out, "C:\\PCB\\")) << r.out;
    EXPECT_EQ(tree.read("OLD.LST"), old_lines);
  }
}

// ---------------------------------------------------------------- another program's writes

TEST(ForcedFaults, AnotherProgramsAppendsToTheListSurvive) {
  // While the run writes the list, another program (a cron job, a sysop's script) appends a
  // line to it with >>, or empties it: the run is held before its second write of the list
  // while that happens. The run's writes land at the list's real end and end at line ends, so
  // the other line stays whole between the run's and no hole is left; the run completes.
  constexpr int entries = 400;
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", entries);
  const std::string other = "D:\\CDROM\\\r\n";
  struct Case {
    const char* name;
    const char* meanwhile;
    bool emptied;
  };
  const Case cases[] = {
      {"a line appended", "printf 'D:\\\\CDROM\\\\\\r\\n' >>OUT.LST", false},
      {"the list emptied", ": >OUT.LST", true},
  };
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.file("OUT.LST", old_lines);
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r",
                           held_at("write", "OUT.LST", c.meanwhile, 2));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(completed(r.out, "OUT.LST")) << r.out;
    std::string list = tree.read("OUT.LST");
    EXPECT_EQ(list.find('\0'), std::string::npos) << "a hole where the list was emptied";
    if (c.emptied) {
      // What the run wrote after the list was emptied, from a line's start.
      ASSERT_LT(list.size(), run_lines.size());
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(list, run_lines.substr(run_lines.size() - list.size()));
      EXPECT_TRUE(list.starts_with("C:\\PCB\\A")) << list.substr(0, 20);
      continue;
    }
    // The other line whole, between two of the run's lines, and every line of the run kept.
    size_t at = list.find(other);
    ASSERT_NE(at, std::string::npos) << list;
    EXPECT_TRUE(list.substr(0, at).ends_with("\r\n"));
    EXPECT_EQ(list.substr(0, at) + list.substr(at + other.size()), old_lines + run_lines);
  }
  // Between two blocks of 64 kB: the other line whole between them.
  {
    TempTree big;
    make_area(big, "PCB", "A", four_blocks);
    big.file("OUT.LST", old_lines);
    const std::string all = lines_of("C:\\PCB\\", "A", four_blocks);
    Outcome r = run_troven(big.path(), {"C:\\PCB\\"}, "OUT.LST\r",
                           held_at("write", "OUT.LST", cases[0].meanwhile, second_block));
    EXPECT_EQ(r.code, 0) << r.out;
    std::string list = big.read("OUT.LST");
    size_t at = list.find(other);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, old_lines.size() + list_block);
    EXPECT_TRUE(list.substr(0, at).ends_with("\r\n"));
    EXPECT_EQ(list.substr(0, at) + list.substr(at + other.size()), old_lines + all);
  }
  // The other line appended while the run is held, and the run then ended on the spot by the
  // write it was held at (SIGUSR1): the cut on the way out takes nothing of the other's.
  tree.file("OUT.LST", old_lines);
  // The shim goes into troven under strace, not into strace itself.
  std::string wrapper = "strace -f -qq -o /dev/null -P " + shell_quote(tree / "OUT.LST") +
                        " -e trace=write,pwrite64 -e inject=write,pwrite64:signal=SIGUSR1:when=2" +
                        " env";
  for (const auto& e : held_at("write", "OUT.LST", cases[0].meanwhile, 2)) {
    wrapper += " " + shell_quote(e);
  }
  Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {}, wrapper);
  EXPECT_EQ(r.code, 128 + 10) << r.out;
  std::string list = tree.read("OUT.LST");
  size_t at = list.find(other);
  ASSERT_NE(at, std::string::npos) << list;
  EXPECT_TRUE(list.substr(0, at).ends_with("\r\n"));
  std::string ours = list.substr(0, at) + list.substr(at + other.size());
  EXPECT_GT(ours.size(), old_lines.size());
  EXPECT_EQ(ours, (old_lines + run_lines).substr(0, ours.size()));
  EXPECT_TRUE(ours.ends_with("\r\n"));
}

// ---------------------------------------------------------------- failed writes

// Every write failed in turn with each class of error is the in-process sweep's
// (tests/sweeps); here the host itself refuses a write.
TEST(ForcedFaults, AFileSizeLimitIsAFailedWriteNotTheEnd) {
  // Under a file size limit the host refuses the write that passes it (the signal it would
  // send is ignored): the list ends at its last whole line, and the run in the error screen.
  constexpr int entries = 60;
  std::string old_lines;
  for (int i = 0; i < 250; ++i) old_lines += "C:\\OLD\\" + std::to_string(1000 + i) + "\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", entries);
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  tree.file("OUT.LST", old_lines);
  // The work file (about 2,500 bytes) fits; the list grows past the limit.
  std::string limit = std::to_string(old_lines.size() + 300);
  Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {}, "prlimit --fsize=" + limit);
  EXPECT_LT(r.code, 128) << "ended by a signal";
  std::string list = tree.read("OUT.LST");
  EXPECT_GT(list.size(), old_lines.size());
  EXPECT_FALSE(completed(r.out, "OUT.LST"));
  expect_sound_list(list, old_lines, run_lines, r.out, "OUT.LST", "C:\\PCB\\");
  EXPECT_TRUE(tree.exists("DWORK.TMP"));
}

TEST(ForcedFaults, AFailedBlockOfTheListEndsInTheErrorScreenWithWholeLines) {
  // The host refuses a block of 64 kB of the list (strace fails the write): once, from then
  // on, or from the last block on, which the close sends. The run ends in the error screen,
  // never "Process complete", and the list holds the old lines and whole lines of the run's.
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", four_blocks);
  TempTree tree;
  make_area(tree, "PCB", "A", four_blocks);
  const std::string list = "-P " + shell_quote(tree / "OUT.LST") + " ";
  struct Case {
    const char* name;
    const char* error;
    const char* when;
    size_t at_least;  // of the run's lines on the disk
    size_t at_most;
  };
  const Case cases[] = {
      {"EIO once, at the first block of 64 kB", "EIO", "3", 1024, run_lines.size()},
      {"a full disk once, at the first block of 64 kB", "ENOSPC", "3", 1024, run_lines.size()},
      {"EIO from the first block of 64 kB on", "EIO", "3+", 1, 1024},
      {"EIO from the close's block on", "EIO", "5+", 2 * list_block, run_lines.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.file("OUT.LST", old_lines);
    fs::remove(tree / "DWORK.TMP");
    Outcome r =
        run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                   std::string("strace -f -qq -o /dev/null ") + list +
                       "-e trace=write -e inject=write:error=" + c.error + ":when=" + c.when);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(completed(r.out, "OUT.LST")) << r.out;
    std::string written = tree.read("OUT.LST");
    expect_sound_list(written, old_lines, run_lines, r.out, "OUT.LST", "C:\\PCB\\");
    EXPECT_GE(written.size(), old_lines.size() + c.at_least);
    EXPECT_LE(written.size(), old_lines.size() + c.at_most);
  }
}

// ---------------------------------------------------------------- failed reads

TEST(ForcedFaults, ADirectoryReadInPartIsAnError) {
  // A read of a directory (getdents64) or a stat of its entries (newfstatat) fails in turn at
  // each of a run's calls, with EIO: the run completes with every line only where the failure
  // met nothing it needed; else it ends in the error screen, the list as it was when the
  // failure came before the scan. A directory of 1,100 entries takes the host two reads.
  const std::string old_lines = "C:\\OLD\\\r\n";
  struct Case {
    const char* call;
    int entries;
    int last_when;  // past the run's own calls of it
    int step;
  };
  const Case cases[] = {
      {"getdents64", 1100, 14, 1},
      {"newfstatat", 300, 560, 13},
  };
  for (const auto& c : cases) {
    TempTree tree;
    make_area(tree, "PCB", "A", c.entries);
    const std::string run_lines = lines_of("C:\\PCB\\", "A", c.entries);
    int untouched = 0;
    for (int when = 1; when <= c.last_when; when += c.step) {
      SCOPED_TRACE(std::string(c.call) + " failed at call " + std::to_string(when));
      tree.file("OUT.LST", old_lines);
      Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                             injected(c.call, "error=EIO", when));
      if (r.code == 127) continue;  // the loader itself met the failure: no run
      expect_sound_list(tree.read("OUT.LST"), old_lines, run_lines, r.out, "OUT.LST", "C:\\PCB\\");
      if (!completed(r.out, "OUT.LST") && tree.read("OUT.LST") == old_lines) ++untouched;
    }
    EXPECT_GT(untouched, 0) << c.call;
  }
}

// ---------------------------------------------------------------- refused threads and memory

TEST(ForcedFaults, ARefusedThreadMeansFewerThreads) {
  // A directory of 10,000 entries is stated by up to three helper threads; the host refuses
  // them (clone3 fails with EAGAIN) from the first, the second or the third on: the run does
  // the work with the threads it has, down to none, and completes.
  constexpr int entries = 10000;
  const std::string old_lines = "C:\\OLD\\\r\n";
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  for (const char* from : {"1+", "2+", "3+"}) {
    SCOPED_TRACE(std::string("threads refused from the ") + from);
    tree.file("OUT.LST", old_lines);
    Outcome r = run_troven(
        tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
        "strace -f -qq -o /dev/null -e trace=clone3 -e inject=clone3:error=EAGAIN:when=" +
            std::string(from));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(completed(r.out, "OUT.LST")) << r.out;
    EXPECT_EQ(tree.read("OUT.LST"), old_lines + lines_of("C:\\PCB\\", "A", entries));
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

TEST(ForcedFaults, RefusedMemoryIsOutOfMemoryNotAnAbort) {
  // Runs under address-space limits from 3 to 8 MB, 64 kB apart: the host refuses memory at
  // every point of a run in turn. A run either completes with every line, or ends in the
  // error screen (out of memory) with a sound list; none is aborted. A limit too small to
  // load the program, or to let the C++ run-time throw at all before the run has begun, shows
  // nothing and is passed over.
  if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer needs far more address space";
  constexpr int entries = 5000;
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", entries);
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  int reported = 0, whole = 0;
  for (int kb = 3072; kb <= 8192; kb += 64) {
    SCOPED_TRACE("address space limit " + std::to_string(kb) + " kB");
    tree.file("OUT.LST", old_lines);
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                           "prlimit --as=" + std::to_string(kb * 1024));
    if (r.out.find("TROVEN") == std::string::npos) continue;
    EXPECT_EQ(r.out.find("terminate called"), std::string::npos) << r.out;
    EXPECT_LT(r.code, 128) << r.out;
    expect_sound_list(tree.read("OUT.LST"), old_lines, run_lines, r.out, "OUT.LST", "C:\\PCB\\");
    (completed(r.out, "OUT.LST") ? whole : reported)++;
  }
  EXPECT_GT(reported, 0);
  EXPECT_GT(whole, 0);
}

// ---------------------------------------------------------------- signals

TEST(ForcedFaults, ASecondSignalAndSigquitWaitForTheStop) {
  // A signal arrives as the run writes its second block of 64 kB of the list (strace makes it
  // pending on that write), and a second one as the stop closes the work file, before the
  // list's last block is written. The run ends by the first signal, the list in whole lines only,
  // every line the run had written by then on the disk.
  constexpr int entries = 10000;
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", entries);
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  const std::string traced = "strace -f -qq -P " + shell_quote(tree / "OUT.LST") + " -P " +
                             shell_quote(tree / "DWORK.TMP") + " -e trace=pwrite64,write,close";
  // How many writes the listing of the work file takes, and how many closes come before the
  // list's second block of 64 kB, counted on a whole run.
  tree.file("OUT.LST", old_lines);
  Outcome counted = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                               traced + " -o " + shell_quote(tree / "trace"));
  ASSERT_TRUE(completed(counted.out, "OUT.LST")) << counted.out;
  int work_file_writes = 0;
  int closes_before = 0;  // the closes of either file before the list's second block
  {
    std::string trace = tree.read("trace");
    std::string work_file_fd;  // the work file is the first file written
    int list_writes = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      std::string call = line.substr(line.find_first_not_of("0123456789 "));
      if (call.starts_with("close(") && list_writes < second_block) ++closes_before;
      size_t open = call.find('(');
      if (!call.starts_with("write(") && !call.starts_with("pwrite64(")) continue;
      std::string fd = call.substr(open + 1, call.find(',') - open - 1);
      if (work_file_fd.empty()) work_file_fd = fd;
      (fd == work_file_fd ? work_file_writes : list_writes)++;
    }
    fs::remove(tree / "trace");
  }
  ASSERT_GT(work_file_writes, 0);
  struct Case {
    const char* first;
    int number;
    const char* second;  // none: the first alone
  };
  const Case cases[] = {
      {"SIGINT", 2, "SIGINT"}, {"SIGTERM", 15, "SIGTERM"}, {"SIGHUP", 1, "SIGINT"},
      {"SIGQUIT", 3, nullptr}, {"SIGQUIT", 3, "SIGTERM"},  {"SIGINT", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + (c.second ? c.second : "nothing"));
    // Each run starts as the counted one did: a work file left by a stopped run is gone.
    tree.file("OUT.LST", old_lines);
    fs::remove(tree / "DWORK.TMP");
    std::string wrapper = traced + " -o /dev/null -e inject=pwrite64,write:signal=" + c.first +
                          ":when=" + std::to_string(work_file_writes + second_block);
    if (c.second) {
      wrapper += std::string(" -e inject=close:signal=") + c.second +
                 ":when=" + std::to_string(closes_before + 1);
    }
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {}, wrapper);
    EXPECT_EQ(r.code, 128 + c.number) << r.out;
    expect_part_in_whole_lines(tree.read("OUT.LST"), old_lines, run_lines,
                               old_lines.size() + 2 * list_block - 1024,
                               old_lines.size() + run_lines.size());
  }
}

TEST(ForcedFaults, ASignalAsTheProcessEndsHasItsOwnAction) {
  // A signal comes once the run is over, as the process closes drive C:'s root on the way out
  // (strace makes it pending at the last close of a descriptor of the root): the run has
  // completed, and the process ends by the signal's own action all the same, whichever
  // handler the run had set for it.
  constexpr int entries = 20;
  const std::string run_lines = lines_of("C:\\PCB\\", "A", entries);
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  const std::string root = "-P " + shell_quote(tree.path()) + " ";
  Outcome counted =
      run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                 "strace -f -qq -o " + shell_quote(tree / "trace") + " " + root + "-e trace=close");
  ASSERT_TRUE(completed(counted.out, "OUT.LST")) << counted.out;
  const int closes = static_cast<int>(traced_calls(tree.read("trace")).size());
  fs::remove(tree / "trace");
  ASSERT_GT(closes, 0);
  for (auto [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"},
                              std::pair{SIGHUP, "SIGHUP"}, std::pair{SIGUSR1, "SIGUSR1"}}) {
    SCOPED_TRACE(name);
    fs::remove(tree / "OUT.LST");
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                           injected("close", std::string("signal=") + name, closes, root));
    EXPECT_EQ(r.code, 128 + signal) << r.out;
    EXPECT_TRUE(completed(r.out, "OUT.LST")) << r.out;
    EXPECT_EQ(tree.read("OUT.LST"), run_lines);
  }
}

TEST(ForcedFaults, ASignalWhileLinesAreGatheredLeavesThemOnTheDisk) {
  // A signal comes while the run reads the work file on, its last lines gathered for the list
  // (strace sends it at the work file's read after the next, once the list is begun): one that
  // ends the process on the spot, whose handler writes the gathered lines, and one that stops
  // the run at a whole line. Every line the run had written is on the disk, nothing cut, whole
  // lines only.
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", four_blocks);
  const size_t line = run_lines.size() / four_blocks;
  TempTree tree;
  make_area(tree, "PCB", "A", four_blocks);
  tree.file("OUT.LST", old_lines);
  const std::string files =
      "-P " + shell_quote(tree / "OUT.LST") + " -P " + shell_quote(tree / "DWORK.TMP") + " ";
  Outcome counted = run_troven(
      tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
      "strace -f -qq -o " + shell_quote(tree / "trace") + " " + files + "-e trace=pread64,write");
  ASSERT_TRUE(completed(counted.out, "OUT.LST")) << counted.out;
  std::vector<TracedCall> calls = traced_calls(tree.read("trace"));
  fs::remove(tree / "trace");
  ASSERT_FALSE(calls.empty());
  // The list is the file written last; the read chosen is the second after its first write.
  const std::string list_fd = calls.back().fd;
  int reads = 0, when = 0;
  bool list_begun = false, after = false;
  uint64_t offset = 0;
  for (const auto& c : calls) {
    if (c.name == "write" && c.fd == list_fd) list_begun = true;
    if (c.name != "pread64") continue;
    ++reads;
    if (list_begun && after) {
      when = reads;
      offset = std::stoull(c.last);
      break;
    }
    after = list_begun;
  }
  ASSERT_GT(when, 0);
  struct Case {
    const char* signal;
    int number;
  };
  for (const Case& c : {Case{"SIGUSR1", 10}, Case{"SIGINT", 2}}) {
    SCOPED_TRACE(c.signal);
    tree.file("OUT.LST", old_lines);
    fs::remove(tree / "DWORK.TMP");
    Outcome r = run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                           "strace -f -qq -o /dev/null -P " + shell_quote(tree / "DWORK.TMP") +
                               " -e trace=pread64 -e inject=pread64:signal=" + c.signal +
                               ":when=" + std::to_string(when));
    EXPECT_EQ(r.code, 128 + c.number) << r.out;
    // The subdirectories the work file names before that read, less what the run's own
    // buffer of 512 bytes may still hold and the entry the read cuts.
    std::string work = tree.read("DWORK.TMP");
    ASSERT_GE(work.size(), offset);
    size_t named = 0;
    for (size_t at = work.find("<DIR>"); at != std::string::npos && at < offset;
         at = work.find("<DIR>", at + 1))
      ++named;
    size_t at_least = (named - 2 - 512 / line - 1) * line;
    expect_part_in_whole_lines(tree.read("OUT.LST"), old_lines, run_lines,
                               old_lines.size() + at_least - 1,
                               old_lines.size() + run_lines.size());
  }
}

TEST(ForcedFaults, ASignalThatEndsTheProcessAtOnceLeavesNoTornLine) {
  // A signal whose own action ends the process on the spot comes as a block of the list
  // reaches the disk (the first, the run's first write alone, or the second of 64 kB): the
  // process ends by it, the list in whole lines only, cut back on the way out where that
  // block could have torn a line.
  constexpr int entries = 10000;
  const std::string old_lines = "C:\\OLD\\\r\n";
  const std::string run_lines = lines_of("C:\\PCB\\", "A", entries);
  struct Case {
    const char* signal;
    int number;
  };
  const Case cases[] = {
      {"SIGUSR1", 10}, {"SIGALRM", 14}, {"SIGABRT", 6}, {"SIGXCPU", 24}, {"SIGPROF", 27}};
  TempTree tree;
  make_area(tree, "PCB", "A", entries);
  for (int block : {1, second_block}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.signal) + " at block " + std::to_string(block));
      tree.file("OUT.LST", old_lines);
      Outcome r =
          run_troven(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r", {},
                     "strace -f -qq -o /dev/null -P " + shell_quote(tree / "OUT.LST") +
                         " -e trace=pwrite64,write -e inject=pwrite64,write:signal=" + c.signal +
                         ":when=" + std::to_string(block));
      EXPECT_EQ(r.code, 128 + c.number) << r.out;
      size_t before = block == 1 ? 0 : list_block;
      size_t after = block == 1 ? 512 : 1024 + 2 * list_block;
      expect_part_in_whole_lines(tree.read("OUT.LST"), old_lines, run_lines,
                                 old_lines.size() + before, old_lines.size() + after + 1);
    }
  }
}

}  // namespace
}  // namespace troven::e2e
