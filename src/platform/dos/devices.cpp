#include <algorithm>
#include <deque>

#include "platform/dos/dos.h"

namespace troven::dos {

namespace {

// The high byte comes from the driver's attributes: bit 15 marks a character driver.
constexpr uint16_t character_driver = 0x8000;
constexpr uint16_t console_information = character_driver | devinfo::device | devinfo::end_of_file |
                                         devinfo::special | devinfo::console_output |
                                         devinfo::console_input;  // 80D3h
constexpr uint16_t null_information = character_driver | devinfo::device | devinfo::null_device;
constexpr size_t line_room = 127;  // DOS's line buffer

constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t line_feed = 0x0A;
constexpr uint8_t backspace = 0x08;

class ConsoleDevice : public Device {
 public:
  explicit ConsoleDevice(ConsoleIo io) : io_(std::move(io)) {}

  Result<uint16_t> read(std::span<uint8_t> out) override {
    if (out.empty()) return {0};
    if (info_ & devinfo::raw) {
      // Raw: every byte asked for is one key; an extended key gives 0, then its scan code.
      for (auto& b : out) b = next_key_byte();
      return {static_cast<uint16_t>(out.size())};
    }
    if (line_.empty()) read_line();
    size_t n = std::min(out.size(), line_.size());
    std::copy_n(line_.begin(), n, out.begin());
    line_.erase(line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
    return {static_cast<uint16_t>(n)};
  }

  Result<uint16_t> write(std::span<const uint8_t> data) override {
    for (uint8_t b : data) echo(b);
    return {static_cast<uint16_t>(data.size())};
  }

  uint16_t information() override { return info_; }
  // Only the low byte is the program's to set; the device bit stays.
  void set_information(uint16_t info) override {
    info_ = static_cast<uint16_t>((info_ & 0xFF00) | (info & 0x00FF) | devinfo::device);
  }

 private:
  void echo(uint8_t b) {
    if (io_.teletype) io_.teletype(b);
  }

  uint8_t next_key_byte() {
    if (!pending_.empty()) {
      uint8_t b = pending_.front();
      pending_.pop_front();
      return b;
    }
    uint16_t key = io_.read_key ? io_.read_key() : carriage_return;
    uint8_t c = key & 0xFF;
    if (c == 0 || c == 0xE0) pending_.push_back(static_cast<uint8_t>(key >> 8));
    return c == 0xE0 ? 0 : c;
  }

  // Cooked input: DOS's buffered line, echoed, with backspace, ended by Enter.
  void read_line() {
    std::string typed;
    for (;;) {
      uint8_t c = next_key_byte();
      if (c == 0) {
        next_key_byte();  // an extended key has no place in a line
        continue;
      }
      if (c == carriage_return) break;
      if (c == backspace) {
        if (!typed.empty()) {
          typed.pop_back();
          for (uint8_t b : {backspace, uint8_t{' '}, backspace}) echo(b);
        }
        continue;
      }
      if (typed.size() >= line_room - 1) continue;
      typed += static_cast<char>(c);
      echo(c);
    }
    echo(carriage_return);
    echo(line_feed);
    line_.assign(typed.begin(), typed.end());
    line_.push_back(carriage_return);
    line_.push_back(line_feed);
  }

  ConsoleIo io_;
  uint16_t info_ = console_information;
  std::deque<uint8_t> pending_;  // the scan code after an extended key's 0
  std::deque<uint8_t> line_;     // what is left of the last line typed
};

class NullDevice : public Device {
 public:
  Result<uint16_t> read(std::span<uint8_t>) override { return {0}; }
  Result<uint16_t> write(std::span<const uint8_t> data) override {
    return {static_cast<uint16_t>(data.size())};
  }
  uint16_t information() override { return info_; }
  void set_information(uint16_t info) override {
    info_ = static_cast<uint16_t>((info_ & 0xFF00) | (info & 0x00FF) | devinfo::device);
  }

 private:
  uint16_t info_ = null_information;
};

}  // namespace

std::shared_ptr<Device> make_console_device(ConsoleIo io) {
  return std::make_shared<ConsoleDevice>(std::move(io));
}

std::shared_ptr<Device> make_null_device() {
  return std::make_shared<NullDevice>();
}

}  // namespace troven::dos
