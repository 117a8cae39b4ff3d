/*
 * Builds a small host directory tree, mounts parts of it as DOS drives through settings of the
 * form TROVEN_DRIVE_D=path, and checks which drive and directory the DOS machine then stands in.
 * The host's current directory goes into mount_host_drives as a full path or as ".", and the
 * result is read back from a fresh Dos object. The process has one current directory for all
 * tests, so a test that changes it puts it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/linux/drives.h"
#include "platform/host/linux/volume.h"
#include "rig/temp_tree.h"

namespace troven::host {
namespace {

namespace fs = std::filesystem;

using linux::mount_host_drives;

// A real directory tree: bbs/pcb/files, bbs/Long Name/inner, bbs/pcb/files/deep, other.
class HostDrivesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary path may itself lead through a link; its canonical form lets the roots be
    // compared as plain strings.
    top = fs::canonical(tree.path()).string();
    for (const char* d : {"bbs/pcb/files/deep", "bbs/Long Name/inner", "other"})
      fs::create_directories(top + "/" + d);
  }

  // Where the machine stands: the drive letter, its current directory and its host root.
  struct Where {
    char drive;
    std::string directory;
    std::string root;
  };
  // Mounts into a new Dos on each call, so that no case sees another's drives. current_drive
  // counts from 0 for A, so 2 becomes 'C', and directory number 0 asks for the current drive. A
  // volume that is no HostVolume gives "(none)", which matches no expected root.
  Where set_up(const std::vector<std::string>& environment, const std::string& cwd) {
    dos::Dos dos;
    mount_host_drives(dos, environment, top + "/" + cwd);
    char letter = static_cast<char>('A' + dos.current_drive());
    auto volume = std::dynamic_pointer_cast<linux::HostVolume>(dos.volume(letter));
    return {letter, dos.current_directory(0).value, volume ? volume->root() : "(none)"};
  }
  std::string setting(char letter, const std::string& path) {
    return std::string("TROVEN_DRIVE_") + letter + "=" + top + "/" + path;
  }

  rig::TempTree tree{"troven-drives"};
  std::string top;
};

TEST_F(HostDrivesTest, CurrentDriveAndDirectoryFollowTheHost) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;  // relative to the tree
    std::string cwd;
    char drive;
    std::string directory;
    std::string root;
  };
  // D=bbs and E=bbs/pcb both hold bbs/pcb/files/deep: the deeper root is expected, and the DOS
  // path starts below it, as FILES\DEEP and not PCB\FILES\DEEP.
  const Case cases[] = {
      {"no setting: C: is the current directory", {}, "bbs/pcb", 'C', "", "bbs/pcb"},
      {"inside a mounted drive", {"D=bbs"}, "bbs/pcb/files", 'D', "PCB\\FILES", "bbs"},
      {"at a mounted drive's root", {"D=bbs"}, "bbs", 'D', "", "bbs"},
      {"the innermost drive wins",
       {"D=bbs", "E=bbs/pcb"},
       "bbs/pcb/files/deep",
       'E',
       "FILES\\DEEP",
       "bbs/pcb"},
      {"a name with no 8.3 form: C: is the current directory",
       {"D=bbs"},
       "bbs/Long Name/inner",
       'C',
       "",
       "bbs/Long Name/inner"},
      {"outside every drive: C: is the current directory", {"D=bbs"}, "other", 'C', "", "other"},
      {"outside, with C: set: its root", {"C=bbs"}, "other", 'C', "", "bbs"},
      {"a lower-case setting name counts", {"d=bbs"}, "bbs/pcb", 'D', "PCB", "bbs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = {"PATH=/bin"};
    // "D=bbs" splits into the letter 'D' and, past the two characters "D=", the path "bbs".
    for (const auto& e : c.environment) environment.push_back(setting(e[0], e.substr(2)));
    Where w = set_up(environment, c.cwd);
    EXPECT_EQ(w.drive, c.drive);
    EXPECT_EQ(w.directory, c.directory);
    EXPECT_EQ(w.root, top + "/" + c.root);
  }
}

TEST_F(HostDrivesTest, EveryMountedDriveIsThere) {
  dos::Dos dos;
  mount_host_drives(dos, {setting('D', "bbs"), setting('F', "other")}, top + "/other");
  EXPECT_NE(dos.volume('D'), nullptr);
  EXPECT_NE(dos.volume('F'), nullptr);
  EXPECT_EQ(dos.current_drive(), 'F' - 'A');
  // This looks on D while F is current. PCB holds a directory and no plain file, so the search
  // must ask for directories to find an entry.
  auto found = dos.find_first("D:\\PCB\\*.*", dos::attr::directory);
  EXPECT_EQ(found, dos::Error::none);
}

TEST_F(HostDrivesTest, ADeletedCurrentDirectoryLeavesCNotReady) {
  fs::create_directories(top + "/gone");
  fs::path saved = fs::current_path();
  fs::current_path(top + "/gone");
  // The process stands in the directory as it is removed, so "." no longer leads to a path that
  // could be mounted.
  fs::remove(top + "/gone");
  for (const auto& environment :
       {std::vector<std::string>{}, std::vector<std::string>{setting('D', "bbs")}}) {
    dos::Dos dos;
    mount_host_drives(dos, environment, ".");
    EXPECT_EQ(dos.current_drive(), 2);
    ASSERT_NE(dos.volume('C'), nullptr);
    EXPECT_EQ(dos.volume('C')->condition(dos::Access::read, {}), dos::Condition::not_ready);
    EXPECT_NE(dos.find_first("C:\\*.*", dos::attr::directory), dos::Error::none);
  }
  fs::current_path(saved);
}

TEST_F(HostDrivesTest, TheCurrentDirectoryIsFoundByWhatItIsNotByItsName) {
  // Held from "." itself: a drive whose root is reached by another name (a link in the
  // setting) is still the one that holds it.
  fs::create_directory_symlink(top + "/bbs", top + "/bbs-link");
  fs::path saved = fs::current_path();
  fs::current_path(top + "/bbs/pcb/files");
  dos::Dos dos;
  // "." is looked up during this call, so the process must still stand in the directory here; it
  // moves back before the checks.
  mount_host_drives(dos, {setting('D', "bbs-link")}, ".");
  fs::current_path(saved);
  EXPECT_EQ(dos.current_drive(), 'D' - 'A');
  EXPECT_EQ(dos.current_directory(0).value, "PCB\\FILES");
}

TEST_F(HostDrivesTest, ASymlinkedCurrentDirectoryIsFoundInsideItsDrive) {
  fs::create_directory_symlink(top + "/bbs/pcb", top + "/link");
  Where w = set_up({setting('D', "bbs")}, "link/files");
  EXPECT_EQ(w.drive, 'D');
  EXPECT_EQ(w.directory, "PCB\\FILES");
}

}  // namespace
}  // namespace troven::host
