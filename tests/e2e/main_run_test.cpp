// The whole job, for real: the built troven on temporary trees, in a terminal and in scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

const std::string expected_list = "C:\\PCB\\FILES\\\r\nC:\\PCB\\UPLOADS\\\r\n";

TEST(MainRun, InteractiveRunWithEditing) {
  TempTree tree;
  make_pcb(tree);
  Terminal term(tree.path(), troven_command({"C:\\PCB\\"}));
  ASSERT_TRUE(term.wait_for_text("Enter file name you wish to save as -- >"));
  // "pathz.lsx", then: Left x5 onto "z", Del, Ins (insert mode), "s", End, Backspace, "t".
  term.text("pathz.lsx");
  term.keys({"Left", "Left", "Left", "Left", "Left", "DC", "IC"});
  term.text("s");
  term.keys({"End", "BSpace"});
  term.text("t");
  term.keys({"Home", "Enter"});
  ASSERT_EQ(term.wait_for_exit(), 0);
  auto rows = term.screen();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_NE(rows[1].find("PcBoard - TROVEN 1.2"), std::string::npos);
  EXPECT_EQ(rows[4], "Enter file name you wish to save as -- > paths.lst");
  EXPECT_EQ(rows[5], "Now processesing...");
  EXPECT_EQ(rows[6], "Process complete, file saved as --> paths.lst");
  EXPECT_EQ(tree.read("PATHS.LST"), expected_list);
  EXPECT_FALSE(tree.exists("DWORK.TMP"));
  std::string modes = term.terminal_modes();
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
}

