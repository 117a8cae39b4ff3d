// Find first and find next: which entries each attribute and pattern gives, and how a
// search ends.
#include "dos/fixture.h"

namespace troven::dos {
namespace {

using Names = std::vector<std::string>;

// The root holds one entry for each kind that the attribute bits can tell apart, so a name that
// appears or goes missing in a result points to a single bit.
struct FindRoot : DosTest {
  FindRoot() {
    disk->add_file("NORMAL.TXT", "n");
    disk->add_file("HIDDEN.TXT", "h", attr::hidden);
    disk->add_file("SYSTEM.SYS", "s", attr::system);
    disk->add_file("RO.TXT", "r", attr::read_only);
    disk->add_directory("SUB");
    disk->add_directory("HIDSUB", attr::directory | attr::hidden);
    // Eleven characters with no dot. A search splits them eight and three, so the label comes back
    // as TROVENDI.SK1.
    disk->set_label("TROVENDISK1");
  }
};

// Attribute bits add entries to the normal files and never take them away, except for the label
// bit alone. HIDSUB needs both of its bits: neither directory nor hidden by itself brings it in.
// Read-only hides nothing, so RO.TXT is found even with 00h.
TEST_F(FindRoot, AttributesChooseWhatIsFoundBesideNormalFiles) {
  struct Case {
    uint8_t attributes;
    Names names;
  } cases[] = {
      {0x00, {"NORMAL.TXT", "RO.TXT"}},
      {attr::read_only | attr::archive, {"NORMAL.TXT", "RO.TXT"}},
      {attr::hidden, {"HIDDEN.TXT", "NORMAL.TXT", "RO.TXT"}},
      {attr::system, {"NORMAL.TXT", "RO.TXT", "SYSTEM.SYS"}},
      {attr::directory, {"NORMAL.TXT", "RO.TXT", "SUB"}},
      {attr::directory | attr::hidden, {"HIDDEN.TXT", "HIDSUB", "NORMAL.TXT", "RO.TXT", "SUB"}},
      {attr::directory | attr::hidden | attr::system,
       {"HIDDEN.TXT", "HIDSUB", "NORMAL.TXT", "RO.TXT", "SUB", "SYSTEM.SYS"}},
      // The label only for 08h alone, in its 8.3 form; with other bits it is left out.
      {attr::volume_label, {"TROVENDI.SK1"}},
      {attr::volume_label | attr::directory, {"NORMAL.TXT", "RO.TXT", "SUB"}},
  };
  for (const auto& c : cases) {
    Error ended = Error::none;
    // The comparison includes order, so the names must come back sorted. The cast to int makes a
    // failure print a number, since a uint8_t would print as a character.
    EXPECT_EQ(find_all("C:\\*.*", c.attributes, &ended), c.names) << int(c.attributes);
    EXPECT_EQ(ended, Error::no_more_files);
  }
}

TEST_F(FindRoot, FoundEntryCarriesItsFacts) {
  // No drive or directory is given, so the name is looked up in the root of C:, which the fixture
  // makes current.
  ASSERT_EQ(dos.find_first("RO.TXT", 0), Error::none);
  EXPECT_EQ(area.name, "RO.TXT");
  EXPECT_EQ(area.attributes, attr::read_only);
  EXPECT_EQ(area.size, 1u);
  EXPECT_NE(area.date, 0);
  ASSERT_EQ(dos.find_first("SUB", attr::directory), Error::none);
  EXPECT_EQ(area.attributes, attr::directory);
}

TEST_F(FindRoot, LabelOnlyAtTheRootAndByPattern) {
  EXPECT_EQ(find_all("C:\\TROVEN*.*", attr::volume_label), Names{"TROVENDI.SK1"});
  EXPECT_EQ(dos.find_first("C:\\X*.*", attr::volume_label), Error::file_not_found);
  // SUB exists, so this is a missing file and not a missing path: the label belongs to the root
  // alone.
  EXPECT_EQ(dos.find_first("C:\\SUB\\*.*", attr::volume_label), Error::file_not_found);
}

// A search whose first step finds nothing ends with file_not_found, while one that runs out after
// a match ends with no_more_files.
TEST_F(DosTest, RootWithOnlyHiddenEntriesFindsNothing) {
  disk->add_file("IO.SYS", "", attr::hidden | attr::system);
  EXPECT_EQ(dos.find_first("C:\\*.*", attr::directory), Error::file_not_found);
  // Read before find_next, whose own failure could replace the recorded error.
  EXPECT_EQ(dos.extended_error().code, Error::file_not_found);
  EXPECT_EQ(dos.find_next(), Error::no_more_files);
}

// PCB is never added by itself; adding a directory below it creates it.
struct FindPatterns : DosTest {
  FindPatterns() {
    disk->add_directory("PCB\\UPLOADS");
    disk->add_directory("PCB\\FILES");
    for (const char* name : {"README.TXT", "A.B", "A", "AB", "NOEXT", "FILE.C"}) {
      disk->add_file(std::string("PCB\\") + name, "x");
    }
  }
};

TEST_F(FindPatterns, PatternsMatchTheDosWay) {
  // A "?" that may match nothing explains two rows: "*.?" takes names without an extension but not
  // README.TXT, whose extension has three characters, and "FILE?.*" takes both FILE.C and FILES.
  struct Case {
    const char* pattern;
    uint8_t attributes;
    Names names;
  } cases[] = {
      {"C:\\PCB\\*.*",
       attr::directory,
       {".", "..", "A", "A.B", "AB", "FILE.C", "FILES", "NOEXT", "README.TXT", "UPLOADS"}},
      // "*." is every name without an extension, the dot entries among them.
      {"C:\\PCB\\*.", attr::directory, {".", "..", "A", "AB", "FILES", "NOEXT", "UPLOADS"}},
      {"C:\\PCB\\*.", 0, {"A", "AB", "NOEXT"}},
      // "?" at the end matches one character or none.
      {"C:\\PCB\\A?", 0, {"A", "AB"}},
      {"C:\\PCB\\?", 0, {"A"}},
      {"C:\\PCB\\*.?", 0, {"A", "A.B", "AB", "FILE.C", "NOEXT"}},
      {"C:\\PCB\\FILE?.*", attr::directory, {"FILE.C", "FILES"}},
      // Case, slashes, a drive left out, the extension cut to three.
      {"c:/pcb/readme.txt", 0, {"README.TXT"}},
      {"\\PCB\\*.TXT", 0, {"README.TXT"}},
      {"PCB\\README.TXTS", 0, {"README.TXT"}},
      {"PCB\\UPLOADS\\..\\A.B", 0, {"A.B"}},
      {"C:\\PCB\\UPLOADS\\*.*", attr::directory, {".", ".."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_all(c.pattern, c.attributes), c.names) << c.pattern;
  }
}

// The directory part is resolved first. If it is missing, names a file, climbs above the root or
// holds a wildcard, the answer is path_not_found. Only when the directory is there and nothing in
// it matches, or no name follows the last backslash, is it file_not_found.
TEST_F(FindPatterns, FailuresOfFindFirst) {
  struct Case {
    const char* pattern;
    Error error;
  } cases[] = {
      {"C:\\NOPE\\*.*", Error::path_not_found},
      {"C:\\PCB\\README.TXT\\*.*", Error::path_not_found},
      {"C:\\..\\*.*", Error::path_not_found},
      {"Q:\\*.*", Error::path_not_found},
      {"C:\\P*B\\*.*", Error::path_not_found},
      {"C:\\PCB\\*.XYZ", Error::file_not_found},
      {"C:\\PCB\\UPLOADS\\*.*", Error::file_not_found},  // the dot entries are directories
      {"C:\\PCB\\", Error::file_not_found},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos.find_first(c.pattern, 0), c.error) << c.pattern;
    EXPECT_EQ(dos.extended_error().code, c.error) << c.pattern;
  }
}

// Programs delete files while they search for them, so a deletion must not shift the place where
// the search goes on. If that place were a plain index into the live listing, deleting A.TMP would
// move B.TMP to index 0, the next step would read C.TMP at index 1, and only two files would be
// deleted.
TEST_F(DosTest, DeletingEachFoundFileSkipsNone) {
  for (const char* name : {"A.TMP", "B.TMP", "C.TMP", "D.TMP"}) disk->add_file(name, "");
  disk->add_file("KEEP.TXT", "");
  Error e = dos.find_first("*.TMP", 0);
  int deleted = 0;
  while (e == Error::none) {
    // The name is used before find_next overwrites the area with the next match.
    EXPECT_EQ(dos.delete_file(area.name), Error::none);
    ++deleted;
    e = dos.find_next();
  }
  EXPECT_EQ(deleted, 4);
  // Only KEEP.TXT is left, so the pattern still held on every later step.
  EXPECT_EQ(disk->snapshot().size(), 1u);
}

// The state of a search lives in the transfer area and not in DOS, so a program can run a second
// search in another area and then resume the first.
TEST_F(DosTest, EachTransferAreaKeepsItsOwnSearch) {
  disk->add_file("ONE", "");
  disk->add_file("TWO", "");
  ASSERT_EQ(dos.find_first("*.*", 0), Error::none);
  FindData other;
  dos.set_transfer_area(&other);
  ASSERT_EQ(dos.find_first("TWO", 0), Error::none);
  // This ends the search held in `other`; the one in `area` still has TWO to give.
  EXPECT_EQ(dos.find_next(), Error::no_more_files);
  dos.set_transfer_area(&area);
  // The name is still ONE although TWO was found in between, because that result went to `other`.
  EXPECT_EQ(area.name, "ONE");
  ASSERT_EQ(dos.find_next(), Error::none);
  EXPECT_EQ(area.name, "TWO");
  // Back to DOS's own area, which no search has used yet.
  dos.set_transfer_area(nullptr);
  EXPECT_EQ(dos.find_next(), Error::no_more_files);
}

}  // namespace
}  // namespace troven::dos
