// What every DOS service shares: the machine's DOS state (drives, handles, the system file
// table, the process) and the tables and helpers the services read. Only the DOS services
// (dos*.cpp) include it.
#pragma once

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"

namespace troven::dos {

constexpr size_t handle_count = 20;  // the job file table of a process
constexpr int retry_limit = 16;      // a handler that keeps asking to retry is failed at last
constexpr uint8_t drive_count = 26;
constexpr uint8_t drive_c = 2;
constexpr uint32_t largest_position = 0xFFFFFFFF;  // a file's size is 32 bits

constexpr Access access_of_mode[] = {Access::read, Access::write, Access::read_write};

// What a volume condition becomes: the code the handler at 24h sees, the extended error
// that 59h reports, and the error the request fails with when the handler fails it.
struct CriticalMapping {
  Condition condition;
  Critical code;
  Error extended;
  Error returned;
};
constexpr CriticalMapping critical_mapping[] = {
    {Condition::write_protected, Critical::write_protect, Error::write_protect,
     Error::write_protect},
    {Condition::not_ready, Critical::not_ready, Error::not_ready, Error::not_ready},
    {Condition::unknown_media, Critical::unknown_media, Error::unknown_media, Error::unknown_media},
    {Condition::write_fault, Critical::write_fault, Error::write_fault, Error::write_fault},
    {Condition::sharing_violation, Critical::general_failure, Error::sharing_violation,
     Error::access_denied},
    {Condition::lock_violation, Critical::general_failure, Error::lock_violation,
     Error::access_denied},
};

// Class, suggested action and locus that 59h gives beside each code.
struct ErrorFacts {
  Error code;
  uint8_t error_class;
  uint8_t action;
  uint8_t locus;
};
constexpr ErrorFacts error_facts[] = {
    {Error::invalid_function, 7, 4, 1}, {Error::file_not_found, 8, 3, 2},
    {Error::path_not_found, 8, 3, 2},   {Error::too_many_open_files, 1, 4, 1},
    {Error::access_denied, 3, 3, 2},    {Error::invalid_handle, 7, 4, 1},
    {Error::arena_trashed, 7, 5, 5},    {Error::not_enough_memory, 1, 4, 5},
    {Error::invalid_block, 7, 4, 5},    {Error::bad_format, 9, 3, 1},
    {Error::invalid_access, 7, 4, 1},   {Error::invalid_data, 9, 4, 1},
    {Error::invalid_drive, 8, 3, 2},    {Error::no_more_files, 8, 3, 2},
    {Error::write_protect, 11, 7, 2},   {Error::not_ready, 2, 7, 2},
    {Error::unknown_media, 11, 7, 2},   {Error::write_fault, 4, 7, 2},
    {Error::general_failure, 13, 4, 1}, {Error::sharing_violation, 10, 2, 2},
    {Error::lock_violation, 10, 2, 2},  {Error::file_exists, 12, 3, 2},
    {Error::cannot_make, 1, 4, 2},
};

enum class DeviceKind : uint8_t { console, null };
struct DeviceName {
  std::string_view name;
  DeviceKind kind;
};
// AUX and PRN have no port behind them here: they behave as NUL.
constexpr DeviceName device_names[] = {
    {"CON", DeviceKind::console},
    {"NUL", DeviceKind::null},
    {"AUX", DeviceKind::null},
    {"PRN", DeviceKind::null},
};

// Sharing modes (bits 4-6 of the open mode) as the accesses they deny to other opens.
constexpr uint8_t deny_read = 1, deny_write = 2;
constexpr uint8_t denied_by_sharing[] = {
    0,                       // compatibility: denies nothing in this model
    deny_read | deny_write,  // deny all
    deny_write,              // deny write
    deny_read,               // deny read
    0,                       // deny none
};

inline uint8_t access_bits(Access access) {
  switch (access) {
    case Access::read:
      return deny_read;
    case Access::write:
      return deny_write;
    case Access::read_write:
      return deny_read | deny_write;
  }
  return 0;
}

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

