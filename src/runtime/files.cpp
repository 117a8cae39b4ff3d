#include "runtime/files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "platform/dos/names.h"

namespace troven::runtime {

namespace {

// Failing places of this layer, one per operation.
constexpr Place open_place{0x1F2A, 0x0230};
constexpr Place append_scan_place{0x1F2A, 0x0318};
constexpr Place write_place{0x1F2A, 0x0402};
constexpr Place flush_place{0x1F2A, 0x0456};
constexpr Place read_place{0x1F2A, 0x0520};
constexpr Place close_place{0x1F2A, 0x0604};
constexpr Place delete_place{0x1F2A, 0x0710};

constexpr uint16_t default_buffer_size = 512;
constexpr uint32_t append_scan_length = 128;

// DOS open modes (function 3Dh), compatibility sharing.
constexpr uint8_t access_read = 0x00;
constexpr uint8_t access_write = 0x01;
constexpr uint8_t access_read_write = 0x02;

// Origins of DOS function 42h.
constexpr uint8_t from_start = 0;
constexpr uint8_t from_end = 2;

// ---------------------------------------------------------------- device names

enum class Channel : uint8_t { none, standard_input, standard_output, dos_device };

struct DeviceName {
  std::string_view name;
  int8_t code;
  Channel input;   // where reading goes
  Channel output;  // where writing goes
};

// The system's own devices, named "NAME:" as a file.
constexpr std::array<DeviceName, 9> device_names{{
    {"KYBD", -1, Channel::standard_input, Channel::none},
    {"SCRN", -2, Channel::none, Channel::standard_output},
    {"CONS", -3, Channel::standard_input, Channel::standard_output},
    {"COM1", -4, Channel::dos_device, Channel::dos_device},
    {"COM2", -5, Channel::dos_device, Channel::dos_device},
    {"LPT1", -6, Channel::none, Channel::dos_device},
    {"LPT2", -7, Channel::none, Channel::dos_device},
    {"LPT3", -8, Channel::none, Channel::dos_device},
    {"PIPE", -9, Channel::none, Channel::none},
}};

const DeviceName* find_device_name(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return nullptr;
  std::string first(4, ' ');
  std::transform(name.begin(), name.begin() + 4, first.begin(), dos::upper<char>);
  for (const auto& d : device_names)
    if (d.name == first) return &d;
  return nullptr;
}

// ---------------------------------------------------------------- DOS failures

// 70 for a sharing or lock violation that DOS 3.0 or later reports, else 75.
uint16_t access_error(Runtime& rt) {
  dos::Dos& d = rt.machine.dos;
  if (d.version().major >= 3) {
    dos::Error e = d.extended_error().code;
    if (e == dos::Error::sharing_violation || e == dos::Error::lock_violation)
      return err::permission_denied;
  }
  return err::path_file_access_error;
}

// A failed read, write or close: 57 on a character device, else the sharing test.
uint16_t transfer_error(Runtime& rt, const FileRecord& record) {
  if (record.flags & file_flag::character_device) return err::device_io_error;
  return access_error(rt);
}

// Where an open stands when DOS refuses it.
enum class Stage : uint8_t { input, append, reopen, write_only, create };
enum class Outcome : uint8_t {
  raise,           // the row's error number
  sharing_test,    // 70 or 75
  create,          // make the file, close it, open it again for reading and writing
  write_only,      // a second attempt for writing only
  by_append_rows,  // looked up again among the append rows
  create_refused,  // 67 or 75
  open_again,      // made by someone else meanwhile: the open for append is tried again
};
struct OpenFailure {
  Stage stage;
  dos::Error error;  // none: any other error
  Outcome outcome;
  uint16_t number;
};
constexpr dos::Error any_other = dos::Error::none;

constexpr std::array<OpenFailure, 16> open_failures{{
    {Stage::input, dos::Error::path_not_found, Outcome::raise, err::path_not_found},
    {Stage::input, dos::Error::access_denied, Outcome::sharing_test, 0},
    {Stage::input, any_other, Outcome::raise, err::file_not_found},
    {Stage::append, dos::Error::path_not_found, Outcome::raise, err::path_not_found},
    {Stage::append, dos::Error::file_not_found, Outcome::create, 0},
    {Stage::append, dos::Error::access_denied, Outcome::write_only, 0},
    {Stage::append, any_other, Outcome::raise, err::path_file_access_error},
    {Stage::reopen, dos::Error::access_denied, Outcome::write_only, 0},
    {Stage::reopen, dos::Error::file_not_found, Outcome::raise, err::file_not_found},
    {Stage::reopen, any_other, Outcome::raise, err::path_file_access_error},
    {Stage::write_only, dos::Error::access_denied, Outcome::sharing_test, 0},
    {Stage::write_only, any_other, Outcome::by_append_rows, 0},
    {Stage::create, dos::Error::file_exists, Outcome::open_again, 0},
    {Stage::create, dos::Error::access_denied, Outcome::create_refused, 0},
    {Stage::create, dos::Error::file_not_found, Outcome::raise, err::file_not_found},
    {Stage::create, any_other, Outcome::raise, err::path_file_access_error},
}};

const OpenFailure& open_failure(Stage stage, dos::Error error) {
  for (const auto& row : open_failures)
    if (row.stage == stage && (row.error == error || row.error == any_other)) return row;
  return open_failures.back();
}

// A DOS handle that is closed again unless the open completes.
class HandleGuard {
 public:
  HandleGuard(Runtime& rt, uint16_t handle) : rt_(rt), handle_(handle) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  ~HandleGuard() {
    if (!held_) return;
    try {
      // Already on the way out with an error: a second one is not reported.
      (void)rt_.machine.dos.close_file(handle_);
    } catch (...) {
      // Nor one raised by a critical error.
    }
  }
  uint16_t release() {
    held_ = false;
    return handle_;
  }

