#include "platform/host/keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/host/cp437.h"

namespace troven::host {

namespace {

// Keys are decoded by the terminal's terminfo entry and, beyond it, by the
// xterm conventions; without TERM, those alone.
constexpr const char* fallback_terminal = "xterm";

// Scan codes of the PC keyboard's character keys (US layout), by the ASCII
// character that the key gives, shifted or not.
constexpr std::array<uint8_t, 128> character_scan = [] {
  std::array<uint8_t, 128> scan{};
  auto row = [&scan](std::string_view keys, uint8_t first) {
    for (char k : keys) scan[static_cast<uint8_t>(k)] = first++;
  };
  row("1234567890-=", 0x02);
  row("!@#$%^&*()_+", 0x02);
  row("qwertyuiop[]", 0x10);
  row("QWERTYUIOP{}", 0x10);
  row("asdfghjkl;'`", 0x1E);
  row("ASDFGHJKL:\"~", 0x1E);
  row("\\zxcvbnm,./", 0x2B);
  row("|ZXCVBNM<>?", 0x2B);
  scan[' '] = 0x39;
  return scan;
}();

// Ctrl with a key that is no letter: the codes that the PC gives for them.
struct CtrlKey {
  char32_t key;
  uint16_t code;
};
constexpr std::array<CtrlKey, 8> ctrl_keys = {{
    {'\\', 0x2B1C},
    {']', 0x1B1D},
    {'^', 0x071E},
    {'6', 0x071E},
    {'_', 0x0C1F},
    {'-', 0x0C1F},
    {' ', 0x0300},  // the terminal sends 00h for Ctrl-2, Ctrl-@ and Ctrl-Space
    {'2', 0x0300},
}};

// Special keys: the codes without a modifier, with Shift, with Ctrl and with
// Alt (0: the PC has no such key).
struct SpecialKey {
  TermKeySym sym;
  std::array<uint16_t, 4> codes;
};
constexpr std::array<SpecialKey, 18> special_keys = {{
    {TERMKEY_SYM_BACKSPACE, {0x0E08, 0x0E08, 0x0E7F, 0x0E00}},
    {TERMKEY_SYM_DEL, {0x0E08, 0x0E08, 0x0E7F, 0x0E00}},
    {TERMKEY_SYM_TAB, {0x0F09, 0x0F00, 0x9400, 0xA500}},
    {TERMKEY_SYM_ENTER, {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}},
    {TERMKEY_SYM_KPENTER, {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}},
    {TERMKEY_SYM_ESCAPE, {0x011B, 0x011B, 0x011B, 0x0100}},
    {TERMKEY_SYM_SPACE, {0x3920, 0x3920, 0x3920, 0x3920}},
    {TERMKEY_SYM_UP, {0x4800, 0x4800, 0x8D00, 0x9800}},
    {TERMKEY_SYM_DOWN, {0x5000, 0x5000, 0x9100, 0xA000}},
    {TERMKEY_SYM_LEFT, {0x4B00, 0x4B00, 0x7300, 0x9B00}},
    {TERMKEY_SYM_RIGHT, {0x4D00, 0x4D00, 0x7400, 0x9D00}},
    {TERMKEY_SYM_BEGIN, {0x4C00, 0x4C00, 0x8F00, 0}},
    {TERMKEY_SYM_INSERT, {0x5200, 0x5200, 0x9200, 0xA200}},
    {TERMKEY_SYM_DELETE, {0x5300, 0x5300, 0x9300, 0xA300}},
    {TERMKEY_SYM_PAGEUP, {0x4900, 0x4900, 0x8400, 0x9900}},
    {TERMKEY_SYM_PAGEDOWN, {0x5100, 0x5100, 0x7600, 0xA100}},
    // Home and End; tmux and the VT220 keypad send them as Find and Select.
    {TERMKEY_SYM_HOME, {0x4700, 0x4700, 0x7700, 0x9700}},
    {TERMKEY_SYM_END, {0x4F00, 0x4F00, 0x7500, 0x9F00}},
}};
constexpr std::array<std::pair<TermKeySym, TermKeySym>, 2> same_keys = {{
    {TERMKEY_SYM_FIND, TERMKEY_SYM_HOME},
    {TERMKEY_SYM_SELECT, TERMKEY_SYM_END},
}};

// Scan codes of F1 to F12: plain, with Shift, with Ctrl, with Alt.
constexpr std::array<std::array<uint8_t, 12>, 4> function_scan = {{
    {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
    {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
    {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
    {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
}};
// Terminfo numbers shifted function keys on: F13-F24 Shift, F25-F36 Ctrl,
// F37-F48 Ctrl-Shift, F49-F60 Alt, F61- Alt-Shift.
constexpr std::array<int, 6> function_group_modifiers = {
    0,
    TERMKEY_KEYMOD_SHIFT,
    TERMKEY_KEYMOD_CTRL,
    TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_SHIFT,
    TERMKEY_KEYMOD_ALT,
    TERMKEY_KEYMOD_ALT | TERMKEY_KEYMOD_SHIFT,
};

// Which column of the modifier tables: the BIOS looks at Alt, then Ctrl, then Shift.
int modifier_column(int modifiers) {
  if (modifiers & TERMKEY_KEYMOD_ALT) return 3;
  if (modifiers & TERMKEY_KEYMOD_CTRL) return 2;
  if (modifiers & TERMKEY_KEYMOD_SHIFT) return 1;
  return 0;
}

std::optional<uint16_t> character_key(char32_t codepoint, int modifiers) {
  bool alt = modifiers & TERMKEY_KEYMOD_ALT;
  bool ctrl = modifiers & TERMKEY_KEYMOD_CTRL;
  if (alt && ctrl) return std::nullopt;
  if (ctrl) {
    if (codepoint == 'h' || codepoint == 'H') return 0x0E08;  // the terminal's Backspace
    if ((codepoint >= 'a' && codepoint <= 'z') || (codepoint >= 'A' && codepoint <= 'Z')) {
      uint8_t letter = static_cast<uint8_t>(codepoint);
      return static_cast<uint16_t>(character_scan[letter] << 8 | (letter & 0x1F));
    }
    for (const auto& k : ctrl_keys)
      if (k.key == codepoint) return k.code;
    return std::nullopt;
  }
  if (alt) {
    if (codepoint >= 0x80) return std::nullopt;
    uint8_t scan = character_scan[codepoint];
    if (scan == 0) return std::nullopt;
    if (scan == 0x39) return 0x3920;
    // The digit row with Alt gives its own scan codes, 78h to 83h.
    if (scan >= 0x02 && scan <= 0x0D) scan = static_cast<uint8_t>(scan + 0x76);
    return static_cast<uint16_t>(scan << 8);
  }
  auto c = cp437_from_unicode(codepoint);
  if (!c) return std::nullopt;
  uint8_t scan = *c < 0x80 ? character_scan[*c] : 0;
  return static_cast<uint16_t>(scan << 8 | *c);
}

std::optional<uint16_t> function_key(int number, int modifiers) {
  if (number < 1) return std::nullopt;
  size_t group = static_cast<size_t>(number - 1) / 12;
  if (group >= function_group_modifiers.size()) return std::nullopt;
  modifiers |= function_group_modifiers[group];
  uint8_t scan = function_scan[modifier_column(modifiers)][(number - 1) % 12];
  return static_cast<uint16_t>(scan << 8);
}

std::optional<uint16_t> special_key(TermKeySym sym, int modifiers) {
  for (const auto& [alias, key] : same_keys)
    if (sym == alias) sym = key;
  for (const auto& k : special_keys) {
    if (k.sym != sym) continue;
    uint16_t code = k.codes[modifier_column(modifiers)];
    if (code == 0) return std::nullopt;
    return code;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> bios_key(const TermKeyKey& key) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
      return character_key(static_cast<char32_t>(key.code.codepoint), key.modifiers);
    case TERMKEY_TYPE_FUNCTION:
      return function_key(key.code.number, key.modifiers);
    case TERMKEY_TYPE_KEYSYM:
      return special_key(key.code.sym, key.modifiers);
    default:
      return std::nullopt;
  }
}

TerminalKeys::TerminalKeys(int fd, std::function<void()> before_wait)
    : fd_(fd), before_wait_(std::move(before_wait)) {
  // The bytes are read here and handed to libtermkey, so that it touches
  // neither the terminal's modes nor its keypad mode; the input is UTF-8.
  const char* term = std::getenv("TERM");
  if (!term || !*term) term = fallback_terminal;
  constexpr int flags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP;
  termkey_ = termkey_new_abstract(term, flags);
  if (!termkey_) termkey_ = termkey_new_abstract(fallback_terminal, flags);
  if (!termkey_) ended_ = true;
}

TerminalKeys::~TerminalKeys() {
  if (termkey_) termkey_destroy(termkey_);
}

void TerminalKeys::set_wake(int fd, std::function<bool()> stopping) {
  wake_fd_ = fd;
  stopping_ = std::move(stopping);
}

void TerminalKeys::push_input(std::string_view bytes) {
  if (termkey_ && !bytes.empty()) termkey_push_bytes(termkey_, bytes.data(), bytes.size());
}

bool TerminalKeys::read_input(int timeout) {
  std::array<pollfd, 2> p{{{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
  int n = poll(p.data(), wake_fd_ >= 0 && timeout != 0 ? 2 : 1, timeout);
  if (n < 0) {
    if (errno == EINTR) return true;
    ended_ = true;
    return false;
  }
  if (n == 0) return false;
  // Woken by a signal: the caller looks at what it asks.
  if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) return true;
  char bytes[256];
  size_t room = std::min(sizeof bytes, termkey_get_buffer_remaining(termkey_));
  if (room == 0) return true;
  ssize_t got = ::read(fd_, bytes, room);
  if (got > 0) {
    termkey_push_bytes(termkey_, bytes, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    ended_ = true;  // end of input or hangup: no key comes any more
  }
  return true;
}

std::optional<uint16_t> TerminalKeys::next_key(bool wait) {
  if (!termkey_) return wait ? std::optional<uint16_t>(bios::key::ctrl_break) : std::nullopt;
  for (;;) {
    TermKeyKey key;
    TermKeyResult result = termkey_getkey(termkey_, &key);
    if (result == TERMKEY_RES_KEY) {
      if (auto code = bios_key(key)) return code;
      continue;  // a key the PC does not have
    }
    if (result == TERMKEY_RES_AGAIN) {
      // A sequence begun (Esc alone, perhaps): when waiting, the rest gets a moment.
      if (!ended_ && read_input(wait ? termkey_get_waittime(termkey_) : 0)) continue;
      if (!wait && !ended_) return std::nullopt;
      if (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
        if (auto code = bios_key(key)) return code;
      }
      continue;
    }
    if (ended_) break;
    if (read_input(0)) continue;
    if (!wait) return std::nullopt;
    if (stopping_ && stopping_()) return bios::key::ctrl_break;
    if (before_wait_) before_wait_();
    if (stopping_ && stopping_()) return bios::key::ctrl_break;
    read_input(-1);
  }
  if (wait) return bios::key::ctrl_break;
  return std::nullopt;
}

void TerminalKeys::discard_typeahead() {
  if (!termkey_) return;
  TermKeyKey key;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    while (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
    }
    if (ended_ || !read_input(0)) return;
  }
}

}  // namespace troven::host
