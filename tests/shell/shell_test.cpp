// The command interpreter run by DOS's load and execute, on in-memory drives.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include "platform/shell/listing.h"
#include "rig/rig.h"

namespace troven::shell {
namespace {

using Lines = std::vector<std::string>;

// Text as the CR LF lines it is made of; a line left without its CR LF is a failure.
Lines lines_of(const std::string& text) {
  Lines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "unended line: " << text.substr(start);
    // EXPECT_NE does not stop the function. Without this break, npos + 2 would wrap to 1 and the
    // loop would start over near the front of the text, without end. The unended piece is left out
    // of the result.
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The reverse of lines_of. Its size counts two bytes of CR LF for each line, which is what the
// disk space sums in these tests rely on.
std::string text_of(const Lines& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// Every entry of the in-memory volume carries 15 June 1994, 12:45.
const Lines pcb_listing = {
    " Volume in drive C is PCBDISK",
    " Volume Serial Number is 1E4A-3B07",
    " Directory of C:\\PCB",
    "",
    ".            <DIR>         06-15-94  12:45p",
    "..           <DIR>         06-15-94  12:45p",
    "A            <DIR>         06-15-94  12:45p",
    "ABCDEFGH     <DIR>         06-15-94  12:45p",
    "BIG              1,234,567 06-15-94  12:45p",
    "EMPTY                    0 06-15-94  12:45p",
    "README               1,234 06-15-94  12:45p",
    "UPLOADS      <DIR>         06-15-94  12:45p",
    "        8 file(s)      1,235,801 bytes",
};

// Builds a drive C whose \PCB holds both entries that DIR *. must show and entries it must leave
// out, and catches standard output in screen.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.c->set_label("PCBDISK");
    rig.c->add_directory("PCB");
    // OLD.DIR has an extension, so a listing of *. passes over it although it is a directory.
    for (const char* d : {"PCB\\A", "PCB\\UPLOADS", "PCB\\ABCDEFGH", "PCB\\OLD.DIR"}) {
      rig.c->add_directory(d);
    }
    rig.c->add_directory("PCB\\SYSDIR", dos::attr::directory | dos::attr::hidden);
    // The sizes of these three make up the total in pcb_listing: 1,234 + 1,234,567 + 0 =
    // 1,235,801. Its count of 8 takes in the five directory lines as well, with . and .. among
    // them. They are added out of name order, while the listing expects them in it.
    rig.c->add_file("PCB\\README", std::string(1234, 'r'));
    rig.c->add_file("PCB\\BIG", std::string(1234567, 'b'));
    rig.c->add_file("PCB\\EMPTY", "");
    // None of these four may show up in pcb_listing: two are kept out by their attributes, two by
    // their extensions.
    rig.c->add_file("PCB\\SECRET", "s", dos::attr::hidden);
    rig.c->add_file("PCB\\CONFIG", "s", dos::attr::system);
    rig.c->add_file("PCB\\FILES.LST", "list");
    rig.c->add_file("PCB\\X.Y", "xy");
    rig.c->add_directory("WORK");
    // Set after the files are in place, so that free_bytes is what a test starts with;
    // free_line_after counts down from it.
    rig.c->set_space_left(free_bytes);
    // The parent has given back the memory that the interpreter loads into.
    auto& dos = rig.machine.dos;
    // 1000h paragraphs of 16 bytes leave the parent 64 KB. A failure here ends the set-up, and the
    // test body is then not run.
    ASSERT_TRUE(dos.resize_memory(dos.memory.program_segment, 0x1000).ok());
  }

  // DOS function 4B00h on the interpreter with "/C line" as its tail.
  void exec(const std::string& line) {
    dos::ProgramStart start;
    // A command tail is a count byte, the text and a CR that is not counted; the 3 is for "/C ".
    // "DIR" gives a count of 6. The parentheses make the inner sum a string first, as a char added
    // to a bare literal would only move a pointer. Keep line to 124 characters, for a tail of at
    // most 127.
    start.command_tail = static_cast<char>(3 + line.size()) + ("/C " + line) + "\r";
    // Error::none says only that the interpreter was loaded and run; how the command itself went
    // is in child_return_code. A failed assertion leaves exec but not the test that called it.
    ASSERT_EQ(rig.machine.dos.load_and_execute(interpreter_name, start), dos::Error::none);
  }

  // The free-space line as DOS reports it once the lines before it are on drive C.
  std::string free_line_after(const Lines& lines_on_c) {
    // Free space is reported in whole units of 2048 bytes, rounded down. pcb_listing is 491 bytes
    // as text, so 10,000,000 - 491 = 9,999,509 is left, and the line shows 4882 * 2048 =
    // 9,998,336.
    uint64_t left = free_bytes - text_of(lines_on_c).size();
    return free_line(left / 2048 * 2048);
  }

  static constexpr uint32_t free_bytes = 10'000'000;
  // rig has to be declared before screen, whose initializer calls it.
  rig::Rig rig;
  std::shared_ptr<rig::BufferDevice> screen = rig.redirect_output();
};

TEST_F(ShellTest, DirIntoTheWorkFileGivesTheClassicListing) {
  dos::ProgramStart start;
  // The tail is written out by hand here, apart from exec: 1Bh is 27, the length of the text
  // between the count and the CR. The pattern *. asks for names without an extension.
  start.command_tail = std::string("\x1B/C DIR C:\\PCB\\*. >DWORK.TMP\r");
  ASSERT_EQ(rig.machine.dos.load_and_execute("Z:\\COMMAND.COM", start), dos::Error::none);

  ASSERT_TRUE(rig.c->exists("DWORK.TMP"));
  Lines expected = pcb_listing;
  expected.push_back(free_line_after(pcb_listing));
  EXPECT_EQ(lines_of(rig.c->contents("DWORK.TMP")), expected);
  // The comparison by lines gives a readable difference when it fails; this one holds the file to
  // the exact bytes.
  EXPECT_EQ(rig.c->contents("DWORK.TMP"), text_of(expected));
  EXPECT_EQ(screen->output, "");
  for (const auto& line : expected) {
    if (line.find("<DIR>") != std::string::npos) {
      EXPECT_EQ(line[13], '<') << line;
      EXPECT_EQ(line.substr(0, 13).find(','), std::string::npos) << line;
    }
  }
  // Index 8 is the line of BIG, after four header lines and the entries ., .., A and ABCDEFGH.
  EXPECT_EQ(expected[8].substr(0, 8), "BIG     ");
  EXPECT_NE(expected[8].find("1,234,567"), std::string::npos);
}

TEST_F(ShellTest, WorkFileReplacesAnEarlierOneInTheCurrentDirectory) {
  ASSERT_EQ(rig.machine.dos.set_current_directory("C:\\WORK"), dos::Error::none);
  // The old file is far longer than the new listing, so if it were written over without being cut,
  // its tail would remain, with a stale UPLOADS line at the end.
  rig.c->add_file("WORK\\DWORK.TMP", std::string(20000, 'x') + "UPLOADS      <DIR>\r\n");
  exec("DIR C:\\PCB\\*. >DWORK.TMP");
  Lines listing = lines_of(rig.c->contents("WORK\\DWORK.TMP"));
  ASSERT_FALSE(listing.empty());
  // The last line, the free space, is left out of the comparison. The assertion above keeps end()
  // - 1 valid.
  Lines head(listing.begin(), listing.end() - 1);
  EXPECT_EQ(head, pcb_listing);
  // The bare name after > belongs to the current directory, \WORK, not to the root and not to the
  // directory being listed.
  EXPECT_FALSE(rig.c->exists("DWORK.TMP"));
  EXPECT_FALSE(rig.c->exists("PCB\\DWORK.TMP"));
}

TEST_F(ShellTest, NothingMatchingGivesFileNotFoundAfterTheHeader) {
  struct Case {
    const char* line;
    const char* directory;
    uint8_t exit;  // nothing matched is a whole listing; a missing directory is not
  };
  // The missing directory prints the same five lines as an empty match, so only the exit code
  // tells them apart. SECRET is hidden and stays unlisted even when named in full.
  const Case cases[] = {
      {"DIR C:\\PCB\\*.ZIP >DWORK.TMP", " Directory of C:\\PCB", exit_code::success},
      {"DIR C:\\NOPE\\*. >DWORK.TMP", " Directory of C:\\NOPE", exit_code::failure},
      {"DIR \\PCB\\SECRET >DWORK.TMP", " Directory of C:\\PCB", exit_code::success},
  };
  for (const auto& c : cases) {
    exec(c.line);
    EXPECT_EQ(rig.machine.dos.child_return_code(), c.exit) << c.line;
    EXPECT_EQ(lines_of(rig.c->contents("DWORK.TMP")),
              (Lines{" Volume in drive C is PCBDISK", " Volume Serial Number is 1E4A-3B07",
                     c.directory, "", "File not found"}))
        << c.line;
  }
}

TEST_F(ShellTest, AppendRedirectionAddsAfterTheEndOfTheFile) {
  struct Case {
    const char* before;  // nullptr: no file yet
    const char* kept;
  };
  const Case cases[] = {
      {"first line\r\n", "first line\r\n"},
      {"first line\r\n\x1A", "first line\r\n"},  // over an end-of-file mark
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    // Ignored: the file was there.
    if (rig.c->exists("LOG.TXT")) (void)rig.machine.dos.delete_file("C:\\LOG.TXT");
    if (c.before) rig.c->add_file("LOG.TXT", c.before);
    // Two appends in a row: the first has to meet the text already in the file, or make the file,
    // and the second has to land after the first one's output.
    exec("FORMAT A: >>LOG.TXT");
    exec("DIR C:\\PCB\\*.LST>>LOG.TXT");
    std::string log = rig.c->contents("LOG.TXT");
    std::string expected_start = std::string(c.kept) + "Bad command or file name\r\n";
    EXPECT_EQ(log.substr(0, expected_start.size()), expected_start) << c.kept;
    Lines lines = lines_of(log.substr(expected_start.size()));
    // Seven lines are three of header, a blank, one entry, the file count and the free space.
    ASSERT_EQ(lines.size(), 7u) << c.kept;
    EXPECT_EQ(lines[4], "FILES    LST             4 06-15-94  12:45p");
    EXPECT_EQ(lines[5], "        1 file(s)              4 bytes");
  }
}

TEST_F(ShellTest, UnknownCommandsAndLineErrorsGoToStandardOutput) {
  struct Case {
    const char* line;
    const char* output;
    uint8_t exit = exit_code::failure;
  };
  // dirx shows that a command must match as a whole word. A slash starts a switch, so /PCB is not
  // taken as a path. PCB\NOPE is two levels deep, and three steps of .. would climb above the
  // root.
  const Case cases[] = {
      {"FORMAT C:", "Bad command or file name\r\n"},
      {"dirx", "Bad command or file name\r\n"},
      {"", "", exit_code::success},
      {"   ", "", exit_code::success},
      {"DIR >", "Syntax error\r\n"},
      {"DIR <NOINPUT.TXT", "File not found\r\n"},
      {"DIR A B", "Too many parameters - B\r\n"},
      {"DIR C:\\PCB \\..\\PCB\\*. >DWORK.TMP", nullptr},
      {"DIR Q:", "Invalid drive specification\r\n"},
      {"DIR >NODIR\\OUT.TXT", "File creation error\r\n"},
      {"DIR /PCB/UPLOADS\\*.", "Invalid switch - /PCB\r\n"},
      {"DIR C:\\PCB\\NOPE\\..\\..\\..\\*.", "Invalid directory\r\n"},
  };
  for (const auto& c : cases) {
    // screen gathers the output of every command, so it is emptied before each case.
    screen->output.clear();
    exec(c.line);
    // A null output leaves the text unchecked for that case; its exit code is still compared.
    if (c.output) {
      EXPECT_EQ(screen->output, c.output) << c.line;
    }
    EXPECT_EQ(rig.machine.dos.child_return_code(), c.exit) << c.line;
  }
}

TEST_F(ShellTest, StandardHandlesComeBackAfterTheRedirection) {
  // The input file has to exist, or the line would end in "File not found" before the command is
  // looked up.
  rig.c->add_file("IN.TXT", "input");
  exec("NOSUCH <IN.TXT >OUT.TXT");
  EXPECT_EQ(rig.c->contents("OUT.TXT"), "Bad command or file name\r\n");
  EXPECT_EQ(screen->output, "");
  exec("NOSUCH");
  EXPECT_EQ(screen->output, "Bad command or file name\r\n");
  // The files are closed: another program can make them afresh.
  EXPECT_TRUE(rig.machine.dos.create_file("C:\\OUT.TXT", 0).ok());
}

TEST_F(ShellTest, PathsNamingDirectoriesAndFiles) {
  struct Case {
    const char* line;
    const char* directory;
    Lines entries;
  };
  // A directory lists its contents and a file lists itself. X without a dot also finds X.Y, unlike
  // a pattern ending in a dot. The root has no . and .. entries, while the otherwise empty UPLOADS
  // has both.
  const Case cases[] = {
      {"DIR C:\\PCB\\UPLOADS",
       " Directory of C:\\PCB\\UPLOADS",
       {".            <DIR>         06-15-94  12:45p",
        "..           <DIR>         06-15-94  12:45p"}},
      {"dir c:\\pcb\\readme",
       " Directory of C:\\PCB",
       {"README               1,234 06-15-94  12:45p"}},
      {"DIR \\PCB\\X", " Directory of C:\\PCB", {"X        Y               2 06-15-94  12:45p"}},
      {"DIR PCB\\*.DIR", " Directory of C:\\PCB", {"OLD      DIR <DIR>         06-15-94  12:45p"}},
      {"DIR \\",
       " Directory of C:\\",
       {"PCB          <DIR>         06-15-94  12:45p",
        "WORK         <DIR>         06-15-94  12:45p"}},
  };
  for (const auto& c : cases) {
    screen->output.clear();
    exec(c.line);
    Lines lines = lines_of(screen->output);
    // Four header lines come before the entries, the file count and the free space after them. The
    // exact count makes the slice below safe to compare.
    ASSERT_EQ(lines.size(), 4 + c.entries.size() + 2) << c.line;
    EXPECT_EQ(lines[2], c.directory) << c.line;
    EXPECT_EQ(Lines(lines.begin() + 4, lines.end() - 2), c.entries) << c.line;
  }
}

TEST_F(ShellTest, RelativePathsStartFromTheCurrentDirectory) {
  ASSERT_EQ(rig.machine.dos.set_current_directory("C:\\PCB"), dos::Error::none);
  struct Case {
    const char* line;
    const char* directory;
  };
  // C:*. has a drive but no backslash, so it too starts from the current directory, while \WORK
  // starts from the root.
  const Case cases[] = {
      {"DIR", " Directory of C:\\PCB"},
      {"DIR UPLOADS", " Directory of C:\\PCB\\UPLOADS"},
      {"DIR UPLOADS\\", " Directory of C:\\PCB\\UPLOADS"},
      {"DIR ..", " Directory of C:\\"},
      {"DIR C:*.", " Directory of C:\\PCB"},
      {"DIR \\WORK", " Directory of C:\\WORK"},
  };
  for (const auto& c : cases) {
    screen->output.clear();
    exec(c.line);
    Lines lines = lines_of(screen->output);
    ASSERT_GE(lines.size(), 5u) << c.line;
    EXPECT_EQ(lines[2], c.directory) << c.line;
    // Index 4 holds the first entry, or "File not found" when nothing matched.
    EXPECT_NE(lines[4], "File not found") << c.line;
  }
}

TEST_F(ShellTest, DriveWithoutLabelAndTheInterpretersOwnDrive) {
  exec("DIR Z:\\");
  Lines lines = lines_of(screen->output);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], " Volume in drive Z has no label");
  EXPECT_EQ(lines[2], " Directory of Z:\\");
  // Only the name columns are compared, so the test does not depend on the size of the
  // interpreter's file.
  EXPECT_EQ(lines[4].substr(0, 13), "COMMAND  COM ");
  EXPECT_EQ(lines[5].substr(0, 18), "        1 file(s) ");
}

