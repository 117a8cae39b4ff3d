// A host directory as a DOS drive, on real temporary directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host/dos_facts.h"
#include "platform/host/linux/host_calls.h"
#include "platform/host/linux/volume.h"
#include "rig/rig.h"
#include "rig/temp_tree.h"

namespace troven::dos {
namespace {

namespace fs = std::filesystem;

using host::linux::dos_stamp_of;
using host::linux::HostCounters;
using host::linux::HostVolume;
using rig::names_of;

// Each test gets its own temporary tree. The helpers go straight to the host and never through a
// HostVolume, so a test can set up names DOS could not make and can check what the volume really
// left on disk.
class HostVolumeTest : public ::testing::Test {
 protected:
  // Missing parent directories are made first, and an existing file is emptied before the bytes go
  // in. The stream is a temporary, so the file is flushed and closed by the end of the statement
  // and a volume used next sees all of it.
  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) {
    return rig::file_bytes((root_ / relative).string());
  }
  void mkdir(const std::string& relative) { fs::create_directories(root_ / relative); }

  rig::TempTree tree_{"hostvol"};
  // Initialised from tree_, so it has to stay declared after it: members are built in the order of
  // declaration.
  fs::path root_ = tree_.path();
};

TEST(HostNames, OnlyValid83NamesShowAndInUpperCase) {
  struct Case {
    const char* host;
    const char* dos;  // nullptr: not seen by DOS
  };
  const Case cases[] = {
      {"readme.txt", "README.TXT"},
      {"ReadMe.Txt", "README.TXT"},
      {"PCB", "PCB"},
      {"a", "A"},
      {"12345678.123", "12345678.123"},
      {"123456789", nullptr},  // name part over 8
      {"name.text", nullptr},  // extension over 3
      {"LongFileName.txt", nullptr},
      {".hidden", nullptr},  // no name part
      {".", nullptr},
      {"..", nullptr},
      {"a.b.c", nullptr},      // a second dot
      {"trailing.", nullptr},  // an empty extension
      {"my dir", nullptr},     // a blank
      {"a+b", nullptr},        // characters DOS refuses
      {"a[1]", nullptr},
      {"x;y", nullptr},
      {"caf\xC3\xA9", nullptr},  // bytes outside plain ASCII
      {"$~!#%&'(", "$~!#%&'("},  // DOS's punctuation
      {"@^_`{}-.~)", "@^_`{}-.~)"},
  };
  for (const auto& c : cases) {
    auto name = host::dos_name_of(c.host);
    if (c.dos) {
      // The expected name is wrapped in an optional, so a refused name shows up as a failed
      // comparison; nothing dereferences an empty result.
      EXPECT_EQ(name, std::optional<std::string>(c.dos)) << c.host;
    } else {
      EXPECT_FALSE(name.has_value()) << c.host << " -> " << name.value_or("");
    }
  }
}

// A date packs as (year - 1980) << 9 | month << 5 | day, a time as hour << 11 | minute << 5 |
// second / 2. For 1994-12-17 04:25:05 that is 7168 + 384 + 17 = 7569 and 8192 + 800 + 2 = 8994.
// The odd second is lost. Stamps before 1980 become its first moment, and those after 2107 become
// its last, date and time together.
TEST(HostDates, PackedLocalTimeClampedToDosRange) {
  const char* saved = getenv("TZ");
  // Copied before setenv, which may overwrite or free what getenv pointed to. After that the old
  // pointer serves only to tell whether TZ was set at all.
  std::string saved_tz = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  // The stamps are in local time, so the zone is fixed to UTC for the table's numbers to hold on
  // any host; tzset makes the C library take up the new TZ.
  tzset();
  struct Case {
    int64_t seconds;
    uint16_t date, time;
  };
  const Case cases[] = {
      {315532800, (0 << 9) | (1 << 5) | 1, 0},  // 1980-01-01 00:00:00
      {0, (0 << 9) | (1 << 5) | 1, 0},          // before 1980
      {787638305, (14 << 9) | (12 << 5) | 17,
       (4 << 11) | (25 << 5) | (5 / 2)},  // 1994-12-17 04:25:05
      {951827445, (20 << 9) | (2 << 5) | 29, (12 << 11) | (30 << 5) | (45 / 2)},  // 2000-02-29
      {4354819199, (127 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},  // 2107-12-31 23:59:59
      {4354819200 + 86400 * 365, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
  };
  for (const auto& c : cases) {
    uint16_t date, time;
    dos_stamp_of(c.seconds, date, time);
    EXPECT_EQ(date, c.date) << c.seconds;
    EXPECT_EQ(time, c.time) << c.seconds;
  }
  if (saved) {
    setenv("TZ", saved_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The zone belongs to the whole process, so the restored TZ must be taken up again before other
  // tests convert times.
  tzset();
}

// The cluster size doubles from one sector until the free clusters fit 16 bits, and stops at 64
// sectors. 100,000,000 bytes are 195,312 clusters of 512 bytes, 97,656 of 1 KB, and 48,828 of 2
// KB, which fits: 4 sectors. Only the free count drives this; a total too large for its field is
// clipped to 0xFFFF.
TEST(HostFreeSpace, FieldsHoldTheTruestProductThatFits) {
  struct Case {
    uint64_t free, total;
    uint16_t sectors_per_cluster, free_clusters, total_clusters;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0},
      {512 * 1000, 512 * 2000, 1, 1000, 2000},
      {512ull * 0xFFFF, 512ull * 0xFFFF * 4, 1, 0xFFFF, 0xFFFF},  // free exact, total clipped
      {512ull * 0x10000, 512ull * 0x10000, 2, 0x8000, 0x8000},
      {100'000'000, 200'000'000, 4, 48828, 0xFFFF},        // 2 KB clusters, rounded down
      {2'147'450'880, 4'000'000'000, 64, 0xFFFF, 0xFFFF},  // the most 16 bits hold below 2 GB
      {1ull << 40, 1ull << 41, 64, 0xFFFF, 0xFFFF},        // clipped
  };
  for (const auto& c : cases) {
    FreeSpace s = host::dos_free_space(c.free, c.total);
    EXPECT_EQ(s.bytes_per_sector, 512) << c.free;
    EXPECT_EQ(s.sectors_per_cluster, c.sectors_per_cluster) << c.free;
    EXPECT_EQ(s.free_clusters, c.free_clusters) << c.free;
    EXPECT_EQ(s.total_clusters, c.total_clusters) << c.free;
    // Widening the first factor carries the whole product in 64 bits, so a result that is too
    // large fails the checks below and cannot wrap to a small number.
    uint64_t product = uint64_t{s.bytes_per_sector} * s.sectors_per_cluster * s.free_clusters;
    EXPECT_LE(product, c.free);
    // The largest fields allowed, 512 * 64 * 65,535, make 2,147,450,880 bytes, which is 32,768
    // short of 2^31.
    EXPECT_LT(product, 1ull << 31);
  }
}

TEST_F(HostVolumeTest, ListingShowsValidNamesSortedAndUpperCased) {
  write("zeta.txt", "z");
  write("Alpha", "alpha");
  write("LongFileName.txt", "x");
  write(".profile", "x");
  write("mixed.Ext", "x");
  write("clash.dat", "1");  // two host names for one DOS name: the upper-case one shows
  write("CLASH.DAT", "22");
  mkdir("pcb");
  // The name is valid for DOS, so the pipe is missing from the listing for its kind alone: it is
  // neither a regular file nor a directory.
  mkfifo((root_ / "pipe").c_str(), 0666);

  HostVolume volume(root_.string());
  auto listing = volume.list({});
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(names_of(listing.value),
            (std::vector<std::string>{"ALPHA", "CLASH.DAT", "MIXED.EXT", "PCB", "ZETA.TXT"}));
  const auto& alpha = listing.value[0];
  EXPECT_EQ(alpha.size, 5u);
  EXPECT_EQ(alpha.attributes & (attr::directory | attr::read_only), 0);
  EXPECT_EQ(listing.value[3].attributes, attr::directory);

  struct stat st;
  ASSERT_EQ(::stat((root_ / "Alpha").c_str(), &st), 0);
  uint16_t date, time;
  // The host's own mtime goes through the same conversion, so the comparison holds in whatever
  // time zone the test runs.
  dos_stamp_of(st.st_mtim.tv_sec, date, time);
  EXPECT_EQ(alpha.date, date);
  EXPECT_EQ(alpha.time, time);
  // Two bytes mean CLASH.DAT was chosen; clash.dat holds one. Upper-case letters come before
  // lower-case ones in byte order.
  EXPECT_EQ(volume.stat({"CLASH.DAT"}).value.size, 2u);
  // A long host name is hidden, not shortened: its first eight letters do not find it.
  EXPECT_EQ(volume.stat({"LONGFILE.TXT"}).error, Error::file_not_found);
}

TEST_F(HostVolumeTest, SubdirectoryListsDotEntriesFirst) {
  write("Pcb/Uploads/x", "");
  write("Pcb/files.lst", "abc");
  HostVolume volume(root_.string());
  auto listing = volume.list({"PCB"});
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(names_of(listing.value), (std::vector<std::string>{".", "..", "FILES.LST", "UPLOADS"}));
  EXPECT_EQ(listing.value[0].attributes, attr::directory);
  EXPECT_EQ(listing.value[1].attributes, attr::directory);
  // The last name exists but is a file, and listing it still gives a path error, the same as a
  // directory that is not there.
  EXPECT_EQ(volume.list({"PCB", "FILES.LST"}).error, Error::path_not_found);
  EXPECT_EQ(volume.list({"NOPE"}).error, Error::path_not_found);
}

TEST_F(HostVolumeTest, LookupsIgnoreCase) {
  write("Pcb/Doc/Read.Me", "hello");
  HostVolume volume(root_.string());
  for (const Path& path : {Path{"PCB", "DOC", "READ.ME"}, Path{"pcb", "doc", "read.me"},
                           Path{"Pcb", "DOC", "rEAD.mE"}}) {
    auto file = volume.open(path, Access::read);
    ASSERT_TRUE(file.ok()) << path[2];
    std::vector<uint8_t> buffer(16);
    auto n = file.value->read(0, buffer);
    // The buffer is larger than the file, so only the count returned says which bytes are valid;
    // the rest are still the zeros it was built with.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + n.value), "hello");
  }
  // The host path carries the spelling found on disk for each component, not the one the caller
  // used.
  EXPECT_EQ(volume.host_path({"PCB", "DOC", "READ.ME"}), (root_ / "Pcb/Doc/Read.Me").string());
  EXPECT_EQ(volume.stat({"PCB", "DOC"}).value.attributes, attr::directory);
}

TEST_F(HostVolumeTest, MissingFilesAndPathsGiveDosErrors) {
  write("pcb/file", "");
  HostVolume volume(root_.string());
  struct Case {
    Path path;
    Error error;
  };
  // The place of the failure decides the error: a missing last name is file_not_found, while an
  // earlier component that is missing or is no directory is path_not_found. All three calls below
  // must agree on it.
  const Case cases[] = {
      {{"NOFILE"}, Error::file_not_found},
      {{"PCB", "NOFILE"}, Error::file_not_found},
      {{"NODIR", "FILE"}, Error::path_not_found},
      {{"PCB", "FILE", "X"}, Error::path_not_found},  // a file is no directory
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volume.stat(c.path).error, c.error) << c.path.back();
    EXPECT_EQ(volume.open(c.path, Access::read).error, c.error) << c.path.back();
    EXPECT_EQ(volume.remove(c.path), c.error) << c.path.back();
  }
  EXPECT_EQ(volume.open({"PCB"}, Access::read).error, Error::access_denied);
  EXPECT_EQ(volume.remove({"PCB"}), Error::access_denied);
  EXPECT_EQ(volume.create({"PCB"}, 0).error, Error::access_denied);
}

TEST_F(HostVolumeTest, CreatedFilesGetUpperCaseHostNames) {
  mkdir("pcb");
  write("old.txt", "earlier content");
  HostVolume volume(root_.string());

  auto made = volume.create({"PCB", "dwork.tmp"}, 0);
  ASSERT_TRUE(made.ok());
  const std::string text = "line\r\n";
  EXPECT_EQ(
      made.value->write(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}).value,
      text.size());
  // Closes the handle before the file is looked at from the host and through the volume.
  made.value.reset();
  EXPECT_TRUE(fs::is_regular_file(root_ / "pcb/DWORK.TMP"));
  EXPECT_FALSE(fs::exists(root_ / "pcb/dwork.tmp"));
  EXPECT_EQ(read("pcb/DWORK.TMP"), text);
  EXPECT_EQ(volume.stat({"PCB", "DWORK.TMP"}).value.size, text.size());

  // Creating over an existing file empties it under its own host name.
  ASSERT_TRUE(volume.create({"OLD.TXT"}, 0).ok());
  EXPECT_EQ(read("old.txt"), "");
  EXPECT_FALSE(fs::exists(root_ / "OLD.TXT"));
  EXPECT_EQ(volume.stat({"OLD.TXT"}).value.size, 0u);

  // A name that two host names share is the one DOS sees: the first in byte order.
  write("clash", "1");
  // 'C' is 0x43 and 'c' is 0x63, so Clash comes first and is the one emptied below, and no third
  // file named CLASH appears.
  write("Clash", "2");
  ASSERT_TRUE(volume.create({"CLASH"}, 0).ok());
  EXPECT_EQ(read("Clash"), "");
  EXPECT_EQ(read("clash"), "1");
  EXPECT_FALSE(fs::exists(root_ / "CLASH"));
}

TEST_F(HostVolumeTest, CreateWithReadOnlyAttributeClearsTheWriteBits) {
  HostVolume volume(root_.string());
  auto made = volume.create({"LOCKED.DAT"}, attr::read_only);
  ASSERT_TRUE(made.ok());
  const uint8_t byte = 'x';
  // Linux checks write permission when a file is opened, not at each write, so an open descriptor
  // is not stopped by the missing mode bits.
  EXPECT_EQ(made.value->write(0, {&byte, 1}).value, 1u);  // the handle that made it still writes
  EXPECT_EQ(fs::status(root_ / "LOCKED.DAT").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_EQ(volume.stat({"LOCKED.DAT"}).value.attributes & attr::read_only, attr::read_only);
}

TEST_F(HostVolumeTest, OwnerWriteBitClearMeansReadOnlyEvenForRoot) {
  write("pcb/locked.txt", "keep");
  write("pcb/free.txt", "free");
  // Root passes the kernel's permission check whatever the mode says, so the refusals below hold
  // under root only if the volume looks at the owner's write bit itself.
  chmod((root_ / "pcb/locked.txt").c_str(), 0444);
  chmod((root_ / "pcb").c_str(), 0555);
  HostVolume volume(root_.string());

  EXPECT_EQ(volume.stat({"PCB"}).value.attributes, attr::directory | attr::read_only);
  EXPECT_EQ(volume.stat({"PCB", "LOCKED.TXT"}).value.attributes & attr::read_only, attr::read_only);
  // The directory's read-only bit is not passed down to the files in it.
  EXPECT_EQ(volume.stat({"PCB", "FREE.TXT"}).value.attributes & attr::read_only, 0);
  EXPECT_TRUE(volume.open({"PCB", "LOCKED.TXT"}, Access::read).ok());
  EXPECT_EQ(volume.open({"PCB", "LOCKED.TXT"}, Access::write).error, Error::access_denied);
  EXPECT_EQ(volume.open({"PCB", "LOCKED.TXT"}, Access::read_write).error, Error::access_denied);
  EXPECT_EQ(volume.create({"PCB", "LOCKED.TXT"}, 0).error, Error::access_denied);
  EXPECT_EQ(volume.remove({"PCB", "LOCKED.TXT"}), Error::access_denied);
  EXPECT_EQ(read("pcb/locked.txt"), "keep");
}

TEST_F(HostVolumeTest, MissingRootIsADriveNotReady) {
  // Mounting a missing directory does not fail in the constructor; the fault shows when the
  // condition is asked for or the drive is used.
  HostVolume volume((root_ / "gone").string());
  for (Access access : {Access::read, Access::write, Access::read_write}) {
    EXPECT_EQ(volume.condition(access, {}), Condition::not_ready);
  }
  EXPECT_FALSE(volume.list({}).ok());

  HostVolume present(root_.string());
  EXPECT_EQ(present.condition(Access::write, {}), Condition::ready);
  write("a-file", "");
  HostVolume on_a_file((root_ / "a-file").string());
  EXPECT_EQ(on_a_file.condition(Access::read, {}), Condition::not_ready);
}

TEST_F(HostVolumeTest, RootThatVanishesBecomesNotReady) {
  fs::path inner = root_ / "drive";
  mkdir("drive");
  HostVolume volume(inner.string());
  EXPECT_EQ(volume.condition(Access::read, {}), Condition::ready);
  // The same volume object answers differently before and after, so the condition has to be looked
  // up at each call and not remembered from the mount.
  fs::remove(inner);
  EXPECT_EQ(volume.condition(Access::read, {}), Condition::not_ready);
}

TEST_F(HostVolumeTest, ListingTwiceStatsEachEntryOnce) {
  for (const char* name : {"a.txt", "b.txt", "c", "d"}) write(std::string("pcb/") + name, "x");
  mkdir("pcb/sub");
  // Older than the file system's timestamp tick, so that what is read of them is trusted.
  tree_.make_old();
  HostVolume volume(root_.string());

  ASSERT_TRUE(volume.list({"PCB"}).ok());
  const HostCounters first = volume.counters();
  EXPECT_EQ(first.directory_reads, 2u);  // the root on the way, then PCB
  EXPECT_EQ(first.entry_stats, 1u + 5u);
  ASSERT_TRUE(volume.list({"PCB"}).ok());
  ASSERT_TRUE(volume.stat({"PCB", "A.TXT"}).ok());
  EXPECT_EQ(volume.counters().directory_reads, first.directory_reads);
  EXPECT_EQ(volume.counters().entry_stats, first.entry_stats);

  // A file written through DOS: only its own facts are taken again.
  auto file = volume.open({"PCB", "C"}, Access::write);
  ASSERT_TRUE(file.ok());
  const std::string more = "more bytes";
  // Ignored: the write only changes the file; the listing is checked.
  (void)file.value->write(1, {reinterpret_cast<const uint8_t*>(more.data()), more.size()});
  auto listing = volume.list({"PCB"});
  EXPECT_EQ(volume.counters().directory_reads, first.directory_reads);
  EXPECT_EQ(volume.counters().entry_stats, first.entry_stats + 1);
  EXPECT_EQ(listing.value[4].name, "C");
  EXPECT_EQ(listing.value[4].size, 1 + more.size());

  // A directory changed on the host is read afresh.
  write("pcb/e", "");
  listing = volume.list({"PCB"});
  EXPECT_EQ(volume.counters().directory_reads, first.directory_reads + 1);
  EXPECT_EQ(names_of(listing.value),
            (std::vector<std::string>{".", "..", "A.TXT", "B.TXT", "C", "D", "E", "SUB"}));
}

// The volume reaches the host only through the table of host calls: a test's table answers
// while its override is held, and the host's own once it is let go.
TEST_F(HostVolumeTest, HostCallsAreTheTestsWhileItsOverrideIsHeld) {
  write("pcb/a.txt", "x");
  HostVolume volume(root_.string());
  int stats = 0;
  {
    host::linux::HostCalls calls = host::linux::linux_host_calls();
    calls.fstatat = [&](int dir, const char* name, struct stat* into, int flags) {
      ++stats;
      errno = EIO;
      (void)dir, (void)name, (void)into, (void)flags;
      return -1;
    };
    host::linux::HostCallsOverride override_calls(calls);
    EXPECT_EQ(volume.list({"PCB"}).error, Error::read_fault);
    EXPECT_GT(stats, 0);
  }
  int seen = stats;
  auto listing = volume.list({"PCB"});
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(names_of(listing.value), (std::vector<std::string>{".", "..", "A.TXT"}));
  EXPECT_EQ(stats, seen);
}

TEST_F(HostVolumeTest, ADirectoryChangedWithinItsTimestampTickIsReadAgain) {
  // A directory just changed may change again without its times changing (within the file
  // system's timestamp tick): its listing answers only the request that read it. Once older
  // than the tick, it is read once.
  write("pcb/a.txt", "x");
  HostVolume volume(root_.string());
  ASSERT_TRUE(volume.list({"PCB"}).ok());
  const HostCounters first = volume.counters();
  ASSERT_TRUE(volume.list({"PCB"}).ok());
  EXPECT_EQ(volume.counters().directory_reads, first.directory_reads + 2);  // root and PCB

  tree_.make_old();
  HostVolume aged(root_.string());
  ASSERT_TRUE(aged.list({"PCB"}).ok());
  const HostCounters aged_first = aged.counters();
  ASSERT_TRUE(aged.list({"PCB"}).ok());
  EXPECT_EQ(aged.counters().directory_reads, aged_first.directory_reads);
}

TEST_F(HostVolumeTest, AListingNotTrustedByItsTimesIsCheckedByItsNames) {
  // The test's table keeps every directory's times at one moment an hour ahead, so that no
  // listing is ever trusted by its times and none of them moves whatever changes: a listing
  // is checked again by the names and inode numbers the host gives, no entry stated, and a
  // change another program makes meanwhile is seen all the same.
  write("pcb/a.txt", "x");
  write("pcb/b.txt", "yy");
  timespec ahead{};
  clock_gettime(CLOCK_REALTIME, &ahead);
  ahead.tv_sec += 3600;
  host::linux::HostCalls calls = host::linux::linux_host_calls();
  calls.fstat = [real = calls.fstat, ahead](int fd, struct stat* into) {
    int r = real(fd, into);
    if (r == 0 && S_ISDIR(into->st_mode)) into->st_mtim = into->st_ctim = ahead;
    return r;
  };
  host::linux::HostCallsOverride override_calls(calls);
  HostVolume volume(root_.string());
  ASSERT_TRUE(volume.list({"PCB"}).ok());
  const HostCounters first = volume.counters();
  auto again = volume.list({"PCB"});
  EXPECT_EQ(names_of(again.value), (std::vector<std::string>{".", "..", "A.TXT", "B.TXT"}));
  EXPECT_EQ(volume.counters().entry_stats, first.entry_stats);

  // Another file under the same name: the same names, another inode.
  write("pcb/new", "zzzz");
  fs::rename(root_ / "pcb/new", root_ / "pcb/b.txt");
  auto replaced = volume.list({"PCB"});
  ASSERT_EQ(names_of(replaced.value), (std::vector<std::string>{".", "..", "A.TXT", "B.TXT"}));
  EXPECT_EQ(replaced.value[3].size, 4u);
  // A file made and another removed.
  write("pcb/c.txt", "");
  fs::remove(root_ / "pcb/a.txt");
  EXPECT_EQ(names_of(volume.list({"PCB"}).value),
            (std::vector<std::string>{".", "..", "B.TXT", "C.TXT"}));
}

TEST_F(HostVolumeTest, AFileMadeHereJoinsAListingCheckedByItsNames) {
  // As above, every directory's times an hour ahead; PCB's move when the test says. A file
  // the volume makes joins the listing with the facts it was made with, nothing else stated;
  // the directory's times moved by it are taken at the next check by the names, which still
  // sees what another program made meanwhile.
  write("pcb/a.txt", "x");
  struct stat pcb;
  ASSERT_EQ(::stat((root_ / "pcb").c_str(), &pcb), 0);
  timespec ahead{};
  clock_gettime(CLOCK_REALTIME, &ahead);
  ahead.tv_sec += 3600;
  timespec pcb_times = ahead;
  host::linux::HostCalls calls = host::linux::linux_host_calls();
  calls.fstat = [real = calls.fstat, ahead, &pcb_times, pcb](int fd, struct stat* into) {
    int r = real(fd, into);
    if (r == 0 && S_ISDIR(into->st_mode))
      into->st_mtim = into->st_ctim = into->st_ino == pcb.st_ino ? pcb_times : ahead;
    return r;
  };
  host::linux::HostCallsOverride override_calls(calls);
  HostVolume volume(root_.string());
  ASSERT_TRUE(volume.list({"PCB"}).ok());
  const HostCounters first = volume.counters();
  auto made = volume.create_new({"PCB", "NEW.LST"}, 0);
  ASSERT_TRUE(made.ok());
  made.value.reset();
  ++pcb_times.tv_nsec;
  auto with_new = volume.list({"PCB"});
  EXPECT_EQ(names_of(with_new.value), (std::vector<std::string>{".", "..", "A.TXT", "NEW.LST"}));
  EXPECT_EQ(volume.counters().entry_stats, first.entry_stats);
  ASSERT_TRUE(volume.stat({"PCB", "NEW.LST"}).ok());

  write("pcb/other.txt", "");
  EXPECT_EQ(names_of(volume.list({"PCB"}).value),
            (std::vector<std::string>{".", "..", "A.TXT", "NEW.LST", "OTHER.TXT"}));
}

TEST_F(HostVolumeTest, AFileMadeInAListingTrustedByItsTimesJoinsItAndIsCheckedByItsNames) {
  // A listing trusted by its times (an hour old) takes a file the volume makes with the facts
  // it was made with, nothing read again; its times moved with the file, so that from then on
  // it is checked by its names, which sees what another program made meanwhile.
  write("a.txt", "x");
  tree_.make_old();
  HostVolume volume(root_.string());
  ASSERT_EQ(names_of(volume.list({}).value), std::vector<std::string>{"A.TXT"});
  const HostCounters first = volume.counters();
  auto made = volume.create_new({"NEW.LST"}, 0);
  ASSERT_TRUE(made.ok());
  made.value.reset();
  EXPECT_EQ(names_of(volume.list({}).value), (std::vector<std::string>{"A.TXT", "NEW.LST"}));
  EXPECT_EQ(volume.counters().entry_stats, first.entry_stats);

  write("other.txt", "");
  EXPECT_EQ(names_of(volume.list({}).value),
            (std::vector<std::string>{"A.TXT", "NEW.LST", "OTHER.TXT"}));
}

TEST_F(HostVolumeTest, AFileMadeInALargeListingTrustedByItsTimesIsSeenAndSoIsAnotherProgramsFile) {
  // A directory of a few hundred names (more than a block of the host's records) trusted by its
  // times keeps no copy of what the host named: a file the volume makes there drops the
  // listing, and the next request reads the directory again, with the file and what another
  // program made after it.
  constexpr int files = 400;
  std::vector<std::string> expected;
  for (int i = 0; i < files; ++i) {
    std::string name = "F" + std::to_string(1000 + i) + ".TXT";
    write(name, "");
    expected.push_back(name);
  }
  tree_.make_old();
  struct stat big;
  ASSERT_EQ(::stat(root_.c_str(), &big), 0);
  ASSERT_GT(big.st_size, 4096);
  HostVolume volume(root_.string());
  ASSERT_EQ(names_of(volume.list({}).value), expected);
  auto made = volume.create_new({"NEW.LST"}, 0);
  ASSERT_TRUE(made.ok());
  made.value.reset();
  expected.push_back("NEW.LST");
  EXPECT_EQ(names_of(volume.list({}).value), expected);

  write("other.txt", "");
  expected.push_back("OTHER.TXT");
  EXPECT_EQ(names_of(volume.list({}).value), expected);
}

TEST_F(HostVolumeTest, ADirectoryReplacedUnderItsNameIsReadAgain) {
  // The test's table keeps every directory's times an hour old, so that a listing is trusted
  // by its times alone: another directory moved in under the same name is told by what stands
  // at the name now (another inode), and read.
  write("pcb/a.txt", "x");
  write("new/b.txt", "yy");
  struct stat aged;
  ASSERT_EQ(::stat(root_.c_str(), &aged), 0);
  aged.st_mtim.tv_sec -= 3600;
  auto age = [aged](int r, struct stat* into) {
    if (r == 0 && S_ISDIR(into->st_mode)) into->st_mtim = into->st_ctim = aged.st_mtim;
    return r;
  };
  host::linux::HostCalls calls = host::linux::linux_host_calls();
  calls.fstat = [real = calls.fstat, age](int fd, struct stat* into) {
    return age(real(fd, into), into);
  };
  calls.fstatat = [real = calls.fstatat, age](int dir, const char* name, struct stat* into,
                                              int flags) {
    return age(real(dir, name, into, flags), into);
  };
  host::linux::HostCallsOverride override_calls(calls);
  HostVolume volume(root_.string());
  ASSERT_EQ(names_of(volume.list({"PCB"}).value), (std::vector<std::string>{".", "..", "A.TXT"}));
  ASSERT_EQ(names_of(volume.list({"PCB"}).value), (std::vector<std::string>{".", "..", "A.TXT"}));
  fs::rename(root_ / "pcb", root_ / "old");
  fs::rename(root_ / "new", root_ / "pcb");
  EXPECT_EQ(names_of(volume.list({"PCB"}).value), (std::vector<std::string>{".", "..", "B.TXT"}));
}

TEST_F(HostVolumeTest, AHostAnswerThatContradictsTheListingDropsIt) {
  // On a host whose directory times never move (the test's table keeps them an hour old), a
  // listing is trusted until the host contradicts it: a name taken behind its back refuses a
  // new file, a file gone behind its back is not found, and after either the directory is
  // read again.
  write("gone.txt", "x");
  tree_.make_old();
  struct stat aged;
  ASSERT_EQ(::stat(root_.c_str(), &aged), 0);
  host::linux::HostCalls calls = host::linux::linux_host_calls();
  calls.fstat = [real = calls.fstat, aged](int fd, struct stat* into) {
    int r = real(fd, into);
    if (r == 0 && S_ISDIR(into->st_mode)) {
      into->st_mtim = aged.st_mtim;
      into->st_ctim = aged.st_mtim;
    }
    return r;
  };
  host::linux::HostCallsOverride override_calls(calls);
  HostVolume volume(root_.string());
  ASSERT_EQ(names_of(volume.list({}).value), std::vector<std::string>{"GONE.TXT"});
  write("TAKEN.LST", "D:\\OTHER\\\r\n");
  fs::remove(root_ / "gone.txt");
  EXPECT_EQ(volume.create_new({"TAKEN.LST"}, 0).error, Error::file_exists);
  ASSERT_TRUE(volume.stat({"TAKEN.LST"}).ok());
  EXPECT_EQ(volume.open({"GONE.TXT"}, Access::read).error, Error::file_not_found);
  EXPECT_EQ(volume.stat({"GONE.TXT"}).error, Error::file_not_found);
  EXPECT_EQ(names_of(volume.list({}).value), std::vector<std::string>{"TAKEN.LST"});
}

TEST_F(HostVolumeTest, WhatARequestHeldAtANameIsWhatItOpensAndNoLaterRequests) {
  // A name bound to a file this volume made is checked by holding what stands there; the
  // request's open opens what it held, and the next request asks the host again, so that
  // another file moved in under the name between two requests is seen.
  HostVolume volume(root_.string());
  const Path list{"BOUND.LST"};
  auto made = volume.create_new(list, 0);
  ASSERT_TRUE(made.ok());
  made.value.reset();
  auto request = [&] { return volume.condition(Access::write, list); };

  ASSERT_EQ(request(), Condition::ready);
  ASSERT_TRUE(volume.stat(list).ok());
  auto opened = volume.open(list, Access::write);
  ASSERT_TRUE(opened.ok());
  opened.value.reset();

  ASSERT_EQ(request(), Condition::ready);
  ASSERT_TRUE(volume.stat(list).ok());
  // Another program's file moved in under the name before the next request.
  write("other", "SOMEONE ELSES FILE\r\n");
  fs::rename(root_ / "other", root_ / "BOUND.LST");
  ASSERT_EQ(request(), Condition::ready);
  EXPECT_EQ(volume.open(list, Access::write).error, Error::sharing_violation);
  EXPECT_EQ(read("BOUND.LST"), "SOMEONE ELSES FILE\r\n");
}

TEST_F(HostVolumeTest, DeletedFileLeavesTheListing) {
  write("gone.txt", "");
  write("stays.txt", "");
  HostVolume volume(root_.string());
  // Listing first means the volume already knows both files, so the removal has to show in what it
  // remembers as well as on disk.
  ASSERT_EQ(volume.list({}).value.size(), 2u);
  EXPECT_EQ(volume.remove({"GONE.TXT"}), Error::none);
  EXPECT_FALSE(fs::exists(root_ / "gone.txt"));
  EXPECT_EQ(names_of(volume.list({}).value), std::vector<std::string>{"STAYS.TXT"});
  EXPECT_EQ(volume.stat({"GONE.TXT"}).error, Error::file_not_found);
}

TEST_F(HostVolumeTest, HostPathNamesOnlyEntriesBelowTheRoot) {
  mkdir("sub");
  HostVolume volume(root_.string());
  // No component may name its directory, the one above, nothing, or a path of its own.
  const Path refused[] = {
      {"."},         {".."},       {""},           {"SUB", "."},
      {"SUB", ".."}, {"SUB", ""},  {"SUB", "a/b"}, {std::string("A\0B", 3)},
      {"/ETC"},      {"SUB", "/"},
  };
  for (const Path& path : refused) EXPECT_EQ(volume.host_path(path), "") << path.back();
  EXPECT_EQ(volume.host_path({"SUB", "NEW.TXT"}), (root_ / "sub" / "NEW.TXT").string());
}

TEST_F(HostVolumeTest, NothingOutsideTheRootIsReachable) {
  fs::path outside = root_ / "outside";
  fs::path drive = root_ / "drive";
  mkdir("outside");
  write("outside/secret.txt", "secret");
  write("drive/inner.txt", "inner");
  mkdir("drive/sub");
  fs::create_symlink(outside / "secret.txt", drive / "secret.txt");
  fs::create_symlink(outside, drive / "out");
  fs::create_symlink("..", drive / "up");
  fs::create_symlink(drive / "inner.txt", drive / "alias.txt");
  // Leads back to the directory it stands in, so listing SUB\BACK shows ".", ".." and BACK itself:
  // three entries.
  fs::create_symlink("../sub", drive / "sub" / "back");
  // A valid DOS name whose target does not exist; it stays out of the listing for that reason and
  // not for its spelling.
  fs::create_symlink(drive / "nowhere", drive / "dangling");

  // By openat2, and by the walk one component at a time where the host has none.
  for (bool walking : {false, true}) {
    SCOPED_TRACE(walking ? "walking" : "openat2");
    // A fresh volume for each pass, so the second way of resolving cannot answer from what the
    // first one learned.
    HostVolume volume(drive.string());
    volume.resolve_by_walking(walking);
    EXPECT_EQ(names_of(volume.list({}).value),
              (std::vector<std::string>{"ALIAS.TXT", "INNER.TXT", "SUB"}));
    EXPECT_EQ(volume.stat({"ALIAS.TXT"}).value.size, 5u);
    EXPECT_EQ(volume.stat({"SUB", "BACK"}).value.attributes, attr::directory);
    for (const Path& path : {Path{"SECRET.TXT"}, Path{"OUT", "SECRET.TXT"}, Path{"UP", "OUTSIDE"},
                             Path{"..", "OUTSIDE", "SECRET.TXT"}, Path{"SUB", "..", ".."}}) {
      EXPECT_FALSE(volume.open(path, Access::read).ok()) << path.front();
      EXPECT_FALSE(volume.stat(path).ok()) << path.front();
      // Which error comes back is left open here; the only demand is that the removal does not
      // succeed.
      EXPECT_EQ(volume.remove(path) == Error::none, false) << path.front();
    }
    EXPECT_FALSE(volume.list({".."}).ok());
    // An empty string means no host path: ".." and a component holding a slash are refused. A last
    // name that merely does not exist yet still gets the path it would have.
    EXPECT_EQ(volume.host_path({".."}), "");
    EXPECT_EQ(volume.host_path({"SUB", "a/b"}), "");
    EXPECT_EQ(volume.host_path({"SUB", "NEW.TXT"}), (drive / "sub" / "NEW.TXT").string());
    // A link inside the drive is reached as what it leads to; made or deleted through
    // DOS, nothing outside is touched.
    EXPECT_EQ(volume.list({"SUB", "BACK"}).value.size(), 2u + 1u);
    EXPECT_FALSE(volume.create({"OUT", "NEW.TXT"}, 0).ok());
    EXPECT_FALSE(fs::exists(outside / "NEW.TXT"));
    EXPECT_EQ(read("outside/secret.txt"), "secret");
  }
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));
}

TEST_F(HostVolumeTest, FilesReadWriteAndTruncateAtPositions) {
  write("data.bin", "0123456789");
  HostVolume volume(root_.string());
  auto file = volume.open({"DATA.BIN"}, Access::read_write);
  ASSERT_TRUE(file.ok());
  // Valid only while file.value holds the object, so f must not be used after the reset below.
  VolumeFile& f = *file.value;
  EXPECT_EQ(f.size(), 10u);
  std::vector<uint8_t> buffer(4);
  // Each call names its own position. From 8 in a file of ten bytes only two are left, so the read
  // comes up short; at the end or beyond it the count is 0.
  EXPECT_EQ(f.read(8, buffer).value, 2u);
  EXPECT_EQ(f.read(10, buffer).value, 0u);
  EXPECT_EQ(f.read(20, buffer).value, 0u);
  const uint8_t ab[] = {'A', 'B'};
  EXPECT_EQ(f.write(12, ab).value, 2u);  // past the end: the gap is filled
  EXPECT_EQ(f.size(), 14u);
  EXPECT_TRUE(f.truncate(3).ok());
  EXPECT_EQ(f.size(), 3u);
  file.value.reset();
  EXPECT_EQ(read("data.bin"), "012");
  EXPECT_EQ(volume.stat({"DATA.BIN"}).value.size, 3u);
}

// A file read a sector at a time from its start is read from the host in blocks of 64 kB;
// what is read ahead never hides a write through the same file, and a read elsewhere, or
// one that fails, is the host's own.
TEST_F(HostVolumeTest, SequentialReadsAreReadAheadAndWritesAreSeen) {
  std::string bytes;
  for (int i = 0; bytes.size() < 200000; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  write("work.tmp", bytes);
  HostVolume volume(root_.string());
  auto file = volume.open({"WORK.TMP"}, Access::read_write);
  ASSERT_TRUE(file.ok());
  VolumeFile& f = *file.value;
  int preads = 0;
  bool fail = false;
  host::linux::HostCalls calls = host::linux::linux_host_calls();
  calls.pread = [&](int fd, void* into, size_t size, off_t at) -> ssize_t {
    ++preads;
    if (fail) {
      errno = EIO;
      return -1;
    }
    return ::pread(fd, into, size, at);
  };
  host::linux::HostCallsOverride override_calls(calls);
  std::string got;
  std::vector<uint8_t> sector(512);
  for (;;) {
    auto n = f.read(static_cast<uint32_t>(got.size()), sector);
    ASSERT_TRUE(n.ok());
    if (n.value == 0) break;
    got.append(reinterpret_cast<const char*>(sector.data()), n.value);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_LE(preads, static_cast<int>(bytes.size() / 65536 + 2));
  // A write inside what was read ahead shows at the next read, sequential or not.
  ASSERT_TRUE(f.read(0, sector).ok());
  const uint8_t xy[] = {'X', 'Y'};
  EXPECT_EQ(f.write(512, xy).value, 2u);
  auto n = f.read(512, sector);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector.data()), 2), "XY");
  // Cut short, the file ends there for the next read too.
  ASSERT_TRUE(f.truncate(600).ok());
  EXPECT_EQ(f.read(512, sector).value, 88u);
  // A host read that fails is a read fault, whatever was read ahead before.
  ASSERT_TRUE(f.read(0, sector).ok());
  fail = true;
  EXPECT_EQ(f.read(100, sector).error, Error::read_fault);
}