  Path full() const {
    Path path = directory;
    if (!name.empty()) path.push_back(name);
    return path;
  }
  std::optional<DeviceKind> device() const {
    std::string_view base = base_name(name);
    for (const auto& d : device_names) {
      if (d.name == base) return d.kind;
    }
    return std::nullopt;
  }
};

inline bool separator(char c) {
  return c == '\\' || c == '/';
}

inline std::string full_name(uint8_t drive, const Path& path) {
  std::string text{static_cast<char>('A' + drive), ':', '\\'};
  for (size_t i = 0; i < path.size(); ++i) text += (i ? "\\" : "") + path[i];
  return text;
}

inline std::string upper_text(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = upper(c);
  return out;
}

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

  // Keeps what 59h reports for a failure.
  void keep_extended_error(Error returned, Error extended = Error::none) {
    Error code = extended == Error::none ? returned : extended;
    last_error = ExtendedError{code, 13, 4, 1};
    for (const auto& f : error_facts) {
      if (f.code == code) last_error = ExtendedError{code, f.error_class, f.action, f.locus};
    }
  }
  // Keeps what 59h reports and gives the error the service returns.
  Error fail(Error returned, Error extended = Error::none) {
    keep_extended_error(returned, extended);
    return returned;
  }
  template <class T>
  Result<T> failed(Error returned, Error extended = Error::none) {
    return Result<T>::fail(fail(returned, extended));
  }

  // Asks the drive before a request. A condition other than ready goes to the handler at
  // vector 24h, which may retry, fail, or throw to abandon the request; nothing has been
  // changed yet when it is called. Gives none to go on, or the error the request fails with.
  // A transfer on what a request opened asks the volume's transfer condition.
  enum class Asked : uint8_t { request, transfer };
  Error check(Volume& volume, uint8_t drive_number, Access access, const Path& path,
              Asked asked = Asked::request) {
    const CriticalMapping* met = nullptr;
    for (int attempt = 0; attempt < retry_limit; ++attempt) {
      Condition condition = asked == Asked::request ? volume.condition(access, path)
                                                    : volume.transfer_condition(access, path);
      if (condition == Condition::ready) return Error::none;
      met = &critical_mapping[0];
      for (const auto& m : critical_mapping) {
        if (m.condition == condition) met = &m;
      }
      CriticalRequest request{met->code, drive_number, access != Access::read, false,
                              met->extended};
      CriticalHandler handler = vectors[0x24].critical;  // a copy: the handler may set 24h
      CriticalAction action = handler ? handler(request) : CriticalAction::fail;
      if (action != CriticalAction::retry) break;
    }
    return fail(met->returned, met->extended);
  }

  Result<Resolved> resolve(std::string_view text) {
    Resolved r;
    r.drive = drive;
    if (text.size() >= 2 && text[1] == ':') {
      char letter = upper(text[0]);
      if (letter < 'A' || letter > 'Z') return Result<Resolved>::fail(Error::invalid_drive);
      r.drive = static_cast<uint8_t>(letter - 'A');
      text.remove_prefix(2);
    }
    r.volume = drives[r.drive];
    if (!r.volume) return Result<Resolved>::fail(Error::invalid_drive);
    if (!text.empty() && separator(text[0])) {
      text.remove_prefix(1);
    } else {
      r.directory = directories[r.drive];
    }
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t end = start;
      while (end < text.size() && !separator(text[end])) ++end;
      parts.push_back(text.substr(start, end - start));
      if (end == text.size()) break;
      start = end + 1;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      bool last = i + 1 == parts.size();
      std::string_view part = parts[i];
      if (part == ".") continue;
      if (part == "..") {
        if (r.directory.empty()) return Result<Resolved>::fail(Error::path_not_found);
        r.directory.pop_back();
        continue;
      }
      if (part.empty() && last) break;  // a trailing separator: no last component
      auto stored = normalize_component(part, last);
      if (!stored) {
        return Result<Resolved>::fail(last ? Error::file_not_found : Error::path_not_found);
      }
      if (last) {
        r.name = *stored;
        r.wildcard = has_wildcard(r.name);
      } else {
        r.directory.push_back(*stored);
      }
    }
    return {r};
  }

  // A device name stands in every directory, but the directory must be there.
  Error check_directory(const Resolved& r) {
    if (r.directory.empty()) return Error::none;
    if (Error e = check(*r.volume, r.drive, Access::read, r.directory); e != Error::none) return e;
    auto entry = r.volume->stat(r.directory);
    if (!entry.ok() || !(entry.value.attributes & attr::directory)) {
      return fail(Error::path_not_found);
    }
    return Error::none;
  }

  std::shared_ptr<Device> device(DeviceKind kind) {
    if (kind == DeviceKind::null) return make_null_device();
    if (!console_device) console_device = make_console_device(dos.console);
    return console_device;
  }

  std::optional<uint16_t> free_handle() const {
    for (uint16_t h = 0; h < handle_count; ++h) {
      if (!handles[h]) return h;
    }
    return std::nullopt;
  }

  std::shared_ptr<OpenFile> handle(uint16_t h) const {
    return h < handle_count ? handles[h] : nullptr;
  }

  uint16_t place(uint16_t slot, std::shared_ptr<OpenFile> entry) {
    std::erase_if(open_files, [](const auto& w) { return w.expired(); });
    open_files.push_back(entry);
    handles[slot] = std::move(entry);
    return slot;
  }

  // Compatibility-mode sharing: an open is refused when an open already there denies
  // what it asks, or asks what the new one denies.
  bool sharing_conflict(uint8_t drive_number, const Path& path, Access access, uint8_t sharing) {
    for (const auto& weak : open_files) {
      auto other = weak.lock();
      if (!other || other->device || other->drive != drive_number || other->path != path) {
        continue;
      }
      if ((access_bits(access) & denied_by_sharing[other->sharing]) ||
          (access_bits(other->access) & denied_by_sharing[sharing])) {
        return true;
      }
    }
    return false;
  }

  // A file that another program holds (the volume says so when it opens, makes or
  // deletes it) goes to the handler at 24h as a sharing violation, as a drive condition
  // does; a retry asks the volume again.
  // A volume that fails to read the drive (read_fault) goes there too, as a read fault.
  template <class Attempt>
  auto held_elsewhere(uint8_t drive_number, bool writing, Attempt attempt) -> decltype(attempt()) {
    for (int tries = 1;; ++tries) {
      auto r = attempt();
      Error e = error_of(r);
      if (e != Error::sharing_violation && e != Error::read_fault) return r;
      bool sharing = e == Error::sharing_violation;
      CriticalRequest request{sharing ? Critical::general_failure : Critical::read_fault,
                              drive_number, writing, false, e};
      CriticalHandler handler = vectors[0x24].critical;
      CriticalAction action = handler ? handler(request) : CriticalAction::fail;
      if (action != CriticalAction::retry || tries >= retry_limit) {
        // A sharing violation fails the request with access denied; 59h tells why.
        keep_extended_error(sharing ? Error::access_denied : Error::read_fault, e);
        return r;
      }
    }
  }
  static Error error_of(Error e) { return e; }
  template <class T>
  static Error error_of(const Result<T>& r) {
    return r.error;
  }

  Result<uint16_t> transfer_read(OpenFile& f, std::span<uint8_t> out) {
    out = out.first(std::min<size_t>(out.size(), 0xFFFF));
    if (f.device) {
      auto r = f.device->read(out);
      if (!r.ok()) keep_extended_error(r.error);
      return r;
    }
    if (f.access == Access::write) return failed<uint16_t>(Error::access_denied);
    if (Error e = check(*f.volume, f.drive, Access::read, f.path, Asked::transfer);
        e != Error::none) {
      return Result<uint16_t>::fail(e);
    }
    auto r = f.file->read(f.position, out);
    if (!r.ok()) return failed<uint16_t>(r.error);
    f.position += r.value;
    return {static_cast<uint16_t>(r.value)};
  }

  Result<uint16_t> transfer_write(OpenFile& f, std::span<const uint8_t> data) {
    data = data.first(std::min<size_t>(data.size(), 0xFFFF));
    if (f.device) {
      auto r = f.device->write(data);
      if (!r.ok()) keep_extended_error(r.error);
      return r;
    }
    if (f.access == Access::read) return failed<uint16_t>(Error::access_denied);
    if (Error e = check(*f.volume, f.drive, Access::write, f.path, Asked::transfer);
        e != Error::none) {
      return Result<uint16_t>::fail(e);
    }
    // A write of no bytes sets the file's size at the position.
    bool sets_size = data.empty();
    // Positions are 32 bits: what would pass the last one is not written, and the
    // short write tells the caller the disk is full.
    data = data.first(std::min<size_t>(data.size(), largest_position - f.position));
    if (!sets_size && data.empty()) return {0};
    auto r = sets_size ? f.file->truncate(f.position) : f.file->write(f.position, data);
    if (!r.ok()) return failed<uint16_t>(r.error);
    f.written = true;
    if (sets_size) return {0};
    f.position += r.value;
    return {static_cast<uint16_t>(r.value)};
  }

  // One byte from standard input without echo, as the character functions read it.
  std::optional<uint8_t> read_standard_input() {
    auto in = handles[0];
    if (!in) return std::nullopt;
    uint8_t byte = 0;
    Result<uint16_t> r;
    if (in->device) {
      // The character functions read the device raw, whatever mode the handle is in.
      uint16_t info = in->device->information();
      in->device->set_information(info | devinfo::raw);
      r = in->device->read(std::span(&byte, 1));
      in->device->set_information(info);
    } else {
      r = transfer_read(*in, std::span(&byte, 1));
    }
    if (!r.ok() || r.value == 0) return std::nullopt;
    return byte;
  }

  // The next entry from the transfer area's search position, filled into the area.
  bool scan(FindData& area, const std::vector<DirEntry>& entries) {
    std::string_view pattern = area.search_pattern;
    uint8_t allowed = area.search_attributes & (attr::hidden | attr::system | attr::directory);
    for (size_t i = area.search_next; i < entries.size(); ++i) {
      const DirEntry& e = entries[i];
      if (e.attributes & attr::volume_label) continue;
      if (e.attributes & (attr::hidden | attr::system | attr::directory) & ~allowed) continue;
      if (!fcb_matches_name(pattern, e.name)) continue;
      area.search_next = i + 1;
      fill(area, e);
      return true;
    }
    area.search_next = entries.size();
    return false;
  }

  static void fill(FindData& area, const DirEntry& e) {
    area.attributes = e.attributes;
    area.time = e.time;
    area.date = e.date;
    area.size = e.size;
    area.name = e.name;
  }

  // Function 4Fh goes on after the entry it gave last, found again by its name, so that
  // deleting the entry just found (as delete loops do) skips nothing.
  static size_t resume_point(const FindData& area, const std::vector<DirEntry>& entries) {
    size_t next = std::min(area.search_next, entries.size());
    if (next > 0 && entries[next - 1].name == area.name) return next;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == area.name) return i + 1;
    }
    return next > 0 ? next - 1 : 0;
  }

  // The volume label as find first gives it: 8.3 form, at the root only.
  std::optional<DirEntry> label_entry(Volume& volume) {
    auto label = volume.label();
    if (!label || label->empty()) return std::nullopt;
    std::string name = label->substr(0, 8);
    if (label->size() > 8) name += "." + label->substr(8, 3);
    auto root = volume.stat({});
    return DirEntry{name, attr::volume_label, 0, root.value.date, root.value.time};
  }
};

}  // namespace troven::dos
