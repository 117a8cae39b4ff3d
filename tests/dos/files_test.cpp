// Handles on files: open, create, read, write, seek, close and delete with DOS's error
// codes; paths as DOS resolves them; the current directory; free space.
#include "dos/fixture.h"

namespace troven::dos {
namespace {

struct Files : DosTest {
  Files() {
    disk->add_directory("PCB\\UPLOADS");
    disk->add_file("PCB\\PATHS.LST", "hello");
    disk->add_file("PCB\\LOCKED.TXT", "ro", attr::read_only);
    disk->add_file("PCB\\SECRET.TXT", "hs", attr::hidden);
  }
};

TEST_F(Files, CreateWriteSeekReadClose) {
  uint16_t h = create("C:\\PCB\\NEW.TXT");
  EXPECT_EQ(h, 5);  // 0-4 are the standard devices
  EXPECT_EQ(write(h, "abcdef").value, 6);
  EXPECT_EQ(dos.move_file_pointer(h, 0, 0).value, 0u);
  EXPECT_EQ(read(h, 2), "ab");
  EXPECT_EQ(dos.move_file_pointer(h, 1, 1).value, 3u);
  EXPECT_EQ(read(h), "def");
  EXPECT_EQ(read(h), "");  // at the end: 0 bytes, no error
  EXPECT_EQ(dos.move_file_pointer(h, -2, 2).value, 4u);
  EXPECT_EQ(read(h), "ef");
  EXPECT_EQ(dos.move_file_pointer(h, 0, 3).error, Error::invalid_function);
  EXPECT_EQ(dos.close_file(h), Error::none);
  EXPECT_EQ(dos.close_file(h), Error::invalid_handle);
  EXPECT_EQ(disk->contents("PCB\\NEW.TXT"), "abcdef");
  EXPECT_EQ(dos.reads, 4u);
  EXPECT_EQ(dos.writes, 1u);
}

TEST_F(Files, DeviceCallsAreNotCounted) {
  // Ignored: what reaches the console is checked.
  (void)write(1, "on the console");
  EXPECT_EQ(console->output, "on the console");
  EXPECT_EQ(dos.writes, 0u);
}

TEST_F(Files, OpenFailures) {
  struct Case {
    const char* path;
    uint8_t mode;
    Error error;
  } cases[] = {
      {"C:\\PCB\\MISSING.TXT", 0, Error::file_not_found},
      {"C:\\NOPE\\PATHS.LST", 0, Error::path_not_found},
      {"C:\\PCB\\PATHS.LST\\X", 0, Error::path_not_found},
      {"Q:\\PCB\\PATHS.LST", 0, Error::path_not_found},  // an invalid drive, as open gives it
      {"C:\\..\\PATHS.LST", 0, Error::path_not_found},
      {"C:\\PCB\\*.LST", 0, Error::file_not_found},
      {"C:\\PCB\\A+B", 0, Error::file_not_found},
      {"C:\\P|B\\PATHS.LST", 0, Error::path_not_found},
      {"C:\\PCB\\", 0, Error::path_not_found},
      {"C:\\PCB\\UPLOADS", 0, Error::access_denied},  // a directory
      {"C:\\PCB\\LOCKED.TXT", 1, Error::access_denied},
      {"C:\\PCB\\LOCKED.TXT", 2, Error::access_denied},
      {"C:\\PCB\\PATHS.LST", 3, Error::invalid_access},
      {"C:\\PCB\\PATHS.LST", 0x50, Error::invalid_access},
  };
  for (const auto& c : cases) {
    auto r = dos.open_file(c.path, c.mode);
    EXPECT_EQ(r.error, c.error) << c.path << " mode " << int(c.mode);
    EXPECT_EQ(dos.extended_error().code, c.error) << c.path;
  }
}

TEST_F(Files, ReadOnlyAndHiddenFilesOpenForReading) {
  EXPECT_EQ(read(open("C:\\PCB\\LOCKED.TXT")), "ro");
  EXPECT_EQ(read(open("C:\\PCB\\SECRET.TXT")), "hs");
}

TEST_F(Files, AccessModeIsEnforcedPerHandle) {
  uint16_t reading = open("PCB\\PATHS.LST", 0);
  EXPECT_EQ(write(reading, "x").error, Error::access_denied);
  uint16_t writing = open("PCB\\PATHS.LST", 1);
  uint8_t byte;
  EXPECT_EQ(dos.read_file(writing, std::span(&byte, 1)).error, Error::access_denied);
  EXPECT_EQ(dos.read_file(19, std::span(&byte, 1)).error, Error::invalid_handle);
  EXPECT_EQ(dos.read_file(200, std::span(&byte, 1)).error, Error::invalid_handle);
}

TEST_F(Files, NamesAreResolvedAsDosStoresThem) {
  struct Case {
    const char* given;
    const char* stored;
  } cases[] = {
      {"downloadlist", "DOWNLOAD"},  // the base name cut to eight
      {"list.text", "LIST.TEX"},     // the extension cut to three
      {"pcb/uploads/../Up.Lst", "PCB\\UP.LST"},
      {"C:.\\PCB\\.\\X.", "PCB\\X"},
      {"\xe9t\xe9.txt", "\xe9T\xe9.TXT"},  // bytes above 7Fh are taken as they are
  };
  for (const auto& c : cases) {
    // Ignored: the handle of a file just made; the name on the disk is checked.
    (void)dos.close_file(create(c.given));
    EXPECT_TRUE(disk->exists(c.stored)) << c.given;
  }
}

TEST_F(Files, CreateFailures) {
  disk->add_file("EXISTS.TXT", "");
  struct Case {
    const char* path;
    Error error;
  } cases[] = {
      {"C:\\PCB\\LOCKED.TXT", Error::access_denied}, {"C:\\PCB\\UPLOADS", Error::access_denied},
      {"C:\\NOPE\\NEW.TXT", Error::path_not_found},  {"C:\\PCB\\*.TXT", Error::path_not_found},
      {"Q:\\NEW.TXT", Error::path_not_found},        {"C:\\PCB\\A<B", Error::path_not_found},
  };
  auto before = disk->snapshot();
  for (const auto& c : cases) {
    EXPECT_EQ(dos.create_file(c.path, 0).error, c.error) << c.path;
  }
  EXPECT_EQ(disk->snapshot(), before);
}

TEST_F(Files, CreateTruncatesAndSetsTheAttributes) {
  // Ignored: the handle of a file just made; the disk is checked.
  (void)dos.close_file(create("PCB\\PATHS.LST", attr::hidden));
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "");
  EXPECT_EQ(disk->attributes("PCB\\PATHS.LST"), attr::hidden);
  // A new read-only file is made so, and its handle may still write it.
  uint16_t h = create("PCB\\RO.NEW", attr::read_only);
  EXPECT_EQ(write(h, "data").value, 4);
  EXPECT_EQ(disk->attributes("PCB\\RO.NEW"), attr::read_only);
}

TEST_F(Files, CreateNewMakesOnlyAFreeName) {
  // A taken name fails with 80 and keeps its bytes; a free one is made as by create.
  auto taken = dos.create_new_file("PCB\\PATHS.LST", 0);
  EXPECT_EQ(taken.error, Error::file_exists);
  EXPECT_EQ(dos.extended_error().code, Error::file_exists);
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "hello");
  auto made = dos.create_new_file("PCB\\NEW.LST", attr::hidden);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(write(made.value, "data").value, 4);
  EXPECT_EQ(dos.close_file(made.value), Error::none);
  EXPECT_EQ(disk->contents("PCB\\NEW.LST"), "data");
  EXPECT_EQ(disk->attributes("PCB\\NEW.LST"), attr::hidden);
}

