/*
 * Joins a machine, its run-time and its screen into one object for console tests. The typing calls
 * queue key codes and pauses that the machine's keyboard reads. The redirect calls put a buffer
 * behind a standard handle, set the matching run-time flag and share the buffer with the test.
 */
#include "console/test_machine.h"

#include "rig/rig.h"

namespace troven::console::testing {

TestMachine::TestMachine() {
  // The machine keeps a pointer to this object's own keys, so the object must stay where it was
  // made.
  machine.keyboard.source = &keys;
}

Screen& TestMachine::screen() {
  if (!screen_) screen_ = std::make_unique<Screen>(rt);
  return *screen_;
}

void TestMachine::type(std::string_view text) {
  // The cast keeps bytes from 80h up from being sign-extended where char is signed.
  for (char c : text) keys.keys.push_back(static_cast<uint8_t>(c));
}

void TestMachine::type_slowly(std::string_view text) {
  for (char c : text) {
    keys.keys.push_back(static_cast<uint8_t>(c));
    pause();
  }
}

void TestMachine::press(uint16_t code) {
  keys.keys.push_back(code);
}

void TestMachine::pause() {
  keys.keys.push_back(std::nullopt);
}

std::shared_ptr<rig::BufferDevice> TestMachine::redirect_input(std::string bytes) {
  auto device = std::make_shared<rig::BufferDevice>(std::move(bytes));
  machine.dos.set_standard_device(0, device);
  rt.input_redirected = true;
  return device;
}

std::shared_ptr<rig::BufferDevice> TestMachine::redirect_output() {
  auto device = std::make_shared<rig::BufferDevice>();
  machine.dos.set_standard_device(1, device);
  rt.output_redirected = true;
  return device;
}

void TestMachine::main_run_screen() {
  Screen& s = screen();
  s.set_colours(0, 0);
  s.clear_screen();
  s.set_colours(14, 1);
  s.show_banner_box();
  s.set_colours(7, 0);
  s.write_line("");
}

std::string TestMachine::row(int r) const {
  // A cell never written stays 00h here, so that a row tells it from a blank.
  return rig::screen_row(machine.video, r, '\0');
}

std::string TestMachine::attributes(int r) const {
  return rig::screen_attributes(machine.video, r);
}

uint8_t TestMachine::attribute(int r, int c) const {
  return rig::screen_attribute(machine.video, r, c);
}

}  // namespace troven::console::testing
