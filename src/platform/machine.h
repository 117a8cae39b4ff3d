// One PC: its display, its keyboard and its DOS. Passed in, never global, so
// every test builds a fresh one.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/keyboard.h"
#include "platform/bios/video.h"
#include "platform/dos/dos.h"

namespace troven::platform {

struct Machine {
  bios::Video video;
  bios::Keyboard keyboard;
  dos::Dos dos;
  // Set from outside the program (the host, on a signal that asks the run to
  // stop); the program ends the normal way at its next safe point. Lock-free, so
  // that a signal handler may set it.
  std::atomic<bool> stop_requested{false};

  // DOS's console device writes through the BIOS teletype and reads the BIOS
  // keyboard; handles 0 to 2 start on it; drive Z: holds the command interpreter.
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The environment block from "NAME=value" strings, in order; COMSPEC is added
  // (naming the built-in interpreter) when none of them is spelled so.
  void set_environment(const std::vector<std::string>& strings);
  // The command tail from the text after the program's name (cut at 126 bytes).
  void set_command_tail(std::string_view text);
};

// The command tail of a host program: one blank, then the arguments joined by single blanks.
std::string command_tail_text(const std::vector<std::string>& arguments);

}  // namespace troven::platform
