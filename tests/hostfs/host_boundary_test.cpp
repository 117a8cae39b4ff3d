// The host boundary on real temporary trees: the held root, links swapped in while
// the volume works, locks between processes, file identity and 32-bit positions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/host/linux/volume.h"
#include "rig/link_swapper.h"
#include "rig/rig.h"
#include "rig/temp_tree.h"

namespace troven::dos {
namespace {

namespace fs = std::filesystem;

using host::linux::HostVolume;
using host::linux::make_host_locks;

std::span<const uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class HostBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(top_ / "drive/PCB/FILES");
    fs::create_directories(top_ / "outside/AREA");
    std::ofstream(top_ / "outside/SECRET.LST", std::ios::binary) << secret;
  }

  std::string read(const fs::path& p) { return rig::file_bytes(p.string()); }
  std::string drive() const { return (top_ / "drive").string(); }

  const std::string secret = "outside, never to change\r\n";
  rig::TempTree tree_{"hostbound"};
  fs::path top_ = tree_.path();
};

// Another thread swaps the names the volume uses for links to a file and a directory
// outside, back and forth; the volume creates, writes, opens, appends and deletes
// there meanwhile, by openat2 and by the walk. The outside never changes.
TEST_F(HostBoundaryTest, LinksSwappedInNeverLeadOutside) {
  constexpr int rounds = 400;
  for (bool walking : {false, true}) {
    SCOPED_TRACE(walking ? "walking" : "openat2");
    HostVolume volume(drive());
    volume.resolve_by_walking(walking);
    const fs::path d = top_ / "drive";
    const std::string link = d / ".link", real = d / ".real";
    rig::LinkSwapper swapper({
        {d / "OUT.LST", top_ / "outside/SECRET.LST", link, real},
        {d / "DWORK.TMP", top_ / "outside/SECRET.LST", link, real},
        {d / "PCB/FILES", top_ / "outside/AREA", link, real},
        {d / "PCB", top_ / "outside", link, real},
    });
    int clean = 0;
    for (int i = 0; i < rounds; ++i) {
      const std::string line = "C:\\PCB\\FILES\\\r\n";
      for (const Path& path : {Path{"OUT.LST"}, Path{"DWORK.TMP"}, Path{"PCB", "FILES", "X.LST"},
                               Path{"PCB", "NEW.LST"}}) {
        // Ignored: each call races the link swap; only what lands outside is checked.
        if (auto made = volume.create(path, 0); made.ok()) (void)made.value->write(0, bytes(line));
        if (auto opened = volume.open(path, Access::read_write); opened.ok()) {
          (void)opened.value->write(opened.value->size(), bytes(line));
        }
        (void)volume.list({"PCB", "FILES"});
        (void)volume.remove(path);
      }
      if (read(top_ / "outside/SECRET.LST") == secret) ++clean;
    }
    swapper.stop();
    EXPECT_EQ(clean, rounds);
    EXPECT_EQ(read(top_ / "outside/SECRET.LST"), secret);
    EXPECT_EQ(std::distance(fs::directory_iterator(top_ / "outside/AREA"), {}), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(top_ / "outside"), {}), 2);
    std::cout << (walking ? "walk" : "openat2") << ": " << rounds
              << " rounds of four paths raced with swapped links, " << clean
              << " with the outside unchanged\n";
  }
}

TEST_F(HostBoundaryTest, TheRootIsTheDirectoryHeldAtMount) {
  HostVolume volume(drive());
  ASSERT_TRUE(volume.list({"PCB"}).ok());
  // The root's name now leads elsewhere: the volume still works in the directory it holds.
  fs::rename(top_ / "drive", top_ / "moved");
  fs::create_directory_symlink(top_ / "outside", top_ / "drive");
  auto made = volume.create({"OUT.LST"}, 0);
  ASSERT_TRUE(made.ok());
  // Ignored: where the bytes land is checked.
  (void)made.value->write(0, bytes("line\r\n"));
  EXPECT_EQ(read(top_ / "moved/OUT.LST"), "line\r\n");
  EXPECT_FALSE(fs::exists(top_ / "outside/OUT.LST"));
  EXPECT_EQ(volume.condition(Access::write, {}), Condition::ready);
  // Deleted, it is not ready, and no other directory takes its place.
  fs::remove_all(top_ / "moved");
  EXPECT_EQ(volume.condition(Access::read, {}), Condition::not_ready);
  EXPECT_FALSE(volume.create({"OUT.LST"}, 0).ok());
  EXPECT_EQ(read(top_ / "outside/SECRET.LST"), secret);
}

