// Sequential text files: numbered files on DOS handles, each with its own buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"

namespace troven::runtime {

namespace mode {
constexpr uint16_t input = 1;
constexpr uint16_t output = 2;  // plain writing: an append open of a character device
constexpr uint16_t append = 8;
}  // namespace mode

// Bits of a file record's flags. The console bits sit where DOS function 4400h reports them.
namespace file_flag {
constexpr uint8_t console_input = 0x01;
constexpr uint8_t console_output = 0x02;
constexpr uint8_t data_left = 0x40;
constexpr uint8_t character_device = 0x80;
}  // namespace file_flag

// The highest file number; numbers run from 1.
constexpr uint16_t highest_file_number = 255;
// The record length of an open that gives none: the file gets the buffer of 512 bytes.
constexpr int16_t no_record_length = -1;
// The width every open sets: lines are never wrapped.
constexpr uint8_t unwrapped_width = 255;

// The state kept for one open file number.
struct FileRecord {
  uint8_t number = 0;
  uint8_t mode = 0;
  uint16_t handle = 0;
  int8_t device_code = 0;  // 0: opened through DOS by a path; -1 to -9: a device name
  uint8_t width = unwrapped_width;
  uint8_t flags = 0;
  uint16_t buffer_size = 512;
  uint16_t buffer_count = 0;  // bytes the last DOS read put into the buffer
  uint16_t buffer_index = 0;  // reading: the next byte; writing: the bytes waiting
  uint8_t column = 0;
  std::vector<uint8_t> buffer;
  std::string full_name;
  // An append that started on an end-of-file mark with bytes after it; once
  // anything is written, close cuts those bytes off.
  bool bytes_after_mark = false;
  bool written = false;
  // A disk file being written: where the buffer's bytes go, the end of the last whole
  // line (CR LF) on the disk, and the last byte written (a CR may end one buffer and
  // its LF begin the next). A write cut short cuts the file back to whole_lines_end.
  uint32_t position = 0;
  uint32_t whole_lines_end = 0;
  uint8_t last_written = 0;
  // A write of it has failed: its close writes only the whole lines its buffer holds.
  bool write_failed = false;
};

// The open-file table, held by the runtime: a record per open number, the
// current input channel (0: the console) and the transfer area of delete files.
struct FileTable {
  std::array<std::unique_ptr<FileRecord>, 256> records;
  uint16_t input_channel = 0;
  dos::FindData transfer_area;
  bool registered = false;
};

// The runtime's table, made at its first use.
FileTable& file_table(Runtime& rt);
// The record of an open file number, or nullptr when the number is not open.
FileRecord* find_file(Runtime& rt, uint16_t number);

struct FullName {
  std::string name;       // "C:\\PCB\\PATHS.LST"
  bool wildcard = false;  // "*" or "?" in the last component
};

// Turns a name into its full name; raises 64 for a bad name, 68 for an invalid drive.
FullName make_full_name(Runtime& rt, std::string_view name);

// Opens a file under a number (1 to 255); record_length no_record_length means not given.
void open_file(Runtime& rt, std::string_view name, uint16_t number, int16_t record_length,
               uint16_t mode);
// Writes the text and the file's line end (CR LF) to an open file.
void write_line(Runtime& rt, uint16_t number, std::string_view text);
void close_file(Runtime& rt, uint16_t number);
void close_all_files(Runtime& rt);
// Ends every disk file open for writing at its last whole line, writing nothing more: for a
// run that ends without closing its files.
void cut_files_to_whole_lines(Runtime& rt);
// Deletes every normal file that matches the name (wildcards allowed).
void delete_files(Runtime& rt, std::string_view name);

// The byte reader of a file opened for input.
std::optional<uint8_t> read_next_byte(Runtime& rt, uint16_t number);
void put_back(Runtime& rt, uint16_t number);
// The same on a record found once, for gathering, which takes many bytes in a
// row: reader_record makes the checks that read_next_byte makes on its number.
FileRecord& reader_record(Runtime& rt, uint16_t number);
std::optional<uint8_t> read_next_byte(Runtime& rt, FileRecord& record);
void put_back(FileRecord& record);

// Registers close all files as a termination step (done once at start), and
// the end of a read statement as a step of the clean-up after a raised error.
void register_files(Runtime& rt);

}  // namespace troven::runtime