TEST_F(Files, DirectoryEntryThatCannotBeMadeIsAccessDenied) {
  disk->set_directory_full(true);
  EXPECT_EQ(dos.create_file("NEW.TXT", 0).error, Error::access_denied);
  EXPECT_EQ(dos.extended_error().code, Error::cannot_make);
  // An existing file is only emptied: no new entry is needed.
  EXPECT_TRUE(dos.create_file("PCB\\PATHS.LST", 0).ok());
}

TEST_F(Files, TwentyHandlesAProcess) {
  std::vector<uint16_t> handles;
  for (;;) {
    auto r = dos.open_file("PCB\\PATHS.LST", 0);
    if (!r.ok()) {
      EXPECT_EQ(r.error, Error::too_many_open_files);
      break;
    }
    handles.push_back(r.value);
  }
  ASSERT_EQ(handles.size(), 15u);
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  EXPECT_EQ(dos.create_file("NEW.TXT", 0).error, Error::too_many_open_files);
  EXPECT_FALSE(disk->exists("NEW.TXT"));  // refused before the disk was touched
  // Ignored: a handle of the full table, freed for the next open.
  (void)dos.close_file(9);
  EXPECT_EQ(open("PCB\\PATHS.LST"), 9);  // the lowest free handle
}

TEST_F(Files, WriteOfNoBytesSetsTheSizeAtThePosition) {
  uint16_t h = open("PCB\\PATHS.LST", 2);
  // Ignored: positions on a file just opened; the contents are checked.
  (void)dos.move_file_pointer(h, 2, 0);
  EXPECT_EQ(write(h, "").value, 0);
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "he");
  (void)dos.move_file_pointer(h, 4, 0);
  (void)write(h, "");
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), std::string("he\0\0", 4));
}