// The lines a list is written with: 512-byte buffers that end at a line end, as the run
// writes them, `count` of them.
std::vector<std::string> line_buffers(int count) {
  std::vector<std::string> buffers;
  int line = 0;
  for (int i = 0; i < count; ++i) {
    std::string b;
    for (;;) {
      std::string next = "C:\\PCB\\A" + std::to_string(line) + "\\\r\n";
      if (b.size() + next.size() > 512) break;
      b += next;
      ++line;
    }
    buffers.push_back(b);
  }
  return buffers;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

bool whole_lines(const std::string& s) {
  return s.empty() || s.ends_with("\r\n");
}

// A run of writes at a file's end goes to the host in blocks of up to 64 kB that end at a
// line end (the first two writes alone): the disk only ever holds whole lines, DOS sees its
// size and its bytes at once, and the close sends the rest.
TEST_F(HostVolumeTest, WritesAtTheEndGoOutInBlocksOfWholeLines) {
  write("paths.lst", "C:\\OLD\\\r\n");
  HostVolume volume(root_.string());
  auto file = volume.open({"PATHS.LST"}, Access::read_write);
  ASSERT_TRUE(file.ok());
  VolumeFile& f = *file.value;
  std::vector<size_t> host_writes;
  host::linux::HostCalls calls = host::linux::linux_host_calls();
  calls.write = [&](int fd, const void* from, size_t size) -> ssize_t {
    host_writes.push_back(size);
    return ::write(fd, from, size);
  };
  host::linux::HostCallsOverride override_calls(calls);
  std::string expected = "C:\\OLD\\\r\n";
  for (const auto& b : line_buffers(400)) {
    ASSERT_EQ(f.write(static_cast<uint32_t>(expected.size()), bytes_of(b)).value, b.size());
    expected += b;
    std::string disk = read("paths.lst");
    ASSERT_TRUE(whole_lines(disk) && expected.starts_with(disk)) << disk.size();
  }
  EXPECT_LE(host_writes.size(), expected.size() / 65536 + 3);
  for (size_t n : host_writes) EXPECT_LE(n, 65536u);
  EXPECT_LT(read("paths.lst").size(), expected.size());
  // What DOS sees of the file is all it wrote: its size, a read, a listing's size.
  EXPECT_EQ(f.size(), expected.size());
  EXPECT_EQ(read("paths.lst"), expected);
  ASSERT_TRUE(f.write(static_cast<uint32_t>(expected.size()), bytes_of("C:\\LAST\\\r\n")).ok());
  expected += "C:\\LAST\\\r\n";
  EXPECT_EQ(volume.stat({"PATHS.LST"}).value.size, expected.size());
  EXPECT_EQ(read("paths.lst"), expected);
  ASSERT_TRUE(f.write(static_cast<uint32_t>(expected.size()), bytes_of("C:\\TAIL\\\r\n")).ok());
  expected += "C:\\TAIL\\\r\n";
  EXPECT_EQ(f.close(), Error::none);
  EXPECT_EQ(read("paths.lst"), expected);
}

// A block of gathered lines the host takes only in part, or not at all: what reached the disk
// is cut back to its last whole line, the write that sent the block fails (a full disk: it
// writes nothing), the rest stays gathered and goes at the next send, and a close that cannot
// send it fails, the file ending at its last whole line on the disk. A cut never lengthens the
// file with bytes the disk never got.
TEST_F(HostVolumeTest, AGatheredBlockThatFailsLeavesWholeLines) {
  struct Case {
    const char* name;
    int error;      // of the host write after its first half
    bool persists;  // every later write of the list fails too
    Result<uint32_t> told;
  };
  const Case cases[] = {
      {"EIO once", EIO, false, Result<uint32_t>::fail(Error::write_fault)},
      {"a full disk once", ENOSPC, false, {0}},
      {"EROFS from then on", EROFS, true, Result<uint32_t>::fail(Error::write_protect)},
      {"a full disk from then on", ENOSPC, true, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("paths.lst", "C:\\OLD\\\r\n");
    HostVolume volume(root_.string());
    auto file = volume.open({"PATHS.LST"}, Access::read_write);
    ASSERT_TRUE(file.ok());
    VolumeFile& f = *file.value;
    bool failing = false;
    int failures = 0;
    host::linux::HostCalls calls = host::linux::linux_host_calls();
    calls.write = [&](int fd, const void* from, size_t size) -> ssize_t {
      if (!failing || (failures == 2 && !c.persists)) return ::write(fd, from, size);
      // Half of the block goes, and the rest fails.
      if (failures++ == 0) return ::write(fd, from, size / 2);
      failures = 2;
      errno = c.error;
      return -1;
    };
    host::linux::HostCallsOverride override_calls(calls);
    std::string expected = "C:\\OLD\\\r\n";
    Result<uint32_t> got{};
    for (const auto& b : line_buffers(400)) {
      failing = expected.size() > 20000;
      got = f.write(static_cast<uint32_t>(expected.size()), bytes_of(b));
      if (got.error != Error::none || got.value < b.size()) break;
      expected += b;
    }
    EXPECT_EQ(got.error, c.told.error);
    EXPECT_EQ(got.value, c.told.value);
    std::string disk = read("paths.lst");
    EXPECT_TRUE(whole_lines(disk) && expected.starts_with(disk)) << disk.size();
    EXPECT_GT(disk.size(), 20000u);
    EXPECT_LT(disk.size(), expected.size());
    // The cut back to the last line written: the rest goes first, or the cut fails.
    auto cut = f.truncate(static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(cut.ok(), !c.persists);
    disk = read("paths.lst");
    EXPECT_EQ(disk.find('\0'), std::string::npos);
    EXPECT_TRUE(whole_lines(disk) && expected.starts_with(disk)) << disk.size();
    EXPECT_EQ(f.close() == Error::none, !c.persists);
    disk = read("paths.lst");
    EXPECT_TRUE(whole_lines(disk) && expected.starts_with(disk)) << disk.size();
    if (!c.persists) {
      EXPECT_EQ(disk, expected);
    }
  }
}

// A signal that ends the process at once while a block of gathered lines is on its way, the
// host having taken only half of it: the file is cut back to where it stood before the block,
// never left with a torn line.
TEST_F(HostVolumeTest, ASignalDuringABlockTakenInPartLeavesWholeLines) {
  const std::string old_lines = "C:\\OLD\\\r\n";
  write("paths.lst", old_lines);
  std::string all = old_lines;
  for (const auto& b : line_buffers(400)) all += b;
  EXPECT_EXIT(
      {
        HostVolume volume(root_.string());
        auto file = volume.open({"PATHS.LST"}, Access::read_write);
        if (!file.ok()) std::_Exit(2);
        VolumeFile& f = *file.value;
        f.keep_end_at(static_cast<uint32_t>(old_lines.size()));
        bool failing = false;
        host::linux::HostCalls calls = host::linux::linux_host_calls();
        calls.write = [&](int fd, const void* from, size_t size) -> ssize_t {
          if (!failing) return ::write(fd, from, size);
          ssize_t n = ::write(fd, from, size / 2);
          raise(SIGUSR1);
          return n;
        };
        host::linux::HostCallsOverride override_calls(calls);
        std::string written = old_lines;
        for (const auto& b : line_buffers(400)) {
          failing = written.size() > 20000;
          (void)f.write(static_cast<uint32_t>(written.size()), bytes_of(b));
          written += b;
          // Each buffer ends a line: the run keeps its end, as it does after a whole line.
          f.keep_end_at(static_cast<uint32_t>(written.size()));
        }
        std::_Exit(3);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
  std::string disk = read("paths.lst");
  EXPECT_TRUE(whole_lines(disk) && all.starts_with(disk)) << disk.size();
  EXPECT_GE(disk.size(), old_lines.size());
}

TEST_F(HostVolumeTest, VolumeFactsLabelSerialAndFreeSpace) {
  fs::path other = root_ / "other";
  mkdir("other");
  HostVolume a(root_.string()), b(root_.string() + "/"), c(other.string());
  EXPECT_FALSE(a.label().has_value());
  // A trailing slash is only another spelling of the same root and must not change the serial
  // number, while another directory gets its own.
  EXPECT_EQ(a.serial_number(), b.serial_number());
  EXPECT_NE(a.serial_number(), c.serial_number());
  EXPECT_EQ(a.root(), root_.string());

  // The real disk's figures differ between hosts, so only relations that hold everywhere are
  // checked.
  FreeSpace space = a.free_space();
  EXPECT_EQ(space.bytes_per_sector, 512);
  EXPECT_GE(space.sectors_per_cluster, 1);
  EXPECT_LE(space.free_clusters, space.total_clusters);
}

TEST_F(HostVolumeTest, RelativeRootIsTakenFromTheHostDirectoryAtMount) {
  mkdir("rel/pcb");
  fs::path saved = fs::current_path();
  fs::current_path(root_);
  HostVolume volume("rel");
  // Moved back before the volume is used: a root looked up only on first use would be sought in
  // the wrong directory. The current directory is also shared by the whole process, so later tests
  // need it restored.
  fs::current_path(saved);
  EXPECT_EQ(volume.root(), (root_ / "rel").string());
  EXPECT_EQ(names_of(volume.list({}).value), std::vector<std::string>{"PCB"});
}

}  // namespace
}  // namespace troven::dos