TEST(MainRun, ScriptedRunWithPipes) {
  TempTree tree;
  make_pcb(tree);
  RunResult r = run_piped(tree.path(), {"c:\\pcb\\"}, "DLPATH.LST\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tree.read("DLPATH.LST"), expected_list);
  EXPECT_FALSE(tree.exists("DWORK.TMP"));
  EXPECT_NE(r.out.find("Process complete, file saved as --> DLPATH.LST\r\n"), std::string::npos)
      << r.out;
}

TEST(MainRun, SecondRunAppends) {
  TempTree tree;
  make_pcb(tree);
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(run_piped(tree.path(), {"C:\\PCB\\"}, "OUT.LST\r").code, 0);
  EXPECT_EQ(tree.read("OUT.LST"), expected_list + expected_list);
}

TEST(MainRun, MountedDriveAndRelativeArgument) {
  TempTree tree;
  make_pcb(tree);
  tree.dir("work");
  RunResult r =
      run_piped(tree / "work", {"D:\\PCB\\"}, "OUT.LST\r", {"TROVEN_DRIVE_D=" + tree.path()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tree.read("work/OUT.LST"), "D:\\PCB\\FILES\\\r\nD:\\PCB\\UPLOADS\\\r\n");
  EXPECT_EQ(run_piped(tree.path(), {"PCB\\"}, "REL.LST\r").code, 0);
  EXPECT_EQ(tree.read("REL.LST"), "PCB\\FILES\\\r\nPCB\\UPLOADS\\\r\n");
}

// The path list and the work file land in the current DOS directory: the host's current
// directory as C: with no setting, C:'s root when a setting names C: and the current
// directory lies outside every drive, the directory below a drive's root when a drive holds
// the current directory. Of two settings for one letter, whatever its case, the later wins.
struct LandingCase {
  const char* name;
  const char* run_in;                 // below the tree
  std::vector<std::string> settings;  // "<letter>=<below the tree>", in order
  const char* argument;
  const char* lands_in;  // below the tree; nullptr for the error screen
  const char* list;
};

TEST(MainRun, ThePathListLandsInTheCurrentDosDirectory) {
  const char* d = "D:\\PCB\\FILES\\\r\nD:\\PCB\\UPLOADS\\\r\n";
  const char* c_bbs = "C:\\BBS\\PCB\\FILES\\\r\nC:\\BBS\\PCB\\UPLOADS\\\r\n";
  const char* c = expected_list.c_str();
  const LandingCase cases[] = {
      {"no setting", "work", {}, "C:\\BBS\\PCB\\", "work", c_bbs},
      {"another drive named", "work", {"D=bbs"}, "D:\\PCB\\", "work", d},
      {"C: set, run outside it", "work", {"C=bbs"}, "C:\\PCB\\", "bbs", c},
      {"run inside D:", "bbs/PCB/UPLOADS", {"D=bbs"}, "D:\\PCB\\", "bbs/PCB/UPLOADS", d},
      {"the later of D and d", "work", {"D=work", "d=bbs"}, "D:\\PCB\\", "work", d},
      {"the later of d and D", "work", {"d=bbs", "D=work"}, "D:\\PCB\\", nullptr, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempTree tree;
    tree.dir("work/BBS");
    tree.dir("bbs");
    make_pcb(tree);
    std::rename((tree / "PCB").c_str(), (tree / "bbs/PCB").c_str());
    tree.dir("work/BBS/PCB/FILES");
    tree.dir("work/BBS/PCB/UPLOADS");
    std::vector<std::string> environment;
    for (const auto& s : row.settings)
      environment.push_back("TROVEN_DRIVE_" + s.substr(0, 2) + (tree / s.substr(2)));
    RunResult r = run_piped(tree / row.run_in, {row.argument}, "OUT.LST\r", environment);
    EXPECT_EQ(r.code, row.lands_in != nullptr ? 0 : 1);  // a completed run, or the error screen
    for (const char* place : {"work", "bbs", "bbs/PCB/UPLOADS"}) {
      std::string here = place;
      bool lands_here = row.lands_in != nullptr && here == row.lands_in;
      EXPECT_EQ(tree.exists(here + "/OUT.LST"), lands_here) << here << "\n" << r.out;
      if (lands_here) {
        EXPECT_EQ(tree.read(here + "/OUT.LST"), row.list);
      }
      EXPECT_FALSE(tree.exists(here + "/DWORK.TMP")) << here;
    }
    if (row.lands_in == nullptr) {
      std::string argument = row.argument;
      EXPECT_NE(r.out.find("TROVEN Error --> " + argument + " Invalid direcotry name.\r\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// Failures end in the error screen with return code 0; nothing is lost.
struct FailureCase {
  const char* name;
  const char* argument;
  const char* typed;
  bool work_file_stays;
};

TEST(MainRun, FailuresEndInTheErrorScreen) {
  const FailureCase cases[] = {
      {"missing directory", "C:\\NOPE\\", "OUT.LST\r", false},
      {"empty name", "C:\\PCB\\", "\r", true},
      {"work file as name", "C:\\PCB\\", "dwork.tmp\r", true},
      {"read-only path list", "C:\\PCB\\", "RO.LST\r", true},
      {"redirection in argument", "C:\\PCB>X\\", "OUT.LST\r", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_pcb(tree);
    tree.file("RO.LST", "old\r\n");
    chmod((tree / "RO.LST").c_str(), 0444);
    auto before = tree.snapshot();
    RunResult r = run_piped(tree.path(), {c.argument}, c.typed);
    EXPECT_EQ(r.code, 1);
    std::string argument = c.argument;
    EXPECT_NE(r.out.find("TROVEN Error --> " + argument + " Invalid direcotry name.\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(tree.exists("DWORK.TMP"), c.work_file_stays);
    EXPECT_EQ(tree.read("RO.LST"), "old\r\n");
    EXPECT_FALSE(tree.exists("X"));
    if (!c.work_file_stays) {
      EXPECT_EQ(tree.snapshot(), before);
    }
  }
}

TEST(MainRun, RefusedNameIsAskedAgain) {
  TempTree tree;
  make_pcb(tree);
  RunResult r = run_piped(tree.path(), {"C:\\PCB\\"}, "a,b\rGOOD.LST\r");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Redo from start"), std::string::npos) << r.out;
  EXPECT_EQ(tree.read("GOOD.LST"), expected_list);
}

TEST(MainRun, CtrlCAtThePromptEndsWithTheKeyWait) {
  TempTree tree;
  make_pcb(tree);
  auto before = tree.snapshot();
  Terminal term(tree.path(), troven_command({"C:\\PCB\\"}));
  ASSERT_TRUE(term.wait_for_text("Enter file name you wish to save as -- >"));
  term.text("abc");
  term.keys({"C-c"});
  ASSERT_TRUE(term.wait_for_text("Hit any key to return to system"));
  EXPECT_EQ(term.answer_key_wait(), 1);
  EXPECT_EQ(tree.snapshot(), before);
}

}  // namespace
}  // namespace troven::e2e
