#include "platform/host/linux/keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace troven::host {
namespace {

// A key reader on a pipe: what a test writes is what the terminal sent.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm", 1);
    ASSERT_EQ(pipe(fds), 0);
    keys = std::make_unique<TerminalKeys>(fds[0], [this] {
      ++waits;
      if (on_wait) on_wait();
    });
  }
  void TearDown() override {
    keys.reset();
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hang_up() {
    close(fds[1]);
    fds[1] = -1;
  }
  // Every key that is there now, without waiting.
  std::vector<uint16_t> keys_now() {
    std::vector<uint16_t> got;
    while (auto k = keys->next_key(false)) got.push_back(*k);
    return got;
  }

  int fds[2] = {-1, -1};
  int waits = 0;
  std::function<void()> on_wait;  // what happens at the terminal while the reader waits
  std::unique_ptr<TerminalKeys> keys;
};

struct Case {
  const char* name;
  std::string bytes;
  std::vector<uint16_t> codes;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      // Characters with their keys' scan codes.
      {"letters", "aZ", {0x1E61, 0x2C5A}},
      {"digits and punctuation", "1!-\\/ ", {0x0231, 0x0221, 0x0C2D, 0x2B5C, 0x352F, 0x3920}},
      {"code page 437 typed as UTF-8", "é╔☺ü⌂", {0x0082, 0x00C9, 0x0001, 0x0081, 0x007F}},
      {"characters outside code page 437 are dropped", "€a😀", {0x1E61}},
      // Ctrl letters and the other controls.
      {"Ctrl letters", "\x01\x03\x1a\x11", {0x1E01, 0x2E03, 0x2C1A, 0x1011}},
      {"Ctrl-J", "\x0a", {0x240A}},
      {"Ctrl with punctuation",
       std::string("\x1c\x1d\x1e\x1f\x00", 5),
       {0x2B1C, 0x1B1D, 0x071E, 0x0C1F, 0x0300}},
      {"Backspace as DEL and as ^H", "\x7f\x08", {0x0E08, 0x0E08}},
      {"Ctrl-Backspace", "\x1b[127;5u", {0x0E7F}},
      {"Enter, Tab, Shift-Tab", "\r\t\x1b[Z", {0x1C0D, 0x0F09, 0x0F00}},
      // Arrows, plain and with modifiers, in normal and application mode.
      {"arrows", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"arrows in application mode", "\x1bOA\x1bOD", {0x4800, 0x4B00}},
      {"Ctrl arrows", "\x1b[1;5D\x1b[1;5C\x1b[1;5A", {0x7300, 0x7400, 0x8D00}},
      {"Alt and Shift arrows", "\x1b[1;3A\x1b[1;2D", {0x9800, 0x4B00}},
      // Home, End, Ins, Del, PgUp, PgDn: xterm forms and tmux forms.
      {"Home and End, xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
      {"Home and End, tmux", "\x1b[1~\x1b[4~", {0x4700, 0x4F00}},
      {"Home and End, rxvt", "\x1b[7~\x1b[8~", {0x4700, 0x4F00}},
      {"Ctrl-Home and Ctrl-End", "\x1b[1;5H\x1b[1;5F", {0x7700, 0x7500}},
      {"Ins and Del", "\x1b[2~\x1b[3~", {0x5200, 0x5300}},
      {"Ctrl-Del", "\x1b[3;5~", {0x9300}},
      {"PgUp and PgDn", "\x1b[5~\x1b[6~\x1b[5;5~\x1b[6;5~", {0x4900, 0x5100, 0x8400, 0x7600}},
      // Function keys with Shift, Ctrl and Alt.
      {"F1 to F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
      {"F5 to F12",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400, 0x8500, 0x8600}},
      {"Shift F keys", "\x1b[1;2P\x1b[21;2~\x1b[23;2~\x1b[24;2~", {0x5400, 0x5D00, 0x8700, 0x8800}},
      {"Ctrl F keys", "\x1b[1;5P\x1b[15;5~\x1b[23;5~\x1b[24;5~", {0x5E00, 0x6200, 0x8900, 0x8A00}},
      {"Alt F keys", "\x1b[1;3P\x1b[21;3~\x1b[23;3~\x1b[24;3~", {0x6800, 0x7100, 0x8B00, 0x8C00}},
      // Alt with letters and digits.
      {"Alt letters",
       "\x1b"
       "a\x1b"
       "Z",
       {0x1E00, 0x2C00}},
      {"Alt digits, minus and equals",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0\x1b-\x1b=",
       {0x7800, 0x8000, 0x8100, 0x8200, 0x8300}},
  };
  return table;
}