TEST_F(HostBoundaryTest, ACurrentDirectoryDeletedBeforeMountIsNotReady) {
  fs::path saved = fs::current_path();
  fs::create_directory(top_ / "gone");
  fs::current_path(top_ / "gone");
  fs::remove(top_ / "gone");
  HostVolume volume(".");
  fs::current_path(saved);
  EXPECT_EQ(volume.condition(Access::read, {}), Condition::not_ready);
  EXPECT_FALSE(volume.list({}).ok());
  EXPECT_FALSE(volume.create({"GONE.LST"}, 0).ok());
}

// Two lock tables are two processes: a flock taken through one excludes the other.
TEST_F(HostBoundaryTest, AFileHeldByOneProcessIsASharingViolationToAnother) {
  std::ofstream(top_ / "drive/LIST.LST", std::ios::binary) << "C:\\FIRST\\\r\n";
  HostVolume first(drive(), make_host_locks());
  HostVolume second(drive(), make_host_locks());
  {
    auto writing = first.open({"LIST.LST"}, Access::read_write);
    ASSERT_TRUE(writing.ok());
    EXPECT_EQ(second.open({"LIST.LST"}, Access::read).error, Error::sharing_violation);
    EXPECT_EQ(second.open({"LIST.LST"}, Access::write).error, Error::sharing_violation);
    EXPECT_EQ(second.create({"LIST.LST"}, 0).error, Error::sharing_violation);
    EXPECT_EQ(second.remove({"LIST.LST"}), Error::sharing_violation);
    EXPECT_EQ(read(top_ / "drive/LIST.LST"), "C:\\FIRST\\\r\n");
  }
  // Closed, it is free; readers share it, and keep writers out.
  auto reading = first.open({"LIST.LST"}, Access::read);
  ASSERT_TRUE(reading.ok());
  EXPECT_TRUE(second.open({"LIST.LST"}, Access::read).ok());
  EXPECT_EQ(second.open({"LIST.LST"}, Access::read_write).error, Error::sharing_violation);
  reading.value.reset();
  EXPECT_TRUE(second.open({"LIST.LST"}, Access::read_write).ok());
}

TEST_F(HostBoundaryTest, AFileMadeStaysHeldUntilItsMakerDeletesIt) {
  HostVolume first(drive(), make_host_locks());
  HostVolume second(drive(), make_host_locks());
  auto made = first.create({"DWORK.TMP"}, 0);
  ASSERT_TRUE(made.ok());
  // Ignored: the listing the second volume reads is checked.
  (void)made.value->write(0, bytes("listing\r\n"));
  made.value.reset();  // the interpreter's redirection closes it
  EXPECT_EQ(second.open({"DWORK.TMP"}, Access::read).error, Error::sharing_violation);
  EXPECT_EQ(second.create({"DWORK.TMP"}, 0).error, Error::sharing_violation);
  EXPECT_EQ(read(top_ / "drive/DWORK.TMP"), "listing\r\n");
  // Its maker reads it and deletes it; then the name is free to the other.
  EXPECT_TRUE(first.open({"DWORK.TMP"}, Access::read).ok());
  EXPECT_EQ(first.remove({"DWORK.TMP"}), Error::none);
  EXPECT_TRUE(second.create({"DWORK.TMP"}, 0).ok());
}

TEST_F(HostBoundaryTest, OneProcessKeepsDossCompatibilityMode) {
  // Two drives on one directory in one process share the locks: several handles on
  // one file work as they do on DOS.
  auto locks = make_host_locks();
  HostVolume d(drive(), locks), e(drive(), locks);
  auto made = d.create({"DWORK.TMP"}, 0);
  ASSERT_TRUE(made.ok());
  auto reading = e.open({"DWORK.TMP"}, Access::read);
  ASSERT_TRUE(reading.ok());
  auto writing = e.open({"DWORK.TMP"}, Access::read_write);
  ASSERT_TRUE(writing.ok());
  EXPECT_EQ(made.value->identity(), reading.value->identity());
  EXPECT_EQ(d.identity({"DWORK.TMP"}), e.identity({"DWORK.TMP"}));
  EXPECT_EQ(d.identity({"DWORK.TMP"}), writing.value->identity());
  EXPECT_NE(d.identity({"DWORK.TMP"}), std::nullopt);
  EXPECT_EQ(d.identity({"PCB"}), std::nullopt);
  EXPECT_EQ(d.identity({"NONE.TMP"}), std::nullopt);
  EXPECT_EQ(e.remove({"DWORK.TMP"}), Error::none);
}

