// Whole runs in-process on real host trees, from the seam below the Linux host's calls: every
// call of a run failed in turn with each class of error, and every call held in turn while
// another actor acts on the names the run uses. Each run is checked against one invariant:
// the list's old lines kept, only whole lines of the tree's subdirectories added, "Process
// complete" and status 0 only with every line, nothing of another's lost, nothing else
// touched inside the drives or outside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/troven.h"
#include "platform/host/linux/drives.h"
#include "rig/rig.h"
#include "rig/temp_tree.h"
#include "sweeps/seam.h"

namespace troven::sweeps {
namespace {

namespace fs = std::filesystem;

const std::string old_lines = "C:\\OLD\\\r\n";
const std::string foreign_bytes = "SOMEONE ELSES FILE\r\n";
const std::string added_line = "C:\\ADDED\\BY\\ANOTHER\\PROGRAM\\\r\n";

// How a run starts: the name typed, where the list is on the host (below the tree), its
// bytes before, the work file a link to a file of the drive, and more subdirectories of
// C:\PCB beside FILES and UPLOADS (AREA00 on).
struct Start {
  const char* name;
  const char* typed;
  const char* list;
  std::string old;
  bool work_file_is_a_link = false;
  int areas = 0;
};

const Start starts[] = {
    {"a new list", "NEW.LST\r", "bbs/NEW.LST", ""},
    {"an existing list", "DLPATH.LST\r", "bbs/DLPATH.LST", old_lines},
    {"a list on another drive", "D:OLD.LST\r", "other/OLD.LST", old_lines},
    {"a work file left as a link inside the drive", "DLPATH.LST\r", "bbs/DLPATH.LST", old_lines,
     true},
};
// A list written in three host writes: the run's first two blocks of 512 bytes alone, then
// the rest gathered and sent as the list is closed; a failure met after the first went out is
// cut back to its last whole line, and an actor may act between any two.
const Start many_lines = {
    "a list of many lines", "DLPATH.LST\r", "bbs/DLPATH.LST", old_lines, false, 100};

// The lines of a whole list for these subdirectories of C:\PCB, in DIR's order.
std::string list_lines(std::vector<std::string> areas) {
  std::sort(areas.begin(), areas.end());
  std::string lines;
  for (const auto& a : areas) lines += "C:\\PCB\\" + a + "\\\r\n";
  return lines;
}
const std::string all_lines = list_lines({"FILES", "UPLOADS"});

std::string area_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "AREA%02d", i);
  return name;
}

// The lines of a whole list on a start's tree, or on it after the actor removed UPLOADS and
// made NEWAREA.
std::string lines_of_start(const Start& s, bool changed = false) {
  std::vector<std::string> areas = {"FILES", changed ? "NEWAREA" : "UPLOADS"};
  for (int i = 0; i < s.areas; ++i) areas.push_back(area_name(i));
  return list_lines(areas);
}

// Where the trees of thousands of runs are made and removed: the shared memory's file system
// where the host has one (tmpfs: nothing written back to a disk), else the temporary folder.
std::string memory_folder() {
  static const std::string folder = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "";
  return folder;
}

// A tree for one run: C: is bbs/ (the current directory), D: is other/, and a file beside
// both that no run may reach.
struct Tree {
  rig::TempTree temp{"sweep", memory_folder()};
  std::string bbs = temp / "bbs";
  std::string other = temp / "other";

  // `old`: its directories older than their file system's tick, as a board's are, so that a
  // volume keeps what it read of them until they change; else just made, each changed within
  // the tick of any read.
  Tree(const Start& s, bool old) {
    temp.file("outside.txt", "OUTSIDE\r\n");
    temp.dir("bbs/PCB/FILES");
    temp.dir("bbs/PCB/UPLOADS");
    temp.file("bbs/PCB/README", "readme\r\n");
    temp.file("bbs/DLPATH.LST", old_lines);
    temp.file("bbs/FOREIGN.TMP", foreign_bytes);
    temp.file("bbs/A/X", "");
    temp.file("other/OLD.LST", old_lines);
    if (s.work_file_is_a_link) fs::create_symlink("A/X", bbs + "/DWORK.TMP");
    for (int i = 0; i < s.areas; ++i) temp.dir("bbs/PCB/" + area_name(i));
    if (old) temp.make_old();
  }
  std::string path(const std::string& relative) const { return temp / relative; }
};

