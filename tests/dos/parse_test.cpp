// Function 29h: parsing a file name into a file control block.
#include "dos/fixture.h"

namespace troven::dos {
namespace {

std::string name_of(const Fcb& f) {
  return std::string(f.name.begin(), f.name.end());
}
std::string extension_of(const Fcb& f) {
  return std::string(f.extension.begin(), f.extension.end());
}

TEST_F(DosTest, ParseFileName) {
  struct Case {
    const char* text;
    uint8_t options;
    // 0 for a plain name, 1 once a wildcard is present ("A?.C"), FFh for a drive that is not
    // there.
    uint8_t result;
    // 0 when the text names no drive, otherwise the letter counted from A = 1: C gives 3, Q gives
    // 17.
    uint8_t drive;
    const char* name;
    const char* extension;
    // What the parser leaves unread. Characters too many for a field are dropped but still
    // consumed, so "VERYLONGNAME.TEXT>X" leaves just ">X".
    const char* rest;
  } cases[] = {
      {"  foo.txt rest", 0x00, 0x00, 0, "FOO     ", "TXT", " rest"},
      {" ;,=FOO", 0x01, 0x00, 0, "FOO     ", "   ", ""},
      {";FOO", 0x00, 0x00, 0, "        ", "   ", ";FOO"},  // separators kept without 01h
      {"C:*.BAK", 0x00, 0x01, 3, "????????", "BAK", ""},
      {"A?.C", 0x00, 0x01, 0, "A?      ", "C  ", ""},
      {"AB*CD.*", 0x00, 0x01, 0, "AB??????", "???", ""},
      {"Q:FILE", 0x00, 0xFF, 17, "FILE    ", "   ", ""},  // no drive Q: FFh, parsed on
      {"Q:*.*", 0x00, 0xFF, 17, "????????", "???", ""},
      {"VERYLONGNAME.TEXT>X", 0x00, 0x00, 0, "VERYLONG", "TEX", ">X"},
      {"C:\\PCB\\*.", 0x00, 0x00, 3, "        ", "   ", "\\PCB\\*."},
      {"DIR C:\\PCB\\*. >DWORK.TMP", 0x01, 0x00, 0, "DIR     ", "   ", " C:\\PCB\\*. >DWORK.TMP"},
      {"name.", 0x00, 0x00, 0, "NAME    ", "   ", ""},
  };
  for (const auto& c : cases) {
    Fcb fcb;
    // A value no case expects, so a drive the parser failed to write would show.
    fcb.drive = 9;
    std::string_view text = c.text;
    EXPECT_EQ(dos.parse_file_name(text, c.options, fcb), c.result) << c.text;
    EXPECT_EQ(fcb.drive, c.drive) << c.text;
    EXPECT_EQ(name_of(fcb), c.name) << c.text;
    EXPECT_EQ(extension_of(fcb), c.extension) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST_F(DosTest, ParseLeavesFieldsThatWereNotGiven) {
  struct Case {
    const char* text;
    // Each bit keeps one old field when the text gives none: 02h the drive, 04h the name, 08h the
    // extension. ".NEW" with 06h keeps drive 5 and OLDNAME but replaces the extension.
    uint8_t options;
    uint8_t drive;
    const char* name;
    const char* extension;
  } cases[] = {
      {"", 0x00, 0, "        ", "   "},        {"", 0x0E, 5, "OLDNAME ", "OLD"},
      {".NEW", 0x06, 5, "OLDNAME ", "NEW"},    {"NEWNAME", 0x08, 0, "NEWNAME ", "OLD"},
      {"NEWNAME", 0x00, 0, "NEWNAME ", "   "}, {"D:", 0x0C, 4, "OLDNAME ", "OLD"},
  };
  for (const auto& c : cases) {
    Fcb fcb;
    fcb.drive = 5;
    std::string old = "OLDNAME OLD";
    std::copy_n(old.begin(), 8, fcb.name.begin());
    std::copy_n(old.begin() + 8, 3, fcb.extension.begin());
    std::string_view text = c.text;
    // Without this mount "D:" could return FFh, as the missing Q: does above, and not the 0
    // expected here.
    dos.mount('D', std::make_shared<MemoryVolume>());
    EXPECT_EQ(dos.parse_file_name(text, c.options, fcb), 0) << c.text;
    EXPECT_EQ(fcb.drive, c.drive) << c.text << " " << int(c.options);
    EXPECT_EQ(name_of(fcb), c.name) << c.text << " " << int(c.options);
    EXPECT_EQ(extension_of(fcb), c.extension) << c.text << " " << int(c.options);
  }
}

// The way a caller fills both default control blocks from a command line: each pass is
// given the result of the one before as its options.
TEST_F(DosTest, ParsePassesChainTheirResults) {
  std::string_view text = "DIR C:\\PCB\\*. >DWORK.TMP";
  Fcb first, second;
  uint8_t result = dos.parse_file_name(text, 0x01, first);
  // The first pass took "DIR" and returned 0. With those options this one still skips the blank,
  // overwrites the first block with drive 3 and a blank name, and stops at the backslash.
  result = dos.parse_file_name(text, result, first);
  // A backslash starts no name, so this pass consumes nothing and the text checked below is where
  // the second pass stopped.
  dos.parse_file_name(text, result, second);
  EXPECT_EQ(first.drive, 3);
  EXPECT_EQ(name_of(first), "        ");
  EXPECT_EQ(text, "\\PCB\\*. >DWORK.TMP");
}

}  // namespace
}  // namespace troven::dos
