// Every subdirectory reaches the list, however many there are: the built troven on
// real trees of 1,000 to 100,000 subdirectories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

TEST(LargeTrees, EverySubdirectoryInDirsOrder) {
  for (int n : {1000, 5000, 20000, 100000}) {
    SCOPED_TRACE(n);
    TempTree tree;
    tree.dir("TREE");
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "D%06d", i);
      names.push_back(name);
      std::filesystem::create_directory(tree / ("TREE/" + names.back()));
    }
    // A file beside them, without extension: listed by DIR, never a line.
    tree.file("TREE/README", "readme");
    // DIR lists in the order of the DOS names.
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const auto& name : names) expected += "C:\\TREE\\" + name + "\\\r\n";
    RunResult r = run_piped(tree.path(), {"C:\\TREE\\"}, "OUT.LST\r");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Process complete, file saved as --> OUT.LST\r\n"), std::string::npos);
    std::string list = tree.read("OUT.LST");
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), n);
    EXPECT_TRUE(list == expected) << "the list differs from DIR's order of all " << n;
    EXPECT_FALSE(tree.exists("DWORK.TMP"));
  }
}

}  // namespace
}  // namespace troven::e2e
