// Keys typed at the terminal as a PC keyboard gives them: BIOS key codes,
// scan code << 8 | character, decoded from the terminal's input by libtermkey.
#pragma once

#include <termkey.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/bios/keyboard.h"

namespace troven::host {

// The BIOS code of a key that libtermkey decoded; nothing for a key that a PC
// keyboard does not have (characters outside code page 437 among them).
std::optional<uint16_t> bios_key(const TermKeyKey& key);

// The BIOS keyboard's source on a terminal: libtermkey over its input.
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

 private:
  // Reads what the terminal has sent, waiting at most timeout ms (-1: no limit);
  // false when nothing came.
  bool read_input(int timeout);

  int fd_;
  std::function<void()> before_wait_;
  TermKey* termkey_ = nullptr;
  bool ended_ = false;
  int wake_fd_ = -1;
  std::function<bool()> stopping_;
};

}  // namespace troven::host