 private:
  Runtime& rt_;
  uint16_t handle_;
  bool held_ = true;
};

// Frees a record; its handle is closed first unless the caller already did.
void abandon(Runtime& rt, uint16_t number, bool close_handle) {
  FileTable& table = file_table(rt);
  auto record = std::move(table.records[number]);
  if (!record) return;
  if (table.input_channel == number) table.input_channel = 0;
  if (!close_handle) return;
  try {
    // The record is released all the same; the error under way is the one raised.
    (void)rt.machine.dos.close_file(record->handle);
  } catch (...) {
    // Nor one raised by a critical error.
  }
}

// A record that is freed (and its handle closed) unless its open or close completes.
class RecordGuard {
 public:
  RecordGuard(Runtime& rt, uint16_t number) : rt_(rt), number_(number) {}
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;
  ~RecordGuard() {
    if (armed_) abandon(rt_, number_, true);
  }
  void release() { armed_ = false; }

 private:
  Runtime& rt_;
  uint16_t number_;
  bool armed_ = true;
};

// ---------------------------------------------------------------- opening

uint16_t open_for_input(Runtime& rt, const std::string& full_name) {
  auto opened = rt.machine.dos.open_file(full_name, access_read);
  if (opened.ok()) return opened.value;
  const OpenFailure& row = open_failure(Stage::input, opened.error);
  if (row.outcome == Outcome::sharing_test) raise_error(rt, access_error(rt), open_place);
  raise_error(rt, row.number, open_place);
}

// One open for append: the handle, or none when the file was made by someone else between
// the failed open and the create, so that the open is to be tried again.
std::optional<uint16_t> try_open_for_append(Runtime& rt, const std::string& full_name) {
  dos::Dos& d = rt.machine.dos;
  auto opened = d.open_file(full_name, access_read_write);
  if (opened.ok()) return opened.value;
  Stage stage = Stage::append;
  dos::Error error = opened.error;
  bool created = false;
  for (;;) {
    const OpenFailure& row = open_failure(stage, error);
    switch (row.outcome) {
      case Outcome::raise:
        raise_error(rt, row.number, open_place);
      case Outcome::sharing_test:
        raise_error(rt, access_error(rt), open_place);
      case Outcome::create_refused: {
        bool cannot_make =
            d.version().major < 3 || d.extended_error().code == dos::Error::cannot_make;
        raise_error(rt, cannot_make ? err::too_many_files : err::path_file_access_error,
                    open_place);
      }
      case Outcome::by_append_rows:
        stage = Stage::append;
        continue;
      case Outcome::open_again:
        return std::nullopt;
      case Outcome::create: {
        // The file vanished again after being made: nothing more to try.
        if (created) raise_error(rt, err::file_not_found, open_place);
        created = true;
        // Create new (5Bh), never create (3Ch): a file that stands at the name by now is
        // someone else's list and is appended to, never emptied.
        auto made = d.create_new_file(full_name, 0);
        if (!made.ok()) {
          stage = Stage::create;
          error = made.error;
          continue;
        }
        {
          HandleGuard guard(rt, made.value);
          // The file is made: the open that follows tells whether it can be had.
          (void)d.close_file(made.value);
          guard.release();
        }
        auto again = d.open_file(full_name, access_read_write);
        if (again.ok()) return again.value;
        stage = Stage::reopen;
        error = again.error;
        continue;
      }
      case Outcome::write_only: {
        auto writing = d.open_file(full_name, access_write);
        if (writing.ok()) {
          // Writable but not readable: an append cannot scan it.
          {
            HandleGuard guard(rt, writing.value);
            // The open fails with 75 whatever the close gives.
            (void)d.close_file(writing.value);
            guard.release();
          }
          raise_error(rt, err::path_file_access_error, open_place);
        }
        stage = Stage::write_only;
        error = writing.error;
        continue;
      }
    }
  }
}

uint16_t open_for_append(Runtime& rt, const std::string& full_name) {
  // A name that keeps coming and going between the open and the create is given up at last.
  constexpr int attempts = 16;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (auto handle = try_open_for_append(rt, full_name)) return *handle;
  }
  raise_error(rt, err::path_file_access_error, open_place);
}

// Opens a device named "NAME:" on a DOS handle of its own.
uint16_t open_device(Runtime& rt, const DeviceName& device, uint8_t open_mode) {
  dos::Dos& d = rt.machine.dos;
  Channel channel = open_mode == mode::input ? device.input : device.output;
  if (channel == Channel::none) {
    bool other_way = (open_mode == mode::input ? device.output : device.input) != Channel::none;
    raise_error(rt, other_way ? err::bad_file_mode : err::device_unavailable, open_place);
  }
  dos::Result<uint16_t> opened;
  switch (channel) {
    case Channel::standard_input:
      opened = d.duplicate_handle(0);
      break;
    case Channel::standard_output:
      opened = d.duplicate_handle(1);
      break;
    default:
      opened = d.open_file(device.name, open_mode == mode::input ? access_read : access_write);
      break;
  }
  if (!opened.ok()) raise_error(rt, err::device_unavailable, open_place);
  return opened.value;
}

// ---------------------------------------------------------------- byte reader and flush

std::optional<uint8_t> next_byte(Runtime& rt, FileRecord& record) {
  // The end, once met, stays.
  if (!(record.flags & file_flag::data_left)) return std::nullopt;
  // An emptied buffer is refilled; a read of nothing is the end.
  if (record.buffer_index >= record.buffer_count) {
    auto got = rt.machine.dos.read_file(
        record.handle, std::span<uint8_t>(record.buffer.data(), record.buffer_size));
    if (!got.ok()) raise_error(rt, transfer_error(rt, record), read_place);
    record.buffer_count = got.value;
    record.buffer_index = 0;
    if (got.value == 0) {
      record.flags &= ~file_flag::data_left;
      return std::nullopt;
    }
  }
  // A disk file's data ends at its first end-of-file mark, which is never handed out.
  uint8_t byte = record.buffer[record.buffer_index++];
  if (byte == dos::end_of_file_mark && !(record.flags & file_flag::character_device)) {
    --record.buffer_index;
    record.flags &= ~file_flag::data_left;
    return std::nullopt;
  }
  return byte;
}

// Follows the bytes a write put on the disk: the end of the last whole line among them.
void note_written(FileRecord& record, uint16_t count) {
  const std::vector<uint8_t>& b = record.buffer;
  for (uint16_t k = count; k > 0; --k) {
    uint8_t before = k >= 2 ? b[k - 2] : record.last_written;
    if (b[k - 1] == '\n' && before == '\r') {
      record.whole_lines_end = record.position + k;
      break;
    }
  }
  if (count > 0) record.last_written = b[count - 1];
  record.position += count;
}

// After a write cut short: the file ends at its last whole line, never in a torn one.
void cut_to_whole_lines(Runtime& rt, FileRecord& record) {
  dos::Dos& d = rt.machine.dos;
  try {
    auto at = d.move_file_pointer(record.handle, static_cast<int32_t>(record.whole_lines_end),
                                  from_start);
    // A write of no bytes ends the file there; the error under way is the short write's.
    if (at.ok()) (void)d.write_file(record.handle, {});
  } catch (const RaisedError&) {
    // The error under way is the short write's.
  }
}

// The bytes of the buffer up to the end of its last whole line (CR LF).
uint16_t whole_lines_waiting(const FileRecord& record) {
  const std::vector<uint8_t>& b = record.buffer;
  for (uint16_t k = record.buffer_index; k > 0; --k) {
    uint8_t before = k >= 2 ? b[k - 2] : record.last_written;
    if (b[k - 1] == '\n' && before == '\r') return k;
  }
  return 0;
}

// After a write of a disk file that failed (refused, or failed by the host with some of its
// bytes perhaps on the disk): the file ends at its last whole line. When that cut takes a
// line begun by an earlier write, the buffer can no longer follow on the disk, and the file
// is closed as after a short write; else it stays open, its buffer as it was.
void after_failed_write(Runtime& rt, FileRecord& record) {
  record.write_failed = true;
  cut_to_whole_lines(rt, record);
  if (record.position != record.whole_lines_end) abandon(rt, record.number, true);
}

// Writes what waits in the buffer; `closing` a file whose write failed before, only its
// whole lines, so that what the file ends with is never a torn line. A `full` buffer of a disk
// file goes out up to its last line end and the rest waits, so that each write ends a line and
// another program's lines appended between two writes stay whole; a buffer that holds no line
// end goes as it is.
void flush(Runtime& rt, FileRecord& record, bool closing = false, bool full = false) {
  bool device = record.flags & file_flag::character_device;
  bool whole_only = closing && record.write_failed && !device;
  uint16_t waiting = whole_only ? whole_lines_waiting(record) : record.buffer_index;
  if (full && !device) {
    if (uint16_t whole = whole_lines_waiting(record); whole > 0) waiting = whole;
  }
  if (waiting == 0) {
    if (!whole_only) return;
    record.buffer_index = 0;
    if (record.position != record.whole_lines_end) cut_to_whole_lines(rt, record);
    return;
  }
  dos::Result<uint16_t> written;
  try {
    written = rt.machine.dos.write_file(record.handle,
                                        std::span<const uint8_t>(record.buffer.data(), waiting));
  } catch (const RaisedError&) {
    // A critical error, raised by the handler in the middle of the write.
    if (!device) after_failed_write(rt, record);
    throw;
  }
  if (!written.ok()) {
    uint16_t error = transfer_error(rt, record);
    if (!device) after_failed_write(rt, record);
    raise_error(rt, error, flush_place);
  }
  if (!device) {
    note_written(record, written.value);
    rt.machine.dos.keep_end_at(record.handle, record.whole_lines_end);
  }
  if (written.value < waiting) {
    // The console may take one byte fewer (a Ctrl-Z it swallowed).
    bool console =
        device && (record.flags & file_flag::console_output) && written.value + 1 == waiting;
    if (!console) {
      // The whole lines that went before stay on the disk; the file is closed first.
      if (!device) cut_to_whole_lines(rt, record);
      abandon(rt, record.number, true);
      raise_error(rt, device ? err::device_io_error : err::disk_full, flush_place);
    }
  }
  // Closing after a failure, the torn end of the buffer is dropped; else what was not written
  // moves to the buffer's start.
  uint16_t left = whole_only ? 0 : static_cast<uint16_t>(record.buffer_index - waiting);
  if (left > 0) std::memmove(record.buffer.data(), record.buffer.data() + waiting, left);
  record.buffer_index = left;
  record.written = true;
}

// The column a byte leaves the file at: a carriage return goes back to the first.
void advance_column(FileRecord& record, uint8_t byte) {
  if (byte == '\r')
    record.column = 0;
  else if (byte >= 0x20)
    ++record.column;
}

// A device named by its path never gets an end-of-file mark.
bool drops_marks(const FileRecord& record) {
  return (record.flags & file_flag::character_device) && record.device_code == 0;
}

void put_byte(Runtime& rt, FileRecord& record, uint8_t byte) {
  if (drops_marks(record) && byte == dos::end_of_file_mark) return;
  if (record.buffer_index >= record.buffer_size) flush(rt, record, false, true);
  record.buffer[record.buffer_index++] = byte;
  advance_column(record, byte);
}

// The same as put_byte() for each byte in turn, a buffer's room at a time.
void put_bytes(Runtime& rt, FileRecord& record, std::string_view bytes) {
  if (drops_marks(record)) {
    for (char c : bytes) put_byte(rt, record, static_cast<uint8_t>(c));
    return;
  }
  while (!bytes.empty()) {
    if (record.buffer_index >= record.buffer_size) flush(rt, record, false, true);
    size_t part = std::min<size_t>(bytes.size(), record.buffer_size - record.buffer_index);
    std::memcpy(record.buffer.data() + record.buffer_index, bytes.data(), part);
    record.buffer_index = static_cast<uint16_t>(record.buffer_index + part);
    for (char c : bytes.substr(0, part)) advance_column(record, static_cast<uint8_t>(c));
    bytes.remove_prefix(part);
  }
}

// From its open on, a file being appended to is to end at its last whole line should the
// process be ended at once, even during its first write: where writing starts, or all it held
// when bytes follow the mark that writing starts at.
void keep_end_from_open(Runtime& rt, const FileRecord& record, uint32_t size) {
  rt.machine.dos.keep_end_at(record.handle,
                             record.bytes_after_mark ? size : record.whole_lines_end);
}

// Positions an append file on the first end-of-file mark of its last 128 bytes, or at its end.
void append_scan(Runtime& rt, FileRecord& record) {
  dos::Dos& d = rt.machine.dos;
  auto size = d.move_file_pointer(record.handle, 0, from_end);
  if (!size.ok()) raise_error(rt, access_error(rt), append_scan_place);
  // Writing starts at the end, or at the mark found below; what is there stays.
  record.position = record.whole_lines_end = size.value;
  if (size.value == 0) {
    keep_end_from_open(rt, record, 0);
    return;
  }
  uint32_t start = size.value > append_scan_length ? size.value - append_scan_length : 0;
  auto at = d.move_file_pointer(record.handle, static_cast<int32_t>(start), from_start);
  if (!at.ok()) raise_error(rt, access_error(rt), append_scan_place);
  record.buffer_count = 0;
  record.buffer_index = 0;
  // The scan stops at the known size, so the last bytes cost a single read.
  uint32_t position = start;
  while (position < size.value) {
    auto byte = next_byte(rt, record);
    if (!byte) break;
    ++position;
  }
  if (position != size.value) {
    record.bytes_after_mark = position + 1 < size.value;
    record.position = record.whole_lines_end = position;
    auto mark = d.move_file_pointer(record.handle, static_cast<int32_t>(position), from_start);
    if (!mark.ok()) raise_error(rt, access_error(rt), append_scan_place);
  }
  record.flags |= file_flag::data_left;
  record.buffer_count = 0;
  record.buffer_index = 0;
  keep_end_from_open(rt, record, size.value);
}

void close_record(Runtime& rt, FileRecord& record) {
  dos::Dos& d = rt.machine.dos;
  uint16_t number = record.number;
  // A file whose closing fails is released all the same.
  RecordGuard guard(rt, number);
  bool writing = record.mode == mode::append || record.mode == mode::output;
  if (writing && !(record.flags & file_flag::character_device)) {
    flush(rt, record, true);
    if (record.written && record.bytes_after_mark) {
      // A write of no bytes ends the file where the new data ends.
      auto cut = d.write_file(record.handle, {});
      if (!cut.ok()) raise_error(rt, transfer_error(rt, record), close_place);
    }
    // A file that cannot be positioned at its end is closed all the same.
    (void)d.move_file_pointer(record.handle, 0, from_end);
  }
  dos::Error closed = d.close_file(record.handle);
  if (closed != dos::Error::none) {
    uint16_t error = transfer_error(rt, record);
    guard.release();
    abandon(rt, number, false);
    raise_error(rt, error, close_place);
  }
  guard.release();
  abandon(rt, number, false);
}

FileRecord& open_record(Runtime& rt, uint16_t number, Place place) {
  FileRecord* record =
      (number >= 1 && number <= highest_file_number) ? find_file(rt, number) : nullptr;
  if (!record) raise_error(rt, err::bad_file_name_or_number, place);
  return *record;
}

}  // namespace