TEST_F(Files, FullDiskWritesFewerBytesWithoutError) {
  disk->set_space_left(3);
  uint16_t h = open("PCB\\PATHS.LST", 1);
  EXPECT_EQ(write(h, "HEL").value, 3);  // overwriting takes no room
  // Ignored: to the end of a file just opened; the write is checked.
  (void)dos.move_file_pointer(h, 0, 2);
  auto r = write(h, "12345");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(write(h, "6").value, 0);
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "HELlo123");
}

TEST_F(Files, DeleteOutcomes) {
  disk->add_file("PCB\\GONE.TXT", "");
  struct Case {
    const char* path;
    Error error;
  } cases[] = {
      {"C:\\PCB\\GONE.TXT", Error::none},
      {"C:\\PCB\\GONE.TXT", Error::file_not_found},
      {"C:\\PCB\\SECRET.TXT", Error::none},  // hidden files go by their name
      {"C:\\PCB\\LOCKED.TXT", Error::access_denied},
      {"C:\\PCB\\UPLOADS", Error::access_denied},
      {"C:\\NOPE\\X.TXT", Error::path_not_found},
      {"C:\\PCB\\*.LST", Error::file_not_found},
      {"Q:\\X.TXT", Error::path_not_found},
      {"NUL", Error::access_denied},
  };
  for (const auto& c : cases) EXPECT_EQ(dos.delete_file(c.path), c.error) << c.path;
  EXPECT_TRUE(disk->exists("PCB\\LOCKED.TXT"));
  EXPECT_TRUE(disk->exists("PCB\\PATHS.LST"));
}

TEST_F(Files, OpenFilesShareThePositionThroughDuplicates) {
  uint16_t h = open("PCB\\PATHS.LST");
  uint16_t copy = dos.duplicate_handle(h).value;
  EXPECT_EQ(read(h, 2), "he");
  EXPECT_EQ(read(copy, 2), "ll");
  // Ignored: a handle just opened; the copy's reading is checked.
  (void)dos.close_file(h);
  EXPECT_EQ(read(copy), "o");
  // 46h puts the file on standard output; 06h follows it there.
  EXPECT_EQ(dos.force_duplicate(open("PCB\\PATHS.LST", 1), 1), Error::none);
  dos.console_output('J');
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "Jello");
  EXPECT_EQ(console->output, "");
  EXPECT_EQ(dos.force_duplicate(17, 1), Error::invalid_handle);
}

