// TROVEN run in-process on machines with in-memory drives and scripted keys.
#include "app/troven.h"

#include <gtest/gtest.h>

#include "app/troven_app.h"
#include "platform/shell/shell.h"
#include "rig/rig.h"

namespace troven::app {
namespace {

constexpr uint8_t box = 0x1E, grey = 0x07, green = 0x0A, yellow = 0x0E;

const std::string top = "\xDA" + std::string(78, '\xC4') + "\xBF";
const std::string title = "\xB3   PcBoard - TROVEN 1.2  Quintabel" + std::string(44, ' ') + "\xB3";
const std::string bottom = "\xC0" + std::string(78, '\xC4') + "\xD9";
const std::string prompt = "Enter file name you wish to save as -- > ";

TEST(Arguments, FormedFromTheCommandTail) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"    ", ""},
      {" c:\\pcb\\", "C:\\PCB\\"},
      {" C:\\PCB\\ ", "C:\\PCB\\ "},
      {" \tC:\\", "\tC:\\"},
      {" a\x84o\\", "A\x84O\\"},
      // DOS keeps 126 bytes of the tail: an argument of exactly 126 characters is whole,
      // and behind a blank its last character (here the backslash) is cut off.
      {std::string(125, 'p') + "\\", std::string(125, 'P') + "\\"},
      {" " + std::string(125, 'p') + "\\", std::string(125, 'P')},
  };
  for (const auto& [tail, argument] : cases) {
    rig::Rig r(tail);
    runtime::Runtime rt(r.machine);
    Troven t(rt);
    EXPECT_EQ(directory_argument(t), argument) << tail;
  }
}

TEST(Screens, UsageScreen) {
  for (const char* tail : {"", "   "}) {
    rig::Rig r(tail);
    EXPECT_EQ(troven_main(r.machine), 2);
    EXPECT_EQ(r.row(1), top);
    EXPECT_EQ(r.row(2), title);
    EXPECT_EQ(r.row(3), bottom);
    EXPECT_EQ(r.row(4), "");
    EXPECT_EQ(r.row(5),
              "Syntax:  TROVEN [drive:\\][path\\]  You must enter the trailing backslash !");
    EXPECT_EQ(r.row(7), "        Eg:  TROVEN C:\\  or  TROVEN C:\\PCB\\");
    EXPECT_EQ(r.row(8), "");
    EXPECT_EQ(r.attribute(1, 1), box);
    EXPECT_EQ(r.attribute(5, 1), grey);
  }
}

TEST(Screens, BackslashErrorScreen) {
  const std::pair<std::string, std::string> cases[] = {
      {" C:\\PCB", "TROVEN Error --> C:\\PCB You must enter the trailing backslash !"},
      {" C:\\PCB\\ ", "TROVEN Error --> C:\\PCB\\  You must enter the trailing backslash !"},
  };
  for (const auto& [tail, line] : cases) {
    rig::Rig r(tail);
    EXPECT_EQ(troven_main(r.machine), 2);
    EXPECT_EQ(r.row(9), line);
    EXPECT_EQ(r.attribute(9, 1), green);
    EXPECT_EQ(r.attribute(10, 1), grey);
  }
}

TEST(MainRun, CompletedRunLeavesTheScreenAndThePathList) {
  rig::Rig r(" C:\\PCB\\");
  make_pcb(r);
  r.type("paths.lst\r");
  EXPECT_EQ(troven_main(r.machine), 0);
  EXPECT_EQ(r.row(1), top);
  EXPECT_EQ(r.row(4), "");
  EXPECT_EQ(r.row(5), prompt + "paths.lst");
  EXPECT_EQ(r.row(6), "Now processesing...");
  EXPECT_EQ(r.row(7), "Process complete, file saved as --> paths.lst");
  EXPECT_EQ(r.row(8), "");
  EXPECT_EQ(r.c->contents("PATHS.LST"), "C:\\PCB\\FILES\\\r\nC:\\PCB\\UPLOADS\\\r\n");
  EXPECT_FALSE(r.c->exists("DWORK.TMP"));
  // The hidden listing left nothing visible: every untouched cell is black on black.
  EXPECT_EQ(r.attribute(20, 1), 0x00);
}

