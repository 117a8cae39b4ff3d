// Sequential text files: open, the append scan, write line, the byte reader,
// close, delete, device names, and the errors DOS causes.
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "rig/rig.h"
#include "runtime/error_of.h"

namespace troven::runtime {
namespace {

using testing::error_of;

using dos::Condition;

// Drive C in memory and current, \PCB its current directory.
struct Pc {
  // Declared first because c, dos and rt below are bound to it or built from it, and members are
  // initialised in the order of their declaration.
  rig::Rig rig;
  dos::MemoryVolume& c = *rig.c;
  dos::Dos& dos = rig.machine.dos;
  Runtime rt{rig.machine};

  Pc() {
    c.add_directory("PCB");
    // Ignored: the directory was just made.
    (void)dos.set_current_directory("C:\\PCB");
  }

  // The lowest free DOS handle (a leaked handle keeps it taken).
  uint16_t lowest_free_handle() {
    // DOS gives a new file the lowest free handle, so the number returned here is the answer. The
    // probe is made on drive C, so a test that has set a condition on C has to set it back to
    // ready before it calls this.
    auto probe = dos.create_file("C:\\PROBE.$$$", 0);
    EXPECT_TRUE(probe.ok());
    // Ignored: the probe only finds the lowest free handle.
    (void)dos.close_file(probe.value);
    (void)dos.delete_file("C:\\PROBE.$$$");
    return probe.value;
  }

  // The critical-error handler the program installs: the request is abandoned
  // by raising the ordinary error that the condition maps to.
  void answer_critical_errors() {
    // The lambda holds `this` and raises through rt, so the vector must not be called after this
    // Pc is gone.
    dos.set_vector(0x24, dos::Vector{"test", [this](const dos::CriticalRequest& r) {
                                       // What neither test below matches keeps this number.
                                       // Sharing and lock violations are told by the extended
                                       // error, write protection and a drive not ready by the
                                       // critical code.
                                       uint16_t n = err::device_io_error;
                                       if (r.extended == dos::Error::sharing_violation ||
                                           r.extended == dos::Error::lock_violation ||
                                           r.code == dos::Critical::write_protect)
                                         n = err::permission_denied;
                                       else if (r.code == dos::Critical::not_ready)
                                         n = err::disk_not_ready;
                                       // The number leaves here as a RaisedError, through DOS and
                                       // the file layer, until error_of makes a value of it. The
                                       // files must therefore release or keep their handles
                                       // correctly while an exception passes.
                                       raise_error(rt, n, Place{0x1F2A, 0x0024});
                                       return dos::CriticalAction::fail;
                                     }});
  }

