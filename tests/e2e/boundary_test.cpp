// The host boundary, for real: the built troven from odd current directories, under
// links swapped while it runs, beside a second run, on the interpreter's drive and on
// lists too large for DOS. Nothing outside a drive may change, and no line is lost.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "e2e/harness.h"
#include "rig/link_swapper.h"
#include "rig/rig.h"

namespace troven::e2e {
namespace {

namespace fs = std::filesystem;
using rig::lines_of;

const std::string error_screen_tail = " Invalid direcotry name.";

// A troven started as a child process: its current directory set in the child by
// `enter` (only system calls there: the test may have other threads), the typed name
// through a pipe, standard output and error into a file. The environment is only
// what the test gives, so nothing of the user's shell reaches the run.
class Child {
 public:
  // With `hold_input`, the input waits for send(): the run sits at its prompt until then.
  Child(const std::function<bool()>& enter, const std::vector<std::string>& arguments,
        const std::string& input, const std::vector<std::string>& environment = {},
        bool hold_input = false) {
    char pattern[] = "/tmp/troven-boundary-out-XXXXXX";
    int out = mkstemp(pattern);
    if (out < 0) throw std::runtime_error("mkstemp failed");
    out_path_ = pattern;
    std::vector<std::string> argv_text{TROVEN_BINARY};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "TERM=dumb"};
    env_text.insert(env_text.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe failed");
    // A run that ends before it reads its input closes the pipe: a failed write here.
    std::signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      dup2(in[0], STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      close(in[0]);
      close(in[1]);
      close(out);
      if (!enter()) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out);
    input_ = in[1];
    if (!hold_input) send(input);
  }
  // Small inputs fit the pipe; troven reads them when it asks.
  void send(const std::string& input) {
    if (input_ < 0) return;
    ssize_t written = write(input_, input.data(), input.size());
    (void)written;
    close(input_);
    input_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !waited_) wait();
    unlink(out_path_.c_str());
  }

