// Drives: what a drive letter stands for. The DOS services resolve a path to a
// drive and a list of 8.3 components, and ask the drive's volume for the rest.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/errors.h"

namespace troven::dos {

// Components below a volume's root, each an upper-case 8.3 name ("PCB", "PATHS.LST").
using Path = std::vector<std::string>;

// A name of at most 12 bytes ("NAME.EXT"), held in place: a directory of a hundred
// thousand entries costs no allocation a name.
class ShortName {
 public:
  static constexpr size_t capacity = 12;
  ShortName() = default;
  ShortName(std::string_view text) { assign(text); }
  ShortName(const char* text) { assign(text); }
  ShortName(const std::string& text) { assign(text); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return bytes_; }
  std::string_view view() const { return {bytes_, size_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  char operator[](size_t i) const { return bytes_[i]; }
  friend bool operator==(const ShortName& a, const ShortName& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortName& a, const char* b) { return a.view() == b; }
  friend bool operator==(const ShortName& a, const std::string& b) { return a.view() == b; }
  friend auto operator<=>(const ShortName& a, const ShortName& b) { return a.view() <=> b.view(); }
  friend std::string operator+(const std::string& a, const ShortName& b) { return a + b.str(); }

 private:
  void assign(std::string_view text) {
    size_ = static_cast<uint8_t>(std::min(text.size(), capacity));
    std::memset(bytes_, 0, sizeof bytes_);
    std::memcpy(bytes_, text.data(), size_);
  }
  char bytes_[capacity] = {};
  uint8_t size_ = 0;
};
// The bytes and the length, nothing more: a listing holds one a entry.
static_assert(sizeof(ShortName) == 13);

// Which host file a name reaches, so that two names of one file are seen as one.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t inode_high = 0;  // the upper half of a 128-bit file id (Windows's ReFS)
  bool operator==(const FileIdentity&) const = default;
};

struct DirEntry {
  ShortName name;  // "NAME.EXT" as DOS shows it, upper case
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint16_t date = 0;  // DOS packed date: (year - 1980) << 9 | month << 5 | day
  uint16_t time = 0;  // DOS packed time: hour << 11 | minute << 5 | second / 2
  // The volume's own note on the entry (the host volume: its host name's case); DOS
  // ignores it. It sits where the layout has room, so that it costs nothing.
  uint16_t volume_note = 0;
};
// A listing of 200,000 entries holds them in one vector of these.
static_assert(sizeof(DirEntry) <= 28);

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
  // The size, or the error that kept the host from telling it (a read fault).
  virtual Result<uint32_t> measured_size() { return {size()}; }
  // Where the file is to end should the process be ended before it is closed (its last whole
  // line); the host cuts it back there on the way out. A volume may ignore it.
  virtual void keep_end_at(uint32_t position) { (void)position; }
  // The file this handle reaches; none where the volume cannot tell.
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
  // Its last handle is closed: what the volume held back for the disk goes there now, and a
  // failure then is the close's.
  virtual Error close() { return Error::none; }
};

class Volume {
 public:
  virtual ~Volume() = default;
  // The condition a request of this kind meets on this path (checked before each request).
  virtual Condition condition(Access access, const Path& path) = 0;
  // The condition a transfer meets: a read or write on a file open on this volume, its
  // close, a search going on into the next directory sector. A volume that asks its host at
  // every request that names a file may answer these from what it learned there.
  virtual Condition transfer_condition(Access access, const Path& path) {
    return condition(access, path);
  }
  // The entries of a directory in DOS order, "." and ".." first below the root.
  virtual Result<std::vector<DirEntry>> list(const Path& directory) = 0;
  // The same entries, shared rather than copied where the volume keeps them.
  virtual Result<std::shared_ptr<const std::vector<DirEntry>>> listing(const Path& directory) {
    auto entries = list(directory);
    if (!entries.ok()) {
      return Result<std::shared_ptr<const std::vector<DirEntry>>>::fail(entries.error);
    }
    return {std::make_shared<const std::vector<DirEntry>>(std::move(entries.value))};
  }
  // The facts of one entry; file_not_found or path_not_found when it is not there.
  virtual Result<DirEntry> stat(const Path& path) = 0;
  virtual Result<std::shared_ptr<VolumeFile>> open(const Path& file, Access access) = 0;
  // Makes a new file, or empties an existing one, with the given attributes.
  virtual Result<std::shared_ptr<VolumeFile>> create(const Path& file, uint8_t attributes) = 0;
  // Makes a file only if the name is free, as one step: file_exists when it is taken by then.
  virtual Result<std::shared_ptr<VolumeFile>> create_new(const Path& file, uint8_t attributes) = 0;
  virtual Error remove(const Path& file) = 0;
  // The file a path reaches; none when it is not there or the volume cannot tell.
  virtual std::optional<FileIdentity> identity(const Path& file) {
    (void)file;
    return std::nullopt;
  }
  virtual FreeSpace free_space() = 0;
  virtual std::optional<std::string> label() = 0;
  virtual uint32_t serial_number() = 0;
};

}  // namespace troven::dos