// Through DOS: another process's lock is a sharing violation that goes to the handler
// at 24h, and the request fails with access denied (59h: sharing violation).
TEST_F(HostBoundaryTest, DosTurnsAnotherProcesssLockIntoTheCriticalErrorPath) {
  std::ofstream(top_ / "drive/LIST.LST", std::ios::binary) << "C:\\FIRST\\\r\n";
  HostVolume other(drive(), make_host_locks());
  auto held = other.open({"LIST.LST"}, Access::read_write);
  ASSERT_TRUE(held.ok());
  Dos dos;
  dos.mount('C', std::make_shared<HostVolume>(drive()));
  dos.set_current_drive(2);
  std::vector<CriticalRequest> met;
  dos.set_vector(0x24, Vector{"test", [&met](const CriticalRequest& r) {
                                met.push_back(r);
                                return CriticalAction::fail;
                              }});
  struct Case {
    const char* name;
    std::function<Error()> request;
    bool writing;
  };
  const Case cases[] = {
      {"open to read", [&] { return dos.open_file("LIST.LST", 0x00).error; }, false},
      {"open to append", [&] { return dos.open_file("LIST.LST", 0x02).error; }, true},
      {"create over it", [&] { return dos.create_file("LIST.LST", 0).error; }, true},
      {"delete it", [&] { return dos.delete_file("LIST.LST"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    met.clear();
    EXPECT_EQ(c.request(), Error::access_denied);
    EXPECT_EQ(dos.extended_error().code, Error::sharing_violation);
    ASSERT_EQ(met.size(), 1u);
    EXPECT_EQ(met[0].extended, Error::sharing_violation);
    EXPECT_EQ(met[0].code, Critical::general_failure);
    EXPECT_EQ(met[0].writing, c.writing);
    EXPECT_EQ(met[0].drive, 2);
  }
  EXPECT_EQ(read(top_ / "drive/LIST.LST"), "C:\\FIRST\\\r\n");
}

TEST_F(HostBoundaryTest, TwoNamesOfOneFileAreTheOpenFile) {
  std::ofstream(top_ / "drive/PCB/DWORK.TMP", std::ios::binary) << "x";
  Dos dos;
  auto locks = make_host_locks();
  dos.mount('D', std::make_shared<HostVolume>(drive(), locks));
  dos.mount('E', std::make_shared<HostVolume>(drive(), locks));
  dos.set_current_drive(3);
  auto open = dos.open_file("D:\\PCB\\DWORK.TMP", 0x00);
  ASSERT_TRUE(open.ok());
  for (const char* name : {"D:\\PCB\\DWORK.TMP", "d:/pcb/dwork.tmp", "\\PCB\\.\\DWORK.TMP",
                           "PCB\\..\\PCB\\DWORK.TMP", "E:\\PCB\\DWORK.TMP", "e:pcb/dwork.tmp"}) {
    EXPECT_TRUE(dos.names_open_file(name, open.value)) << name;
  }
  std::ofstream(top_ / "drive/PCB/OTHER.TMP", std::ios::binary) << "y";
  for (const char* name : {"E:\\PCB\\OTHER.TMP", "E:\\PCB", "E:\\PCB\\", "E:\\NONE.TMP", "Z:X",
                           "E:\\PCB\\*.TMP", "CON"}) {
    EXPECT_FALSE(dos.names_open_file(name, open.value)) << name;
  }
  EXPECT_FALSE(dos.names_open_file("D:\\PCB\\DWORK.TMP", 1));  // a device handle
}

TEST_F(HostBoundaryTest, PositionsStopAtThirtyTwoBits) {
  const fs::path big = top_ / "drive/BIG.LST";
  std::ofstream(big, std::ios::binary) << "START";
  Dos dos;
  dos.mount('C', std::make_shared<HostVolume>(drive()));
  dos.set_current_drive(2);
  struct Case {
    const char* name;
    uint64_t size;
    Error open;
  };
  const Case cases[] = {
      {"5 GiB", 5ull << 30, Error::access_denied},
      {"4 GiB", 1ull << 32, Error::access_denied},
      {"4 GiB less a byte", 0xFFFFFFFFull, Error::none},
      {"4 GiB less ten bytes", 0xFFFFFFFFull - 10, Error::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::resize_file(big, c.size);
    auto h = dos.open_file("BIG.LST", 0x02);
    EXPECT_EQ(h.error, c.open);
    if (!h.ok()) continue;
    auto end = dos.move_file_pointer(h.value, 0, 2);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end.value, static_cast<uint32_t>(c.size));
    // What would pass the last position is not written: a short write.
    const std::string line = "C:\\PCB\\FILES\\\r\n";
    auto w = dos.write_file(h.value, bytes(line));
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.value, std::min<uint64_t>(line.size(), 0xFFFFFFFFull - c.size));
    EXPECT_EQ(dos.write_file(h.value, bytes(line)).value, 0u);
    // Ignored: the size on the host is checked.
    (void)dos.close_file(h.value);
    EXPECT_EQ(fs::file_size(big), 0xFFFFFFFFull);
    std::ifstream in(big, std::ios::binary);
    char start[5];
    in.read(start, 5);
    EXPECT_EQ(std::string(start, 5), "START");  // nothing at a wrapped position
  }
}

}  // namespace
}  // namespace troven::dos