  std::string read_all(uint16_t number) {
    // The loop ends on an empty optional and not on a byte's value, so zero bytes are kept in the
    // text.
    std::string text;
    while (auto b = read_next_byte(rt, number)) text += static_cast<char>(*b);
    return text;
  }
};

// Pc is a base of its own, apart from the gtest fixture, so that a test can also build further
// machines from it, as ErrorsFromTheirCauses does for each of its cases.
struct Files : ::testing::Test, Pc {};

TEST_F(Files, ByteReaderStopsForGoodAtTheEndOfFileMark) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x1AB" would be
  // one escape and not the mark and a 'B'.
  c.add_file("PCB\\DWORK.TMP",
             "A\x1A"
             "B");
  // The arguments after the name are the file number, the record length (-1 for none given) and
  // the mode.
  open_file(rt, "DWORK.TMP", 1, -1, mode::input);
  EXPECT_EQ(read_next_byte(rt, 1), std::optional<uint8_t>('A'));
  put_back(rt, 1);
  EXPECT_EQ(read_next_byte(rt, 1), std::optional<uint8_t>('A'));
  // Three reads, because a reader that only stopped once at the mark would hand out the 'B' behind
  // it on the next call.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_next_byte(rt, 1), std::nullopt);
  // Nothing is handed out again after the end.
  put_back(rt, 1);
  EXPECT_EQ(read_next_byte(rt, 1), std::nullopt);
}

TEST_F(Files, ByteReaderReadsEveryByteOfAFileWithoutMark) {
  std::string bytes;
  // Every 26th byte is zero and the others run from 'a' to 'y', so a zero byte taken for an end
  // would show. With 1500 bytes the 512-byte buffer is filled more than once, and a byte lost or
  // doubled at a refill would show too.
  for (int i = 0; i < 1500; ++i) bytes += static_cast<char>(i % 26 == 25 ? 0 : 'a' + i % 26);
  c.add_file("PCB\\DATA", bytes);
  open_file(rt, "data", 1, -1, mode::input);
  EXPECT_EQ(read_all(1), bytes);
}

TEST_F(Files, RecordLengthSetsTheBufferSize) {
  c.add_file("PCB\\DATA", "abcdef");
  open_file(rt, "data", 3, 2, mode::input);
  EXPECT_EQ(find_file(rt, 3)->buffer_size, 2);
  // The counter runs for the whole life of the machine, so only the difference from here on
  // belongs to the reads under test.
  uint64_t before = dos.reads;
  EXPECT_EQ(read_all(3), "abcdef");
  EXPECT_EQ(dos.reads - before, 4u);  // three of two bytes, one that finds the end
}

TEST_F(Files, AppendCreatesAMissingFileWithTheNormalAttribute) {
  open_file(rt, "paths.lst", 2, -1, mode::append);
  FileRecord* record = find_file(rt, 2);
  ASSERT_NE(record, nullptr);
  // The record holds the resolved name: upper case, with the drive and the current directory put
  // in front. That form lets two spellings of one file be compared.
  EXPECT_EQ(record->full_name, "C:\\PCB\\PATHS.LST");
  EXPECT_EQ(record->width, 255);
  write_line(rt, 2, "C:\\FILES\\GAMES\\");
  close_file(rt, 2);
  EXPECT_EQ(find_file(rt, 2), nullptr);
  EXPECT_EQ(c.contents("PCB\\PATHS.LST"), "C:\\FILES\\GAMES\\\r\n");
  EXPECT_EQ(c.attributes("PCB\\PATHS.LST"), 0);
}

TEST_F(Files, AppendWritesWhereTheMarkOrTheEndIs) {
  // Longer than the 128 bytes that the append scan reads, so a mark in front of it lies outside
  // the scan.
  const std::string tail(200, 'b');
  struct Case {
    std::string_view title;
    std::string before;
    std::string after;  // after "new" is appended
  };
  // The scan starts at size - 128, or at 0 in a shorter file. With 50 + 1 + 127 = 178 bytes it
  // starts at offset 50, on the mark itself; with 50 + 1 + 128 = 179 it starts at 51, just past
  // the mark, and the new text goes to the end of the file.
  const Case cases[] = {
      {"no mark", "old\r\n", "old\r\nnew\r\n"},
      {"an empty file", "", "new\r\n"},
      {"the mark as last byte: the first byte written replaces it", "old\r\n\x1A",
       "old\r\nnew\r\n"},
      {"the mark earlier than the last 128 bytes is not looked for", "a\x1A" + tail,
       "a\x1A" + tail + "new\r\n"},
      {"the first mark of the last 128 bytes; the bytes after it go", "old\x1Ax\x1Ayz0123456789",
       "oldnew\r\n"},
      {"a mark at size-128, the first byte the scan reads, is found",
       std::string(50, 'p') + "\x1A" + std::string(127, 'q'), std::string(50, 'p') + "new\r\n"},
      {"a mark at size-129, one byte before the scan, is not",
       std::string(50, 'p') + "\x1A" + std::string(128, 'q'),
       std::string(50, 'p') + "\x1A" + std::string(128, 'q') + "new\r\n"},
      {"a file shorter than 128 bytes is scanned from its start",
       "\x1A"
       "abc",
       "new\r\n"},
  };
  // The cases share one path and one file number, so each must close its file before the next puts
  // new content in place.
  for (const auto& k : cases) {
    c.add_file("PCB\\PATHS.LST", k.before);
    open_file(rt, "paths.lst", 2, -1, mode::append);
    write_line(rt, 2, "new");
    close_file(rt, 2);
    EXPECT_EQ(c.contents("PCB\\PATHS.LST"), k.after) << k.title;
  }
}

TEST_F(Files, AppendScanReadsTheLastBytesWithOneRead) {
  // 5001 bytes with the mark last: the scan starts at 4873 and one read of 128 bytes reaches the
  // mark. Reading the file from its start would take many reads.
  c.add_file("PCB\\PATHS.LST", std::string(5000, 'x') + "\x1A");
  uint64_t before = dos.reads;
  open_file(rt, "paths.lst", 2, -1, mode::append);
  EXPECT_EQ(dos.reads - before, 1u);
  write_line(rt, 2, "y");
  close_file(rt, 2);
  EXPECT_EQ(c.contents("PCB\\PATHS.LST"), std::string(5000, 'x') + "y\r\n");
}

// Opening only finds the place to write. Overwriting the mark and dropping the bytes behind it
// must wait for the first write, or an open and close alone would cut "old\x1Atail" down to "old".
TEST_F(Files, NothingWrittenLeavesTheFileByteForByte) {
  // The last entry is given its length, 5, because it holds a zero byte at which a plain C string
  // would end.
  const std::string befores[] = {"old\r\n", "old\r\n\x1A", "old\x1Atail", std::string(300, 'q'),
                                 std::string("a\x1A\x1A\x00z", 5)};
  for (const auto& before : befores) {
    c.add_file("PCB\\PATHS.LST", before);
    // The snapshot is taken of the whole volume, so a stray file left by the open or the close
    // would be noticed as well.
    auto snapshot = c.snapshot();
    open_file(rt, "paths.lst", 2, -1, mode::append);
    close_file(rt, 2);
    EXPECT_EQ(c.snapshot(), snapshot) << before;
  }
}

TEST_F(Files, WriteLineWritesTheTextAndCrLfOnly) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {std::string(300, 'p'), std::string(300, 'p') + "\r\n"},  // 302 bytes, never wrapped
      {"", "\r\n"},
      {"tab\tand \x1A mark", "tab\tand \x1A mark\r\n"},  // a disk file takes every byte
  };
  for (const auto& k : cases) {
    c.add_file("PCB\\OUT.LST", "");
    open_file(rt, "out.lst", 2, -1, mode::append);
    write_line(rt, 2, k.text);
    close_file(rt, 2);
    EXPECT_EQ(c.contents("PCB\\OUT.LST"), k.bytes);
  }
}

