// Matching names against search patterns in the 11-character form.
#include "platform/dos/names.h"

#include <gtest/gtest.h>

namespace troven::dos {
namespace {

TEST(Names, PatternsMatchNamesAsTheirElevenCharacterForm) {
  const char* patterns[] = {"*.*", "*.", "*.TXT", "A?.*", "README", "?", "D*.T?T"};
  const char* names[] = {".",    "..",    "README",   "README.TXT", "A",
                         "AB.C", "D0001", "DATA.TXT", "F0001.TXT",  "LONGNAME.DIR"};
  // Every match expected of the patterns other than *.*; a pair left out must not match. Blanks
  // fill the unused places, and ? takes a blank too, so A?.* matches A, while README, with its
  // blank extension, must not match README.TXT.
  const std::pair<const char*, const char*> expected_matches[] = {
      {"*.", "."},
      {"*.", ".."},
      {"*.", "README"},
      {"*.", "A"},
      {"*.", "D0001"},
      {"*.TXT", "README.TXT"},
      {"*.TXT", "DATA.TXT"},
      {"*.TXT", "F0001.TXT"},
      {"A?.*", "A"},
      {"A?.*", "AB.C"},
      {"README", "README"},
      {"?", "A"},
      {"?", "."},
      {"D*.T?T", "DATA.TXT"},
  };
  for (const char* p : patterns) {
    std::string pattern = fcb_form(p);
    for (const char* n : names) {
      // *.* takes all the names, so its pairs are not in the table.
      bool expected = std::string_view(p) == "*.*";
      // The views compare text; == on the bare pointers would compare addresses.
      for (const auto& [ep, en] : expected_matches)
        expected |= std::string_view(ep) == p && std::string_view(en) == n;
      EXPECT_EQ(fcb_matches_name(pattern, n), expected) << p << " " << n;
      // The same answer must come when the name is converted first.
      EXPECT_EQ(fcb_matches(pattern, fcb_form(n)), expected) << p << " " << n;
    }
  }
}

TEST(Names, ASearchStepTakesTheNamesItsPatternMatches) {
  // What a search asks once a step (every name, those with no extension, or each matched)
  // takes the names fcb_matches_name takes, odd names among them.
  const std::pair<const char*, NamesTaken> patterns[] = {
      {"*.*", NamesTaken::every_name},       {"*", NamesTaken::without_extension},
      {"*.", NamesTaken::without_extension}, {"*.TXT", NamesTaken::as_matched},
      {"?.*", NamesTaken::as_matched},       {"A*", NamesTaken::as_matched},
  };
  const char* names[] = {".",      "..",        "README",        "README.TXT", "A",
                         "AB.C",   "ABC.",      ".ABC",          "...",        "A.B.C",
                         "A.TEXT", "LONGNAMES", "LONGNAMES.TXT", "D0001"};
  for (const auto& [p, reach] : patterns) {
    std::string pattern = fcb_form(p);
    // The loop below compares only results, so the kind of search chosen is checked here.
    EXPECT_EQ(names_taken(pattern), reach) << p;
    // The expected answer comes from fcb_matches_name itself, so this proves agreement only; the
    // table in the test above checks the matching.
    for (const char* n : names)
      EXPECT_EQ(takes_name(names_taken(pattern), pattern, n), fcb_matches_name(pattern, n))
          << p << " " << n;
  }
}

}  // namespace
}  // namespace troven::dos
