/*
 * Exercises the keyboard's three operations, polling, reading and flushing, against keys held in
 * its own buffer and keys drawn from an attached source. The fixture connects a scripted source to
 * a fresh keyboard; a test fills one or both and then checks the codes returned and the wait flags
 * the source recorded.
 */
#include "platform/bios/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace troven::bios {
namespace {

// Keys a test hands out one by one, recording how it was asked.
struct ScriptedSource : KeySource {
  std::deque<uint16_t> keys;
  std::vector<bool> asked;  // the wait flag of each call
  int discarded = 0;
  std::optional<uint16_t> next_key(bool wait) override {
    asked.push_back(wait);
    if (keys.empty()) return std::nullopt;
    uint16_t k = keys.front();
    keys.pop_front();
    return k;
  }
  void discard_typeahead() override {
    ++discarded;
    keys.clear();
  }
};

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { k.source = &source; }
  Keyboard k;
  ScriptedSource source;
};

TEST_F(KeyboardTest, KeyWaitingLooksWithoutTakingOrWaiting) {
  source.keys = {key::enter};
  EXPECT_EQ(key_waiting(k), key::enter);
  EXPECT_EQ(key_waiting(k), key::enter);
  // One source call for two polls: next_key pops what it hands over, so the keyboard must have
  // kept the key for the second poll and the read.
  EXPECT_EQ(source.asked, std::vector<bool>{false});
  EXPECT_EQ(read_key(k), key::enter);
  EXPECT_EQ(key_waiting(k), std::nullopt);
}

TEST_F(KeyboardTest, BufferedKeysComeBeforeTheSource) {
  k.buffer = {key::character('a'), key::character('b')};
  source.keys = {key::character('c')};
  EXPECT_EQ(read_key(k), 'a');
  EXPECT_EQ(read_key(k), 'b');
  EXPECT_TRUE(source.asked.empty());
  EXPECT_EQ(read_key(k), 'c');
  EXPECT_EQ(source.asked, std::vector<bool>{true});
}

TEST_F(KeyboardTest, ReadingWithNothingLeftGivesCtrlBreak) {
  // An empty source answers nullopt even when asked to wait, and read_key turns that into
  // Ctrl-Break, as it does without a source.
  EXPECT_EQ(read_key(k), key::ctrl_break);
  k.source = nullptr;
  EXPECT_EQ(read_key(k), key::ctrl_break);
  EXPECT_EQ(key_waiting(k), std::nullopt);
}

TEST_F(KeyboardTest, StandardFunctionsPassOverEnhancedOnlyKeys) {
  struct Case {
    bool enhanced;
    std::vector<uint16_t> typed;
    std::vector<uint16_t> read;
  };
  const Case cases[] = {
      {true, {key::f11, key::f12, key::f10}, {key::f11, key::f12, key::f10}},
      {false, {key::f11, key::f12, key::f10}, {key::f10}},
      {false, {0x8D00 /* Ctrl-Up */, key::ctrl_break}, {key::ctrl_break}},
      {false, {0x8400 /* Ctrl-PgUp */}, {0x8400}},
  };
  for (const auto& c : cases) {
    k.enhanced = c.enhanced;
    // The keyboard outlives the cases, so leftovers must go.
    k.buffer.clear();
    source.keys.assign(c.typed.begin(), c.typed.end());
    std::vector<uint16_t> read;
    while (key_waiting(k)) read.push_back(read_key(k));
    EXPECT_EQ(read, c.read) << c.enhanced;
  }
}

TEST_F(KeyboardTest, FlushDropsTheBufferAndTheTypeAhead) {
  k.buffer = {key::character('a')};
  source.keys = {key::character('b')};
  flush_keys(k);
  EXPECT_TRUE(k.buffer.empty());
  // The flush must reach the source as well, or 'b' would turn up in the next poll.
  EXPECT_EQ(source.discarded, 1);
  EXPECT_EQ(key_waiting(k), std::nullopt);
}

}  // namespace
}  // namespace troven::bios
