// A device over a test's bytes: reads from `input`, collects what is written. It stands for
// the console or a redirected standard stream where a test wants the bytes themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/dos/dos.h"

namespace troven::rig {

class BufferDevice : public dos::Device {
 public:
  explicit BufferDevice(std::string input = {}, uint16_t info = dos::devinfo::device)
      : input(std::move(input)), info_(info) {}

  dos::Result<uint16_t> read(std::span<uint8_t> out) override {
    size_t n = std::min(out.size(), input.size());
    std::copy_n(input.begin(), n, out.begin());
    input.erase(0, n);
    return {static_cast<uint16_t>(n)};
  }
  dos::Result<uint16_t> write(std::span<const uint8_t> data) override {
    size_t n = data.size();
    if (room) {
      n = std::min(n, *room);
      *room -= n;
    }
    output.append(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return {static_cast<uint16_t>(n)};
  }
  uint16_t information() override { return info_; }
  void set_information(uint16_t info) override { info_ = info; }

  std::string input;
  std::string output;
  // Writes past this many more bytes are cut short (a full disk behind a redirection).
  std::optional<size_t> room;

 private:
  uint16_t info_;
};

}  // namespace troven::rig
