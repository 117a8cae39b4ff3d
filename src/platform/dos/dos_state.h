// What every DOS service shares: the machine's DOS state (drives, handles, the system file
// table, the process) and the helpers the services call on it (dos_state.cpp). Only the DOS
// services (dos*.cpp) include it.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"

namespace troven::dos {

constexpr size_t handle_count = 20;  // the job file table of a process
constexpr uint8_t drive_count = 26;
constexpr uint8_t drive_c = 2;

constexpr Access access_of_mode[] = {Access::read, Access::write, Access::read_write};

enum class DeviceKind : uint8_t { console, null };

// One entry of the system file table: a device, or a file on a drive with its position.
struct OpenFile {
  std::shared_ptr<Device> device;
  std::shared_ptr<Volume> volume;
  std::shared_ptr<VolumeFile> file;
  uint8_t drive = 0;
  Path path;
  Access access = Access::read_write;
  uint8_t sharing = 0;
  bool inherit = true;
  uint32_t position = 0;
  bool written = false;
};

using HandleTable = std::array<std::shared_ptr<OpenFile>, handle_count>;

// A path as DOS resolves it: the drive, the directory's components and the last one.
struct Resolved {
  uint8_t drive = 0;
  std::shared_ptr<Volume> volume;
  Path directory;
  std::string name;  // empty after a trailing separator, "." or ".."
  bool wildcard = false;

  Path full() const;
  // The device the last component names in every directory, if it names one.
  std::optional<DeviceKind> device() const;
};

// A service's error, kept already for 59h: the service returns it as its Error or as the
// error of its Result. An empty one (Error::none) lets the request go on.
struct Failure {
  Error error = Error::none;

  explicit operator bool() const { return error != Error::none; }
  operator Error() const { return error; }
  template <class T>
  operator Result<T>() const {
    return Result<T>::fail(error);
  }
};

std::string full_name(uint8_t drive, const Path& path);

struct Dos::State {
  explicit State(Dos& dos) : dos(dos) {}
  // Create (3Ch), or create new (5Bh) when only a free name may be made.
  Result<uint16_t> create(std::string_view path, uint8_t attributes, bool only_new);

  Dos& dos;
  std::array<std::shared_ptr<Volume>, drive_count> drives;
  std::array<Path, drive_count> directories;
  uint8_t drive = drive_c;
  HandleTable handles;
  std::vector<std::weak_ptr<OpenFile>> open_files;  // every live entry, for the sharing test
  FindData default_area;
  FindData* area = &default_area;
  std::array<Vector, 256> vectors;
  bool break_checking = false;
  ExtendedError last_error;
  std::map<std::string, Program> programs;
  std::shared_ptr<Device> console_device;
  uint16_t child_return = 0;
  bool terminated = false;

  // The one way a service fails: it keeps what 59h reports (the extended error where it
  // differs from the one returned) and gives the error the service returns.
  Failure fail(Error returned, Error extended = Error::none);

  // Asks the drive before a request. A condition other than ready goes to the handler at
  // vector 24h, which may retry, fail, or throw to abandon the request; nothing has been
  // changed yet when it is called. Gives an empty failure to go on, or the one the request
  // fails with. A transfer on what a request opened asks the volume's transfer condition.
  enum class Asked : uint8_t { request, transfer };
  Failure check(Volume& volume, uint8_t drive_number, Access access, const Path& path,
                Asked asked = Asked::request);

  // The path's drive and components; the caller chooses the error a failure is.
  Result<Resolved> resolve(std::string_view text);

  // A device name stands in every directory, but the directory must be there.
  Failure check_directory(const Resolved& r);

  std::shared_ptr<Device> device(DeviceKind kind);
  std::optional<uint16_t> free_handle() const;
  std::shared_ptr<OpenFile> handle(uint16_t h) const;
  uint16_t place(uint16_t slot, std::shared_ptr<OpenFile> entry);

  // Compatibility-mode sharing: an open is refused when an open already there denies
  // what it asks, or asks what the new one denies.
  bool sharing_conflict(uint8_t drive_number, const Path& path, Access access, uint8_t sharing);

  // A file that another program holds (the volume says so when it opens, makes or
  // deletes it) goes to the handler at 24h as a sharing violation, as a drive condition
  // does; a retry asks the volume again.
  // A volume that fails to read the drive (read_fault) goes there too, as a read fault.
  template <class Attempt>
  auto held_elsewhere(uint8_t drive_number, bool writing, Attempt attempt) -> decltype(attempt()) {
    for (int tries = 1;; ++tries) {
      auto r = attempt();
      if (!retried_elsewhere(error_of(r), drive_number, writing, tries)) return r;
    }
  }
  // Whether the handler at 24h asks to try again after the volume's error; when it fails
  // the request, 59h keeps why.
  bool retried_elsewhere(Error e, uint8_t drive_number, bool writing, int tries);
  static Error error_of(Error e) { return e; }
  template <class T>
  static Error error_of(const Result<T>& r) {
    return r.error;
  }

  Result<uint16_t> transfer_read(OpenFile& f, std::span<uint8_t> out);
  Result<uint16_t> transfer_write(OpenFile& f, std::span<const uint8_t> data);

  // One byte from standard input without echo, as the character functions read it.
  std::optional<uint8_t> read_standard_input();

  // The next entry from the transfer area's search position, filled into the area.
  bool scan(FindData& area, const std::vector<DirEntry>& entries);
  static void fill(FindData& area, const DirEntry& e);

  // The volume label as find first gives it: 8.3 form, at the root only.
  std::optional<DirEntry> label_entry(Volume& volume);
};

}  // namespace troven::dos