TEST_F(Files, WritesReachTheDiskAFullBufferAtATimeEndingAtALineEnd) {
  // A line longer than the buffer goes as it is, a full buffer at a time.
  open_file(rt, "long.lst", 3, -1, mode::append);
  // 602 bytes with the line end. The first 512 hold no line end to stop at, so they are written
  // whole, and the other 90 wait in the buffer until the close.
  write_line(rt, 3, std::string(600, 'l'));
  EXPECT_EQ(c.contents("PCB\\LONG.LST"), std::string(512, 'l'));
  close_file(rt, 3);

  open_file(rt, "out.lst", 2, -1, mode::append);
  // Taken after the open, so that only the writes of the lines and of the close are counted.
  uint64_t before = dos.writes;
  const std::string line(101, 'w');  // 103 bytes with its line end
  // The buffer is full at 512 bytes, inside the fifth line: four lines (412 bytes) are written and
  // 100 bytes stay. It is full again at 412 + 512 = 924, inside the ninth line, and lines five to
  // eight go out.
  for (int i = 0; i < 10; ++i) write_line(rt, 2, line);
  // 1030 bytes: two full buffers so far, each written up to its last line end (four lines),
  // the rest kept for the next.
  EXPECT_EQ(dos.writes - before, 2u);
  std::string eight_lines;
  for (int i = 0; i < 8; ++i) eight_lines += line + "\r\n";
  EXPECT_EQ(c.contents("PCB\\OUT.LST"), eight_lines);
  close_file(rt, 2);
  // The close writes what is left: 1030 - 824 = 206 bytes, the last two lines.
  EXPECT_EQ(dos.writes - before, 3u);
  EXPECT_EQ(c.contents("PCB\\OUT.LST").size(), 1030u);
}

TEST_F(Files, CloseAllFilesIsTheTerminationStep) {
  c.add_file("PCB\\DWORK.TMP", "x");
  // Registering twice must still leave a single termination step, so that callers need not know
  // whether it was done before.
  register_files(rt);
  register_files(rt);
  ASSERT_EQ(rt.termination_steps(), 1u);
  open_file(rt, "dwork.tmp", 1, -1, mode::input);
  open_file(rt, "paths.lst", 2, -1, mode::append);
  write_line(rt, 2, "line");
  // The line is still in the buffer here. The content checked after the termination steps
  // therefore shows that they write buffers out and don't merely drop the records.
  EXPECT_EQ(c.contents("PCB\\PATHS.LST"), "");
  rt.run_termination_steps();
  EXPECT_EQ(find_file(rt, 1), nullptr);
  EXPECT_EQ(find_file(rt, 2), nullptr);
  EXPECT_EQ(c.contents("PCB\\PATHS.LST"), "line\r\n");
  // Nothing is left open: a second round does nothing.
  rt.run_termination_steps();
}

// An append open of a file that is already open is refused with file_already_open (see
// ErrorsFromTheirCauses); an input open of the same file under another number goes through.
TEST_F(Files, InputOpenMakesNoSameNameTest) {
  c.add_file("PCB\\DWORK.TMP", "x");
  open_file(rt, "dwork.tmp", 2, -1, mode::append);
  open_file(rt, "c:\\pcb\\dwork.tmp", 1, -1, mode::input);
  EXPECT_NE(find_file(rt, 1), nullptr);
}

TEST_F(Files, AFullDiskKeepsWhatWasWrittenBeforeIt) {
  // What reached the disk stays, cut back to its last whole line: the file always ends
  // in CR LF (or where it ended before the open).
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> lines;
    uint32_t space;
    size_t kept;  // bytes of before + the lines that stay
  };
  const std::string line = std::string(95, '.') + "line";  // 101 bytes with CR LF
  const std::vector<std::string> eight(8, line);           // 808 bytes
  const std::string cr_last = std::string(511, 'c');       // its CR ends the first buffer
  // The space counts only the bytes written after the open. With 600 free, five lines (505 bytes)
  // fit and 95 bytes of the sixth are torn off again; 606 is exactly six lines. The line of 511
  // characters and its CR make 512 bytes, so with 512 free its LF is missing and no whole line
  // stays, while one byte more keeps all 513. "old" has no line end, yet it is kept because it was
  // there before the open.
  const Case cases[] = {
      {"the buffer's second half torn", "", eight, 600, 505},
      {"a torn line after the old content", "kept\r\n", eight, 10, 6},
      {"the cut exactly at a line end", "", eight, 606, 606},
      {"CR on the disk, its LF not", "", {cr_last, "ab"}, 512, 0},
      {"the LF of the next buffer on the disk", "", {cr_last, "ab"}, 513, 513},
      {"old content without a line end", "old", eight, 50, 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.add_file("PCB\\PATHS.LST", k.before);
    // The limit of the case before is lifted for the open and the new one set only after it, so
    // the failure can come from nothing but the writes.
    c.set_space_left(0xFFFFFFFF);
    open_file(rt, "paths.lst", 2, -1, mode::append);
    c.set_space_left(k.space);
    std::string all = k.before;
    uint16_t error = 0;
    // Both calls are inside the try because either may fail: write_line when a buffer fills,
    // close_file for the rest. With 513 bytes free the first buffer goes out, and only the close
    // meets the full disk.
    try {
      for (const auto& l : k.lines) {
        write_line(rt, 2, l);
        // Reached only when write_line returned, so `all` may lack the line that failed. That does
        // no harm, as the bytes kept end before that line.
        all += l + "\r\n";
      }
      close_file(rt, 2);
    } catch (const RaisedError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, err::disk_full);
    EXPECT_EQ(find_file(rt, 2), nullptr);
    // The expected content is a prefix of the old text and the lines, which shows both that the
    // cut is at the right place and that nothing before it was changed.
    EXPECT_EQ(c.contents("PCB\\PATHS.LST"), all.substr(0, k.kept));
  }
}

