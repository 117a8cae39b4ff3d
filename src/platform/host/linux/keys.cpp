#include "platform/host/linux/keys.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/host/bios_keys.h"
#include "platform/host/cp437.h"

namespace troven::host {

namespace {

// Keys are decoded by the terminal's terminfo entry and, beyond it, by the
// xterm conventions; without TERM, those alone.
constexpr const char* fallback_terminal = "xterm";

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

// Special keys: the PC key each terminal key is.
struct SpecialKey {
  TermKeySym sym;
  PcKey key;
};
constexpr std::array<SpecialKey, 18> special_keys = {{
    {TERMKEY_SYM_BACKSPACE, PcKey::backspace},
    {TERMKEY_SYM_DEL, PcKey::backspace},
    {TERMKEY_SYM_TAB, PcKey::tab},
    {TERMKEY_SYM_ENTER, PcKey::enter},
    {TERMKEY_SYM_KPENTER, PcKey::enter},
    {TERMKEY_SYM_ESCAPE, PcKey::escape},
    {TERMKEY_SYM_SPACE, PcKey::space},
    {TERMKEY_SYM_UP, PcKey::up},
    {TERMKEY_SYM_DOWN, PcKey::down},
    {TERMKEY_SYM_LEFT, PcKey::left},
    {TERMKEY_SYM_RIGHT, PcKey::right},
    {TERMKEY_SYM_BEGIN, PcKey::centre},
    {TERMKEY_SYM_INSERT, PcKey::insert},
    {TERMKEY_SYM_DELETE, PcKey::del},
    {TERMKEY_SYM_PAGEUP, PcKey::page_up},
    {TERMKEY_SYM_PAGEDOWN, PcKey::page_down},
    // Home and End; tmux and the VT220 keypad send them as Find and Select.
    {TERMKEY_SYM_HOME, PcKey::home},
    {TERMKEY_SYM_END, PcKey::end},
}};
constexpr std::array<std::pair<TermKeySym, TermKeySym>, 2> same_keys = {{
    {TERMKEY_SYM_FIND, TERMKEY_SYM_HOME},
    {TERMKEY_SYM_SELECT, TERMKEY_SYM_END},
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

// The shift state the BIOS picks a key's code by.
Shift shift_state(int modifiers) {
  return shift_of(modifiers & TERMKEY_KEYMOD_SHIFT, modifiers & TERMKEY_KEYMOD_CTRL,
                  modifiers & TERMKEY_KEYMOD_ALT);
}

std::optional<uint16_t> character_key(char32_t codepoint, int modifiers) {
  bool alt = modifiers & TERMKEY_KEYMOD_ALT;
  bool ctrl = modifiers & TERMKEY_KEYMOD_CTRL;
  if (alt && ctrl) return std::nullopt;
  if (ctrl) {
    if (codepoint == 'h' || codepoint == 'H') return 0x0E08;  // the terminal's Backspace
    if ((codepoint >= 'a' && codepoint <= 'z') || (codepoint >= 'A' && codepoint <= 'Z')) {
      uint8_t letter = static_cast<uint8_t>(codepoint);
      return static_cast<uint16_t>(character_scan(letter) << 8 | (letter & 0x1F));
    }
    for (const auto& k : ctrl_keys)
      if (k.key == codepoint) return k.code;
    return std::nullopt;
  }
  if (alt) {
    if (codepoint >= 0x80) return std::nullopt;
    uint8_t scan = character_scan(static_cast<uint8_t>(codepoint));
    if (scan == 0) return std::nullopt;
    return alt_character_code(scan);
  }
  auto c = cp437_from_unicode(codepoint);
  if (!c) return std::nullopt;
  uint8_t scan = character_scan(*c);
  return static_cast<uint16_t>(scan << 8 | *c);
}

std::optional<uint16_t> function_key(int number, int modifiers) {
  if (number < 1) return std::nullopt;
  size_t group = static_cast<size_t>(number - 1) / 12;
  if (group >= function_group_modifiers.size()) return std::nullopt;
  modifiers |= function_group_modifiers[group];
  return function_key_code(number, shift_state(modifiers));
}

std::optional<uint16_t> special_key(TermKeySym sym, int modifiers) {
  for (const auto& [alias, key] : same_keys)
    if (sym == alias) sym = key;
  for (const auto& k : special_keys) {
    if (k.sym == sym) return pc_key_code(k.key, shift_state(modifiers));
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