  // What troven has written so far.
  std::string output() const {
    std::string out;
    if (std::FILE* f = std::fopen(out_path_.c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
      std::fclose(f);
    }
    return out;
  }
  // Waits until troven has written `text` (the prompt).
  bool wait_for_output(const std::string& text) const {
    return rig::wait_until([&] { return output().find(text) != std::string::npos; });
  }

  // The return code and what troven wrote.
  std::pair<int, std::string> wait() {
    send("");
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output()};
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool waited_ = false;
  std::string out_path_;
};

std::pair<int, std::string> run_in(const std::string& directory,
                                   const std::vector<std::string>& arguments,
                                   const std::string& input,
                                   const std::vector<std::string>& environment = {}) {
  const char* where = directory.c_str();
  Child child([where] { return chdir(where) == 0; }, arguments, input, environment);
  return child.wait();
}

bool completed(const std::string& out, const std::string& name) {
  return out.find("Process complete, file saved as --> " + name) != std::string::npos;
}
bool error_screen(const std::string& out, const std::string& argument) {
  return out.find("TROVEN Error --> " + argument + error_screen_tail) != std::string::npos;
}

// The names in a host directory (not below it), sorted.
std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  if (!d) return names;
  while (dirent* de = readdir(d)) names.emplace_back(de->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The host's root as a run could change it: every name there, and the facts of the
// names a run writes (the list typed in these tests and the work file). Other programs
// on the machine may touch other files there meanwhile, so their facts are left out.
std::vector<std::string> host_root() {
  std::vector<std::string> rows = names_in("/");
  for (const char* name : {"/GONE.LST", "/DEEP.LST", "/DWORK.TMP"}) {
    struct stat st;
    if (lstat(name, &st) == 0) {
      rows.push_back(std::string(name) + " " + std::to_string(st.st_size) + " " +
                     std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
  }
  return rows;
}

TEST(Boundary, ADeletedCurrentDirectoryIsADriveNotReady) {
  TempTree outer;
  outer.dir("tree/PCB/FILES");
  outer.file("tree/DWORK.TMP", "C:\\OLD\\\r\n");  // a work file that must not be touched
  const std::string gone = outer / "tree/gone";
  auto root_before = host_root();
  auto outer_before = outer.snapshot();
  for (const char* argument : {"C:\\", "C:\\PCB\\"}) {
    SCOPED_TRACE(argument);
    fs::create_directory(gone);
    const char* path = gone.c_str();
    Child child([path] { return chdir(path) == 0 && rmdir(path) == 0; }, {argument}, "GONE.LST\r");
    auto [code, out] = child.wait();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error_screen(out, argument)) << out;
    EXPECT_FALSE(completed(out, "GONE.LST")) << out;
  }
  EXPECT_EQ(host_root(), root_before);
  EXPECT_EQ(outer.snapshot(), outer_before);
}

// Makes a chain of directories, each name `width` bytes, `depth` deep, below an open
// directory; only relative names, so that no path is longer than one name.
void make_chain(int at, const std::string& name, int depth) {
  int fd = fcntl(at, F_DUPFD_CLOEXEC, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0) << strerror(errno);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  close(fd);
}

// Removes everything below an open directory, by relative names only.
void remove_below(int at) {
  int listing = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fdopendir(listing);
  if (!d) return;
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    bool directory =
        fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(name, directory);
  }
  closedir(d);
  for (const auto& [name, directory] : entries) {
    if (directory) {
      int sub = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        remove_below(sub);
        close(sub);
      }
    }
    unlinkat(at, name.c_str(), directory ? AT_REMOVEDIR : 0);
  }
}

// Goes down the chain from an open directory; the last directory stays open.
int walk_chain(int at, const std::string& name, int depth) {
  int fd = fcntl(at, F_DUPFD_CLOEXEC, 0);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  return fd;
}

TEST(Boundary, ACurrentDirectoryDeeperThanPathMaxIsHeldAsItIs) {
  TempTree outer;
  outer.dir("tree");
  const std::string name(200, 'd');
  constexpr int depth = PATH_MAX / 200 + 4;  // well past PATH_MAX
  int tree = open((outer / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(tree, 0);
  make_chain(tree, name, depth);
  int deep = walk_chain(tree, name, depth);
  ASSERT_GE(deep, 0);
  ASSERT_EQ(mkdirat(deep, "PCB", 0755), 0);
  int pcb = openat(deep, "PCB", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(mkdirat(pcb, "FILES", 0755), 0);
  ASSERT_EQ(mkdirat(pcb, "UPLOADS", 0755), 0);
  close(pcb);

  auto root_before = host_root();
  auto outer_before = names_in(outer.path());
  auto tree_before = names_in(outer / "tree");
  const std::string top = outer / "tree";
  const char* top_path = top.c_str();
  const char* step = name.c_str();
  Child child(
      [top_path, step] {
        if (chdir(top_path) != 0) return false;
        for (int i = 0; i < depth; ++i) {
          if (chdir(step) != 0) return false;
        }
        return true;
      },
      {"C:\\PCB\\"}, "DEEP.LST\r");
  auto [code, out] = child.wait();
  EXPECT_EQ(code, 0);
  // The deep directory is a drive like any other: the list is made there.
  EXPECT_TRUE(completed(out, "DEEP.LST")) << out;
  int list = openat(deep, "DEEP.LST", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(list, 0);
  char buffer[256];
  ssize_t n = read(list, buffer, sizeof buffer);
  close(list);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0),
            "C:\\PCB\\FILES\\\r\nC:\\PCB\\UPLOADS\\\r\n");
  EXPECT_NE(faccessat(deep, "DWORK.TMP", F_OK, 0), 0);
  EXPECT_EQ(host_root(), root_before);
  EXPECT_EQ(names_in(outer.path()), outer_before);
  EXPECT_EQ(names_in(outer / "tree"), tree_before);
  close(deep);
  remove_below(tree);
  close(tree);
}

TEST(Boundary, ARootReplacedByALinkWhileThePromptWaitsChangesNothingOutside) {
  // C: is the current directory; D: a mounted drive. While the run waits for the name,
  // each root's name is taken by a link to a directory outside.
  for (const char* argument : {"C:\\PCB\\", "D:\\PCB\\"}) {
    SCOPED_TRACE(argument);
    TempTree outer;
    outer.dir("drive/PCB/FILES");
    outer.dir("outside");
    outer.file("outside/OUT.LST", "C:\\OUTSIDE\\\r\n");
    bool mounted = argument[0] == 'D';
    const std::string drive = outer / "drive";
    const std::string start = mounted ? outer.path() : drive;
    const char* where = start.c_str();
    std::vector<std::string> environment;
    if (mounted) environment.push_back("TROVEN_DRIVE_D=" + drive);
    Child child([where] { return chdir(where) == 0; }, {argument},
                mounted ? "D:OUT.LST\r" : "OUT.LST\r", environment, true);
    ASSERT_TRUE(child.wait_for_output("Enter file name you wish to save as -- > "));
    fs::rename(drive, outer / "moved");
    fs::create_directory_symlink(outer / "outside", drive);
    child.send(mounted ? "D:OUT.LST\r" : "OUT.LST\r");
    auto [code, out] = child.wait();
    EXPECT_EQ(code, 0);
    std::string drive_letter(argument, 2);
    EXPECT_TRUE(completed(out, mounted ? "D:OUT.LST" : "OUT.LST")) << out;
    EXPECT_EQ(outer.read("moved/OUT.LST"), drive_letter + "\\PCB\\FILES\\\r\n");
    EXPECT_EQ(outer.read("outside/OUT.LST"), "C:\\OUTSIDE\\\r\n");
    EXPECT_EQ(names_in(outer / "outside"), (std::vector<std::string>{".", "..", "OUT.LST"}));
  }
}

TEST(Boundary, TheInterpretersDriveTakesNoFile) {
  for (const char* typed : {"Z:\\OUT.LST\r", "z:out.lst\r", "Z:\\COMMAND.COM\r"}) {
    SCOPED_TRACE(typed);
    TempTree tree;
    tree.dir("PCB/FILES");
    tree.file("OUT.LST", "C:\\KEEP\\\r\n");
    auto [code, out] = run_in(tree.path(), {"C:\\PCB\\"}, typed);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error_screen(out, "C:\\PCB\\")) << out;
    EXPECT_EQ(out.find("Process complete"), std::string::npos) << out;
    EXPECT_EQ(tree.read("OUT.LST"), "C:\\KEEP\\\r\n");
    // The work file stays, as after any error.
    EXPECT_TRUE(tree.exists("DWORK.TMP"));
  }
}

// Reads `count` bytes at an offset of a host file.
std::string bytes_at(const std::string& path, off_t offset, size_t count) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string out(count, '\0');
  ssize_t n = fd >= 0 ? pread(fd, out.data(), count, offset) : -1;
  if (fd >= 0) close(fd);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TEST(Boundary, ListsPastThirtyTwoBitPositions) {
  struct Case {
    const char* name;
    uint64_t size;  // the sparse list's size before the run
    uint64_t size_after;
  };
  const Case cases[] = {
      {"refused at open: 5 GiB", 5ull << 30, 5ull << 30},
      {"refused at open: exactly 4 GiB", 1ull << 32, 1ull << 32},
      // The torn line is cut back off: the list ends where it ended, in its last whole line.
      {"the first line reaches the last position", 0xFFFFFFFFull - 5, 0xFFFFFFFFull - 5},
      {"no room at all", 0xFFFFFFFFull, 0xFFFFFFFFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.dir("PCB/FILES");
    tree.dir("PCB/UPLOADS");
    tree.file("BIG.LST", "C:\\FIRST\\\r\n");
    ASSERT_EQ(truncate((tree / "BIG.LST").c_str(), static_cast<off_t>(c.size)), 0);
    auto [code, out] = run_in(tree.path(), {"C:\\PCB\\"}, "BIG.LST\r");
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error_screen(out, "C:\\PCB\\")) << out;
    struct stat st;
    ASSERT_EQ(stat((tree / "BIG.LST").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size_after);
    // Nothing written at a wrapped position: the start of the list is as it was.
    EXPECT_EQ(bytes_at(tree / "BIG.LST", 0, 16),
              std::string("C:\\FIRST\\\r\n") + std::string(5, '\0'));
  }
}

TEST(Boundary, EverySpellingOfTheWorkFileIsTheOpenFile) {
  struct Case {
    const char* typed;
    std::vector<std::string> environment;
    const char* argument;
  };
  const Case cases[] = {
      {"/dwork.tmp\r", {}, "C:\\PCB\\"},
      {"c:/dwork.tmp\r", {}, "C:\\PCB\\"},
      {"C:\\.\\DWORK.TMP\r", {}, "C:\\PCB\\"},
      {"PCB/../DWORK.TMP\r", {}, "C:\\PCB\\"},
      // Two drives on one host directory name one file.
      {"E:DWORK.TMP\r", {"TROVEN_DRIVE_D=.", "TROVEN_DRIVE_E=."}, "D:\\PCB\\"},
      {"E:\\PCB\\..\\DWORK.TMP\r", {"TROVEN_DRIVE_D=.", "TROVEN_DRIVE_E=."}, "D:\\PCB\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TempTree tree;
    tree.dir("PCB/FILES");
    tree.dir("PCB/UPLOADS");
    auto [code, out] = run_in(tree.path(), {c.argument}, c.typed, c.environment);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(error_screen(out, c.argument)) << out;
    // The work file stays whole, as after any error: the listing, not a path list.
    ASSERT_TRUE(tree.exists("DWORK.TMP"));
    std::string work = tree.read("DWORK.TMP");
    EXPECT_NE(work.find("FILES"), std::string::npos) << work;
    EXPECT_EQ(work.find(":\\PCB\\FILES\\"), std::string::npos) << work;
  }
}

TEST(Boundary, AWorkFileThatIsALinkInsideTheDriveCompletes) {
  // The work file's name is a link to a file inside the drive, shown as that file: the
  // listing is written through it, the name stays bound to what it led to, and the delete
  // removes the name (the link), as DOS removes a directory entry.
  for (const char* target : {"A/X", "PCB/../A/X"}) {
    SCOPED_TRACE(target);
    TempTree outer;
    outer.dir("tree/PCB/FILES");
    outer.dir("tree/PCB/UPLOADS");
    outer.file("tree/A/X", "old\r\n");
    ASSERT_EQ(symlink(target, (outer / "tree/DWORK.TMP").c_str()), 0);
    auto [code, out] = run_in(outer / "tree", {"C:\\PCB\\"}, "OUT.LST\r");
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(completed(out, "OUT.LST")) << out;
    EXPECT_FALSE(error_screen(out, "C:\\PCB\\")) << out;
    EXPECT_EQ(outer.read("tree/OUT.LST"), "C:\\PCB\\FILES\\\r\nC:\\PCB\\UPLOADS\\\r\n");
    struct stat st;
    EXPECT_NE(lstat((outer / "tree/DWORK.TMP").c_str(), &st), 0);
    // The file it led to holds the listing that went through it.
    EXPECT_NE(outer.read("tree/A/X").find("UPLOADS"), std::string::npos);
  }
}

// A loop-mounted ext4 whose directory times are whole seconds (128-byte inodes), at `mount`,
// in a private mount namespace of this test's process; false where there is none (it takes
// root and a loop device).
bool mount_whole_second_ext4(const TempTree& outer, const std::string& mount) {
  if (geteuid() != 0) return false;
  if (unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
    return false;
  }
  outer.dir("mnt");
  std::string image = outer / "ext4.img";
  std::string command = "truncate -s 16M " + shell_quote(image) + " && mkfs.ext4 -q -F -I 128 " +
                        shell_quote(image) + " >/dev/null 2>&1 && mount -o loop " +
                        shell_quote(image) + " " + shell_quote(mount);
  return std::system(command.c_str()) == 0;
}

TEST(Boundary, AListingNeverAnswersForADirectoryThatChanged) {
  // The run waits at the prompt, its listings of the drive's root and of PCB made; meanwhile
  // another program changes the tree, within the second of the directory's last change, on a
  // file system whose directory times are whole seconds, so that the directory's times stay
  // as the run read them (checked; an attempt that crosses a second is made again). A
  // directory that changed so shortly before the run read it is read again, and what was
  // opened is asked whether it is read-only. No line goes where the tree no longer has it.
  TempTree outer;
  const std::string mount = outer / "mnt";
  if (!mount_whole_second_ext4(outer, mount)) {
    GTEST_SKIP() << "needs root: a loop-mounted ext4 (mkfs.ext4 -I 128) in a private mount "
                    "namespace";
  }
  const std::string old_line = "D:\\OTHER\\\r\n";
  struct Case {
    const char* name;
    const char* changed;  // the directory whose times must stay ("" the root)
    std::function<void(const std::string&)> change;
    bool old_list;  // out.lst holds a line before the run
    int code;
    std::vector<std::pair<std::string, std::string>> files;  // host file and its bytes after
  };
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  const Case cases[] = {
      {"a list made meanwhile by another program",
       "",
       [&](const std::string& t) { write(t + "/OUT.LST", old_line); },
       false,
       0,
       {{"OUT.LST", old_line + "C:\\PCB\\A\\\r\nC:\\PCB\\B\\\r\n"}}},
      {"a subdirectory removed and another made",
       "PCB",
       [](const std::string& t) {
         fs::remove(t + "/PCB/B");
         fs::create_directory(t + "/PCB/C");
       },
       false,
       0,
       {{"OUT.LST", "C:\\PCB\\A\\\r\nC:\\PCB\\C\\\r\n"}}},
      {"a case twin added",
       "",
       [&](const std::string& t) { write(t + "/OUT.LST", ""); },
       true,
       0,
       {{"OUT.LST", "C:\\PCB\\A\\\r\nC:\\PCB\\B\\\r\n"}, {"out.lst", old_line}}},
      {"a list made read-only",
       nullptr,
       [](const std::string& t) {
         fs::permissions(t + "/out.lst",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       true,
       1,
       {{"out.lst", old_line}}},
  };
  int attempt = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool forced = false;
    for (int tries = 0; tries < 20 && !forced; ++tries) {
      const std::string t = mount + "/t" + std::to_string(++attempt);
      fs::create_directories(t + "/PCB/A");
      fs::create_directory(t + "/PCB/B");
      if (c.old_list) write(t + "/out.lst", old_line);
      // A work file left by an earlier run: the run empties it, which changes no directory.
      write(t + "/DWORK.TMP", "old listing\r\n");
      std::string changed = c.changed ? t + "/" + c.changed : t;
      struct stat before, after;
      ASSERT_EQ(::stat(changed.c_str(), &before), 0);
      const char* where = t.c_str();
      Child child([where] { return chdir(where) == 0; }, {"C:\\PCB\\"}, "", {}, true);
      ASSERT_TRUE(child.wait_for_output("Enter file name you wish to save as -- > "));
      c.change(t);
      ASSERT_EQ(::stat(changed.c_str(), &after), 0);
      forced = !c.changed || (before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                              before.st_ctim.tv_sec == after.st_ctim.tv_sec);
      child.send("OUT.LST\r");
      auto [code, out] = child.wait();
      if (!forced) continue;
      EXPECT_EQ(code, c.code) << out;
      EXPECT_EQ(completed(out, "OUT.LST"), c.code == 0) << out;
      for (const auto& [name, bytes] : c.files) {
        EXPECT_EQ(rig::file_bytes(t + "/" + name), bytes) << name << "\n" << out;
      }
    }
    EXPECT_TRUE(forced) << "no attempt kept its change within one second";
  }
  EXPECT_EQ(umount2(mount.c_str(), MNT_DETACH), 0);
}

TEST(Boundary, NamesThatDifferOnlyInCaseShowAsOne) {
  struct Case {
    std::vector<const char*> directories;
    const char* argument;
    const char* list;
  };
  const Case cases[] = {
      {{"PCB/FILES/UPPER", "PCB/files/lower", "PCB/OTHER"},
       "C:\\PCB\\",
       "C:\\PCB\\FILES\\\r\nC:\\PCB\\OTHER\\\r\n"},
      // The lookup reaches the one shown: the upper-case spelling.
      {{"PCB/FILES/UPPER", "PCB/files/lower", "PCB/Files/mixed"},
       "C:\\PCB\\files\\",
       "C:\\PCB\\FILES\\UPPER\\\r\n"},
      // With none in upper case, the first in byte order.
      {{"PCB/files/lower", "PCB/Files/MIXED", "PCB/fILES/third"},
       "C:\\PCB\\FILES\\",
       "C:\\PCB\\FILES\\MIXED\\\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    TempTree tree;
    for (const char* d : c.directories) tree.dir(d);
    for (int run = 0; run < 2; ++run) {  // the same every time
      auto [code, out] = run_in(tree.path(), {c.argument}, "LIST.LST\r");
      EXPECT_TRUE(completed(out, "LIST.LST")) << out;
      EXPECT_EQ(tree.read("LIST.LST"), c.list);
      fs::remove(tree / "LIST.LST");
    }
  }
}

// The lines of a path list, each with its line end; a last line without one is
// returned as it is, so that a torn line shows.
std::vector<std::string> list_lines(const std::string& text) {
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      rows.push_back(text.substr(at));
      break;
    }
    rows.push_back(text.substr(at, end + 2 - at));
    at = end + 2;
  }
  return rows;
}

TEST(Boundary, TwoRunsAppendingToOneListLoseNothing) {
  // Each run lists its own area; the two either both complete, one after the other in
  // the list, or one ends in the error screen and the list holds the other's lines.
  // In one directory they also meet on the work file.
  constexpr int areas = 400;
  constexpr int rounds = 12;
  TempTree tree;
  tree.dir("shared");
  for (const char* area : {"A", "B"}) {
    char name[16];
    for (int i = 0; i < areas; ++i) {
      std::snprintf(name, sizeof name, "%s%04d", area, i);
      tree.dir(std::string("shared/") + area + "/" + name);
    }
  }
  tree.dir("runa");
  tree.dir("runb");
  int both = 0, one = 0;
  for (int round = 0; round < rounds; ++round) {
    bool same_directory = round % 2 == 0;
    SCOPED_TRACE(same_directory ? "one directory" : "two directories, one list on D:");
    fs::remove(tree / "shared/PATHS.LST");
    std::vector<std::string> environment;
    std::string a_dir = tree / "shared", b_dir = a_dir;
    std::string drive = "C:";
    if (!same_directory) {
      environment = {"TROVEN_DRIVE_D=" + (tree / "shared")};
      a_dir = tree / "runa";
      b_dir = tree / "runb";
      drive = "D:";
    }
    std::string typed = drive + "\\PATHS.LST\r";
    const char* a_path = a_dir.c_str();
    const char* b_path = b_dir.c_str();
    Child a([a_path] { return chdir(a_path) == 0; }, {drive + "\\A\\"}, typed, environment);
    Child b([b_path] { return chdir(b_path) == 0; }, {drive + "\\B\\"}, typed, environment);
    auto [a_code, a_out] = a.wait();
    auto [b_code, b_out] = b.wait();
    std::string a_lines = lines_of(drive + "\\A\\", "A", areas),
                b_lines = lines_of(drive + "\\B\\", "B", areas);
    std::string list = tree.read("shared/PATHS.LST");
    bool a_done = completed(a_out, drive + "\\PATHS.LST");
    bool b_done = completed(b_out, drive + "\\PATHS.LST");
    EXPECT_TRUE(a_done || error_screen(a_out, drive + "\\A\\")) << a_out;
    EXPECT_TRUE(b_done || error_screen(b_out, drive + "\\B\\")) << b_out;
    EXPECT_TRUE(a_done || b_done) << a_out << b_out;
    if (a_done && b_done) {
      ++both;
      EXPECT_TRUE(list == a_lines + b_lines || list == b_lines + a_lines) << list.size();
    } else {
      ++one;
      EXPECT_EQ(list, a_done ? a_lines : b_lines) << list.size();
    }
    for (const auto& line : list_lines(list)) ASSERT_TRUE(line.ends_with("\\\r\n")) << line;
    fs::remove(tree / "shared/DWORK.TMP");
  }
  std::cout << "two runs at once: " << rounds << " rounds, both complete " << both
            << ", one refused " << one << "\n";
}

// Another thread swaps names the runs use for links to a file and a directory outside
// the drive, back and forth, while the runs go on; the outside never changes.
TEST(Boundary, LinksSwappedInDuringRunsNeverReachOutside) {
  constexpr int runs = 300;
  TempTree outer;
  outer.dir("drive/PCB/FILES/INNER");
  outer.dir("drive/PCB/UPLOADS");
  const std::string secret = "outside, never to change\r\n";
  outer.file("outside/SECRET.LST", secret);
  outer.dir("outside/AREA/HIDDEN");
  const std::string drive = outer / "drive";
  auto outside_before = [&] {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& e : outer.snapshot()) {
      if (e.first.starts_with("outside")) all.push_back(e);
    }
    return all;
  };
  auto before = outside_before();
  struct stat secret_st;
  ASSERT_EQ(stat((outer / "outside/SECRET.LST").c_str(), &secret_st), 0);

  // Links made once; each swap renames one over a name and then puts a real entry back.
  const std::string file_link = drive + "/.file-link", dir_link = drive + "/PCB/.dir-link";
  const std::string file_real = drive + "/.real.lst", dir_real = drive + "/PCB/.real-dir";
  rig::LinkSwapper swapper({
      {drive + "/OUT.LST", outer / "outside/SECRET.LST", file_link, file_real},
      {drive + "/DWORK.TMP", outer / "outside/SECRET.LST", file_link, file_real},
      {drive + "/PCB/FILES", outer / "outside/AREA", dir_link, dir_real},
  });
  int complete = 0, refused = 0;
  for (int run = 0; run < runs; ++run) {
    auto [code, out] = run_in(drive, {"C:\\PCB\\"}, "OUT.LST\r");
    // A name that is a link when the run meets it is not there for DOS: the error screen.
    if (completed(out, "OUT.LST")) {
      ++complete;
    } else {
      EXPECT_TRUE(error_screen(out, "C:\\PCB\\")) << out;
      ++refused;
    }
    // The work file swapped for a link at its deletion: the error screen after the
    // completion line, and the status tells it.
    EXPECT_EQ(code, error_screen(out, "C:\\PCB\\") ? 1 : 0) << out;
  }
  const long swaps = swapper.stop();
  // A link of the swapper's that a delete moved aside, found not to be the work file, and
  // could not put back (the swapper had put the real entry back at the name meanwhile) stays
  // under the run's private name: kept, not deleted. It is the swapper's, and goes here.
  int kept_aside = 0;
  for (const auto& name : names_in(drive)) {
    if (!name.starts_with(".troven-")) continue;
    ++kept_aside;
    struct stat st;
    ASSERT_EQ(lstat((drive + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    fs::remove(drive + "/" + name);
  }
  struct stat after_st;
  ASSERT_EQ(stat((outer / "outside/SECRET.LST").c_str(), &after_st), 0);
  EXPECT_EQ(after_st.st_mtim.tv_sec, secret_st.st_mtim.tv_sec);
  EXPECT_EQ(after_st.st_mtim.tv_nsec, secret_st.st_mtim.tv_nsec);
  EXPECT_EQ(outer.read("outside/SECRET.LST"), secret);
  EXPECT_EQ(outside_before(), before);
  // Every line that reached the list is whole and of the drive.
  for (const auto& line : list_lines(outer.read("drive/OUT.LST"))) {
    EXPECT_TRUE(line == "C:\\PCB\\FILES\\\r\n" || line == "C:\\PCB\\UPLOADS\\\r\n") << line;
  }
  std::cout << "links swapped during runs: " << runs << " runs (" << complete << " complete, "
            << refused << " refused), " << swaps << " swaps, " << kept_aside
            << " links kept aside, outside unchanged\n";
}

}  // namespace
}  // namespace troven::e2e