TEST_F(Files, AFullDiskDuringWriteLineClosesTheFile) {
  c.add_file("PCB\\PATHS.LST", "kept\r\n");
  open_file(rt, "paths.lst", 2, -1, mode::append);
  // Kept now, because the record is gone after the failure. If it is the lowest free handle again
  // afterwards, the DOS handle was released too.
  uint16_t handle = find_file(rt, 2)->handle;
  // Less than the 512 bytes of the first full buffer, so the failure comes inside write_line and
  // not at a close. The 100 bytes that fit are taken back, down to the old six.
  c.set_space_left(100);
  EXPECT_EQ(error_of([&] { write_line(rt, 2, std::string(600, 'x')); }), err::disk_full);
  EXPECT_EQ(find_file(rt, 2), nullptr);
  EXPECT_EQ(lowest_free_handle(), handle);
  EXPECT_EQ(c.contents("PCB\\PATHS.LST"), "kept\r\n");
  EXPECT_EQ(error_of([&] { write_line(rt, 2, "more"); }), err::bad_file_name_or_number);
}

TEST_F(Files, ReadAndWriteFailuresLeaveTheFileOpen) {
  c.add_file("PCB\\DWORK.TMP", std::string(600, 'd'));
  open_file(rt, "dwork.tmp", 1, -1, mode::input);
  open_file(rt, "paths.lst", 2, -1, mode::append);
  // Set after both opens, as an open would meet these conditions itself. They differ, yet both
  // must come out as permission_denied.
  c.set_file_condition("PCB\\DWORK.TMP", Condition::sharing_violation);
  c.set_file_condition("PCB\\PATHS.LST", Condition::lock_violation);
  EXPECT_EQ(error_of([&] { read_next_byte(rt, 1); }), err::permission_denied);
  // One line is three bytes and 170 lines are 510, so the buffer overflows and the write is tried
  // during the 171st line. The 600 rounds are only an upper bound.
  EXPECT_EQ(error_of([&] {
              for (int i = 0; i < 600; ++i) write_line(rt, 2, "x");
            }),
            err::permission_denied);
  EXPECT_NE(find_file(rt, 1), nullptr);
  EXPECT_NE(find_file(rt, 2), nullptr);
  // Once the disk lets it, what the buffer holds is written.
  c.set_file_condition("PCB\\PATHS.LST", Condition::ready);
  close_file(rt, 2);
  EXPECT_EQ(c.contents("PCB\\PATHS.LST").substr(0, 3), "x\r\n");
}

TEST_F(Files, CriticalErrorsBecomeOrdinaryErrors) {
  answer_critical_errors();
  c.add_file("PCB\\DWORK.TMP", "x");
  // The baseline: after each failed open the lowest free handle must be this one again, or the
  // open has leaked its handle.
  uint16_t free_handle = lowest_free_handle();
  struct Case {
    std::string_view title;
    Condition condition;
    uint16_t number;
    uint16_t mode;
    std::string_view name;
  };
  const Case cases[] = {
      {"input open on a drive not ready", Condition::not_ready, 1, mode::input, "dwork.tmp"},
      {"append open on a drive not ready", Condition::not_ready, 2, mode::append, "paths.lst"},
      {"create on a write-protected disk", Condition::write_protected, 2, mode::append,
       "paths.lst"},
  };
  for (const auto& k : cases) {
    c.set_condition(k.condition);
    uint16_t expected =
        k.condition == Condition::not_ready ? err::disk_not_ready : err::permission_denied;
    EXPECT_EQ(error_of([&] { open_file(rt, k.name, k.number, -1, k.mode); }), expected) << k.title;
    // Back to ready before the checks, because the handle probe has to create a file on this same
    // drive.
    c.set_condition(Condition::ready);
    EXPECT_EQ(find_file(rt, k.number), nullptr) << k.title;
    EXPECT_EQ(lowest_free_handle(), free_handle) << k.title;
  }
  // Neither failed append open may leave an empty file behind.
  EXPECT_FALSE(c.exists("PCB\\PATHS.LST"));
}

