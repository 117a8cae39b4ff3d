#include "rig/rig.h"

#include <fstream>
#include <sstream>

namespace troven::rig {

std::optional<uint16_t> ScriptedKeys::next_key(bool wait) {
  if (keys.empty()) {
    if (wait) throw NoMoreKeys();
    return std::nullopt;
  }
  uint16_t k = keys.front();
  keys.pop_front();
  return k;
}

Rig::Rig(std::string_view tail_text) {
  machine.dos.mount('C', c);
  machine.dos.set_current_drive(2);
  machine.keyboard.source = &keys;
  set_tail(tail_text);
}

void Rig::set_tail(std::string_view tail_text) {
  machine.set_command_tail(tail_text);
}

void Rig::type(std::string_view text) {
  for (char ch : text) keys.keys.push_back(static_cast<uint8_t>(ch));
}

void Rig::press(uint16_t key) {
  keys.keys.push_back(key);
}

std::shared_ptr<dos::BufferDevice> Rig::redirect_input(std::string bytes) {
  auto device = std::make_shared<dos::BufferDevice>(std::move(bytes), 0x0002);
  machine.dos.set_standard_device(0, device);
  return device;
}

std::shared_ptr<dos::BufferDevice> Rig::redirect_output() {
  auto device = std::make_shared<dos::BufferDevice>(std::string{}, 0x0002);
  machine.dos.set_standard_device(1, device);
  return device;
}

int Rig::columns() const {
  return machine.video.columns;
}

char Rig::character(int r, int c) const {
  const uint8_t* cell = machine.video.cell(machine.video.page, static_cast<uint8_t>(r - 1),
                                           static_cast<uint8_t>(c - 1));
  return static_cast<char>(cell[0]);
}

uint8_t Rig::attribute(int r, int c) const {
  const uint8_t* cell = machine.video.cell(machine.video.page, static_cast<uint8_t>(r - 1),
                                           static_cast<uint8_t>(c - 1));
  return cell[1];
}

std::string Rig::row(int r) const {
  std::string text;
  // A cell never written holds 00h, which shows as a blank.
  for (int c = 1; c <= columns(); ++c) text += character(r, c) == '\0' ? ' ' : character(r, c);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace troven::rig
