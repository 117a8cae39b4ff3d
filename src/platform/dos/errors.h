// DOS's own numbers: error codes, the end-of-file mark, file attributes, critical-error codes.
#pragma once

#include <cstdint>
#include <utility>

namespace troven::dos {

// The error codes DOS returns in AX with the carry set, and that function 59h reports. A
// service's error is never dropped by accident: a deliberate drop is cast to void.
// (clang-format 14 would indent an attributed enum's body as a continuation.)
// clang-format off
enum class [[nodiscard]] Error : uint16_t {
  none = 0,
  invalid_function = 1,
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  arena_trashed = 7,
  not_enough_memory = 8,
  invalid_block = 9,
  bad_environment = 10,
  bad_format = 11,
  invalid_access = 12,
  invalid_data = 13,
  invalid_drive = 15,
  current_directory = 16,
  not_same_device = 17,
  no_more_files = 18,
  // Critical errors failed by the handler come back as 13h plus the critical code.
  write_protect = 19,
  unknown_unit = 20,
  not_ready = 21,
  unknown_command = 22,
  crc = 23,
  bad_request = 24,
  seek = 25,
  unknown_media = 26,
  sector_not_found = 27,
  out_of_paper = 28,
  write_fault = 29,
  read_fault = 30,
  general_failure = 31,
  sharing_violation = 32,
  lock_violation = 33,
  file_exists = 0x50,  // create new file (5Bh) on a name that is taken
  cannot_make = 0x52,
};
// clang-format on

// The end-of-file mark (Ctrl-Z): in a disk file's text, the end of its data.
constexpr uint8_t end_of_file_mark = 0x1A;

// Attribute byte of a directory entry.
namespace attr {
constexpr uint8_t read_only = 0x01;
constexpr uint8_t hidden = 0x02;
constexpr uint8_t system = 0x04;
constexpr uint8_t volume_label = 0x08;
constexpr uint8_t directory = 0x10;
constexpr uint8_t archive = 0x20;
}  // namespace attr

// Low byte of DI when DOS calls the critical-error handler (vector 24h).
enum class Critical : uint8_t {
  write_protect = 0x00,
  unknown_unit = 0x01,
  not_ready = 0x02,
  unknown_command = 0x03,
  crc = 0x04,
  bad_request = 0x05,
  seek = 0x06,
  unknown_media = 0x07,
  sector_not_found = 0x08,
  out_of_paper = 0x09,
  write_fault = 0x0A,
  read_fault = 0x0B,
  general_failure = 0x0C,
};

// A result of a DOS service: a value, or the error code that came back with the carry set.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error error = Error::none;

  bool ok() const { return error == Error::none; }
  static Result fail(Error e) { return Result{T{}, e}; }
};

}  // namespace troven::dos