// A drive that turns not ready after a number of requests: a condition met in
// the middle of an open or a close.
class FailingLater : public dos::MemoryVolume {
 public:
  // Counts down with each condition the volume is asked for. At 0 it stays there, so every later
  // request fails with `later` until a test sets the count anew.
  int requests_left = 1000000;
  Condition later = Condition::not_ready;
  Condition condition(dos::Access access, const dos::Path& path) override {
    if (requests_left == 0) return later;
    --requests_left;
    return MemoryVolume::condition(access, path);
  }
};

TEST_F(Files, ACriticalErrorAbandonsAFileBeingOpenedOrClosed) {
  answer_critical_errors();
  // The test keeps its own pointer to the mounted volume, so it can change the count and the
  // condition between two calls of the file layer.
  auto drive = std::make_shared<FailingLater>();
  dos.mount('D', drive);
  drive->add_file("PATHS.LST", "old\r\n\x1A");
  uint16_t free_handle = lowest_free_handle();

  // The open gets its handle; the append scan's read meets the drive not ready.
  drive->requests_left = 1;
  EXPECT_EQ(error_of([&] { open_file(rt, "d:\\paths.lst", 2, -1, mode::append); }),
            err::disk_not_ready);
  EXPECT_EQ(find_file(rt, 2), nullptr);
  EXPECT_EQ(lowest_free_handle(), free_handle);

  // The buffered line meets a write-protected disk at close: released all the same.
  drive->requests_left = 1000000;
  open_file(rt, "d:\\paths.lst", 2, -1, mode::append);
  // Five bytes, far from a full buffer, so nothing goes to the drive before the close.
  write_line(rt, 2, "new");
  drive->requests_left = 0;
  drive->later = Condition::write_protected;
  // The error must come out, but only after the record and the handle are let go. Otherwise the
  // number would stay in use and a later round would meet the same failure again.
  EXPECT_EQ(error_of([&] { close_all_files(rt); }), err::permission_denied);
  EXPECT_EQ(find_file(rt, 2), nullptr);
  drive->requests_left = 1000000;
  EXPECT_EQ(lowest_free_handle(), free_handle);
  close_all_files(rt);
  // The failed write has changed nothing: even the old end-of-file mark is in its place, as it is
  // only replaced by the first byte that reaches the disk.
  EXPECT_EQ(drive->contents("PATHS.LST"), "old\r\n\x1A");
}

TEST_F(Files, ACriticalErrorWhileReadingLeavesTheFileOpen) {
  answer_critical_errors();
  c.add_file("PCB\\DWORK.TMP", std::string(700, 'd'));
  open_file(rt, "dwork.tmp", 1, -1, mode::input);
  // Uses up exactly the first buffer, which was filled while the drive was ready. The next read
  // needs a refill and so is the first to meet the condition.
  for (int i = 0; i < 512; ++i) read_next_byte(rt, 1);
  c.set_condition(Condition::not_ready);
  EXPECT_EQ(error_of([&] { read_next_byte(rt, 1); }), err::disk_not_ready);
  c.set_condition(Condition::ready);
  // 700 - 512 = 188 bytes: the failed refill has neither lost a byte nor moved the position in the
  // file.
  EXPECT_EQ(read_all(1), std::string(188, 'd'));
}

TEST_F(Files, DeleteFilesWithWildcards) {
  c.add_file("PCB\\A.TMP", "a");
  c.add_file("PCB\\B.TMP", "b");
  c.add_file("PCB\\C.LST", "c");
  // This file, the system file and the directory below all match the pattern. They are passed over
  // without an error, since other files were found to delete.
  c.add_file("PCB\\H.TMP", "h", dos::attr::hidden);
  c.add_file("PCB\\S.TMP", "s", dos::attr::system);
  c.add_directory("PCB\\D.TMP");
  delete_files(rt, "*.tmp");
  EXPECT_FALSE(c.exists("PCB\\A.TMP"));
  EXPECT_FALSE(c.exists("PCB\\B.TMP"));
  EXPECT_TRUE(c.exists("PCB\\C.LST"));
  EXPECT_TRUE(c.exists("PCB\\H.TMP"));
  EXPECT_TRUE(c.exists("PCB\\S.TMP"));
  EXPECT_TRUE(c.exists("PCB\\D.TMP"));
  delete_files(rt, "C:\\PCB\\C.LST");
  EXPECT_FALSE(c.exists("PCB\\C.LST"));
}

TEST_F(Files, FilesDeletedBeforeAFailureStayDeleted) {
  c.add_file("PCB\\A.TMP", "a");
  c.add_file("PCB\\B.TMP", "b");
  c.add_file("PCB\\R.TMP", "r", dos::attr::read_only);
  c.add_file("PCB\\Z.TMP", "z");
  // The files go one by one: A and B are deleted, the read-only R raises the error, and Z behind
  // it is never reached.
  EXPECT_EQ(error_of([&] { delete_files(rt, "?.TMP"); }), err::path_file_access_error);
  EXPECT_FALSE(c.exists("PCB\\A.TMP"));
  EXPECT_FALSE(c.exists("PCB\\B.TMP"));
  EXPECT_TRUE(c.exists("PCB\\R.TMP"));
  EXPECT_TRUE(c.exists("PCB\\Z.TMP"));
}