TEST_F(KeysTest, TerminalInputBecomesBiosKeyCodes) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    send(c.bytes);
    EXPECT_EQ(keys_now(), c.codes);
  }
}

// Each terminal's own encodings, as its description gives them (the extended names such
// as kLFT5 and rxvt's $, ^ and @ forms included); a sequence that is no known key is
// dropped whole.
TEST_F(KeysTest, EachTerminalsDescriptionGivesItsKeys) {
  struct TermCase {
    const char* term;
    const char* name;
    std::string bytes;
    std::vector<uint16_t> codes;
  };
  const TermCase table[] = {
      {"rxvt-unicode", "Ctrl arrows", "\x1bOd\x1bOc\x1bOa\x1bOb", {0x7300, 0x7400, 0x8D00, 0x9100}},
      {"rxvt-unicode", "Ctrl-Home, Ctrl-End", "\x1b[7^\x1b[8^", {0x7700, 0x7500}},
      {"rxvt-unicode",
       "Shift arrows, Home, End",
       "\x1b[d\x1b[c\x1b[7$\x1b[8$",
       {0x4B00, 0x4D00, 0x4700, 0x4F00}},
      {"rxvt-unicode",
       "Home, End, Ins, Del",
       "\x1b[7~\x1b[8~\x1b[2~\x1b[3~",
       {0x4700, 0x4F00, 0x5200, 0x5300}},
      {"rxvt-unicode", "Ctrl-Del, Ctrl-PgUp", "\x1b[3^\x1b[5^", {0x9300, 0x8400}},
      {"rxvt-unicode", "F1, F11, F12", "\x1b[11~\x1b[23~\x1b[24~", {0x3B00, 0x8500, 0x8600}},
      {"rxvt-unicode",
       "Shift-F3, Shift-F10, Shift-F11, Shift-F12",
       "\x1b[25~\x1b[34~\x1b[23$\x1b[24$",
       {0x5600, 0x5D00, 0x8700, 0x8800}},
      {"rxvt-unicode", "Ctrl-F1, Ctrl-F12", "\x1b[11^\x1b[24^", {0x5E00, 0x8A00}},
      {"rxvt-unicode",
       "arrows, Backspace, Enter, Tab, Alt-X",
       "\x1b[D\x1b[C\x7f\r\t\x1bx",
       {0x4B00, 0x4D00, 0x0E08, 0x1C0D, 0x0F09, 0x2D00}},
      {"linux",
       "F1 to F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"linux",
       "Home, End, Ins, Del, arrows",
       "\x1b[1~\x1b[4~\x1b[2~\x1b[3~\x1b[D\x1b[C",
       {0x4700, 0x4F00, 0x5200, 0x5300, 0x4B00, 0x4D00}},
      {"linux", "Shift-F1, Shift-F8", "\x1b[25~\x1b[34~", {0x5400, 0x5B00}},
      {"screen",
       "Home, End, arrows, F1",
       "\x1b[1~\x1b[4~\x1bOD\x1bOC\x1bOP",
       {0x4700, 0x4F00, 0x4B00, 0x4D00, 0x3B00}},
      {"screen",
       "Ctrl arrows, Ctrl-End as xterm sends them",
       "\x1b[1;5D\x1b[1;5C\x1b[1;5F",
       {0x7300, 0x7400, 0x7500}},
      {"xterm",
       "Ctrl arrows, Ctrl-End, Shift-F11",
       "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[23;2~",
       {0x7300, 0x7400, 0x7500, 0x8700}},
      {"xterm",
       "an SGR mouse report, an unknown CSI, a title report: dropped whole",
       "\x1b[<0;10;5Ma\x1b[99zb\x1b]l0\x1b\\c\x1b[<0;10;5md",
       {0x1E61, 0x3062, 0x2E63, 0x2064}},
      {"rxvt-unicode",
       "unknown sequences and an X10 mouse report dropped whole",
       "\x1b[99$a\x1bOzb\x1b[1;2;3Xc\x1b[M !!d",
       {0x1E61, 0x3062, 0x2E63, 0x2064}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(std::string(c.term) + ": " + c.name);
    TearDown();
    SetUp();
    setenv("TERM", c.term, 1);
    TerminalKeys terminal(fds[0], nullptr);
    send(c.bytes);
    std::vector<uint16_t> got;
    while (auto k = terminal.next_key(false)) got.push_back(*k);
    EXPECT_EQ(got, c.codes);
  }
}

// Keys typed in the locale's encoding: a Latin-1 byte is its character (é is 82h in code
// page 437); a byte that is no character of the encoding is dropped; a character cut off
// between two reads waits for its rest.
TEST_F(KeysTest, KeysComeInTheTerminalsEncoding) {
  keys->set_encoding("ISO-8859-1");
  send("\xe9\xfc\x1b[Da");
  EXPECT_EQ(keys_now(), (std::vector<uint16_t>{0x0082, 0x0081, 0x4B00, 0x1E61}));
  keys->set_encoding("ANSI_X3.4-1968");
  send(
      "\xe9"
      "b");
  EXPECT_EQ(keys_now(), std::vector<uint16_t>{0x3062});
  InputDecoder euc("EUC-JP");
  EXPECT_EQ(euc.decode("a\xa4"), "a");
  EXPECT_EQ(euc.decode("\xa2"), "\xe3\x81\x82");  // あ
}

TEST_F(KeysTest, EscapeAloneComesWhenWaitedFor) {
  send("\x1b");
  EXPECT_EQ(keys->next_key(false), std::nullopt);  // it may begin a sequence
  EXPECT_EQ(keys->next_key(true), 0x011B);
  EXPECT_EQ(waits, 0);  // the key was there: no wait, no refresh
}

TEST_F(KeysTest, LookingForAKeyNeverBlocksNorRefreshes) {
  EXPECT_EQ(keys->next_key(false), std::nullopt);
  EXPECT_EQ(waits, 0);
}

TEST_F(KeysTest, AWaitRefreshesFirst) {
  send("q");
  EXPECT_EQ(keys->next_key(true), 0x1071);
  EXPECT_EQ(waits, 0);  // the key was there already
  on_wait = [this] { send("r"); };
  EXPECT_EQ(keys->next_key(true), 0x1372);
  EXPECT_EQ(waits, 1);
}

TEST_F(KeysTest, TheEndOfInputDuringAWaitGivesCtrlBreak) {
  on_wait = [this] { hang_up(); };
  EXPECT_EQ(keys->next_key(true), 0x0000);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(keys->next_key(true), 0x0000);  // and so on, for every later wait
  EXPECT_EQ(keys->next_key(false), std::nullopt);
}

TEST_F(KeysTest, KeysTypedBeforeTheEndStillCome) {
  send("ab");
  hang_up();
  EXPECT_EQ(keys->next_key(true), 0x1E61);
  EXPECT_EQ(keys->next_key(true), 0x3062);
  EXPECT_EQ(keys->next_key(true), 0x0000);
}

TEST_F(KeysTest, DiscardingTypeAheadDropsEverythingSent) {
  send("abc\x1b[A\x1b");
  EXPECT_EQ(keys->next_key(false), 0x1E61);
  keys->discard_typeahead();
  EXPECT_EQ(keys_now(), std::vector<uint16_t>{});
  send("d");
  EXPECT_EQ(keys_now(), std::vector<uint16_t>{0x2064});
}

TEST_F(KeysTest, WithoutTermTheXtermFormsServe) {
  unsetenv("TERM");
  TerminalKeys bare(fds[0], nullptr);
  send("\x1b[1;5D\x1b[1~");
  EXPECT_EQ(bare.next_key(false), 0x7300);
  EXPECT_EQ(bare.next_key(false), 0x4700);
}

}  // namespace
}  // namespace troven::host
