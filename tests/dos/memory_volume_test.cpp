// The in-memory volume itself: listing order, lookups, conditions and space.
#include "platform/dos/memory_volume.h"

#include <gtest/gtest.h>

namespace troven::dos {
namespace {

// Keeps the order of the listing, so comparing the result checks order as well as content.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// The entries are added out of order, so the sorted result comes from the listing itself. An empty
// path is the root, which has no dot entries.
TEST(MemoryVolume, ListsDotsFirstThenByName) {
  MemoryVolume v;
  v.add_file("PCB\\ZED.TXT", "");
  v.add_file("PCB\\ALPHA", "");
  v.add_directory("PCB\\MID");
  EXPECT_EQ(names(v.list({}).value), (std::vector<std::string>{"PCB"}));
  auto below = v.list({"PCB"}).value;
  EXPECT_EQ(names(below), (std::vector<std::string>{".", "..", "ALPHA", "MID", "ZED.TXT"}));
  EXPECT_EQ(below[0].attributes, attr::directory);
  // Entries added without a date share one fixed stamp, and the dot entries carry it too.
  for (const auto& e : below) {
    EXPECT_EQ(e.date, below[0].date);
    EXPECT_EQ(e.time, below[0].time);
  }
  EXPECT_EQ(v.list({"PCB", "ZED.TXT"}).error, Error::path_not_found);
  EXPECT_EQ(v.list({"NONE"}).error, Error::path_not_found);
}

// Paths are lists of components here, while add_file, exists and attributes take one string with
// backslashes. The error depends on what is missing: the last component gives file_not_found, a
// directory before it path_not_found.
TEST(MemoryVolume, LookupsTellAMissingFileFromAMissingPath) {
  MemoryVolume v;
  v.add_file("PCB\\A.TXT", "abc", attr::hidden);
  EXPECT_EQ(v.stat({"PCB", "A.TXT"}).value.size, 3u);
  EXPECT_EQ(v.stat({"PCB", "B.TXT"}).error, Error::file_not_found);
  EXPECT_EQ(v.stat({"NOPE", "B.TXT"}).error, Error::path_not_found);
  EXPECT_EQ(v.open({"PCB", "B.TXT"}, Access::read).error, Error::file_not_found);
  // A directory is there but cannot be opened as a file, hence access_denied and not
  // file_not_found.
  EXPECT_EQ(v.open({"PCB"}, Access::read).error, Error::access_denied);
  EXPECT_EQ(v.remove({"NOPE", "B.TXT"}), Error::path_not_found);
  // Unlike add_file, create makes no missing parent directories.
  EXPECT_EQ(v.create({"NOPE", "B.TXT"}, 0).error, Error::path_not_found);
  EXPECT_TRUE(v.exists("pcb\\a.txt"));
  EXPECT_EQ(v.attributes("PCB\\A.TXT"), attr::hidden);
}

// Not ready and unknown media stop reads and writes alike; the two write conditions leave reads
// ready. The file X is never added, so a condition is answered without looking the file up.
TEST(MemoryVolume, ConditionsForAllOrForOneFile) {
  MemoryVolume v;
  struct Case {
    Condition set;
    Condition on_read;
    Condition on_write;
  } cases[] = {
      {Condition::not_ready, Condition::not_ready, Condition::not_ready},
      {Condition::unknown_media, Condition::unknown_media, Condition::unknown_media},
      {Condition::write_protected, Condition::ready, Condition::write_protected},
      {Condition::write_fault, Condition::ready, Condition::write_fault},
  };
  for (const auto& c : cases) {
    v.set_condition(c.set);
    EXPECT_EQ(v.condition(Access::read, {"X"}), c.on_read);
    EXPECT_EQ(v.condition(Access::read_write, {"X"}), c.on_write);
  }
  // The condition of the whole disk is cleared first, so that what follows can come only from the
  // one file.
  v.set_condition(Condition::ready);
  v.set_file_condition("PCB\\LOCKED.DAT", Condition::lock_violation);
  EXPECT_EQ(v.condition(Access::read, {"PCB", "LOCKED.DAT"}), Condition::lock_violation);
  EXPECT_EQ(v.condition(Access::read, {"PCB", "OTHER.DAT"}), Condition::ready);
}

TEST(MemoryVolume, SpaceLeftCutsGrowthShortAndShowsAsFreeSpace) {
  MemoryVolume v;
  v.add_file("F", "abcd");
  // Room for 4098 more bytes beyond the four already in the file.
  v.set_space_left(4096 + 2);
  EXPECT_EQ(v.free_space().free_clusters, 2);
  auto f = v.open({"F"}, Access::read_write).value;
  std::string data(5000, 'x');
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // The write starts at 2, so it ends at 2 + 4100 = 4102, and the other 900 of the 5000 bytes are
  // dropped without an error value.
  EXPECT_EQ(f->write(2, bytes).value, 4100u);  // 2 overwritten, 4098 new
  // Overwriting takes no space, so it succeeds in full on a full disk; the next write, at the end
  // of the file, would need growth and gets 0.
  EXPECT_EQ(f->write(0, bytes.first(4)).value, 4u);
  EXPECT_EQ(f->write(4102, bytes.first(1)).value, 0u);
  EXPECT_EQ(f->size(), 4102u);
  EXPECT_EQ(v.free_space().free_clusters, 0);
}

// Snapshots compare equal only when the tree is back as it was, which lets a test prove that an
// operation changed nothing.
TEST(MemoryVolume, SnapshotShowsEveryChange) {
  MemoryVolume v;
  v.add_file("PCB\\A.TXT", "abc");
  auto before = v.snapshot();
  // The directory PCB counts as an entry beside the file.
  EXPECT_EQ(before.size(), 2u);
  // Same content, so the attribute alone must make the difference.
  v.add_file("PCB\\A.TXT", "abc", attr::read_only);
  EXPECT_NE(v.snapshot(), before);
  EXPECT_EQ(v.remove({"PCB", "A.TXT"}), Error::access_denied);
  // remove refuses a read-only file, but add_file replaces it, and this restores the first state.
  v.add_file("PCB\\A.TXT", "abc");
  EXPECT_EQ(v.snapshot(), before);
  EXPECT_TRUE(v.create({"PCB", "B.TXT"}, 0).ok());
  EXPECT_NE(v.snapshot(), before);
  EXPECT_EQ(v.remove({"PCB", "B.TXT"}), Error::none);
  EXPECT_EQ(v.snapshot(), before);
}

}  // namespace
}  // namespace troven::dos