TEST_F(Files, DeviceNamesAreTheSystemsOwnDevices) {
  // Split because 'c' is a hex digit and would be taken into the escape.
  auto keyboard = std::make_shared<rig::BufferDevice>(
      "ab\x1A"
      "c");
  auto screen = std::make_shared<rig::BufferDevice>();
  // KYBD: reads standard device 0 and SCRN: writes standard device 1, so these buffers stand in
  // for the keyboard and the screen.
  dos.set_standard_device(0, keyboard);
  dos.set_standard_device(1, screen);

  open_file(rt, "kybd:", 3, -1, mode::input);
  FileRecord* k = find_file(rt, 3);
  EXPECT_EQ(k->device_code, -1);
  EXPECT_EQ(k->buffer_size, 1);
  // A device has no end-of-file mark: 1Ah is data.
  EXPECT_EQ(read_all(3),
            "ab\x1A"
            "c");

  open_file(rt, "SCRN:", 4, -1, mode::append);
  EXPECT_EQ(find_file(rt, 4)->device_code, -2);
  // A device has no end to append to, so the append open is recorded as plain output.
  EXPECT_EQ(find_file(rt, 4)->mode, mode::output);
  write_line(rt, 4, "shown\x1A");
  EXPECT_EQ(screen->output, "shown\x1A\r\n");  // every byte at once, 1Ah included

  struct Case {
    std::string_view name;
    uint16_t mode;
    uint16_t error;
  };
  const Case refused[] = {
      {"KYBD:", mode::append, err::bad_file_mode},      {"scrn:", mode::input, err::bad_file_mode},
      {"PIPE:", mode::input, err::device_unavailable},  {"LPT1:", mode::input, err::bad_file_mode},
      {"COM1:", mode::append, err::device_unavailable},  // no port behind it
  };
  // All of these use number 5. Each refusal must leave it free, or the next case would raise
  // file_already_open instead of its own error.
  for (const auto& r : refused)
    EXPECT_EQ(error_of([&] { open_file(rt, r.name, 5, -1, r.mode); }), r.error) << r.name;
  close_all_files(rt);
}

TEST_F(Files, ACharacterDeviceByPathIsWrittenPlainly) {
  auto screen = std::make_shared<rig::BufferDevice>(
      "", dos::devinfo::device | dos::devinfo::console_input | dos::devinfo::console_output);
  dos.set_standard_device(1, screen);
  // Without the colon the name goes the way of a path: the device code stays 0, and only the flags
  // that the open sets from the device's information word tell it from a disk file.
  open_file(rt, "con", 2, -1, mode::append);
  FileRecord* r = find_file(rt, 2);
  EXPECT_EQ(r->mode, mode::output);
  EXPECT_EQ(r->buffer_size, 1);
  EXPECT_EQ(r->device_code, 0);
  EXPECT_TRUE(r->flags & file_flag::character_device);
  EXPECT_TRUE(r->flags & file_flag::console_output);
  // The device was made without this bit, so it is the open that switched it to raw mode.
  EXPECT_TRUE(screen->information() & dos::devinfo::raw);
  uint64_t writes = dos.writes;
  write_line(rt, 2,
             "con\x1A"
             "sole");
  // The end-of-file mark is dropped; nothing waits in a buffer.
  EXPECT_EQ(screen->output, "console\r\n");
  EXPECT_EQ(dos.writes, writes);  // the counters count file handles only
  open_file(rt, "NUL", 3, -1, mode::append);
  write_line(rt, 3, "gone");
  close_all_files(rt);
}

