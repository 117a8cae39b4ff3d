// Sequential text files: numbered files on DOS handles, each with its own buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.h"

namespace troven::runtime {

namespace mode {
constexpr uint16_t input = 1;
constexpr uint16_t output = 2;  // plain writing: an append open of a character device
constexpr uint16_t append = 8;
}  // namespace mode

struct FullName {
  std::string name;       // "C:\\PCB\\PATHS.LST"
  bool wildcard = false;  // "*" or "?" in the last component
};

// Turns a name into its full name; raises 64 for a bad name, 68 for an invalid drive.
FullName make_full_name(Runtime& rt, std::string_view name);

// Opens a file under a number (1 to 255); record_length -1 means not given.
void open_file(Runtime& rt, std::string_view name, uint16_t number, int16_t record_length,
               uint16_t mode);
// Writes the text and the file's line end (CR LF) to an open file.
void write_line(Runtime& rt, uint16_t number, std::string_view text);
void close_file(Runtime& rt, uint16_t number);
void close_all_files(Runtime& rt);
// Deletes every normal file that matches the name (wildcards allowed).
void delete_files(Runtime& rt, std::string_view name);

// The byte reader of a file opened for input.
std::optional<uint8_t> read_next_byte(Runtime& rt, uint16_t number);
void put_back(Runtime& rt, uint16_t number);

// Registers close all files as a termination step (done once at start).
void register_files(Runtime& rt);

}  // namespace troven::runtime