FileTable& file_table(Runtime& rt) {
  if (!rt.files) rt.files = std::make_shared<FileTable>();
  return *rt.files;
}

FileRecord* find_file(Runtime& rt, uint16_t number) {
  if (number > highest_file_number) return nullptr;
  return file_table(rt).records[number].get();
}

// ---------------------------------------------------------------- open file

namespace {

// Whether a full name names the file open under a record: the same name, with `/` and
// `\` the same separator, or another name of the same file (DOS tells, by the file).
bool names_open_record(Runtime& rt, const FileRecord& record, std::string_view name) {
  const std::string& open = record.full_name;
  bool same = open.size() == name.size() &&
              std::equal(open.begin(), open.end(), name.begin(), [](char a, char b) {
                return a == b || (dos::is_separator(a) && dos::is_separator(b));
              });
  return same || rt.machine.dos.names_open_file(name, record.handle);
}

}  // namespace

void open_file(Runtime& rt, std::string_view name, uint16_t number, int16_t record_length,
               uint16_t open_mode) {
  FileTable& table = file_table(rt);
  uint8_t kind = static_cast<uint8_t>(open_mode & 0xFF);

  if (name.empty()) raise_error(rt, err::bad_file_name_or_number, open_place);
  // A device name stays as it is; any other name becomes the full name of one file.
  const DeviceName* device = find_device_name(name);
  FullName full;
  if (device) {
    full.name = std::string(device->name) + ':';
  } else {
    full = make_full_name(rt, name);
    if (full.wildcard) raise_error(rt, err::bad_file_name, open_place);
  }
  // A number from 1 to 255 that no open file holds.
  if (number == 0 || number > highest_file_number)
    raise_error(rt, err::bad_file_name_or_number, open_place);
  if (table.records[number]) raise_error(rt, err::file_already_open, open_place);
  // Input or append only; a record length, when given, is the buffer's size.
  if (kind != mode::input && kind != mode::append)
    raise_error(rt, err::illegal_function_call, open_place);
  uint16_t buffer_size = default_buffer_size;
  if (record_length != no_record_length) {
    if (record_length <= 0) raise_error(rt, err::illegal_function_call, open_place);
    buffer_size = static_cast<uint16_t>(record_length);
  }
  // Only one append on a file, and none beside another open of it.
  if (kind == mode::append && !device) {
    for (const auto& r : table.records)
      if (r && r->device_code == 0 && names_open_record(rt, *r, full.name))
        raise_error(rt, err::file_already_open, open_place);
  }
  // The DOS handle, each way of opening with failures of its own.
  uint16_t handle = device                ? open_device(rt, *device, kind)
                    : kind == mode::input ? open_for_input(rt, full.name)
                                          : open_for_append(rt, full.name);
  HandleGuard handle_guard(rt, handle);

  // The record: a width that never wraps, and data left to read.
  try {
    auto record = std::make_unique<FileRecord>();
    record->number = static_cast<uint8_t>(number);
    record->mode = kind;
    record->handle = handle;
    record->device_code = device ? device->code : int8_t{0};
    record->width = unwrapped_width;
    record->flags = file_flag::data_left;
    record->buffer_size = buffer_size;
    record->buffer.resize(buffer_size);
    record->full_name = std::move(full.name);
    table.records[number] = std::move(record);
  } catch (const std::bad_alloc&) {
    raise_error(rt, err::out_of_memory, open_place);
  }
  handle_guard.release();
  // From here on a failure closes the handle and frees the record.
  RecordGuard record_guard(rt, number);
  FileRecord& record = *table.records[number];

  // A character device: its bits, raw mode, a byte at a time, and no append scan.
  dos::Dos& d = rt.machine.dos;
  auto info = d.device_information(handle);
  if (info.ok() && (info.value & dos::devinfo::device)) {
    record.flags |= file_flag::character_device |
                    (info.value & (file_flag::console_input | file_flag::console_output));
    uint16_t raw = static_cast<uint16_t>((info.value & 0x00FF) | dos::devinfo::raw);
    if (d.set_device_information(handle, raw) != dos::Error::none)
      raise_error(rt, err::device_io_error, open_place);
    record.buffer_size = 1;
    record.buffer.resize(1);
    if (record.mode == mode::append) record.mode = mode::output;
  }
  // An append on a disk file writes from its end-of-file mark, or from its end.
  if (record.mode == mode::append) append_scan(rt, record);
  record_guard.release();
}

