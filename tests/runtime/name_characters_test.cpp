// The characters a DOS name may hold, as the three kinds of name take them: where the sets
// differ, and why, in one table.
#include <gtest/gtest.h>

#include "platform/dos/names.h"
#include "platform/host/dos_facts.h"
#include "rig/rig.h"
#include "runtime/error_of.h"
#include "runtime/files.h"

namespace troven::runtime {
namespace {

struct Taken {
  bool component;  // DOS stores it in a name (normalize_component)
  bool full_name;  // the run-time's full name keeps it (make_full_name)
  bool host_name;  // a host name holding it shows in DOS (dos_name_of)
};

// Each of the three with the character between two letters.
Taken taken(Runtime& rt, char c) {
  std::string name = std::string("A") + c + "B";
  bool full = testing::error_of([&] { make_full_name(rt, name); }) == 0;
  return {dos::normalize_component(name, false).has_value(), full,
          host::dos_name_of(name).has_value()};
}

TEST(NameCharacters, WhereTheSetsDifferOnPurpose) {
  struct Case {
    char c;
    Taken expected;
    const char* why;
  };
  const Case cases[] = {
      {'a', {true, true, true}, "a letter, upper-cased by all"},
      {'!', {true, true, true}, "punctuation DOS takes"},
      {'.', {true, true, true}, "the dot splits base and extension"},
      {' ', {false, true, false}, "a full name keeps it as given; DOS refuses it in a stored name"},
      {'\x7F', {true, true, false}, "DOS takes it; on the host it is a control character"},
      {'\x80', {true, true, false}, "the code page's to DOS, the host's encoding on the host"},
      {'\xE9', {true, true, false}, "the same"},
      {'\xFF', {true, true, false}, "the same"},
      {'*', {false, true, false}, "a wildcard: a full name flags it, no name holds it"},
      {'?', {false, true, false}, "the same"},
      {'\\', {false, true, false}, "a separator splits a full name"},
      {'/', {false, true, false}, "the slash separates as the backslash does"},
      {'\x1F', {false, false, false}, "a control character"},
      {'"', {false, false, false}, "refused by DOS"},
      {'|', {false, false, false}, "refused by DOS"},
  };
  rig::Rig rig;
  Runtime rt{rig.machine};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Taken t = taken(rt, c.c);
    EXPECT_EQ(t.component, c.expected.component) << static_cast<int>(c.c);
    EXPECT_EQ(t.full_name, c.expected.full_name) << static_cast<int>(c.c);
    EXPECT_EQ(t.host_name, c.expected.host_name) << static_cast<int>(c.c);
  }
  // Over every byte: what a host name shows DOS stores, and what DOS stores a full name
  // keeps.
  for (int b = 1; b < 256; ++b) {
    Taken t = taken(rt, static_cast<char>(b));
    EXPECT_TRUE(!t.host_name || t.component) << b;
    EXPECT_TRUE(!t.component || t.full_name) << b;
  }
}

}  // namespace
}  // namespace troven::runtime
