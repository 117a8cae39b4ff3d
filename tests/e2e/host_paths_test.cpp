// No DOS path reaches a host file outside its drive's root, whatever the operator types.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

TEST(HostPaths, NamesNeverLeaveTheDrive) {
  struct Case {
    const char* argument;
    const char* typed;
    int code = 1;  // the error screen; 0 for a run that completes
  };
  const Case cases[] = {
      {"C:\\PCB\\", "..\\..\\ESCAPE.LST\r"},
      {"C:\\PCB\\", "/../ESCAPE.LST\r"},
      {"C:\\..\\", "ESCAPE.LST\r"},
      {"C:\\PCB\\..\\..\\", "ESCAPE.LST\r"},
      {"C:\\OUTSIDE\\", "ESCAPE.LST\r"},  // a symlink to a directory outside the drive
      {"C:\\PCB\\", "OUTLINK\\ESCAPE.LST\r"},
      {"C:\\PCB\\", "NUL\r", 0},
      {"C:\\PCB\\", "CON\r", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + " " + c.typed);
    TempTree outer;
    outer.dir("drive/PCB/UPLOADS");
    outer.dir("elsewhere/AREA");
    ASSERT_EQ(symlink((outer / "elsewhere").c_str(), (outer / "drive/OUTSIDE").c_str()), 0);
    ASSERT_EQ(symlink((outer / "elsewhere").c_str(), (outer / "drive/OUTLINK").c_str()), 0);
    auto before = outer.snapshot();
    RunResult r = run_piped(outer / "drive", {c.argument}, c.typed);
    EXPECT_EQ(r.code, c.code) << r.out;
    auto after = outer.snapshot();
    // Only the work file may be left behind, and only inside the drive.
    std::erase_if(after, [](const auto& entry) { return entry.first == "drive/DWORK.TMP"; });
    EXPECT_EQ(after, before) << r.out;
  }
}

// A link's target is taken beneath the root one component at a time, no link followed on
// the way: a target whose ".." would climb out of a link (FILES leads outside) is not there
// for DOS, where the host would reach outside/X; one through a real directory is.
TEST(HostPaths, ALinkWhoseTargetPassesThroughALinkIsNotThere) {
  TempTree outer;
  outer.dir("outside/X/SECRET");
  outer.dir("drive/PCB/X");
  outer.dir("drive/PCB/UP");
  struct Link {
    const char* name;
    const char* target;
  };
  for (Link l : {Link{"drive/PCB/FILES", "../../outside"}, Link{"drive/PCB/L", "FILES/../X"},
                 Link{"drive/PCB/M", "UP/../X"}, Link{"drive/PCB/N", "FILES/../../drive/PCB/X"}}) {
    ASSERT_EQ(symlink(l.target, (outer / l.name).c_str()), 0) << l.name;
  }
  RunResult r = run_piped(outer / "drive", {"C:\\PCB\\"}, "OUT.LST\r");
  EXPECT_NE(r.out.find("Process complete, file saved as --> OUT.LST"), std::string::npos) << r.out;
  EXPECT_EQ(outer.read("drive/OUT.LST"), "C:\\PCB\\M\\\r\nC:\\PCB\\UP\\\r\nC:\\PCB\\X\\\r\n");
  // Nor is anything below such a link reached by name.
  r = run_piped(outer / "drive", {"C:\\PCB\\L\\"}, "OUT2.LST\r");
  EXPECT_NE(r.out.find("TROVEN Error --> C:\\PCB\\L\\ Invalid direcotry name."), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace troven::e2e