TEST_F(Files, SharingModesDenyOtherOpens) {
  uint16_t h = open("PCB\\PATHS.LST", 0x10);  // deny all
  EXPECT_EQ(dos.open_file("PCB\\PATHS.LST", 0).error, Error::access_denied);
  EXPECT_EQ(dos.extended_error().code, Error::sharing_violation);
  // Ignored: handles just opened; the next opens are checked.
  (void)dos.close_file(h);
  h = open("PCB\\PATHS.LST", 0x20);  // deny write: readers may come
  open("PCB\\PATHS.LST", 0);
  EXPECT_EQ(dos.open_file("PCB\\PATHS.LST", 2).error, Error::access_denied);
  // Compatibility mode denies nothing: the same file twice for reading and writing.
  (void)dos.close_file(h);
  open("PCB\\UPLOADS\\..\\PATHS.LST", 2);
  open("pcb\\paths.lst", 2);
}

TEST_F(Files, DeviceInformationOfAFile) {
  uint16_t h = open("PCB\\PATHS.LST", 2);
  EXPECT_EQ(dos.device_information(h).value, 0x42);  // drive C, not written
  // Ignored: the write only marks the file written; the information is checked.
  (void)write(h, "x");
  EXPECT_EQ(dos.device_information(h).value, 0x02);
  EXPECT_EQ(dos.set_device_information(h, 0x20), Error::invalid_function);
}

TEST_F(Files, CurrentDirectory) {
  EXPECT_EQ(dos.current_directory(0).value, "");
  EXPECT_EQ(dos.set_current_directory("pcb\\uploads"), Error::none);
  EXPECT_EQ(dos.current_directory(3).value, "PCB\\UPLOADS");
  EXPECT_EQ(read(open("..\\PATHS.LST")), "hello");
  EXPECT_EQ(dos.set_current_directory(".."), Error::none);
  EXPECT_EQ(dos.current_directory(0).value, "PCB");
  struct Case {
    const char* path;
    Error error;
  } refused[] = {
      {"NOPE", Error::path_not_found}, {"PATHS.LST", Error::path_not_found},
      {"Q:\\", Error::path_not_found}, {"\\..", Error::path_not_found},
      {"UP*", Error::path_not_found},
  };
  for (const auto& c : refused) EXPECT_EQ(dos.set_current_directory(c.path), c.error) << c.path;
  EXPECT_EQ(dos.current_directory(0).value, "PCB");
  EXPECT_EQ(dos.current_directory(17).error, Error::invalid_drive);
  EXPECT_EQ(dos.extended_error().code, Error::invalid_drive);
  EXPECT_EQ(dos.set_current_directory("\\"), Error::none);
  EXPECT_EQ(dos.current_directory(0).value, "");
}

TEST_F(Files, OtherDrivesKeepTheirOwnDirectory) {
  auto d = std::make_shared<MemoryVolume>();
  d->add_file("FILES\\A.TXT", "on d");
  dos.mount('D', d);
  EXPECT_EQ(dos.set_current_directory("D:\\FILES"), Error::none);
  EXPECT_EQ(dos.current_drive(), 2);
  EXPECT_EQ(read(open("D:A.TXT")), "on d");
  dos.set_current_drive(3);
  EXPECT_EQ(dos.current_drive(), 3);
  EXPECT_EQ(read(open("A.TXT")), "on d");
  dos.set_current_drive(20);  // no drive there: unchanged
  EXPECT_EQ(dos.current_drive(), 3);
}

TEST_F(Files, FreeSpace) {
  disk->set_space_left(10 * 2048);
  FreeSpaceInfo f = dos.free_disk_space(0);
  EXPECT_EQ(uint32_t{f.sectors_per_cluster} * f.bytes_per_sector * f.free_clusters, 10u * 2048);
  EXPECT_EQ(dos.free_disk_space(3).free_clusters, 10);
  EXPECT_EQ(dos.free_disk_space(5).sectors_per_cluster, 0xFFFF);
}

}  // namespace
}  // namespace troven::dos