// ---------------------------------------------------------------- write line, close

void write_line(Runtime& rt, uint16_t number, std::string_view text) {
  // A stop asked from outside ends the program between two whole lines.
  if (stop_requested(rt)) end_program_at_stop(rt);
  // Only a file open for writing takes a line.
  FileRecord& record = open_record(rt, number, write_place);
  if (record.mode == mode::input) raise_error(rt, err::bad_file_mode, write_place);
  // The width is 255: the line goes whole, with nothing put in front of it.
  put_bytes(rt, record, text);
  // The line end, CR LF; no end-of-file mark is ever written.
  put_bytes(rt, record, "\r\n");
  // A character device gets each line at once.
  if (record.flags & file_flag::character_device) flush(rt, record);
}

void close_file(Runtime& rt, uint16_t number) {
  FileRecord* record = find_file(rt, number);
  if (record) close_record(rt, *record);
}

void close_all_files(Runtime& rt) {
  FileTable& table = file_table(rt);
  for (auto& slot : table.records)
    if (slot) close_record(rt, *slot);
}

void cut_files_to_whole_lines(Runtime& rt) {
  for (auto& slot : file_table(rt).records) {
    if (!slot || (slot->mode != mode::append && slot->mode != mode::output) ||
        (slot->flags & file_flag::character_device) || slot->position == slot->whole_lines_end)
      continue;
    try {
      cut_to_whole_lines(rt, *slot);
    } catch (...) {
      // On the way out already: the other files are cut all the same.
    }
  }
}

