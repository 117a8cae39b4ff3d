// Make full name: the canonical path every file name becomes before DOS sees it.
#include <gtest/gtest.h>

#include "rig/rig.h"
#include "runtime/error_of.h"
#include "runtime/files.h"

namespace troven::runtime {
namespace {

// Drive C current with \PCB its current directory; drive D at its root.
struct FullNames : ::testing::Test {
  rig::Rig rig;
  Runtime rt{rig.machine};
  FullNames() {
    rig.c->add_directory("PCB\\UP");
    rig.machine.dos.mount('D', std::make_shared<dos::MemoryVolume>());
    // Ignored: the directory was just made.
    (void)rig.machine.dos.set_current_directory("C:\\PCB");
  }
  uint16_t error_of(std::string_view name) {
    return testing::error_of([&] { make_full_name(rt, name); });
  }
};

TEST_F(FullNames, Examples) {
  struct Case {
    std::string_view name;
    std::string_view full;
    bool wildcard;
  };
  const Case cases[] = {
      {"paths.lst", "C:\\PCB\\PATHS.LST", false},
      {"..\\x.txt", "C:\\X.TXT", false},
      {"downloadlist", "C:\\PCB\\DOWNLOAD.LIS", false},
      {"list.text", "C:\\PCB\\LIST.TEX", false},
      // One file, many spellings.
      {"DWORK.TMP", "C:\\PCB\\DWORK.TMP", false},
      {"dwork.tmp", "C:\\PCB\\DWORK.TMP", false},
      {"c:dwork.tmp", "C:\\PCB\\DWORK.TMP", false},
      {"c:\\pcb\\dwork.tmp", "C:\\PCB\\DWORK.TMP", false},
      {"\\pcb\\.\\up\\..\\dwork.tmp", "C:\\PCB\\DWORK.TMP", false},
      {".\\dwork.tmp", "C:\\PCB\\DWORK.TMP", false},
      // A slash stays a slash.
      {"/pcb/dwork.tmp", "C:/PCB/DWORK.TMP", false},
      {"up/x", "C:\\PCB\\UP/X", false},
      // Nothing but a drive or dots: a directory.
      {"c:", "C:\\PCB\\", false},
      {"", "C:\\PCB\\", false},
      {".", "C:\\PCB\\", false},
      {"..", "C:\\", false},
      {"up\\..", "C:\\PCB\\", false},
      {"\\", "C:\\", false},
      {"d:x", "D:\\X", false},
      {"D:\\a\\b", "D:\\A\\B", false},
      // An absent drive given with a full path is DOS's to refuse.
      {"q:\\x", "Q:\\X", false},
      // Base names of eight, extensions of three.
      {"abcdefghij", "C:\\PCB\\ABCDEFGH.IJ", false},
      {"abcdefgh.ijkl", "C:\\PCB\\ABCDEFGH.IJK", false},
      {"longdirectory\\x", "C:\\PCB\\LONGDIRE.CTO\\X", false},
      {"abc.", "C:\\PCB\\ABC.", false},
      // Bytes of code page 437 above 7Fh are kept; only a to z change case.
      {"\x82t\xE9.l", "C:\\PCB\\\x82T\xE9.L", false},
      {"my list", "C:\\PCB\\MY LIST", false},
      // Wildcards speak of the last component only.
      {"*.tmp", "C:\\PCB\\*.TMP", true},
      {"dw?rk.*", "C:\\PCB\\DW?RK.*", true},
      {"*\\x", "C:\\PCB\\*\\X", false},
  };
  for (const auto& c : cases) {
    FullName f = make_full_name(rt, c.name);
    EXPECT_EQ(f.name, c.full) << c.name;
    EXPECT_EQ(f.wildcard, c.wildcard) << c.name;
  }
}

TEST_F(FullNames, Refusals) {
  struct Case {
    std::string name;
    uint16_t error;
  };
  // 14 components of eight characters fill the 129 characters exactly.
  std::string longest = "\\";
  for (int i = 0; i < 14; ++i) longest += "ABCDEFGH\\";
  ASSERT_EQ(make_full_name(rt, longest).name.size(), 129u);
  const Case cases[] = {
      {"downloads.lst", err::bad_file_name},
      {"..\\..", err::bad_file_name},
      {"\\..", err::bad_file_name},
      {"..\\..\\x", err::bad_file_name},
      {"a.b.c", err::bad_file_name},
      {"a..b", err::bad_file_name},
      {"...", err::bad_file_name},
      {".abc", err::bad_file_name},
      {"..x", err::bad_file_name},
      {"a\\.x\\b", err::bad_file_name},
      {"a\"b", err::bad_file_name},
      {"a+b", err::bad_file_name},
      {"a,b", err::bad_file_name},
      {"ab:c", err::bad_file_name},
      {"c:a:b", err::bad_file_name},
      {"a;b", err::bad_file_name},
      {"a<b", err::bad_file_name},
      {"a=b", err::bad_file_name},
      {"a>b", err::bad_file_name},
      {"a[b", err::bad_file_name},
      {"a]b", err::bad_file_name},
      {"a|b", err::bad_file_name},
      {"a\tb", err::bad_file_name},
      {std::string("a\0b", 3), err::bad_file_name},
      {longest + "X", err::bad_file_name},
      // A relative name on a drive without a current directory.
      {"q:x", err::device_unavailable},
      {"q:", err::device_unavailable},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.name), c.error) << c.name;
}

}  // namespace
}  // namespace troven::runtime
