// A full disk for real: the built troven with drive C: and drive D: on small tmpfs
// mounts of a private mount namespace (unshare). Skipped where no such namespace can
// be made.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

const std::string old_list = "C:\\OLD\\\r\n";
constexpr int subdirectories = 400;

// Mounts a tmpfs of `c_size` on c and of `d_size` on d, makes PCB with its 400
// subdirectories on C:, the old list as D:OUT.LST, and runs troven there; what it leaves
// is copied to `results` before the mounts go.
bool run_on_small_disks(const TempTree& outside, const std::string& c_size,
                        const std::string& d_size) {
  const std::string c = outside / "c", d = outside / "d", results = outside / "results";
  outside.dir("c");
  outside.dir("d");
  outside.dir("results");
  outside.file("results/OLD", old_list);
  std::string script =
      "set -e; mount -t tmpfs -o size=" + c_size + " tmpfs " + shell_quote(c) +
      "; mount -t tmpfs -o size=" + d_size + " tmpfs " + shell_quote(d) + "; cd " + shell_quote(c) +
      "; mkdir PCB; i=0; while [ $i -lt " + std::to_string(subdirectories) +
      " ]; do mkdir PCB/D$((i + 100)); i=$((i + 1)); done; cp " + shell_quote(results + "/OLD") +
      " " + shell_quote(d + "/OUT.LST") + "; set +e; printf " + shell_quote("D:OUT.LST\r") +
      " | env " + shell_quote("TROVEN_DRIVE_D=" + d) + " " + troven_command({"C:\\PCB\\"}) + " >" +
      shell_quote(results + "/out") + " 2>&1; cp " + shell_quote(d + "/OUT.LST") + " " +
      shell_quote(results + "/OUT.LST") + "; if [ -e DWORK.TMP ]; then cp DWORK.TMP " +
      shell_quote(results + "/DWORK.TMP") + "; fi";
  std::string command = "unshare -rm sh -c " + shell_quote(script) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && outside.exists("results/out");
}

bool small_disks_available() {
  TempTree probe;
  std::string command =
      "unshare -rm sh -c " +
      shell_quote("mount -t tmpfs -o size=4k tmpfs " + shell_quote(probe.path())) +
      " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Every line the run would write with room enough, in DIR's order.
std::string all_lines() {
  std::string s;
  for (int i = 0; i < subdirectories; ++i) s += "C:\\PCB\\D" + std::to_string(i + 100) + "\\\r\n";
  return s;
}

TEST(FullDisk, NothingTornAndNothingStaleReachesThePathList) {
  if (!small_disks_available()) GTEST_SKIP() << "no private mount namespace with tmpfs here";
  struct Case {
    const char* name;
    const char* c_size;  // the work file: 400 entries take about 18 kB
    const char* d_size;  // the path list: 400 lines take 6,400 bytes
    bool list_grows;
  };
  const Case cases[] = {
      // DIR's listing is cut short: the capture fails before the list is opened.
      {"the work file meets the full disk", "8k", "64k", false},
      // The list is cut back to its last whole line.
      {"the path list meets the full disk", "64k", "4k", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree outside;
    ASSERT_TRUE(run_on_small_disks(outside, c.c_size, c.d_size));
    std::string out = outside.read("results/out");
    EXPECT_NE(out.find("TROVEN Error --> C:\\PCB\\ Invalid direcotry name.\r\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Process complete"), std::string::npos) << out;
    EXPECT_TRUE(outside.exists("results/DWORK.TMP"));
    std::string list = outside.read("results/OUT.LST");
    std::string whole = old_list + all_lines();
    if (!c.list_grows) {
      EXPECT_EQ(list, old_list);
      continue;
    }
    EXPECT_GT(list.size(), old_list.size());
    EXPECT_LT(list.size(), whole.size());
    EXPECT_EQ(list, whole.substr(0, list.size()));
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  }
}

}  // namespace
}  // namespace troven::e2e
