// Drives: what a drive letter stands for. The DOS services resolve a path to a
// drive and a list of 8.3 components, and ask the drive's volume for the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/errors.h"

namespace troven::dos {

// Components below a volume's root, each an upper-case 8.3 name ("PCB", "PATHS.LST").
using Path = std::vector<std::string>;

struct DirEntry {
  std::string name;  // "NAME.EXT" as DOS shows it, upper case
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint16_t date = 0;  // DOS packed date: (year - 1980) << 9 | month << 5 | day
  uint16_t time = 0;  // DOS packed time: hour << 11 | minute << 5 | second / 2
};

// What a request meets on the drive; anything but ready goes to the critical-error handler.
enum class Condition : uint8_t {
  ready,
  not_ready,
  write_protected,
  write_fault,
  unknown_media,
  sharing_violation,
  lock_violation,
};

enum class Access : uint8_t { read, write, read_write };

struct FreeSpace {
  uint16_t sectors_per_cluster = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t free_clusters = 0;
  uint16_t total_clusters = 0;
};

class VolumeFile {
 public:
  virtual ~VolumeFile() = default;
  // Reads from a byte position; 0 bytes at or past the end.
  virtual Result<uint32_t> read(uint32_t position, std::span<uint8_t> out) = 0;
  // Writes at a byte position; fewer bytes than given means the disk is full.
  virtual Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) = 0;
  // A write of 0 bytes at a position sets the size there, as DOS does.
  virtual Result<uint32_t> truncate(uint32_t position) = 0;
  virtual uint32_t size() = 0;
};

class Volume {
 public:
  virtual ~Volume() = default;
  // The condition a request of this kind meets on this path (checked before each request).
  virtual Condition condition(Access access, const Path& path) = 0;
  // The entries of a directory in DOS order, "." and ".." first below the root.
  virtual Result<std::vector<DirEntry>> list(const Path& directory) = 0;
  // The facts of one entry; file_not_found or path_not_found when it is not there.
  virtual Result<DirEntry> stat(const Path& path) = 0;
  virtual Result<std::shared_ptr<VolumeFile>> open(const Path& file, Access access) = 0;
  // Makes a new file, or empties an existing one, with the given attributes.
  virtual Result<std::shared_ptr<VolumeFile>> create(const Path& file, uint8_t attributes) = 0;
  virtual Error remove(const Path& file) = 0;
  virtual FreeSpace free_space() = 0;
  virtual std::optional<std::string> label() = 0;
  virtual uint32_t serial_number() = 0;
};

}  // namespace troven::dos