TEST(ErrorScreen, MissingDirectoryLeavesTheInvisibleFirstLine) {
  rig::Rig r(" C:\\NOPE\\");
  EXPECT_EQ(troven_main(r.machine), 1);
  EXPECT_EQ(r.row(1), "C:\\");
  EXPECT_EQ(r.attribute(1, 1), 0x00);
  EXPECT_EQ(r.row(2), top);
  EXPECT_EQ(r.row(5), "");
  EXPECT_EQ(r.row(6), "TROVEN Error --> C:\\NOPE\\ Invalid direcotry name.");
  EXPECT_EQ(r.attribute(6, 1), yellow);
}

TEST(ErrorScreen, BadNameOrDriveFailsBeforeWritingAnything) {
  for (const char* tail : {" C:\\A\"B\\", " Q:\\", " C:\\PCB|X\\", " C:\\..\\"}) {
    rig::Rig r(tail);
    EXPECT_EQ(troven_main(r.machine), 1);
    EXPECT_EQ(r.row(1), top) << tail;
    EXPECT_NE(r.row(5).find(" Invalid direcotry name."), std::string::npos) << tail;
  }
}

TEST(ErrorScreen, FromTheMiddleOfTheSecondRowOfAName) {
  // An output name that cannot be opened: the error screen follows the prompt rows.
  rig::Rig r(" C:\\PCB\\");
  make_pcb(r);
  r.type("dwork.tmp\r");
  EXPECT_EQ(troven_main(r.machine), 1);
  EXPECT_EQ(r.row(5), prompt + "dwork.tmp");
  EXPECT_EQ(r.row(6), "Now processesing...");
  EXPECT_EQ(r.row(7), top);
  EXPECT_EQ(r.row(11), "TROVEN Error --> C:\\PCB\\ Invalid direcotry name.");
  EXPECT_TRUE(r.c->exists("DWORK.TMP"));
}

TEST(ErrorScreen, FromTheMiddleOfThePromptRow) {
  // Standard input ends before Enter (its bytes never reach the line): the print
  // position stands after the prompt, so the box starts on the next row.
  rig::Rig r(" C:\\PCB\\");
  make_pcb(r);
  r.redirect_input("abc");
  EXPECT_EQ(troven_main(r.machine), 1);
  EXPECT_EQ(r.row(5), prompt.substr(0, prompt.size() - 1));
  EXPECT_EQ(r.row(6), top);
  EXPECT_EQ(r.row(10), "TROVEN Error --> C:\\PCB\\ Invalid direcotry name.");
  EXPECT_FALSE(r.c->exists("DWORK.TMP"));
}

TEST(Capture, CommandTailBytes) {
  std::string tail = command_tail(listing_command("C:\\PCB\\"));
  EXPECT_EQ(tail, std::string("\x1B/C DIR C:\\PCB\\*. >DWORK.TMP\r"));
  EXPECT_EQ(tail.size(), 29u);
}

TEST(Capture, ArgumentLengthLimit) {
  // The command line is 17 characters longer than the argument; 124 is the most.
  for (size_t length : {107u, 108u}) {
    rig::Rig r;
    std::string argument = "C:\\" + std::string(length - 4, 'A') + "\\";
    r.set_tail(" " + argument);
    runtime::Runtime rt(r.machine);
    auto t = std::make_shared<Troven>(rt);
    uint16_t error = 0;
    try {
      run_command(*t, listing_command(argument));
    } catch (const runtime::RaisedError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, length == 107 ? 0 : 5) << length;
    EXPECT_EQ(r.c->exists("DWORK.TMP"), length == 107) << length;
  }
}

TEST(Capture, InterpreterPathFromTheEnvironment) {
  struct Case {
    std::vector<std::string> environment;
    bool runs;
  };
  const Case cases[] = {
      {{}, true},
      {{"COMSPEC=Z:\\COMMAND.COM"}, true},
      {{"COMSPEC=C:\\NONE.COM"}, false},
      {{"COMSPEC=Z:\\COMMAND.COM", "COMSPEC=C:\\NONE.COM"}, true},
      {{"COMSPEC=C:\\NONE.COM", "COMSPEC=Z:\\COMMAND.COM"}, false},
  };
  for (const auto& c : cases) {
    rig::Rig r;
    r.machine.set_environment(c.environment);
    runtime::Runtime rt(r.machine);
    auto t = std::make_shared<Troven>(rt);
    uint16_t error = 0;
    try {
      run_command(*t, "DIR *. >DWORK.TMP");
    } catch (const runtime::RaisedError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, c.runs ? 0 : 5);
    EXPECT_EQ(r.c->exists("DWORK.TMP"), c.runs);
  }
}

