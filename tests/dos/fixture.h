// A DOS with an in-memory disk at C: (current, at its root) and a test's buffer as the
// console on handles 0 to 2; a handler at 24h can record what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/memory_volume.h"
#include "rig/buffer_device.h"

namespace troven::dos {

struct DosTest : ::testing::Test {
  std::shared_ptr<MemoryVolume> disk = std::make_shared<MemoryVolume>();
  std::shared_ptr<rig::BufferDevice> console = std::make_shared<rig::BufferDevice>(
      "", devinfo::device | devinfo::console_input | devinfo::console_output);
  Dos dos;
  std::vector<CriticalRequest> critical;  // what reached vector 24h
  FindData area;                          // the transfer area find first fills

  DosTest() {
    dos.mount('C', disk);
    dos.set_transfer_area(&area);
    for (uint16_t h = 0; h < 3; ++h) dos.set_standard_device(h, console);
  }

  // Installs a program's handler at 24h that records each request and answers `action`.
  void answer_critical(CriticalAction action) {
    dos.set_vector(0x24, Vector{"test", [this, action](const CriticalRequest& r) {
                                  critical.push_back(r);
                                  return action;
                                }});
  }

  uint16_t open(std::string_view path, uint8_t mode = 0) {
    auto r = dos.open_file(path, mode);
    EXPECT_TRUE(r.ok()) << path << ": error " << static_cast<int>(r.error);
    return r.value;
  }
  uint16_t create(std::string_view path, uint8_t attributes = 0) {
    auto r = dos.create_file(path, attributes);
    EXPECT_TRUE(r.ok()) << path << ": error " << static_cast<int>(r.error);
    return r.value;
  }
  Result<uint16_t> write(uint16_t handle, std::string_view text) {
    return dos.write_file(handle,
                          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  std::string read(uint16_t handle, size_t count = 4096) {
    std::string out(count, '\0');
    auto r = dos.read_file(handle, std::span(reinterpret_cast<uint8_t*>(out.data()), count));
    EXPECT_TRUE(r.ok());
    out.resize(r.value);
    return out;
  }

  // Every name find first and find next give, in order; `ended` gets the error that ended it.
  std::vector<std::string> find_all(std::string_view pattern, uint8_t attributes,
                                    Error* ended = nullptr) {
    std::vector<std::string> names;
    Error e = dos.find_first(pattern, attributes);
    while (e == Error::none) {
      names.push_back(area.name);
      e = dos.find_next();
    }
    if (ended) *ended = e;
    return names;
  }
};

inline std::ostream& operator<<(std::ostream& os, Error e) {
  return os << "error " << static_cast<int>(e);
}

}  // namespace troven::dos