TEST_F(ShellTest, RunCommandLineWithoutExec) {
  // Called directly, the function returns the exit code itself, with no command tail and no child
  // process. The check of screen at the end also shows that this first, redirected listing put
  // nothing there.
  EXPECT_EQ(run_command_line(rig.machine.dos, "DIR C:\\PCB\\*.LST >LIST.TXT"), 0);
  Lines lines = lines_of(rig.c->contents("LIST.TXT"));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "FILES    LST             4 06-15-94  12:45p");
  EXPECT_EQ(run_command_line(rig.machine.dos, "CLS"), 1);
  EXPECT_EQ(screen->output, "Bad command or file name\r\n");
}

TEST_F(ShellTest, WithoutSlashCTheInterpreterEndsAtOnce) {
  dos::ProgramStart start;
  // The count of 4 takes in the leading blank, which also ends the hex escape: without it the D
  // would be read as another hex digit.
  start.command_tail = std::string("\x04 DIR\r");
  ASSERT_EQ(rig.machine.dos.load_and_execute(interpreter_name, start), dos::Error::none);
  EXPECT_EQ(screen->output, "");
  // The switch is taken in lower case and after a blank.
  start.command_tail = std::string("\x07 /c DIR\r");
  ASSERT_EQ(rig.machine.dos.load_and_execute(interpreter_name, start), dos::Error::none);
  EXPECT_EQ(lines_of(screen->output)[2], " Directory of C:\\");
}

