// The DOS services (interrupt 21h), by what they do, with the function number
// beside each. One Dos object is one machine's DOS: its drives, handles,
// process, memory and vectors. Nothing here is global.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/volume.h"

namespace troven::dos {

// A character device behind a handle: the console, a host stream, a test's buffer.
class Device {
 public:
  virtual ~Device() = default;
  virtual Result<uint16_t> read(std::span<uint8_t> out) = 0;
  virtual Result<uint16_t> write(std::span<const uint8_t> data) = 0;
  // The device information word of function 4400h (bit 7 set: a device).
  virtual uint16_t information() = 0;
  virtual void set_information(uint16_t info) { (void)info; }
};

// Device information bits (function 4400h).
namespace devinfo {
constexpr uint16_t console_input = 0x0001;
constexpr uint16_t console_output = 0x0002;
constexpr uint16_t null_device = 0x0004;
constexpr uint16_t clock_device = 0x0008;
constexpr uint16_t special = 0x0010;
constexpr uint16_t raw = 0x0020;
constexpr uint16_t end_of_file = 0x0040;
constexpr uint16_t device = 0x0080;
}  // namespace devinfo

// What the DOS console device needs of the BIOS; the machine wires it.
struct ConsoleIo {
  std::function<void(uint8_t)> teletype;  // INT 10h 0Eh
  std::function<uint16_t()> read_key;     // INT 16h 00h, waits
  std::function<bool()> key_waiting;      // INT 16h 01h
  std::function<void()> flush_keys;       // what 0Ch does to the BIOS buffer
};

// The console device CON over the BIOS: reads keys, writes by teletype. Cooked (the
// default) reads a line with echo; raw (4401h bit 5) hands out key characters one by one.
std::shared_ptr<Device> make_console_device(ConsoleIo io);
// NUL: reads nothing, takes everything (information 8084h).
std::shared_ptr<Device> make_null_device();
struct CriticalRequest {
  Critical code = Critical::general_failure;
  uint8_t drive = 0;  // 0 = A
  bool writing = false;
  bool character_device = false;
  Error extended = Error::general_failure;  // what function 59h reports for it
};
enum class CriticalAction : uint8_t { ignore = 0, retry = 1, abort = 2, fail = 3 };
using CriticalHandler = std::function<CriticalAction(const CriticalRequest&)>;

// An interrupt vector: who set it, and for 24h the handler DOS calls.
struct Vector {
  std::string owner;
  CriticalHandler critical;
  bool operator==(const Vector& other) const { return owner == other.owner; }
};

// The transfer area that find first and find next fill (function 1Ah sets it).
struct FindData {
  // DOS's reserved bytes: where the search stands.
  uint8_t search_drive = 0;
  Path search_directory;
  std::string search_pattern;  // "????????.???" form
  uint8_t search_attributes = 0;
  size_t search_next = 0;
  size_t search_sector = 0;
  std::shared_ptr<const std::vector<DirEntry>> search_entries;  // the listing the search walks
  bool search_valid = false;
  // The entry found.
  uint8_t attributes = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;  // "NAME.EXT", at most 12 characters
};

// A file control block as function 29h fills it.
struct Fcb {
  uint8_t drive = 0;
  std::array<char, 8> name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::array<char, 3> extension{' ', ' ', ' '};
};

// Parameter block of function 4B00h.
struct ProgramStart {
  uint16_t environment_segment = 0;  // 0: a copy of the parent's environment
  std::string command_tail;          // length byte, text, carriage return
  Fcb* fcb1 = nullptr;
  Fcb* fcb2 = nullptr;
};

struct Version {
  uint8_t major = 5;
  uint8_t minor = 0;
};

struct FreeSpaceInfo {
  uint16_t sectors_per_cluster = 0xFFFF;  // FFFFh: invalid drive
  uint16_t free_clusters = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t total_clusters = 0;
};

struct ExtendedError {
  Error code = Error::none;
  uint8_t error_class = 0;
  uint8_t action = 0;
  uint8_t locus = 0;
};

// The program segment prefix facts a program reads.
struct Process {
  std::string command_tail = std::string("\x00\x0D", 2);  // length byte, text, CR
  std::string environment = std::string("\0", 1);         // "NAME=value\0" strings, then "\0"
  uint16_t environment_segment = 0x0F00;
  uint8_t return_code = 0;
};

// DOS's memory blocks, as far as resize (4Ah) and exec (4B00h) need them.
struct MemoryArena {
  uint16_t top = 0xA000;              // first paragraph past conventional memory
  uint16_t program_segment = 0x1000;  // the running program's block
  uint16_t program_paragraphs = 0x9000;
  uint16_t child_paragraphs = 0x0300;  // what the command interpreter needs to load
  bool damaged = false;                // the memory chain is broken: error 7
};

class Dos;
// A program of this layer (the command interpreter); returns its exit code.
using Program = std::function<uint8_t(Dos&)>;

class Dos {
 public:
  Dos();
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Setting up the machine.
  void mount(char letter, std::shared_ptr<Volume> volume);
  std::shared_ptr<Volume> volume(char letter) const;
  void set_current_drive(uint8_t drive);                                      // 0Eh, 0 = A
  Error set_current_directory(std::string_view path);                         // 3Bh
  void set_standard_device(uint16_t handle, std::shared_ptr<Device> device);  // handles 0-2
  void install_program(const std::string& full_name, Program program);        // "Z:\\COMMAND.COM"
  // Called just before a child program starts (the host terminal redraws then).
  std::function<void()> before_exec;
  ConsoleIo console;
  Version reported_version;
  MemoryArena memory;
  Process process;