TEST(Capture, LowerCaseComspecDoesNotCount) {
  // Without a COMSPEC string the interpreter is \COMMAND.COM on the current drive.
  rig::Rig r;
  r.machine.dos.process.environment = std::string("comspec=Z:\\COMMAND.COM\0\0", 25);
  r.c->add_file("COMMAND.COM", "not a program");
  runtime::Runtime rt(r.machine);
  auto t = std::make_shared<Troven>(rt);
  uint16_t error = 0;
  try {
    run_command(*t, "DIR *. >DWORK.TMP");
  } catch (const runtime::RaisedError& e) {
    error = e.number;
  }
  EXPECT_EQ(error, 5);
  EXPECT_FALSE(r.c->exists("DWORK.TMP"));
}

TEST(Capture, TooLittleMemoryForTheInterpreter) {
  rig::Rig r(" C:\\PCB\\");
  make_pcb(r);
  r.machine.dos.memory.child_paragraphs = 0xF000;
  r.type("OUT.LST\r");
  EXPECT_EQ(troven_main(r.machine), 1);
  EXPECT_FALSE(r.c->exists("DWORK.TMP"));
  EXPECT_FALSE(r.c->exists("OUT.LST"));
  EXPECT_NE(r.row(11).find("Invalid direcotry name."), std::string::npos);
}

TEST(EndOfProgram, BreakAtThePromptWaitsForAKey) {
  rig::Rig r(" C:\\PCB\\");
  make_pcb(r);
  r.type("abc");
  r.press(bios::key::ctrl_c);
  r.type("x");
  EXPECT_EQ(troven_main(r.machine), 1);
  EXPECT_EQ(r.row(5).substr(0, prompt.size() + 3), prompt + "abc");
  EXPECT_NE(r.row(6).find("Hit any key to return to system"), std::string::npos) << r.row(6);
  EXPECT_FALSE(r.c->exists("DWORK.TMP"));
  EXPECT_TRUE(r.keys.keys.empty());
}

// An interpreter of the test's own that leaves a given listing in the work file.
void install_fake_interpreter(rig::Rig& r, std::string listing) {
  r.machine.dos.install_program("C:\\FAKE.COM", [listing](dos::Dos& d) -> uint8_t {
    auto h = d.create_file("DWORK.TMP", 0);
    // Ignored: the fake interpreter writes its listing; the run checks what it read.
    (void)d.write_file(h.value,
                       std::span(reinterpret_cast<const uint8_t*>(listing.data()), listing.size()));
    (void)d.close_file(h.value);
    return 0;
  });
  r.c->add_file("FAKE.COM", "");
  r.machine.set_environment({"COMSPEC=C:\\FAKE.COM"});
}

TEST(EndOfProgram, WriteProtectedPathListReportedUnderLabel400) {
  for (bool redirected : {true, false}) {
    SCOPED_TRACE(redirected ? "output redirected" : "console");
    rig::Rig r(" C:\\PCB\\");
    make_pcb(r);
    // The scan writes one line, then fails on the "." item at the end; the line
    // reaches the write-protected disk only when the end closes all files.
    install_fake_interpreter(r, "UPLOADS      <DIR>\r\n.\r\n");
    auto d = std::make_shared<dos::MemoryVolume>();
    d->add_file("OUT.LST", "old\r\n");
    d->set_condition(dos::Condition::write_protected);
    r.machine.dos.mount('D', d);
    std::shared_ptr<rig::BufferDevice> out;
    if (redirected) out = r.redirect_output();
    r.type("D:OUT.LST\r");
    if (!redirected) r.type("x");
    EXPECT_EQ(troven_main(r.machine), 1);
    EXPECT_EQ(d->contents("OUT.LST"), "old\r\n");
    EXPECT_TRUE(r.keys.keys.empty());
    std::string report = "Permission denied in line 400 of module TROVEN   at address ";
    if (redirected) {
      size_t at = out->output.find("\r\n" + report);
      ASSERT_NE(at, std::string::npos) << out->output;
      std::string place = out->output.substr(at + 2 + report.size());
      EXPECT_EQ(place.size(), 11u) << place;  // SSSS:OOOO and the line end
      EXPECT_EQ(place[4], ':');
      EXPECT_EQ(out->output.find("Hit any key"), std::string::npos);
    } else {
      bool shown = false, waited = false;
      for (int row = 1; row <= 24; ++row) {
        if (r.row(row).rfind(report, 0) == 0) {
          shown = true;
          // In the screen's colours, 7 on 0, on rows the main run blanked 0 on 0.
          for (int column = 1; column <= static_cast<int>(report.size()); ++column)
            EXPECT_EQ(r.attribute(row, column), 0x07) << "column " << column;
        }
        waited |= r.row(row) == "Hit any key to return to system";
      }
      EXPECT_TRUE(shown);
      EXPECT_TRUE(waited);
    }
  }
}

