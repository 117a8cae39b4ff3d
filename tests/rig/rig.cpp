/*
 * Builds the in-memory machine the tests drive and reads its results back. Keys typed by a test
 * queue up in ScriptedKeys, which the machine's keyboard asks for them; output ends in video
 * memory or in a BufferDevice put on a standard handle. The screen functions read the current
 * video page through cell_at. The pcb_tree table also feeds the host copy that TempTree's make_pcb
 * writes.
 */
#include "rig/rig.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dos/names.h"

namespace troven::rig {

// A poll stops at a pause and leaves it in place; a waiting call drops it and goes on. With 'a',
// pause, 'b', polls give 'a' and then nothing until a wait returns 'b'.
std::optional<uint16_t> ScriptedKeys::next_key(bool wait) {
  while (!keys.empty() && !keys.front()) {
    if (!wait) return std::nullopt;
    keys.pop_front();
  }
  if (keys.empty()) {
    if (wait) throw NoMoreKeys();
    return std::nullopt;
  }
  if (wait && video_)
    shapes_while_waiting.push_back(
        static_cast<uint16_t>(video_->cursor_start << 8 | video_->cursor_end));
  uint16_t code = *keys.front();
  keys.pop_front();
  return code;
}

void ScriptedKeys::discard_typeahead() {
  // Drops keys up to the next pause, which stays in the queue.
  if (typeahead_ == Typeahead::kept) return;
  while (!keys.empty() && keys.front()) keys.pop_front();
}

Rig::Rig(std::string_view tail_text) {
  machine.dos.mount('C', c);
  machine.dos.set_current_drive(2);
  // The machine holds the address of this Rig's own keys, so a Rig must stay where it was built.
  machine.keyboard.source = &keys;
  set_tail(tail_text);
}

void Rig::set_tail(std::string_view tail_text) {
  machine.set_command_tail(tail_text);
}

void Rig::type(std::string_view text) {
  // The cast keeps bytes from 80h up from being sign-extended: E9h is queued as 00E9h, not FFE9h.
  for (char ch : text) keys.keys.push_back(static_cast<uint8_t>(ch));
}

void Rig::press(uint16_t key) {
  keys.keys.push_back(key);
}

std::shared_ptr<rig::BufferDevice> Rig::redirect_input(std::string bytes) {
  auto device = std::make_shared<rig::BufferDevice>(std::move(bytes), 0x0002);
  machine.dos.set_standard_device(0, device);
  return device;
}

std::shared_ptr<rig::BufferDevice> Rig::redirect_output() {
  auto device = std::make_shared<rig::BufferDevice>(std::string{}, 0x0002);
  machine.dos.set_standard_device(1, device);
  return device;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the clock is looked at, so a condition is tried at least once even with a zero
    // timeout.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int Rig::columns() const {
  return machine.video.columns;
}

char Rig::character(int r, int c) const {
  return screen_character(machine.video, r, c);
}

uint8_t Rig::attribute(int r, int c) const {
  return screen_attribute(machine.video, r, c);
}

std::string Rig::row(int r) const {
  return screen_row(machine.video, r);
}

namespace {
// Turns rows and columns from 1 into the video's count from 0. Byte 0 of a cell is the character,
// byte 1 the attribute.
const uint8_t* cell_at(const bios::Video& video, int r, int c) {
  return video.cell(video.page, static_cast<uint8_t>(r - 1), static_cast<uint8_t>(c - 1));
}
}  // namespace

std::string screen_row(const bios::Video& video, int r, char never_written) {
  std::string text;
  for (int c = 1; c <= video.columns; ++c) {
    char ch = static_cast<char>(cell_at(video, r, c)[0]);
    text += ch == '\0' ? never_written : ch;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string screen_attributes(const bios::Video& video, int r) {
  std::string text;
  for (int c = 1; c <= video.columns; ++c) text += static_cast<char>(cell_at(video, r, c)[1]);
  return text;
}

char screen_character(const bios::Video& video, int r, int c) {
  return static_cast<char>(cell_at(video, r, c)[0]);
}

uint8_t screen_attribute(const bios::Video& video, int r, int c) {
  return cell_at(video, r, c)[1];
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_of(const std::vector<dos::DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

std::string lines_of(const std::string& drive_area, const std::string& prefix, int count) {
  std::string text;
  char name[16];
  for (int i = 0; i < count; ++i) {
    // Prefix "D" and i = 7 in area "C:\PCB\" give the line C:\PCB\D0007\.
    std::snprintf(name, sizeof name, "%s%04d", prefix.c_str(), i);
    text += drive_area + name + "\\\r\n";
  }
  return text;
}

// Must stay above pcb_tree, whose README entry is a view of this string.
const std::string pcb_readme(1500, 'x');
const TreeEntry pcb_tree[6] = {
    {"PCB", true, ""},
    {"PCB/UPLOADS", true, ""},
    {"PCB/files", true, ""},
    {"PCB/GAMES.OLD", true, ""},
    {"PCB/README", false, pcb_readme},
    {"PCB/BOARD.DAT", false, "data"},
};

void make_pcb(Rig& r) {
  for (const auto& e : pcb_tree) {
    std::string path;
    for (char c : e.path) path += c == '/' ? '\\' : dos::upper(c);
    if (e.directory) {
      r.c->add_directory(path);
    } else {
      r.c->add_file(path, std::string(e.bytes));
    }
  }
}

}  // namespace troven::rig
