// Odd but legal spellings of the directory argument, for real: the built troven on a
// temporary tree. Each either lists exactly the directory the check accepted, the lines
// made of the argument as typed, or ends in the error screen with the list untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

// PCB/FILES holds INNER; PCB holds FILES, UPLOADS and GAMES.OLD (an extension: never listed).
void make_tree(const TempTree& tree) {
  tree.dir("PCB/FILES/INNER");
  tree.dir("PCB/UPLOADS");
  tree.dir("PCB/GAMES.OLD");
  tree.file("PCB/README", "readme");
  tree.file("OLD.LST", "C:\\OLD\\\r\n");
}

const std::string old_list = "C:\\OLD\\\r\n";

struct ArgumentCase {
  const char* name;
  const char* argument;
  // The names listed after the argument, or (error) the error screen and the list untouched.
  std::vector<std::string> names;
  bool error = false;
};

std::string lines(const std::string& argument, const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += argument + n + "\\\r\n";
  return s;
}

TEST(Arguments, TheListIsOfTheDirectoryTheCheckAccepted) {
  const ArgumentCase cases[] = {
      {"plain", "C:\\PCB\\", {"FILES", "UPLOADS"}},
      {"lower case", "c:\\pcb\\files\\", {"INNER"}},
      // A "/" inside the path separates, for the check and for DIR alike.
      {"slash inside", "C:\\PCB/FILES\\", {"INNER"}},
      {"slash after the drive", "C:/PCB/FILES\\", {"INNER"}},
      // An empty component: the check's search finds nothing there.
      {"slash after a backslash", "C:\\PCB\\/FILES\\", {}, true},
      // A "/" that starts DIR's word is a switch, and DIR knows no /PCB.
      {"slash first", "/PCB/FILES\\", {}, true},
      // DIR takes a blank as the end of its path: it cannot list what the check listed.
      {"blank inside", "C:\\PCB \\..\\PCB\\", {}, true},
      {"blank before the backslash", "C:\\PCB \\", {}, true},
      {"dot component", "C:\\PCB\\.\\FILES\\", {"INNER"}},
      {"dot-dot component", "C:\\PCB\\FILES\\..\\", {"FILES", "UPLOADS"}},
      {"dot-dot back into the same directory", "C:\\PCB\\FILES\\..\\FILES\\", {"INNER"}},
      {"dot-dot above the root", "C:\\..\\", {}, true},
      {"doubled backslash", "C:\\PCB\\\\FILES\\", {}, true},
      {"relative with a slash", "PCB/FILES\\", {"INNER"}},
      {"no such directory", "C:\\PCB\\NOPE\\", {}, true},
      // The already-open tests compare every spelling of DWORK.TMP (another branch):
      // the rows for "/dwork.tmp" and "c:/dwork.tmp" typed at the prompt belong there.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_tree(tree);
    RunResult r = run_piped(tree.path(), {c.argument}, "OLD.LST\r");
    EXPECT_EQ(r.code, c.error ? 1 : 0);
    std::string argument = c.argument;
    for (char& ch : argument)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    bool error_screen = r.out.find("TROVEN Error --> " + argument +
                                   " Invalid direcotry name.\r\n") != std::string::npos;
    bool completed =
        r.out.find("Process complete, file saved as --> OLD.LST\r\n") != std::string::npos;
    EXPECT_EQ(error_screen, c.error) << r.out;
    EXPECT_EQ(completed, !c.error) << r.out;
    EXPECT_EQ(tree.read("OLD.LST"), old_list + lines(argument, c.names));
    if (!c.error) {
      EXPECT_FALSE(tree.exists("DWORK.TMP"));
    }
  }
}

// A work file left by an earlier run that the interpreter cannot replace: its stale
// lines never reach the list, and the error screen comes before the list is opened.
TEST(Arguments, AStaleWorkFileThatCannotBeReplacedIsNeverScanned) {
  TempTree tree;
  make_tree(tree);
  const std::string stale = "OLD          <DIR>\r\n";
  tree.file("DWORK.TMP", stale);
  chmod((tree / "DWORK.TMP").c_str(), 0444);
  RunResult r = run_piped(tree.path(), {"C:\\PCB\\"}, "NEW.LST\r");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("TROVEN Error --> C:\\PCB\\ Invalid direcotry name.\r\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Process complete"), std::string::npos) << r.out;
  EXPECT_FALSE(tree.exists("NEW.LST"));
  EXPECT_EQ(tree.read("DWORK.TMP"), stale);
}

// Bytes of redirected standard input: a NUL does nothing (no Ctrl-Break).
TEST(Arguments, ANulByteOnStandardInputDoesNothing) {
  TempTree tree;
  make_tree(tree);
  RunResult r = run_piped(tree.path(), {"C:\\PCB\\"}, std::string("ab\0cd.lst\r", 10));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("*Break*"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Process complete, file saved as --> abcd.lst\r\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(tree.read("ABCD.LST"), lines("C:\\PCB\\", {"FILES", "UPLOADS"}));
}

}  // namespace
}  // namespace troven::e2e