// Errors that the file layer raises, each from its cause.
TEST_F(Files, ErrorsFromTheirCauses) {
  struct Case {
    std::string_view title;
    std::function<void(Pc&)> set_up;
    std::function<void(Runtime&)> step;
    uint16_t error;
  };
  auto nothing = [](Pc&) {};
  // Puts the work file on number 1 for the cases that clash with an open file, by its number, its
  // name or a delete. The name clash is judged on the resolved path, so "C:\PCB\.\DWORK.TMP"
  // counts as the same file.
  auto work_file_open = [](Pc& f) {
    f.c.add_file("PCB\\DWORK.TMP", "listing");
    open_file(f.rt, "DWORK.TMP", 1, -1, mode::input);
  };
  // Each step gets its Runtime as a parameter that hides the fixture's rt, so it works on the
  // machine its own set_up prepared. The numeric cases mark the limits: file numbers run from 1 to
  // 255, and -1 is the only negative record length accepted.
  const Case cases[] = {
      {"empty name", nothing, [](Runtime& rt) { open_file(rt, "", 2, -1, mode::append); },
       err::bad_file_name_or_number},
      {"file number 0", nothing, [](Runtime& rt) { open_file(rt, "a", 0, -1, mode::append); },
       err::bad_file_name_or_number},
      {"file number 256", nothing, [](Runtime& rt) { open_file(rt, "a", 256, -1, mode::append); },
       err::bad_file_name_or_number},
      {"write line to a number not open", nothing, [](Runtime& rt) { write_line(rt, 3, "x"); },
       err::bad_file_name_or_number},
      {"write line to number 0", nothing, [](Runtime& rt) { write_line(rt, 0, "x"); },
       err::bad_file_name_or_number},
      {"input file not there", nothing,
       [](Runtime& rt) { open_file(rt, "dwork.tmp", 1, -1, mode::input); }, err::file_not_found},
      {"delete of nothing", nothing, [](Runtime& rt) { delete_files(rt, "*.tmp"); },
       err::file_not_found},
      {"delete of a hidden file",
       [](Pc& f) { f.c.add_file("PCB\\DWORK.TMP", "", dos::attr::hidden); },
       [](Runtime& rt) { delete_files(rt, "dwork.tmp"); }, err::file_not_found},
      {"input open with every DOS handle taken",
       [](Pc& f) {
         // The file must exist, so that only the lack of a handle can make the open fail. The
         // handles taken by the loop are kept on purpose.
         f.c.add_file("PCB\\DWORK.TMP", "");
         while (f.dos.open_file("C:\\PCB\\DWORK.TMP", 0).ok()) {
         }
       },
       [](Runtime& rt) { open_file(rt, "dwork.tmp", 1, -1, mode::input); }, err::file_not_found},
      {"write line to a file opened for input", work_file_open,
       [](Runtime& rt) { write_line(rt, 1, "x"); }, err::bad_file_mode},
      {"number in use", work_file_open,
       [](Runtime& rt) { open_file(rt, "other", 1, -1, mode::append); }, err::file_already_open},
      {"the work file named as the output file", work_file_open,
       [](Runtime& rt) { open_file(rt, "dwork.tmp", 2, -1, mode::append); },
       err::file_already_open},
      {"the work file with its directory written out", work_file_open,
       [](Runtime& rt) { open_file(rt, "C:\\PCB\\.\\DWORK.TMP", 2, -1, mode::append); },
       err::file_already_open},
      {"delete of an open file", work_file_open, [](Runtime& rt) { delete_files(rt, "*.TMP"); },
       err::file_already_open},
      {"record length 0", nothing, [](Runtime& rt) { open_file(rt, "a", 2, 0, mode::append); },
       err::illegal_function_call},
      {"record length -2", nothing, [](Runtime& rt) { open_file(rt, "a", 2, -2, mode::append); },
       err::illegal_function_call},
      {"wildcard in an open", nothing,
       [](Runtime& rt) { open_file(rt, "*.lst", 2, -1, mode::append); }, err::bad_file_name},
      {"nine characters before the dot", nothing,
       [](Runtime& rt) { open_file(rt, "downloads.lst", 2, -1, mode::append); },
       err::bad_file_name},
      {"bad name in a delete", nothing, [](Runtime& rt) { delete_files(rt, "a|b"); },
       err::bad_file_name},
      {"no directory entry can be made", [](Pc& f) { f.c.set_directory_full(true); },
       [](Runtime& rt) { open_file(rt, "paths.lst", 2, -1, mode::append); }, err::too_many_files},
      {"invalid drive", nothing,
       [](Runtime& rt) { open_file(rt, "q:paths.lst", 2, -1, mode::append); },
       err::device_unavailable},
      {"input open meets a sharing violation",
       [](Pc& f) {
         f.c.add_file("PCB\\DWORK.TMP", "");
         f.c.set_file_condition("PCB\\DWORK.TMP", Condition::sharing_violation);
       },
       [](Runtime& rt) { open_file(rt, "dwork.tmp", 1, -1, mode::input); }, err::permission_denied},
      {"append open meets a lock violation",
       [](Pc& f) {
         f.c.add_file("PCB\\PATHS.LST", "");
         f.c.set_file_condition("PCB\\PATHS.LST", Condition::lock_violation);
       },
       [](Runtime& rt) { open_file(rt, "paths.lst", 2, -1, mode::append); },
       err::permission_denied},
      {"append to a read-only file",
       [](Pc& f) { f.c.add_file("PCB\\PATHS.LST", "old", dos::attr::read_only); },
       [](Runtime& rt) { open_file(rt, "paths.lst", 2, -1, mode::append); },
       err::path_file_access_error},
      {"append to a directory", [](Pc& f) { f.c.add_directory("PCB\\SUB"); },
       [](Runtime& rt) { open_file(rt, "sub", 2, -1, mode::append); }, err::path_file_access_error},
      {"input open of a directory", [](Pc& f) { f.c.add_directory("PCB\\SUB"); },
       [](Runtime& rt) { open_file(rt, "sub", 1, -1, mode::input); }, err::path_file_access_error},
      {"append with every DOS handle taken",
       [](Pc& f) {
         // Copies of handle 1 use up the table without touching a file. The same shortage that
         // gives file_not_found for an input open gives path_file_access_error for an append.
         while (f.dos.duplicate_handle(1).ok()) {
         }
       },
       [](Runtime& rt) { open_file(rt, "paths.lst", 2, -1, mode::append); },
       err::path_file_access_error},
      {"delete of a read-only file",
       [](Pc& f) { f.c.add_file("PCB\\DWORK.TMP", "", dos::attr::read_only); },
       [](Runtime& rt) { delete_files(rt, "dwork.tmp"); }, err::path_file_access_error},
      {"input in a missing directory", nothing,
       [](Runtime& rt) { open_file(rt, "nodir\\dwork.tmp", 1, -1, mode::input); },
       err::path_not_found},
      {"append in a missing directory", nothing,
       [](Runtime& rt) { open_file(rt, "\\nodir\\paths.lst", 2, -1, mode::append); },
       err::path_not_found},
      {"absent drive with a full path", nothing,
       [](Runtime& rt) { open_file(rt, "q:\\paths.lst", 2, -1, mode::append); },
       err::path_not_found},
  };
  for (const auto& k : cases) {
    // A machine for each case, because many leave theirs spoiled: no free handles, a full
    // directory, a file still open on number 1.
    Pc pc;
    // Outside error_of, so an error raised while preparing fails the test instead of passing for
    // the one expected.
    k.set_up(pc);
    EXPECT_EQ(error_of([&] { k.step(pc.rt); }), k.error) << k.title;
  }
}

}  // namespace
}  // namespace troven::runtime

