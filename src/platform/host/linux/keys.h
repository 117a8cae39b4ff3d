// Keys typed at the terminal as a PC keyboard gives them: BIOS key codes,
// scan code << 8 | character, decoded from the terminal's input by libtermkey.
#pragma once

#include <termkey.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/host/linux/glyphs.h"

namespace troven::host {

// The BIOS code of a key that libtermkey decoded; nothing for a key that a PC
// keyboard does not have (characters outside code page 437 among them).
std::optional<uint16_t> bios_key(const TermKeyKey& key);

// The BIOS keyboard's source on a terminal: libtermkey over its input, and before
// it the keys of the terminal's description that libtermkey does not know (the
// extended names such as kLFT5, and the Shift and Ctrl forms of rxvt's keys). An
// escape sequence is taken whole: one that is no known key is dropped, never typed
// in part.
class TerminalKeys : public bios::KeySource {
 public:
  // before_wait runs before every wait for a key (the screen is brought up to date).
  TerminalKeys(int fd, std::function<void()> before_wait);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  // Without wait it never blocks. When the terminal's input has ended, a wait
  // gives Ctrl-Break (0000h) so that the program can end.
  std::optional<uint16_t> next_key(bool wait) override;
  void discard_typeahead() override;
  // A wait for a key also ends when `fd` becomes readable (a signal's wake-up):
  // when `stopping` then holds it gives Ctrl-Break at once, else it refreshes and waits on.
  void set_wake(int fd, std::function<bool()> stopping);
  // Bytes that came from the terminal before the keys were read here.
  void push_input(std::string_view bytes);
  // The first `bytes` of the terminal's input were typed under the modes found at start,
  // which made the Enter key a line feed when `enter_as_line_feed`.
  void set_typed_ahead(size_t bytes, bool enter_as_line_feed);
  // Runs whenever a key is asked for, waited for or not (the screen's edit line stands
  // where the next key acts).
  void set_on_ask(std::function<void()> on_ask) { on_ask_ = std::move(on_ask); }
  // Runs with true when keys are asked for again after the program went on without them,
  // and with false when it goes on without them (asking_over).
  void set_on_asking(std::function<void(bool)> on_asking) { on_asking_ = std::move(on_asking); }
  void asking_over() override;
  // The terminal's encoding, as the locale names it (UTF-8 unless told).
  void set_encoding(std::string_view codeset);

 private:
  // Reads what the terminal has sent, at most `most` bytes, waiting at most timeout ms
  // (-1: no limit); false when nothing came.
  bool read_input(int timeout, size_t most = 1);
  // The keys of the terminal's description, beyond libtermkey's.
  void learn_keys(const char* term);
  void learn(std::string sequence, std::optional<uint16_t> code);
  // The length of the piece of input at `from`: text up to the next escape, or one escape
  // sequence; `complete` false when the sequence is not whole yet.
  size_t unit_length(size_t from, bool& complete) const;
  // A whole sequence as a key: the description's, else libtermkey's if it takes the
  // sequence whole; nothing for a sequence that is no key.
  std::optional<uint16_t> sequence_key(const std::string& sequence);

  int fd_;
  std::function<void()> before_wait_;
  TermKey* termkey_ = nullptr;
  bool ended_ = false;
  int wake_fd_ = -1;
  std::function<bool()> stopping_;
  std::function<void()> on_ask_;
  std::function<void(bool)> on_asking_;
  bool asking_ = false;
  size_t typed_ahead_ = 0;  // bytes still to read that came under the modes found
  bool enter_as_line_feed_ = false;
  std::string pending_;  // read from the terminal (as UTF-8), not yet decoded
  std::unique_ptr<InputDecoder> encoding_;
  // The description's keys (sequence, code; no code: a key the PC does not have).
  std::vector<std::pair<std::string, std::optional<uint16_t>>> own_keys_;
  std::vector<std::string> described_;  // every key sequence of the description
  bool dollar_final_ = false;           // rxvt's convention: "ESC [ n $" is Shift with a key
};

}  // namespace troven::host
