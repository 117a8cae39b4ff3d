// The file layer over a real host directory: what a user meets on a real disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/host/linux/volume.h"
#include "rig/rig.h"
#include "rig/temp_tree.h"
#include "runtime/error_of.h"
#include "runtime/files.h"
#include "runtime/input.h"

namespace troven::runtime {
namespace {

using testing::error_of;

namespace fs = std::filesystem;

// A temporary host directory mounted as drive C, with PCB its current directory.
struct HostFiles : ::testing::Test {
  // The order of these members matters: root is taken from tree, and rt is built on the machine
  // inside rig. Destruction runs the other way, so the host directory outlives the machine that
  // has it mounted.
  rig::TempTree tree{"troven-files"};
  fs::path root = tree.path();
  rig::Rig rig;
  Runtime rt{rig.machine};

  // The directory is made in lower case on the host and then entered as PCB, so each test also
  // relies on names matching without regard to case. Drive number 2 is C, counting from A as 0.
  HostFiles() {
    fs::create_directory(root / "pcb");
    rig.machine.dos.mount('C', std::make_shared<host::linux::HostVolume>(root.string()));
    rig.machine.dos.set_current_drive(2);
    // Ignored: the directory was just made.
    (void)rig.machine.dos.set_current_directory("C:\\PCB");
  }

  // The stream is a temporary that closes at the end of the statement, so the bytes are on the
  // disk before the next step opens the file.
  void put(const fs::path& name, const std::string& bytes) {
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
  std::string get(const fs::path& name) { return rig::file_bytes((root / name).string()); }
};

TEST_F(HostFiles, ReadTheListingAndAppendThePathList) {
  put("pcb/dwork.tmp", "GAMES        <DIR>     \r\nUTILS        <DIR>     \r\n");
  put("pcb/paths.lst", "C:\\OLD\\\r\n\x1A");
  open_file(rt, "DWORK.TMP", 1, -1, mode::input);
  open_file(rt, "paths.lst", 2, -1, mode::append);
  // Each turn reads one line of the listing and writes one path: the first five characters of
  // "GAMES        <DIR>" give C:\FILES\GAMES\. File 1 is selected again for every item, and the
  // read statement is ended before file 2 is written.
  while (!end_of_data(rt, 1)) {
    std::string item;
    select_input_file(rt, 1);
    read_string_item(rt, item);
    end_read_statement(rt);
    write_line(rt, 2, "C:\\FILES\\" + item.substr(0, 5) + "\\");
  }
  // Needed before the check, since the new lines may still be in the buffer. The first of them
  // takes the place of the 1Ah mark.
  close_all_files(rt);
  EXPECT_EQ(get("pcb/paths.lst"), "C:\\OLD\\\r\nC:\\FILES\\GAMES\\\r\nC:\\FILES\\UTILS\\\r\n");
  delete_files(rt, "DWORK.TMP");
  EXPECT_FALSE(fs::exists(root / "pcb/dwork.tmp"));
}

TEST_F(HostFiles, ErrorsAHostCauses) {
  put("pcb/locked.lst", "old");
  fs::permissions(root / "pcb/locked.lst", fs::perms::owner_read);
  put("pcb/a.tmp", "a");
  put("pcb/r.tmp", "r");
  fs::permissions(root / "pcb/r.tmp", fs::perms::owner_read);
  struct Case {
    std::string_view title;
    std::function<void()> step;
    uint16_t error;
  };
  const Case cases[] = {
      {"append to a read-only file", [&] { open_file(rt, "locked.lst", 2, -1, mode::append); },
       err::path_file_access_error},
      {"append in a missing directory",
       [&] { open_file(rt, "nodir\\paths.lst", 2, -1, mode::append); }, err::path_not_found},
      {"input in a missing directory",
       [&] { open_file(rt, "\\nodir\\dwork.tmp", 1, -1, mode::input); }, err::path_not_found},
      {"input file not there", [&] { open_file(rt, "dwork.tmp", 1, -1, mode::input); },
       err::file_not_found},
      {"delete of a read-only match", [&] { delete_files(rt, "?.tmp"); },
       err::path_file_access_error},
      {"delete of nothing", [&] { delete_files(rt, "*.zzz"); }, err::file_not_found},
  };
  // The cases share one runtime and reuse numbers 1 and 2, so a failed open must leave its number
  // free; otherwise a later case would meet file_already_open.
  for (const auto& k : cases) EXPECT_EQ(error_of(k.step), k.error) << k.title;
  EXPECT_EQ(get("pcb/locked.lst"), "old");
  EXPECT_FALSE(fs::exists(root / "pcb/a.tmp"));  // deleted before the failure
  EXPECT_TRUE(fs::exists(root / "pcb/r.tmp"));
}

TEST_F(HostFiles, AppendCreatesTheFileOnTheHost) {
  open_file(rt, "downloadlist", 2, -1, mode::append);
  write_line(rt, 2, std::string(300, 'p'));
  close_file(rt, 2);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "pcb")) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 1u);
  // The case of the name on the host is left open, so it is folded before comparing.
  // "downloadlist" has no dot: its first eight characters become the name, the next three the
  // extension, and the final "t" is dropped.
  std::string upper = names[0];
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(upper, "DOWNLOAD.LIS");
  EXPECT_EQ(get(fs::path("pcb") / names[0]), std::string(300, 'p') + "\r\n");
}

}  // namespace
}  // namespace troven::runtime