// Every entry below the tree: a file by its bytes, a link by its target, anything else by
// its kind (a FIFO is never read).
std::map<std::string, std::string> entries_of(const Tree& t) {
  std::map<std::string, std::string> all;
  for (auto& e : fs::recursive_directory_iterator(t.temp.path())) {
    std::string name = e.path().string().substr(t.temp.path().size() + 1);
    auto status = e.symlink_status();
    if (fs::is_symlink(status)) {
      all[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (fs::is_regular_file(status)) {
      all[name] = rig::file_bytes(e.path().string());
    } else {
      all[name] = fs::is_directory(status) ? "<directory>" : "<other>";
    }
  }
  return all;
}

struct Outcome {
  int status = -1;
  bool complete = false;       // status 0
  bool said_complete = false;  // "Process complete" shown, perhaps before an error screen
  bool error_screen = false;
  std::string screen;
};

// One whole run of TROVEN on the tree, as the program's start makes it: C: the current
// directory, D: from its setting.
Outcome run(const Tree& t, const Start& s) {
  rig::Rig r(" C:\\PCB\\");
  host::linux::mount_host_drives(r.machine.dos, {"TROVEN_DRIVE_D=" + t.other}, t.bbs);
  r.type(s.typed);
  Outcome o;
  try {
    o.status = app::troven_main(r.machine);
  } catch (const std::exception& e) {
    o.screen = std::string("stopped: ") + e.what() + "\n";
  }
  for (int row = 1; row <= 25; ++row) o.screen += r.row(row) + "\n";
  o.complete = o.status == 0;
  o.said_complete = o.screen.find("Process complete") != std::string::npos;
  o.error_screen = o.screen.find("TROVEN Error -->") != std::string::npos;
  return o;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Whether `body` is whole lines of `lines`, from its first, in order.
bool whole_lines_of(const std::string& body, const std::string& lines) {
  return starts_with(lines, body) && (body.empty() || body.ends_with("\r\n"));
}

// Where the run's lines belong and what else may change: the list's host path, its bytes
// before the run's lines, the lines of a whole run, and the entries besides the list and the
// work file that the run (or an actor) may change.
struct Expected {
  std::string list;
  std::string base;
  std::string lines = all_lines;
  std::vector<std::string> changeable;
};

using Entries = std::map<std::string, std::string>;

// The invariant every run keeps: status 0 only for a run that completed, "Process complete"
// only with every line, the list's first bytes kept and whole lines after them, the work
// file gone after a run that completed, and nothing else changed.
std::string broken(const Outcome& o, const Expected& e, const Entries& before,
                   const Entries& after) {
  if (o.status != 0 && o.status != 1) return "status " + std::to_string(o.status);
  if (o.complete && (!o.said_complete || o.error_screen)) return "status 0 without completing";
  auto list = after.find(e.list);
  std::string bytes = list == after.end() ? "" : list->second;
  if (!starts_with(bytes, e.base)) return "the list's first bytes are gone";
  std::string body = bytes.substr(e.base.size());
  if (!whole_lines_of(body, e.lines))
    return "the list holds other than whole lines of the tree it lists";
  if (o.said_complete && body != e.lines) return "\"Process complete\" without every line";
  if (o.complete && after.count("bbs/DWORK.TMP")) return "status 0 beside the work file";
  auto exempt = [&](const std::string& name) {
    return name == e.list || name == "bbs/DWORK.TMP" ||
           std::find(e.changeable.begin(), e.changeable.end(), name) != e.changeable.end();
  };
  for (const auto& [name, content] : before) {
    auto now = after.find(name);
    if (!exempt(name) && (now == after.end() || now->second != content))
      return name + " was touched";
  }
  for (const auto& entry : after) {
    if (!exempt(entry.first) && !before.count(entry.first)) return entry.first + " was made";
  }
  return {};
}

// What a run that no actor disturbs must give.
Expected undisturbed(const Start& s) {
  Expected e;
  e.list = s.list;
  e.base = s.old;
  e.lines = lines_of_start(s);
  if (s.work_file_is_a_link) e.changeable.push_back("bbs/A/X");
  return e;
}

// The tree's entries as a failure shows them.
std::string shown(const std::map<std::string, std::string>& entries) {
  std::string out;
  for (const auto& [name, content] : entries) out += "  " + name + ": " + content + "\n";
  return out;
}

// ------------------------------------------------------------------ every call failed

constexpr int error_classes[] = {EIO, ENOSPC, EDQUOT, EFBIG, EROFS, EACCES, EINTR, EAGAIN, ENOMEM};

TEST(Sweeps, EveryHostCallFailedInTurnWithEachClassOfError) {
  std::vector<Start> failed_starts(std::begin(starts), std::end(starts));
  failed_starts.push_back(many_lines);
  for (const Start& s : failed_starts) {
    SCOPED_TRACE(s.name);
    long calls = 0;
    {
      Tree t(s, true);
      Seam seam({});
      Outcome o = run(t, s);
      calls = seam.calls();
      // The run that nothing disturbs completes, on every start.
      EXPECT_TRUE(o.complete && o.said_complete && !o.error_screen) << o.screen;
      ASSERT_GT(calls, 0);
    }
    for (int error : error_classes) {
      for (long call = 1; call <= calls; ++call) {
        Tree t(s, true);
        auto before = entries_of(t);
        Outcome o;
        std::string failed;
        {
          Seam::Options failing;
          failing.fail_at = call;
          failing.error = error;
          Seam seam(failing);
          o = run(t, s);
          failed = seam.name_of(call);
        }
        auto after = entries_of(t);
        std::string why = broken(o, undisturbed(s), before, after);
        EXPECT_EQ(why, "") << failed << ", call " << call << " of " << calls << ", failed with "
                           << strerrorname_np(error) << "\n"
                           << o.screen << shown(after);
        if (!why.empty()) break;  // the next calls of this error tell the same
      }
    }
  }
}

// ------------------------------------------------------------------ every call held

// The host name the run makes its work file under: DWORK.TMP, or where its link leads.
std::string work_file_name(const Start& s) {
  return s.work_file_is_a_link ? "X" : "DWORK.TMP";
}

bool exchange(const std::string& a, const std::string& b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// What an actor did while the run was held at one call.
struct Held {
  const Tree& tree;
  const Start& start;
  const Seam& seam;
  long at = 0;                  // the call held
  bool acted = false;           // the actor found what it acts on
  bool other_complete = false;  // another run it made completed

  // Whether the run had opened its list before the hold (any open of the list's name).
  bool list_opened() const {
    auto o = seam.first_open(fs::path(start.list).filename().string(), false);
    return o && o->call < at;
  }
};

// An actor acts on the names the run uses while the run is held, then says what the run must
// give: the run's own expectation changed to suit what the actor did, or a broken promise.
struct Actor {
  const char* name;
  std::function<void(Tree&, Held&)> act;
  std::function<std::string(const Outcome&, const Held&, Entries&, Expected&)> expect;
};

const Actor actors[] = {
    {"another whole run on the same list and work file",
     [](Tree& t, Held& h) {
       h.acted = true;
       h.other_complete = run(t, h.start).complete;
     },
     // Whole lines of the two runs' lists one after the other, every line of each run that
     // completed; a work file the other run left on its error screen is its own.
     [](const Outcome& o, const Held& h, Entries& after, Expected& e) {
       std::string bytes = after[e.list];
       if (!starts_with(bytes, e.base)) return std::string("the list's first bytes are gone");
       std::string body = bytes.substr(e.base.size());
       std::string lines = lines_of_start(h.start);
       if (!whole_lines_of(body, lines + lines))
         return std::string("the list holds more than whole lines");
       size_t complete = (o.complete ? 1 : 0) + (h.other_complete ? 1 : 0);
       if (body.size() < complete * lines.size())
         return std::string("a run that completed lost lines");
       if (!h.other_complete) after.erase("bbs/DWORK.TMP");
       e.lines = body;
       return std::string();
     }},
    // Once the run has made its work file: a file at the name before is the run's to replace.
    {"the work file exchanged with a foreign file",
     [](Tree& t, Held& h) {
       h.acted = h.seam.first_open(work_file_name(h.start), true) &&
                 exchange(t.bbs + "/DWORK.TMP", t.bbs + "/FOREIGN.TMP");
     },
     // The foreign file is kept whole at the work file's name, and the run's own work file
     // stands where the foreign file was: a run that completed must have left neither.
     [](const Outcome& o, const Held&, Entries& after, Expected& e) {
       if (after["bbs/DWORK.TMP"] != foreign_bytes) return std::string("the foreign file is gone");
       if (o.complete) return std::string("status 0 with its work file under another name");
       after.erase("bbs/DWORK.TMP");
       e.changeable.push_back("bbs/FOREIGN.TMP");
       return std::string();
     }},
    {"the list exchanged with a foreign file",
     [](Tree& t, Held& h) { h.acted = exchange(t.path(h.start.list), t.bbs + "/FOREIGN.TMP"); },
     // A foreign file at the list's name before the run opened it is the list; after, the
     // lines go to the file the run holds, and the foreign file is left alone.
     [](const Outcome&, const Held& h, Entries& after, Expected& e) {
       e.changeable.push_back("bbs/FOREIGN.TMP");
       if (!h.list_opened()) {
         e.base = foreign_bytes;
         return std::string();
       }
       if (after[h.start.list] != foreign_bytes) return std::string("the foreign file was touched");
       e.list = "bbs/FOREIGN.TMP";
       e.changeable.push_back(h.start.list);
       return std::string();
     }},
    {"the list exchanged with a FIFO",
     [](Tree& t, Held& h) {
       std::string fifo = t.bbs + "/PIPE";
       h.acted = mkfifo(fifo.c_str(), 0644) == 0 &&
                 (exchange(t.path(h.start.list), fifo) ||
                  renameat2(AT_FDCWD, fifo.c_str(), AT_FDCWD, t.path(h.start.list).c_str(),
                            RENAME_NOREPLACE) == 0);
     },
     // A FIFO is never opened; the list's bytes are where the FIFO was, and a FIFO met at the
     // list's name is the error screen.
     [](const Outcome& o, const Held& h, Entries&, Expected& e) {
       if (!h.seam.opened_other().empty())
         return "opened what is no file or directory: " + h.seam.opened_other().front();
       e.list = "bbs/PIPE";
       e.changeable.push_back(h.start.list);
       if (!h.list_opened() && o.complete) return std::string("status 0 with a FIFO as the list");
       if (!h.list_opened()) e.lines.clear();
       return std::string();
     }},
    {"the list made read-only",
     [](Tree& t, Held& h) { h.acted = chmod(t.path(h.start.list).c_str(), 0444) == 0; },
     // A list read-only when the run opens it for writing gets no line.
     [](const Outcome& o, const Held& h, Entries& after, Expected&) {
       bool written = false;
       std::string name = fs::path(h.start.list).filename().string();
       for (const auto& open : h.seam.opened())
         written |=
             open.ok && open.call < h.at && open.name == name && (open.flags & (O_WRONLY | O_RDWR));
       if (!written && (o.complete || after[h.start.list] != h.start.old))
         return std::string("a list made read-only was written");
       return std::string();
     }},
    {"a subdirectory removed and another made",
     [](Tree& t, Held& h) {
       h.acted = rmdir((t.bbs + "/PCB/UPLOADS").c_str()) == 0 &&
                 mkdir((t.bbs + "/PCB/NEWAREA").c_str(), 0755) == 0;
     },
     // A change made before the work file was made is in the list; one made while DIR lists
     // may be; the run completes either way.
     [](const Outcome& o, const Held& h, Entries& after, Expected& e) {
       if (!o.complete) return std::string("the run did not complete");
       e.changeable.push_back("bbs/PCB/UPLOADS");
       e.changeable.push_back("bbs/PCB/NEWAREA");
       auto made = h.seam.first_open(work_file_name(h.start), true);
       bool before_listing = !made || made->call >= h.at;
       std::string body = after[e.list].substr(std::min(e.base.size(), after[e.list].size()));
       if (before_listing || body != lines_of_start(h.start))
         e.lines = lines_of_start(h.start, true);
       return std::string();
     }},
    {"a program appending a line to the list",
     [](Tree& t, Held& h) {
       int fd = open(t.path(h.start.list).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
       h.acted = fd >= 0 && write(fd, added_line.data(), added_line.size()) ==
                                static_cast<ssize_t>(added_line.size());
       if (fd >= 0) close(fd);
     },
     // The other program's line stays whole at a line's start, the run's lines around it, and
     // the run completes.
     [](const Outcome& o, const Held& h, Entries& after, Expected&) {
       if (!o.complete) return std::string("the run did not complete");
       std::string& bytes = after[h.start.list];
       size_t at = bytes.find(added_line);
       if (at == std::string::npos) return std::string("the other program's line is gone");
       if (at != 0 && bytes.compare(at - 2, 2, "\r\n") != 0)
         return std::string("the other program's line is not at a line's start");
       bytes.erase(at, added_line.size());
       return std::string();
     }},
};

void hold_sweep(bool whole_second_times) {
  std::vector<Start> held_starts(std::begin(starts), std::end(starts));
  held_starts.push_back(many_lines);
  for (const Start& s : held_starts) {
    for (const Actor& actor : actors) {
      SCOPED_TRACE(std::string(s.name) + ", " + actor.name);
      long calls = 0;
      {
        Tree t(s, !whole_second_times);
        Seam::Options counting;
        counting.whole_second_times = whole_second_times;
        Seam seam(counting);
        (void)run(t, s);
        calls = seam.calls();
      }
      for (long call = 1; call <= calls; ++call) {
        Tree t(s, !whole_second_times);
        Entries before = entries_of(t);
        Entries after;
        Outcome o;
        std::string why;
        {
          std::optional<Held> held;
          Seam seam({.hold_at = call,
                     .act = [&] { actor.act(t, *held); },
                     .whole_second_times = whole_second_times});
          held.emplace(Held{t, s, seam, call});
          o = run(t, s);
          after = entries_of(t);
          Entries checked = after;
          Expected e = undisturbed(s);
          if (held->acted) why = actor.expect(o, *held, checked, e);
          if (why.empty()) why = broken(o, e, before, checked);
          if (!why.empty()) why += " (held at " + std::string(seam.name_of(call)) + ")";
        }
        EXPECT_EQ(why, "") << "held at call " << call << " of " << calls << "\n"
                           << o.screen << shown(after);
        if (!why.empty()) break;  // the next calls tell the same
      }
    }
  }
}

TEST(Sweeps, EveryHostCallHeldInTurnWhileAnotherActorActs) {
  hold_sweep(false);
}

// The same on a file system whose times have whole seconds, where a change within the
// second of a directory's read leaves its times as they were; on trees just made, so that every
// change comes within the tick of a read.
TEST(Sweeps, EveryHostCallHeldInTurnOnWholeSecondTimes) {
  hold_sweep(true);
}

}  // namespace
}  // namespace troven::sweeps