TEST(EndOfProgram, KeyWaitLineInItsOwnColours) {
  // After a break at the prompt, and after the general report of an error in the error
  // screen's end: "Hit any key to return to system" grey on black, whatever the rows hold.
  for (bool after_report : {false, true}) {
    SCOPED_TRACE(after_report ? "after the general report" : "after a break");
    rig::Rig r(" C:\\PCB\\");
    make_pcb(r);
    if (after_report) {
      install_fake_interpreter(r, "UPLOADS      <DIR>\r\n.\r\n");
      auto d = std::make_shared<dos::MemoryVolume>();
      d->add_file("OUT.LST", "old\r\n");
      d->set_condition(dos::Condition::write_protected);
      r.machine.dos.mount('D', d);
      r.type("D:OUT.LST\r");
    } else {
      r.type("abc");
      r.press(bios::key::ctrl_c);
    }
    r.type("x");
    EXPECT_EQ(troven_main(r.machine), 1);
    const std::string line = "Hit any key to return to system";
    int found = 0;
    for (int row = 1; row <= 24; ++row)
      if (r.row(row) == line) found = row;
    ASSERT_NE(found, 0);
    for (int column = 1; column <= static_cast<int>(line.size()); ++column)
      EXPECT_EQ(r.attribute(found, column), 0x07) << "column " << column;
  }
}

TEST(StartUp, DosVersions) {
  struct Case {
    uint8_t major, minor;
    bool runs;
  };
  for (const Case c : {Case{2, 0, false}, Case{2, 10, true}, Case{2, 11, true}, Case{5, 0, true}}) {
    rig::Rig r;
    auto out = r.redirect_output();
    r.machine.dos.reported_version = {c.major, c.minor};
    EXPECT_EQ(troven_main(r.machine), c.runs ? 2 : 1);
    if (c.runs)
      EXPECT_NE(out->output.find("Syntax:"), std::string::npos);
    else
      EXPECT_EQ(out->output, "\r\nRequires DOS 2.10 or later\r\n");
  }
}

}  // namespace
}  // namespace troven::app

