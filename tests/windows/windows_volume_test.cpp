// The Windows host's drives on real folders, under Wine or Windows.
#include "platform/host/windows/windows_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/folder.h"

namespace troven::host::windows {
namespace {

using dos::Access;
using dos::Error;

std::vector<std::string> names_of(const std::vector<dos::DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(WindowsVolume, MadeFileIsReadBackAndRemoved) {
  Folder root;
  WindowsVolume volume(root.path());
  auto made = volume.create({"DWORK.TMP"}, 0);
  ASSERT_EQ(made.error, Error::none);
  const std::string text = "line one\r\nline two\r\n";
  auto written = made.value->write(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(written.value, text.size());
  made.value.reset();

  auto opened = volume.open({"dwork.tmp"}, Access::read);
  ASSERT_EQ(opened.error, Error::none);
  std::vector<uint8_t> back(100);
  auto got = opened.value->read(0, back);
  ASSERT_EQ(got.error, Error::none);
  EXPECT_EQ(std::string(back.begin(), back.begin() + got.value), text);
  EXPECT_EQ(opened.value->size(), text.size());
  opened.value.reset();

  auto appended = volume.open({"DWORK.TMP"}, Access::read_write);
  ASSERT_EQ(appended.error, Error::none);
  appended.value->write(text.size(), {reinterpret_cast<const uint8_t*>("x"), 1});
  appended.value->truncate(4);
  appended.value.reset();
  EXPECT_EQ(root.read(L"DWORK.TMP"), "line");

  EXPECT_EQ(volume.remove({"DWORK.TMP"}), Error::none);
  EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
  EXPECT_EQ(volume.stat({"DWORK.TMP"}).error, Error::file_not_found);
}

// What DOS sees of a folder: 8.3 names only, upper case, in order, each with the
// attributes the file carries.
TEST(WindowsVolume, ListingShowsValidNamesWithTheirOwnAttributes) {
  Folder root;
  ASSERT_TRUE(root.make_directory(L"Sub"));
  ASSERT_TRUE(root.make_directory(L"Sub\\Deep"));
  ASSERT_TRUE(root.make_directory(L"Long directory name"));
  struct File {
    const wchar_t* name;
    DWORD attributes;
  };
  const File files[] = {
      {L"readme.txt", 0},
      {L"LOCKED.DAT", FILE_ATTRIBUTE_READONLY},
      {L"secret.cfg", FILE_ATTRIBUTE_HIDDEN},
      {L"toolong.text", 0},
      {L"two.dots.x", 0},
      {L".hidden", 0},
      {L"sp ace.txt", 0},
      {L"caf\u00e9.txt", 0},
      {L"NOEXT", 0},
  };
  for (const auto& f : files) ASSERT_TRUE(root.write(f.name, "12345", f.attributes)) << f.name;

  WindowsVolume volume(root.path());
  auto listed = volume.list({});
  ASSERT_EQ(listed.error, Error::none);
  EXPECT_EQ(names_of(listed.value),
            (std::vector<std::string>{"LOCKED.DAT", "NOEXT", "README.TXT", "SECRET.CFG", "SUB"}));
  struct Expected {
    const char* name;
    uint8_t attributes;
    uint32_t size;
  };
  const Expected expected[] = {
      {"LOCKED.DAT", dos::attr::read_only, 5},
      {"SECRET.CFG", dos::attr::hidden, 5},
      {"README.TXT", 0, 5},
      {"SUB", dos::attr::directory, 0},
  };
  for (const auto& e : expected) {
    auto entry = volume.stat({e.name});
    ASSERT_EQ(entry.error, Error::none) << e.name;
    // Whether a new file carries the archive bit is the file system's affair.
    EXPECT_EQ(entry.value.attributes & ~dos::attr::archive, e.attributes) << e.name;
    EXPECT_EQ(entry.value.size, e.size) << e.name;
  }
  auto below = volume.list({"sub"});
  ASSERT_EQ(below.error, Error::none);
  EXPECT_EQ(names_of(below.value), (std::vector<std::string>{".", "..", "DEEP"}));
  EXPECT_EQ(volume.list({"LONG"}).error, Error::path_not_found);
  EXPECT_EQ(volume.stat({"TOOLONG.TEX"}).error, Error::file_not_found);
  EXPECT_EQ(volume.stat({"README.TXT", "X"}).error, Error::path_not_found);
}

// DOS's rules on read-only files hold whatever the host user may do.
TEST(WindowsVolume, ReadOnlyFilesAreNeitherWrittenNorRemoved) {
  Folder root;
  ASSERT_TRUE(root.write(L"LOCKED.DAT", "keep", FILE_ATTRIBUTE_READONLY));
  WindowsVolume volume(root.path());
  EXPECT_EQ(volume.open({"LOCKED.DAT"}, Access::read).error, Error::none);
  EXPECT_EQ(volume.open({"LOCKED.DAT"}, Access::write).error, Error::access_denied);
  EXPECT_EQ(volume.open({"LOCKED.DAT"}, Access::read_write).error, Error::access_denied);
  EXPECT_EQ(volume.create({"LOCKED.DAT"}, 0).error, Error::access_denied);
  EXPECT_EQ(volume.remove({"LOCKED.DAT"}), Error::access_denied);
  EXPECT_EQ(root.read(L"LOCKED.DAT"), "keep");

  // A file made read-only can still be written through the handle that made it.
  auto made = volume.create({"NEW.DAT"}, dos::attr::read_only | dos::attr::hidden);
  ASSERT_EQ(made.error, Error::none);
  EXPECT_EQ(made.value->write(0, {reinterpret_cast<const uint8_t*>("abc"), 3}).value, 3u);
  made.value.reset();
  EXPECT_EQ(root.read(L"NEW.DAT"), "abc");
  DWORD attributes = root.attributes(L"NEW.DAT");
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

// Names that are no 8.3 name of the folder never reach a file: not a long name
// by a short alias, not a name with a separator or a parent step in it.
TEST(WindowsVolume, NoNameLeavesTheRoot) {
  Folder outside;
  ASSERT_TRUE(outside.make_directory(L"ROOT"));
  ASSERT_TRUE(outside.write(L"OUT.TXT", "outside"));
  ASSERT_TRUE(outside.write(L"ROOT\\Long file name.txt", "long"));
  WindowsVolume volume(outside / L"ROOT");
  const dos::Path escaping[] = {
      {".."}, {"..", "OUT.TXT"}, {"."}, {"\\OUT.TXT"}, {"..\\OUT.TXT"}, {"C:"}, {"*"},
  };
  for (const auto& path : escaping) {
    std::string shown;
    for (const auto& c : path) shown += "\\" + c;
    EXPECT_NE(volume.open(path, Access::read).error, Error::none) << shown;
    EXPECT_NE(volume.create(path, 0).error, Error::none) << shown;
    EXPECT_NE(volume.remove(path), Error::none) << shown;
  }
  // Valid names that are not in the folder: the long name's alias and the file outside.
  for (const char* name : {"LONGFI~1.TXT", "OUT.TXT"}) {
    EXPECT_EQ(volume.open({name}, Access::read).error, Error::file_not_found) << name;
    EXPECT_EQ(volume.remove({name}), Error::file_not_found) << name;
  }
  EXPECT_EQ(outside.read(L"OUT.TXT"), "outside");
  EXPECT_EQ(outside.read(L"ROOT\\Long file name.txt"), "long");
  auto listed = volume.list({});
  ASSERT_EQ(listed.error, Error::none);
  EXPECT_TRUE(listed.value.empty());
}

// Two writers of one file at once would write over each other: the second is
// refused; readers come and go beside a writer.
TEST(WindowsVolume, OneWriterAtATime) {
  Folder root;
  ASSERT_TRUE(root.write(L"PATHS.LST", "old\r\n"));
  WindowsVolume first(root.path()), second(root.path());
  auto writer = first.open({"PATHS.LST"}, Access::read_write);
  ASSERT_EQ(writer.error, Error::none);
  EXPECT_EQ(second.open({"PATHS.LST"}, Access::write).error, Error::sharing_violation);
  EXPECT_EQ(second.open({"PATHS.LST"}, Access::read_write).error, Error::sharing_violation);
  EXPECT_EQ(second.create({"PATHS.LST"}, 0).error, Error::sharing_violation);
  auto reader = second.open({"PATHS.LST"}, Access::read);
  ASSERT_EQ(reader.error, Error::none);
  writer.value.reset();
  EXPECT_EQ(second.open({"PATHS.LST"}, Access::write).error, Error::none);
  EXPECT_EQ(root.read(L"PATHS.LST"), "old\r\n");
}

// A drive whose folder is gone is a drive that is not ready; it is ready again
// once the folder is back.
TEST(WindowsVolume, MissingRootIsNotReady) {
  Folder outside;
  WindowsVolume volume(outside / L"LATER");
  EXPECT_EQ(volume.condition(Access::read, {}), dos::Condition::not_ready);
  ASSERT_TRUE(outside.make_directory(L"LATER"));
  EXPECT_EQ(volume.condition(Access::read, {}), dos::Condition::ready);
  EXPECT_EQ(volume.list({}).error, Error::none);
}

TEST(WindowsVolume, FreeSpaceFiguresFitDosFields) {
  struct Case {
    uint64_t free_bytes, total_bytes;
    uint16_t sectors, free_clusters, total_clusters;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0},
      {512 * 1000, 512 * 2000, 1, 1000, 2000},
      {512ull * 0x10000, 512ull * 0x20000, 2, 0x8000, 0xFFFF},
      {1ull << 40, 1ull << 41, 64, 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    dos::FreeSpace s = free_space_of(c.free_bytes, c.total_bytes);
    EXPECT_EQ(s.bytes_per_sector, 512);
    EXPECT_EQ(s.sectors_per_cluster, c.sectors) << c.free_bytes;
    EXPECT_EQ(s.free_clusters, c.free_clusters) << c.free_bytes;
    EXPECT_EQ(s.total_clusters, c.total_clusters) << c.free_bytes;
  }
}

}  // namespace
}  // namespace troven::host::windows