// ---------------------------------------------------------------- byte reader

FileRecord& reader_record(Runtime& rt, uint16_t number) {
  FileRecord& record = open_record(rt, number, read_place);
  if (record.mode != mode::input) raise_error(rt, err::bad_file_mode, read_place);
  return record;
}

std::optional<uint8_t> read_next_byte(Runtime& rt, uint16_t number) {
  return next_byte(rt, reader_record(rt, number));
}

std::optional<uint8_t> read_next_byte(Runtime& rt, FileRecord& record) {
  return next_byte(rt, record);
}

void put_back(Runtime& rt, uint16_t number) {
  put_back(open_record(rt, number, read_place));
}

void put_back(FileRecord& record) {
  // After the end nothing is handed out again.
  if ((record.flags & file_flag::data_left) && record.buffer_index > 0) --record.buffer_index;
}

// ---------------------------------------------------------------- delete files

void delete_files(Runtime& rt, std::string_view name) {
  dos::Dos& d = rt.machine.dos;
  FileTable& table = file_table(rt);
  // Wildcards are allowed; each match is named in the full name's directory.
  FullName full = make_full_name(rt, name);
  size_t last = full.name.find_last_of(dos::separators);
  std::string directory = full.name.substr(0, last + 1);
  // Normal files only: hidden and system files, directories and labels never match.
  dos::TransferArea area(d, &table.transfer_area);
  if (d.find_first(full.name, 0) != dos::Error::none)
    raise_error(rt, err::file_not_found, delete_place);
  // Each match that no file holds open is deleted; those deleted before a failure stay so.
  for (;;) {
    std::string match = directory + table.transfer_area.name;
    for (const auto& r : table.records)
      if (r && r->device_code == 0 && names_open_record(rt, *r, match))
        raise_error(rt, err::file_already_open, delete_place);
    dos::Error removed = d.delete_file(match);
    if (removed == dos::Error::access_denied)
      raise_error(rt, err::path_file_access_error, delete_place);
    if (removed != dos::Error::none) raise_error(rt, err::file_not_found, delete_place);
    if (d.find_next() != dos::Error::none) break;
  }
}

// ---------------------------------------------------------------- registration

void register_files(Runtime& rt) {
  FileTable& table = file_table(rt);
  if (table.registered) return;
  table.registered = true;
  rt.add_termination_step([&rt] { close_all_files(rt); });
  // A raised error ends the read statement under way: input returns to the console.
  rt.add_clean_up_step([&rt] { file_table(rt).input_channel = 0; });
}

}  // namespace troven::runtime
