#include "platform/host/linux/keys.h"

extern "C" {
#include <unibilium.h>
}

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/host/bios_keys.h"
#include "platform/host/cp437.h"

namespace troven::host {

namespace {

// Keys are decoded by the terminal's terminfo entry and, beyond it, by the
// xterm conventions; without TERM, those alone.
constexpr const char* fallback_terminal = "xterm";

// The terminal is read a byte at a time while keys are decoded, so that nothing past the
// key the program asks for leaves the terminal's queue: what is typed after the name's
// Enter stays there for the shell when the run ends. Type-ahead that DOS discards is read
// in chunks of this size.
constexpr size_t discard_chunk = 256;

// How long the rest of a key begun waits: the other bytes of a UTF-8 character, of an escape
// sequence after its ESC. Over a slow link (ssh) they come apart by tens of milliseconds
// and more; the terminal's usual escape delay (tmux's, 500 ms) is the model. Only Esc alone
// waits that long to be the Escape key.
constexpr int sequence_wait_ms = 500;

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

// The keys that terminfo names with a modifier: kLFT5 is Ctrl-Left. The standard
// names (kLFT, kHOM...) are the shifted keys.
struct ModifiedKey {
  const char* name;  // after the k
  PcKey key;
};
constexpr std::array<ModifiedKey, 10> modified_keys = {{
    {"LFT", PcKey::left},
    {"RIT", PcKey::right},
    {"UP", PcKey::up},
    {"DN", PcKey::down},
    {"HOM", PcKey::home},
    {"END", PcKey::end},
    {"IC", PcKey::insert},
    {"DC", PcKey::del},
    {"NXT", PcKey::page_down},
    {"PRV", PcKey::page_up},
}};

// The unmodified keys whose rxvt forms ("ESC [ n ~") take $, ^ or @ for Shift, Ctrl and both.
struct PlainKey {
  unibi_string capability;
  PcKey key;
};
constexpr std::array<PlainKey, 8> plain_keys = {{
    {unibi_key_home, PcKey::home},
    {unibi_key_end, PcKey::end},
    {unibi_key_find, PcKey::home},
    {unibi_key_select, PcKey::end},
    {unibi_key_ic, PcKey::insert},
    {unibi_key_dc, PcKey::del},
    {unibi_key_ppage, PcKey::page_up},
    {unibi_key_npage, PcKey::page_down},
}};

// terminfo's modifier digits (as xterm's parameters): the digit less one holds Shift (1),
// Alt (2) and Ctrl (4).
int digit_modifiers(int digit) {
  int bits = digit - 1, modifiers = 0;
  if (bits & 1) modifiers |= TERMKEY_KEYMOD_SHIFT;
  if (bits & 2) modifiers |= TERMKEY_KEYMOD_ALT;
  if (bits & 4) modifiers |= TERMKEY_KEYMOD_CTRL;
  return modifiers;
}

// A string capability by its terminfo name, standard or extended.
const char* string_named(const unibi_term* t, const std::string& name) {
  for (int i = unibi_string_begin_ + 1; i < unibi_string_end_; ++i) {
    auto which = static_cast<unibi_string>(i);
    const char* n = unibi_short_name_str(which);
    if (n && name == n) return unibi_get_str(t, which);
  }
  size_t count = unibi_count_ext_str(t);
  for (size_t i = 0; i < count; ++i) {
    const char* n = unibi_get_ext_str_name(t, i);
    if (n && name == n) return unibi_get_ext_str(t, i);
  }
  return nullptr;
}

// "ESC [ digits ~": the form that rxvt's modified keys change the last byte of.
bool tilde_form(const char* s) {
  size_t n = s ? std::strlen(s) : 0;
  if (n < 4 || s[0] != '\x1b' || s[1] != '[' || s[n - 1] != '~') return false;
  for (size_t i = 2; i + 1 < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

constexpr std::array<std::pair<char, int>, 3> rxvt_suffixes = {{
    {'$', TERMKEY_KEYMOD_SHIFT},
    {'^', TERMKEY_KEYMOD_CTRL},
    {'@', TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_SHIFT},
}};

bool final_byte(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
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
  if (termkey_) termkey_set_waittime(termkey_, sequence_wait_ms);
  learn_keys(term);
}

void TerminalKeys::learn(std::string sequence, std::optional<uint16_t> code) {
  if (sequence.size() < 2 || sequence[0] != '\x1b') return;
  for (const auto& [known, _] : own_keys_)
    if (known == sequence) return;  // the first meaning stays
  own_keys_.emplace_back(std::move(sequence), code);
}

void TerminalKeys::learn_keys(const char* term) {
  unibi_term* t = unibi_from_term(term);
  if (!t) return;
  // Every key sequence of the description, to take it whole whatever its form.
  // (A mouse report, kmous, is only the start of one: it is taken by its own form.)
  auto describe = [this](const char* name, const char* value) {
    if (name && name[0] == 'k' && std::strcmp(name, "kmous") != 0 && value && value[0] == '\x1b' &&
        value[1])
      described_.emplace_back(value);
  };
  for (int i = unibi_string_begin_ + 1; i < unibi_string_end_; ++i) {
    auto which = static_cast<unibi_string>(i);
    describe(unibi_short_name_str(which), unibi_get_str(t, which));
  }
  for (size_t i = 0; i < unibi_count_ext_str(t); ++i)
    describe(unibi_get_ext_str_name(t, i), unibi_get_ext_str(t, i));
  for (const auto& k : modified_keys) {
    for (int digit = 2; digit <= 8; ++digit) {
      std::string name = std::string("k") + k.name + (digit == 2 ? "" : std::to_string(digit));
      if (const char* s = string_named(t, name))
        learn(s, pc_key_code(k.key, shift_state(digit_modifiers(digit))));
    }
  }
  // rxvt marks Shift, Ctrl and both by the last byte of a key's "ESC [ n ~" form; its
  // description then numbers the shifted function keys ten apart (F13 is Shift-F3), and
  // its F11 and F12 with Shift come only by that last byte.
  for (unibi_string shifted : {unibi_key_sdc, unibi_key_send, unibi_key_shome, unibi_key_sic}) {
    const char* s = unibi_get_str(t, shifted);
    if (s && *s && s[std::strlen(s) - 1] == '$') dollar_final_ = true;
  }
  if (dollar_final_) {
    auto learn_forms = [this](const char* s,
                              const std::function<std::optional<uint16_t>(int)>& code) {
      if (!tilde_form(s)) return;
      learn(s, code(0));
      std::string base(s, std::strlen(s) - 1);
      for (auto [suffix, modifiers] : rxvt_suffixes) learn(base + suffix, code(modifiers));
    };
    for (int number = 1; number <= 20; ++number) {
      const char* s = string_named(t, "kf" + std::to_string(number));
      int key = number <= 12 ? number : number - 10;
      int base_modifiers = number <= 12 ? 0 : TERMKEY_KEYMOD_SHIFT;
      learn_forms(s, [&](int modifiers) -> std::optional<uint16_t> {
        return function_key_code(key, shift_state(base_modifiers | modifiers));
      });
    }
    for (const auto& k : plain_keys) {
      learn_forms(unibi_get_str(t, k.capability),
                  [&](int modifiers) { return pc_key_code(k.key, shift_state(modifiers)); });
    }
  }
  unibi_destroy(t);
}

TerminalKeys::~TerminalKeys() {
  if (termkey_) termkey_destroy(termkey_);
}

void TerminalKeys::set_wake(int fd, std::function<bool()> stopping) {
  wake_fd_ = fd;
  stopping_ = std::move(stopping);
}

void TerminalKeys::push_input(std::string_view bytes) {
  pending_ += encoding_ ? encoding_->decode(bytes) : std::string(bytes);
}

void TerminalKeys::set_encoding(std::string_view codeset) {
  encoding_ = is_utf8(codeset) ? nullptr : std::make_unique<InputDecoder>(codeset);
}

void TerminalKeys::set_typed_ahead(size_t bytes, bool enter_as_line_feed) {
  typed_ahead_ = bytes;
  enter_as_line_feed_ = enter_as_line_feed;
}

void TerminalKeys::asking_over() {
  if (!asking_) return;
  asking_ = false;
  if (on_asking_) on_asking_(false);
}

// A byte at a time unless told otherwise (see discard_chunk): a bigger read would take keys
// typed after the line's Enter out of the terminal's queue, and the shell would lose them.
// That costs a read for each byte typed at the prompt; it is what keeps type-ahead whole.
bool TerminalKeys::read_input(int timeout, size_t most) {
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
  ssize_t got = ::read(fd_, bytes, std::min(most, sizeof bytes));
  if (got > 0) {
    // Typed under the modes found, the terminal made the Enter key a line feed.
    size_t found = std::min(typed_ahead_, static_cast<size_t>(got));
    if (enter_as_line_feed_) std::replace(bytes, bytes + found, '\n', '\r');
    typed_ahead_ -= found;
    push_input(std::string_view(bytes, static_cast<size_t>(got)));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    ended_ = true;  // end of input or hangup: no key comes any more
  }
  return true;
}

size_t TerminalKeys::unit_length(size_t from, bool& complete) const {
  const std::string& p = pending_;
  size_t n = p.size();
  complete = true;
  if (p[from] != '\x1b') {
    size_t next = p.find('\x1b', from);
    return (next == std::string::npos ? n : next) - from;
  }
  // A key of the terminal's description, the longest that fits; or the start of one.
  std::string_view rest(p.data() + from, n - from);
  size_t longest = 0;
  bool begun = false;
  for (const auto& d : described_) {
    if (rest.size() >= d.size() && rest.compare(0, d.size(), d) == 0)
      longest = std::max(longest, d.size());
    if (rest.size() < d.size() && d.compare(0, rest.size(), rest) == 0) begun = true;
  }
  for (const auto& [d, _] : own_keys_) {
    if (rest.size() >= d.size() && rest.compare(0, d.size(), d) == 0)
      longest = std::max(longest, d.size());
    if (rest.size() < d.size() && d.compare(0, rest.size(), rest) == 0) begun = true;
  }
  if (longest > 0) return longest;
  complete = false;
  if (begun || from + 1 >= n) return n - from;
  auto at = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char second = at(from + 1);
  size_t i = from + 2;
  if (second == '[' || second == 'O') {
    // A control sequence: parameters, intermediates, a final byte (rxvt also ends its
    // shifted keys with $). SS3 takes parameters too in some terminals' modified keys.
    while (i < n && at(i) >= 0x30 && at(i) <= 0x3F) ++i;
    if (second == '[' && dollar_final_ && i < n && p[i] == '$') {
      complete = true;
      return i + 1 - from;
    }
    while (second == '[' && i < n && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
    if (i >= n) return n - from;
    // An X10 mouse report: ESC [ M and three bytes.
    if (second == '[' && i == from + 2 && p[i] == 'M') {
      if (i + 4 > n) return n - from;
      complete = true;
      return i + 4 - from;
    }
    complete = true;
    return (final_byte(at(i)) ? i + 1 : i) - from;
  }
  if (second == 'P' || second == ']' || second == '_' || second == '^' || second == 'X') {
    // A string, up to BEL or ESC backslash.
    for (; i < n; ++i) {
      if (p[i] == '\a') break;
      if (p[i] == '\x1b' && i + 1 < n && p[i + 1] == '\\') {
        ++i;
        break;
      }
    }
    if (i >= n) return n - from;
    complete = true;
    return i + 1 - from;
  }
  if (second == 0x1B) {
    // Alt with a key that is a sequence itself.
    size_t rest = unit_length(from + 1, complete);
    return 1 + rest;
  }
  // Alt with a character, all of its UTF-8 bytes.
  while (i < n && (at(i) & 0xC0) == 0x80) ++i;
  complete = true;
  return i - from;
}

std::optional<uint16_t> TerminalKeys::sequence_key(const std::string& sequence) {
  for (const auto& [known, code] : own_keys_)
    if (known == sequence) return code;
  // libtermkey decodes it, whole or not at all (the rest of one it cuts short is no key).
  termkey_push_bytes(termkey_, sequence.data(), sequence.size());
  TermKeyKey key;
  TermKeyResult result = termkey_getkey(termkey_, &key);
  if (result == TERMKEY_RES_AGAIN) result = termkey_getkey_force(termkey_, &key);
  bool whole = termkey_get_buffer_remaining(termkey_) == termkey_get_buffer_size(termkey_);
  if (!whole) {
    TermKeyKey rest;
    for (int i = 0; i < 64 && termkey_getkey_force(termkey_, &rest) == TERMKEY_RES_KEY; ++i) {
    }
    return std::nullopt;
  }
  if (result == TERMKEY_RES_KEY) return bios_key(key);
  return std::nullopt;
}

std::optional<uint16_t> TerminalKeys::next_key(bool wait) {
  if (!asking_) {
    asking_ = true;
    if (on_asking_) on_asking_(true);
  }
  if (on_ask_) on_ask_();
  if (!termkey_) return wait ? std::optional<uint16_t>(bios::key::ctrl_break) : std::nullopt;
  for (;;) {
    TermKeyKey key;
    TermKeyResult result = termkey_getkey(termkey_, &key);
    if (result == TERMKEY_RES_KEY) {
      if (auto code = bios_key(key)) return code;
      continue;  // a key the PC does not have
    }
    if (result == TERMKEY_RES_AGAIN) {
      // A character begun: its other bytes come next, unless a sequence does.
      if (!pending_.empty() && pending_[0] != '\x1b') {
        bool complete = true;
        size_t length = unit_length(0, complete);
        termkey_push_bytes(termkey_, pending_.data(), length);
        pending_.erase(0, length);
        continue;
      }
      if (pending_.empty() && !ended_ && read_input(wait ? termkey_get_waittime(termkey_) : 0))
        continue;
      if (!wait && !ended_ && pending_.empty()) return std::nullopt;
      if (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
        if (auto code = bios_key(key)) return code;
      }
      continue;
    }
    if (!pending_.empty()) {
      bool complete = true;
      size_t length = unit_length(0, complete);
      if (!complete) {
        // A sequence begun (Esc alone, perhaps): when waiting, the rest gets a moment.
        if (!ended_ && read_input(wait ? termkey_get_waittime(termkey_) : 0)) continue;
        if (!wait && !ended_) return std::nullopt;
        // Nothing more came: Esc alone is the Escape key; a sequence cut short is dropped.
        bool escape = length == 1;
        pending_.erase(0, length);
        if (escape) {
          termkey_push_bytes(termkey_, "\x1b", 1);
          if (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY)
            if (auto code = bios_key(key)) return code;
        }
        continue;
      }
      if (pending_[0] != '\x1b') {
        termkey_push_bytes(termkey_, pending_.data(), length);
        pending_.erase(0, length);
        continue;
      }
      std::string sequence = pending_.substr(0, length);
      pending_.erase(0, length);
      if (auto code = sequence_key(sequence)) return code;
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
    pending_.clear();
    while (termkey_getkey_force(termkey_, &key) == TERMKEY_RES_KEY) {
    }
    if (ended_ || !read_input(0, discard_chunk)) return;
  }
  pending_.clear();
}

}  // namespace troven::host
