// A machine built in-process in one line: in-memory drives, scripted keys,
// standard streams as buffers, and the screen read back as rows.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/memory_volume.h"
#include "platform/machine.h"
#include "rig/buffer_device.h"

namespace troven::rig {

// What a discard of type-ahead (DOS 0Ch) does to the script: nothing, or it drops the keys
// before the next pause.
enum class Typeahead { kept, discarded };

// Keys typed by a test; waiting for a key past the end of the script is a test failure. A
// pause (nothing) stands where the typist stops, so that no key is waiting there.
class ScriptedKeys : public bios::KeySource {
 public:
  // With a screen, the cursor shape is noted each time a key is waited for.
  explicit ScriptedKeys(Typeahead typeahead = Typeahead::kept, const bios::Video* video = nullptr)
      : typeahead_(typeahead), video_(video) {}
  std::optional<uint16_t> next_key(bool wait) override;
  void discard_typeahead() override;

  std::deque<std::optional<uint16_t>> keys;
  // The cursor shape (start << 8 | end) each time a key was waited for.
  std::vector<uint16_t> shapes_while_waiting;

 private:
  Typeahead typeahead_;
  const bios::Video* video_;
};

class NoMoreKeys : public std::runtime_error {
 public:
  NoMoreKeys() : std::runtime_error("the program waited for a key the test did not type") {}
};

struct Rig {
  platform::Machine machine;
  std::shared_ptr<dos::MemoryVolume> c = std::make_shared<dos::MemoryVolume>();
  ScriptedKeys keys;

  // Drive C: in memory and current, COMSPEC on the built-in interpreter.
  explicit Rig(std::string_view tail_text = "");

  void set_tail(std::string_view tail_text);
  // Typed text (each byte a character key) and single keys.
  void type(std::string_view text);
  void press(uint16_t key);
  // Standard input from bytes instead of the keyboard; standard output into a buffer.
  std::shared_ptr<rig::BufferDevice> redirect_input(std::string bytes);
  std::shared_ptr<rig::BufferDevice> redirect_output();

  // Screen row r (from 1) as its character bytes, trailing blanks removed.
  std::string row(int r) const;
  // Attribute of the cell at row r, column c (both from 1).
  uint8_t attribute(int r, int c) const;
  char character(int r, int c) const;
  int columns() const;
};

// The screen of the current page read back, rows and columns from 1. A cell never written
// holds 00h: `never_written` is what a row gives for it, a blank as the screen shows it or
// 00h itself. Trailing blanks are removed.
std::string screen_row(const bios::Video& video, int r, char never_written = ' ');
// The attribute bytes of row r, every column.
std::string screen_attributes(const bios::Video& video, int r);
char screen_character(const bios::Video& video, int r, int c);
uint8_t screen_attribute(const bios::Video& video, int r, int c);

// How long a test waits for an event before it gives up: long enough for a machine kept busy
// by other work. A test that passes waits for the event only, never this long.
inline constexpr std::chrono::seconds patience{60};
// Waits until `ready` holds, asking again every few milliseconds; false once `timeout` is over.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout = patience);

// The bytes of a host file; empty when it cannot be read.
std::string file_bytes(const std::string& path);

// The names of a listing's entries, in its order.
std::vector<std::string> names_of(const std::vector<dos::DirEntry>& entries);

// The lines a path list holds for the directories `prefix`0000 up to `count` in the area
// `drive_area` ("C:\\PCB\\"), in that order.
std::string lines_of(const std::string& drive_area, const std::string& prefix, int count);

// A small BBS file tree below PCB, the same in memory and on the host: two subdirectories a
// path list holds (FILES, in lower case on the host, and UPLOADS), one it leaves out for its
// extension, a file without extension and one with.
struct TreeEntry {
  std::string_view path;  // as the host spells it, "/" between components
  bool directory;
  std::string_view bytes;
};
extern const TreeEntry pcb_tree[6];
// The tree on drive C: in memory, in DOS's spelling.
void make_pcb(Rig& r);

}  // namespace troven::rig