namespace troven::runtime {
namespace {

// With the program's own handlers: a drive not ready is an ordinary error, and
// buffered lines that meet a write-protected disk at the end are reported.
TEST(FilesInTheProgram, CriticalErrorsThroughTheProgramsHandler) {
  rig::Rig r;
  // The message about the failed close is printed while the program ends, so the output has to be
  // caught before the run starts.
  auto out = r.redirect_output();
  uint16_t handled = 0;
  bool freed = false;
  int code = run_program(r.machine, [&](Runtime& rt) {
    register_files(rt);
    install_error_handler(rt, [&] {
      handled = rt.current_error;
      // Looked at inside the handler, as the failed open must have released number 1 by the time
      // the program's own code goes on.
      freed = find_file(rt, 1) == nullptr;
      // The order matters: ready for the open, then write-protected once the line is in the
      // buffer. So the write first fails when the files are closed at the end, after the handler
      // has returned.
      r.c->set_condition(dos::Condition::ready);
      open_file(rt, "paths.lst", 2, -1, mode::append);
      write_line(rt, 2, "line");
      r.c->set_condition(dos::Condition::write_protected);
      // Sets the line number that the final message names.
      at_label(rt, 400);
    });
    r.c->set_condition(dos::Condition::not_ready);
    open_file(rt, "dwork.tmp", 1, -1, mode::input);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(handled, err::disk_not_ready);
  EXPECT_TRUE(freed);
  // rfind from position 0 tests only the start of the output, so the address that follows is left
  // out of the comparison.
  EXPECT_EQ(
      out->output.rfind("\r\nPermission denied in line 400 of module TROVEN   at address ", 0), 0u)
      << out->output;
  // The append open made the file while the drive was ready; the buffered line never reached it.
  EXPECT_EQ(r.c->contents("PATHS.LST"), "");
}

// A failure that no error number stands for (here an exception of the C++ run-time) ends
// the run from outside the dispatcher, its files never closed: the list still ends at its
// last whole line, though its last full buffer ended in the middle of one.
TEST(FilesInTheProgram, ARunEndedByAnUnexpectedFailureLeavesNoTornLine) {
  rig::Rig r;
  r.c->add_file("PATHS.LST", "old\r\n");
  // The exception has to come through run_program unchanged. It is no RaisedError, so no error
  // number is made of it and the usual closing of files is not what saves the list.
  EXPECT_THROW(run_program(r.machine,
                           [&](Runtime& rt) {
                             register_files(rt);
                             open_file(rt, "paths.lst", 2, -1, mode::append);
                             // Each line is 11 bytes, 660 in all, so one 512-byte buffer fills. 46
                             // whole lines are 506 bytes, and the 47th crosses the edge of the
                             // buffer.
                             for (int i = 0; i < 60; ++i)
                               write_line(rt, 2, "line " + std::to_string(1000 + i));
                             throw std::length_error("a failure of the run-time");
                           }),
               std::length_error);
  std::string list = r.c->contents("PATHS.LST");
  // A buffer of 512 bytes reached the disk, ending inside a line: cut back to the one before.
  EXPECT_GT(list.size(), 400u);
  // The 5 is the old line "old" with its CR LF. The 46 whole lines make 511 bytes with it, inside
  // both bounds.
  EXPECT_LT(list.size(), 5u + 512u);
  EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  // The cut must take bytes from the end only: the old line and the first new one are still in
  // place.
  EXPECT_EQ(list.rfind("old\r\nline 1000\r\n", 0), 0u);
}

}  // namespace
}  // namespace troven::runtime