TEST_F(ShellTest, WriteProtectedDiskRefusesTheWorkFile) {
  rig.c->set_condition(dos::Condition::write_protected);
  exec("DIR C:\\PCB\\*. >DWORK.TMP");
  EXPECT_FALSE(rig.c->exists("DWORK.TMP"));
  // The redirection is refused before DIR runs, so the message goes to the screen and no listing
  // follows it.
  EXPECT_EQ(screen->output, "File creation error\r\n");
  EXPECT_EQ(rig.machine.dos.child_return_code(), exit_code::failure);
}

// A listing that could not be written whole fails the command line; a whole one does not.
TEST_F(ShellTest, OutputCutShortFailsTheCommand) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    uint8_t exit;
  };
  const Case cases[] = {
      {"room for all of it", [] {}, exit_code::success},
      {"full disk in the first block", [this] { rig.c->set_space_left(100); }, exit_code::failure},
      {"full disk at the last lines",
       [this] { rig.c->set_space_left(text_of(pcb_listing).size()); }, exit_code::failure},
      {"stale read-only work file",
       [this] { rig.c->add_file("DWORK.TMP", "OLD          <DIR>\r\n", dos::attr::read_only); },
       exit_code::failure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: a file left by the case before is emptied, the space is restored, and
    // only then does setup impose its own condition. With setup first, restoring the space would
    // undo the full disk.
    if (rig.c->exists("DWORK.TMP")) rig.c->add_file("DWORK.TMP", "");
    rig.c->set_space_left(free_bytes);
    c.setup();
    exec("DIR C:\\PCB\\*. >DWORK.TMP");
    EXPECT_EQ(rig.machine.dos.child_return_code(), c.exit);
  }
}

}  // namespace
}  // namespace troven::shell
