// A full disk for real: the built troven with drive C: and drive D: on small tmpfs
// mounts of a private mount namespace (unshare). Skipped where no such namespace can
// be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

const std::string old_list = "C:\\OLD\\\r\n";

// The DOS directory argument of a host path below C: ("C:\\PCB\\" for "PCB").
std::string dos_path(const std::string& area) {
  std::string path = "C:\\" + area + "\\";
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Mounts a tmpfs of `c_size` on c and of `d_size` on d, makes `area` with its
// `subdirectories` on C:, the old list as D:OUT.LST, and runs troven there, its writes of the
// list traced; what it leaves is copied to `results` before the mounts go.
bool run_on_small_disks(const TempTree& outside, const std::string& c_size,
                        const std::string& d_size, const std::string& area, int subdirectories) {
  const std::string c = outside / "c", d = outside / "d", results = outside / "results";
  outside.dir("c");
  outside.dir("d");
  outside.dir("results");
  outside.file("results/OLD", old_list);
  std::string script =
      "set -e; mount -t tmpfs -o size=" + c_size + " tmpfs " + shell_quote(c) +
      "; mount -t tmpfs -o size=" + d_size + " tmpfs " + shell_quote(d) + "; cd " + shell_quote(c) +
      "; mkdir -p " + shell_quote(area) + "; cd " + shell_quote(area) + "; seq -f 'D%.0f' 100 " +
      std::to_string(subdirectories + 99) + " | xargs mkdir; cd " + shell_quote(c) + "; cp " +
      shell_quote(results + "/OLD") + " " + shell_quote(d + "/OUT.LST") + "; set +e; printf " +
      shell_quote("D:OUT.LST\r") + " | env " + shell_quote("TROVEN_DRIVE_D=" + d) +
      " strace -f -qq --seccomp-bpf -o " + shell_quote(results + "/writes") + " -P " +
      shell_quote(d + "/OUT.LST") + " -e trace=write " + troven_command({dos_path(area)}) + " >" +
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
std::string all_lines(const std::string& area, int subdirectories) {
  std::vector<std::string> names;
  for (int i = 0; i < subdirectories; ++i) names.push_back("D" + std::to_string(i + 100));
  std::sort(names.begin(), names.end());
  std::string s;
  for (const auto& n : names) s += dos_path(area) + n + "\\\r\n";
  return s;
}

// The sizes of the list's host writes as strace gave them, and the one the full disk
// refused (ENOSPC), or 0.
struct ListWrites {
  std::vector<size_t> sizes;
  size_t refused = 0;
};
ListWrites list_writes(const std::string& trace) {
  ListWrites w;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    size_t call = line.find("write(");
    size_t comma = line.rfind(", ");
    size_t close = line.rfind(") = ");
    if (call == std::string::npos || comma == std::string::npos || close == std::string::npos)
      continue;
    size_t size = std::stoul(line.substr(comma + 2, close - comma - 2));
    w.sizes.push_back(size);
    if (line.find("ENOSPC") != std::string::npos) w.refused = size;
  }
  return w;
}

TEST(FullDisk, NothingTornAndNothingStaleReachesThePathList) {
  if (!small_disks_available()) GTEST_SKIP() << "no private mount namespace with tmpfs here";
  struct Case {
    const char* name;
    const char* c_size;  // the work file: 400 entries take about 18 kB
    const char* d_size;  // the path list: 400 lines take 6,400 bytes
    bool list_grows;
    const char* area = "PCB";
    int subdirectories = 400;
  };
  const Case cases[] = {
      // DIR's listing is cut short: the capture fails before the list is opened.
      {"the work file meets the full disk", "8k", "64k", false},
      // The list is cut back to its last whole line.
      {"the path list meets the full disk", "64k", "4k", true},
      // The drive has room for gathering the list's writes at first (more than 1 MiB), and
      // then no more: the list is written through, and the write that does not fit is one of
      // the run's own, as without gathering. 30,000 lines take 1.3 MB.
      {"the path list meets the full disk after it was gathered", "8m", "1200k", true,
       "PCB/FILESARE/LISTEDIN/THISAREA", 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree outside;
    ASSERT_TRUE(run_on_small_disks(outside, c.c_size, c.d_size, c.area, c.subdirectories));
    std::string out = outside.read("results/out");
    EXPECT_NE(out.find("TROVEN Error --> " + dos_path(c.area) + " Invalid direcotry name.\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Process complete"), std::string::npos) << out;
    EXPECT_TRUE(outside.exists("results/DWORK.TMP"));
    std::string list = outside.read("results/OUT.LST");
    std::string whole = old_list + all_lines(c.area, c.subdirectories);
    if (!c.list_grows) {
      EXPECT_EQ(list, old_list);
      continue;
    }
    // The write the full disk refused is a DOS write of 512 bytes at most.
    ListWrites writes = list_writes(outside.read("results/writes"));
    EXPECT_GT(writes.refused, 0u);
    EXPECT_LE(writes.refused, 512u);
    if (c.subdirectories > 400) {
      EXPECT_GT(*std::max_element(writes.sizes.begin(), writes.sizes.end()), 60000u);
    }
    EXPECT_GT(list.size(), old_list.size());
    EXPECT_LT(list.size(), whole.size());
    EXPECT_EQ(list, whole.substr(0, list.size()));
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
  }
}

}  // namespace
}  // namespace troven::e2e