namespace troven::app {
namespace {

struct CheckCase {
  const char* name;
  std::string tail;
  std::function<void(rig::Rig&)> setup;
  bool passes;
  std::string path_list;  // the lines the run appends to C:\OUT.LST
};

TEST(DirectoryCheck, Arguments) {
  const CheckCase cases[] = {
      {"root with only hidden files", " C:\\",
       [](rig::Rig& r) {
         r.c->add_file("SECRET", "", dos::attr::hidden);
         r.c->add_file("IO.SYS", "", dos::attr::system);
       },
       false, ""},
      {"long directory name is cut to 8.3", " C:\\LONGNAMEDIR\\",
       [](rig::Rig& r) { r.c->add_directory("LONGNAMEDIR"); }, false, ""},
      // The check finds LONGNAME.DIR; DOS's DIR cuts the name to LONGNAME, finds no such
      // directory and fails: no list of another directory, the error screen instead.
      {"long directory name that exists as 8.3", " C:\\LONGNAMEDIR\\",
       [](rig::Rig& r) {
         r.c->add_directory("LONGNAME.DIR");
         r.c->add_directory("LONGNAME.DIR\\SUB");
       },
       false, ""},
      // DIR matches nothing there: a whole listing of nothing, so the run completes.
      {"root with only names that have an extension", " C:\\",
       [](rig::Rig& r) { r.c->add_file("BOARD.DAT", "data"); }, true, ""},
      {"root of the current drive", " \\", [](rig::Rig& r) { r.c->add_directory("FILES"); }, true,
       "\\FILES\\\r\n"},
      {"relative argument", " pcb\\",
       [](rig::Rig& r) {
         r.c->add_directory("PCB");
         r.c->add_directory("PCB\\UP");
       },
       true, "PCB\\UP\\\r\n"},
      {"tab before the path", " \tC:\\", [](rig::Rig& r) { r.c->add_directory("FILES"); }, false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig::Rig r(c.tail);
    c.setup(r);
    r.type("OUT.LST\r");
    EXPECT_EQ(troven_main(r.machine), c.passes ? 0 : 1);
    bool failed = false;
    for (int row = 1; row <= 24; ++row)
      failed |= r.row(row).find("Invalid direcotry name.") != std::string::npos;
    EXPECT_EQ(!failed, c.passes);
    if (c.passes) {
      EXPECT_EQ(r.c->contents("OUT.LST"), c.path_list);
    }
  }
}

TEST(DirectoryCheck, AnotherDriveLeavesTheCurrentOneAlone) {
  rig::Rig r(" D:\\FILES\\");
  auto d = std::make_shared<dos::MemoryVolume>();
  d->add_directory("FILES");
  d->add_directory("FILES\\AREA1");
  r.machine.dos.mount('D', d);
  r.c->add_directory("WORK");
  ASSERT_EQ(r.machine.dos.set_current_directory("C:\\WORK"), dos::Error::none);
  r.type("OUT.LST\r");
  EXPECT_EQ(troven_main(r.machine), 0);
  EXPECT_EQ(r.c->contents("WORK\\OUT.LST"), "D:\\FILES\\AREA1\\\r\n");
  EXPECT_FALSE(r.c->exists("WORK\\DWORK.TMP"));
  EXPECT_FALSE(d->exists("DWORK.TMP"));
  EXPECT_EQ(r.machine.dos.current_drive(), 2);
  EXPECT_EQ(r.machine.dos.current_directory(3).value, "WORK");
}

// The check's search fills an area of its own; DOS's own area is back after it, whether the
// check passes or fails, so no later search fills the check's spent one.
TEST(DirectoryCheck, GivesDosItsOwnTransferAreaBack) {
  const std::pair<std::string, bool> cases[] = {
      {"C:\\PCB\\", true},
      {"C:\\NONE\\", false},
  };
  for (const auto& [argument, passes] : cases) {
    SCOPED_TRACE(argument);
    rig::Rig r(" " + argument);
    make_pcb(r);
    runtime::Runtime rt(r.machine);
    Troven t(rt);
    dos::FindData* own = r.machine.dos.transfer_area();
    if (passes)
      directory_check(t, argument);
    else
      EXPECT_THROW(directory_check(t, argument), runtime::RaisedError);
    EXPECT_EQ(r.machine.dos.transfer_area(), own);
  }
}

TEST(DirectoryCheck, ListingLayoutWhenOutputIsRedirected) {
  // With standard output redirected the hidden listing arrives as bytes, entries of
  // 18 columns four to a line.
  rig::Rig r(" C:\\PCB\\");
  r.c->add_directory("PCB");
  for (const char* n : {"A", "BB", "CCC.TXT", "DDDDDDDD"})
    r.c->add_file(std::string("PCB\\") + n, "");
  r.c->add_directory("PCB\\SUB");
  auto out = r.redirect_output();
  r.redirect_input("OUT.LST\r");
  EXPECT_EQ(troven_main(r.machine), 0);
  std::string listing = out->output.substr(0, out->output.find("\xDA"));
  EXPECT_EQ(listing,
            "C:\\\r\n"
            "        .   <DIR>         ..  <DIR> A                 BB                \r\n"
            "CCC     .TXT      DDDDDDDD          SUB         <DIR> \r\n"
            " 67108864 Bytes free\r\n");
}

}  // namespace
}  // namespace troven::app
