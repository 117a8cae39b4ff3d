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

}  // namespace
}  // namespace troven::e2e
