// The BIOS keyboard (interrupt 16h): a buffer of key codes, scan code in the
// high byte and character in the low byte; Ctrl-Break comes as 0000h.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace troven::bios {

// Where keys come from beyond what is buffered: the host terminal, or a test's script.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key; with wait, blocks until one comes. Nothing means none now.
  virtual std::optional<uint16_t> next_key(bool wait) = 0;
  // Keys already typed but not yet delivered are dropped (DOS 0Ch discards type-ahead).
  virtual void discard_typeahead() {}
  // The program has the keys it asked for and goes on without asking (a typed line is in):
  // until a key is asked for again, the host's terminal may give its own meaning to keys.
  virtual void asking_over() {}
};

struct Keyboard {
  std::deque<uint16_t> buffer;
  KeySource* source = nullptr;
  bool enhanced = true;  // 0040h:0096h bit 4
  uint8_t model = 0xFC;  // the BIOS model byte
};

std::optional<uint16_t> key_waiting(Keyboard& k);  // 01h (11h enhanced): does not take it
// 00h (10h enhanced): waits; with nothing left to come (no source, or the
// source ends) it gives Ctrl-Break, 0000h, so that a program can end.
uint16_t read_key(Keyboard& k);
void flush_keys(Keyboard& k);  // what DOS 0Ch does to the buffer
// The program goes on without keys for now; the source hears it.
void asking_over(Keyboard& k);

// Key codes a test types.
namespace key {
constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t backspace = 0x0E08;
constexpr uint16_t tab = 0x0F09;
constexpr uint16_t escape = 0x011B;
constexpr uint16_t ctrl_c = 0x2E03;
constexpr uint16_t ctrl_break = 0x0000;
constexpr uint16_t up = 0x4800;
constexpr uint16_t down = 0x5000;
constexpr uint16_t left = 0x4B00;
constexpr uint16_t right = 0x4D00;
constexpr uint16_t home = 0x4700;
constexpr uint16_t end = 0x4F00;
constexpr uint16_t insert = 0x5200;
constexpr uint16_t del = 0x5300;
constexpr uint16_t page_up = 0x4900;
constexpr uint16_t page_down = 0x5100;
constexpr uint16_t ctrl_left = 0x7300;
constexpr uint16_t ctrl_right = 0x7400;
constexpr uint16_t ctrl_end = 0x7500;
constexpr uint16_t ctrl_home = 0x7700;
constexpr uint16_t f1 = 0x3B00;
constexpr uint16_t f10 = 0x4400;
constexpr uint16_t f11 = 0x8500;
constexpr uint16_t f12 = 0x8600;
// A plain character key (scan code left 0 where a test does not care).
constexpr uint16_t character(uint8_t c) {
  return c;
}
}  // namespace key

}  // namespace troven::bios
