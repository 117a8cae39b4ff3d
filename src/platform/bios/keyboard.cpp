#include "platform/bios/keyboard.h"

namespace troven::bios {

namespace {

// Keys that only an enhanced keyboard has (F11, F12 and the later Ctrl and Alt
// combinations); functions 00h and 01h pass over them as the BIOS does.
constexpr uint8_t last_standard_scan = 0x84;

bool readable(const Keyboard& k, uint16_t code) {
  return k.enhanced || (code >> 8) <= last_standard_scan;
}

// Tops up the buffer from the source; with wait, until it holds a key the
// reading function accepts or the source has nothing more to give.
void fill(Keyboard& k, bool wait) {
  while (!k.buffer.empty() && !readable(k, k.buffer.front())) k.buffer.pop_front();
  while (k.buffer.empty() && k.source) {
    auto code = k.source->next_key(wait);
    if (!code) return;
    if (readable(k, *code)) k.buffer.push_back(*code);
  }
}

}  // namespace

// 01h (11h).
std::optional<uint16_t> key_waiting(Keyboard& k) {
  fill(k, false);
  if (k.buffer.empty()) return std::nullopt;
  return k.buffer.front();
}

// 00h (10h).
uint16_t read_key(Keyboard& k) {
  fill(k, true);
  if (k.buffer.empty()) return key::ctrl_break;
  uint16_t code = k.buffer.front();
  k.buffer.pop_front();
  return code;
}

void flush_keys(Keyboard& k) {
  k.buffer.clear();
  if (k.source) k.source->discard_typeahead();
}

void asking_over(Keyboard& k) {
  if (k.source) k.source->asking_over();
}

}  // namespace troven::bios