  // The services.
  void console_output(uint8_t c);                           // 06h
  std::optional<uint8_t> flush_keyboard(uint8_t function);  // 0Ch (07h reads a key)
  void disk_reset();                                        // 0Dh
  uint8_t current_drive();                                  // 19h, 0 = A
  void set_transfer_area(FindData* area);                   // 1Ah
  FindData* transfer_area();                                // 2Fh
  void set_vector(uint8_t number, Vector vector);           // 25h
  Vector get_vector(uint8_t number);                        // 35h
  uint8_t parse_file_name(std::string_view& text, uint8_t options, Fcb& fcb);   // 29h
  Version version();                                                            // 30h
  bool break_checking();                                                        // 3300h
  void set_break_checking(bool on);                                             // 3301h
  FreeSpaceInfo free_disk_space(uint8_t drive);                                 // 36h, 0 = current
  Result<uint16_t> create_file(std::string_view path, uint8_t attributes);      // 3Ch
  Result<uint16_t> create_new_file(std::string_view path, uint8_t attributes);  // 5Bh
  Result<uint16_t> open_file(std::string_view path, uint8_t mode);              // 3Dh
  Error close_file(uint16_t handle);                                            // 3Eh
  Result<uint16_t> read_file(uint16_t handle, std::span<uint8_t> out);          // 3Fh
  Result<uint16_t> write_file(uint16_t handle, std::span<const uint8_t> data);  // 40h
  Error delete_file(std::string_view path);                                     // 41h
  // Whether a path names the file open on a handle: the same drive and path, or
  // another name (another drive on one host directory) of the same file. Sets no error.
  bool names_open_file(std::string_view path, uint16_t handle);
  // Where a file open on a handle is cut back to if the process ends before it is closed.
  void keep_end_at(uint16_t handle, uint32_t position);
  Result<uint32_t> move_file_pointer(uint16_t handle, int32_t offset, uint8_t origin);  // 42h
  Result<uint16_t> duplicate_handle(uint16_t handle);                                   // 45h
  Error force_duplicate(uint16_t handle, uint16_t target);                              // 46h
  Result<uint16_t> device_information(uint16_t handle);                                 // 4400h
  Error set_device_information(uint16_t handle, uint16_t info);                         // 4401h
  Result<std::string> current_directory(uint8_t drive);  // 47h, 0 = current
  // 4Ah; on failure the value is the largest block DOS could give.
  Result<uint16_t> resize_memory(uint16_t segment, uint16_t paragraphs);
  Error load_and_execute(std::string_view path, const ProgramStart& block);  // 4B00h
  // 4Ch: keeps the return code in the process and closes its files (handles 5 up).
  void terminate(uint8_t return_code);  // 4Ch
  uint16_t child_return_code();  // 4Dh: exit code of the last child (high byte 0: normal end)
  Error find_first(std::string_view pattern, uint8_t attributes);  // 4Eh
  Error find_next();                                               // 4Fh
  ExtendedError extended_error();                                  // 59h

  // Counters a test reads: DOS reads and writes made on file handles.
  uint64_t reads = 0;
  uint64_t writes = 0;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// DOS's transfer area (1Ah) is `area` while the guard lasts, and DOS's own again after,
// however its scope is left.
class TransferArea {
 public:
  TransferArea(Dos& dos, FindData* area) : dos_(dos) { dos_.set_transfer_area(area); }
  ~TransferArea() { dos_.set_transfer_area(nullptr); }
  TransferArea(const TransferArea&) = delete;
  TransferArea& operator=(const TransferArea&) = delete;

 private:
  Dos& dos_;
};

}  // namespace troven::dos
