// The command interpreter's DIR over a real temporary host directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/host/linux/volume.h"
#include "platform/shell/shell.h"
#include "rig/rig.h"
#include "rig/temp_tree.h"

namespace troven {
namespace {

namespace fs = std::filesystem;

// Runs the interpreter on a machine whose C: is a temporary host directory; results are checked on
// the host side through root_ and in the volume's counters. tree_ must stay declared before root_,
// which is initialised from it.
class ShellOnHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LongDirectoryName, .git and old.dir, like notes.txt below, are there to be left out: the
    // listing expected for *. has none of them.
    for (const char* d :
         {"pcb/Uploads", "pcb/a", "pcb/LongDirectoryName", "pcb/.git", "pcb/old.dir"}) {
      fs::create_directories(root_ / d);
    }
    // 1,234 and 1,234,567 bytes add up to the 1,235,801 of the listing's total line.
    std::ofstream(root_ / "pcb/readme") << std::string(1234, 'r');
    std::ofstream(root_ / "pcb/big") << std::string(1234567, 'b');
    std::ofstream(root_ / "pcb/notes.txt") << "notes";
    // 17 December 1994, 0:45 local time, on everything that DIR shows.
    tm stamp{};
    // tm_year counts from 1900 and tm_mon from 0, so 94 and 11 mean December 1994; the hour stays
    // 0, shown as 12 a.m.
    stamp.tm_year = 94;
    stamp.tm_mon = 11;
    stamp.tm_mday = 17;
    stamp.tm_min = 45;
    stamp.tm_isdst = -1;
    const timespec times[2] = {{mktime(&stamp), 0}, {mktime(&stamp), 0}};
    for (const char* p : {"pcb/Uploads", "pcb/a", "pcb/readme", "pcb/big", "pcb"}) {
      ASSERT_EQ(utimensat(AT_FDCWD, (root_ / p).c_str(), times, 0), 0);
    }

    host = std::make_shared<host::linux::HostVolume>(root_.string());
    rig.machine.dos.mount('C', host);
    rig.machine.dos.set_current_drive(2);
    auto& dos = rig.machine.dos;
    // Shrinks the running program's block to 1000h paragraphs (64 KB), which leaves memory for the
    // interpreter that exec() loads.
    ASSERT_TRUE(dos.resize_memory(dos.memory.program_segment, 0x1000).ok());
  }

  // The first byte of the tail is its length, as in a DOS program prefix. A failed ASSERT here
  // leaves this helper, not the test that called it.
  void exec(std::string_view tail) {
    dos::ProgramStart start;
    start.command_tail = std::string(tail);
    ASSERT_EQ(rig.machine.dos.load_and_execute(shell::interpreter_name, start), dos::Error::none);
  }
  std::string host_file(const std::string& relative) {
    return rig::file_bytes((root_ / relative).string());
  }

  rig::TempTree tree_{"shellhost"};
  fs::path root_ = tree_.path();
  rig::Rig rig;
  std::shared_ptr<host::linux::HostVolume> host;
};

TEST_F(ShellOnHostTest, ListingOfAHostDirectoryLandsInTheWorkFile) {
  // 1Bh is 27, the length from /C through TMP; the carriage return is not counted.
  exec("\x1B/C DIR C:\\PCB\\*. >DWORK.TMP\r");

  ASSERT_TRUE(fs::exists(root_ / "DWORK.TMP"));
  std::string text = host_file("DWORK.TMP");
  char serial[10];
  std::snprintf(serial, sizeof serial, "%04X-%04X", host->serial_number() >> 16,
                host->serial_number() & 0xFFFF);
  const std::string head = std::string(" Volume in drive C has no label\r\n") +
                           " Volume Serial Number is " + serial + "\r\n" +
                           " Directory of C:\\PCB\r\n"
                           "\r\n"
                           ".            <DIR>         12-17-94  12:45a\r\n"
                           "..           <DIR>         12-17-94  12:45a\r\n"
                           "A            <DIR>         12-17-94  12:45a\r\n"
                           "BIG              1,234,567 12-17-94  12:45a\r\n"
                           "README               1,234 12-17-94  12:45a\r\n"
                           "UPLOADS      <DIR>         12-17-94  12:45a\r\n"
                           "        6 file(s)      1,235,801 bytes\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  std::string free_line = text.substr(head.size());
  // The amount depends on the host, so its width is checked: a figure ending at column 32, 11
  // characters of text, then CR LF.
  EXPECT_EQ(free_line.size(), 32u + 11 + 2) << free_line;
  EXPECT_EQ(free_line.substr(free_line.size() - 13), " bytes free\r\n");
}

TEST_F(ShellOnHostTest, SecondListingAsksTheHostNothingNew) {
  // The work file left by an earlier run, and every directory older than the file system's
  // timestamp tick, so that what is read of them is trusted.
  std::ofstream(root_ / "DWORK.TMP") << "old";
  // Comes after the work file is made, because creating a file gives the root a new timestamp.
  tree_.make_old();
  exec("\x1B/C DIR C:\\PCB\\*. >DWORK.TMP\r");
  const host::linux::HostCounters first = host->counters();
  exec("\x1B/C DIR C:\\PCB\\*. >DWORK.TMP\r");
  EXPECT_EQ(host->counters().directory_reads, first.directory_reads);
  // The entries of PCB and of the root are not asked about again; only the work file,
  // which changed (emptied, then written), may be: once for each change.
  EXPECT_LE(host->counters().entry_stats, first.entry_stats + 2);
  // Position 1 follows the heading's leading blank; output appended to "old" would put it at 4.
  EXPECT_EQ(host_file("DWORK.TMP").find("Volume in drive C"), 1u);
}

TEST_F(ShellOnHostTest, AppendAndUnknownCommandOnTheHost) {
  std::ofstream(root_ / "log.txt") << "before\r\n";
  exec(std::string(1, static_cast<char>(22)) + "/C FORMAT C: >>Log.Txt\r");
  EXPECT_EQ(host_file("log.txt"), "before\r\nBad command or file name\r\n");
  EXPECT_FALSE(fs::exists(root_ / "LOG.TXT"));
}

}  // namespace
}  // namespace troven
