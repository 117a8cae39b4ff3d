#include "platform/dos/dos.h"

#include <algorithm>
#include <map>

#include "platform/dos/names.h"

namespace troven::dos {

namespace {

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

uint8_t access_bits(Access access) {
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

bool separator(char c) {
  return c == '\\' || c == '/';
}

std::string full_name(uint8_t drive, const Path& path) {
  std::string text{static_cast<char>('A' + drive), ':', '\\'};
  for (size_t i = 0; i < path.size(); ++i) text += (i ? "\\" : "") + path[i];
  return text;
}

std::string upper_text(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = upper(c);
  return out;
}

}  // namespace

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

Dos::Dos() : state_(std::make_unique<State>(*this)) {
  auto& s = *state_;
  for (uint8_t v : {0x00, 0x04, 0x08, 0x09, 0x1C}) s.vectors[v].owner = "bios";
  s.vectors[0x23].owner = "dos";
  // DOS's own critical-error handler fails every request: the caller sees the error.
  s.vectors[0x24] = Vector{"dos", [](const CriticalRequest&) { return CriticalAction::fail; }};
  for (uint16_t h = 0; h < 5; ++h) {
    auto entry = std::make_shared<OpenFile>();
    entry->device = make_null_device();
    s.place(h, entry);
  }
}

Dos::~Dos() = default;

void Dos::mount(char letter, std::shared_ptr<Volume> volume) {
  char l = upper(letter);
  if (l < 'A' || l > 'Z') return;
  state_->drives[l - 'A'] = std::move(volume);
  state_->directories[l - 'A'].clear();
}

std::shared_ptr<Volume> Dos::volume(char letter) const {
  char l = upper(letter);
  return l >= 'A' && l <= 'Z' ? state_->drives[l - 'A'] : nullptr;
}

void Dos::set_current_drive(uint8_t drive) {
  if (drive < drive_count && state_->drives[drive]) state_->drive = drive;
}

Error Dos::set_current_directory(std::string_view path) {
  auto& s = *state_;
  auto r = s.resolve(path);
  if (!r.ok() || r.value.wildcard) return s.fail(Error::path_not_found);
  Path target = r.value.full();
  if (Error e = s.check(*r.value.volume, r.value.drive, Access::read, target); e != Error::none) {
    return e;
  }
  auto entry = r.value.volume->stat(target);
  if (!entry.ok() || !(entry.value.attributes & attr::directory)) {
    return s.fail(Error::path_not_found);
  }
  s.directories[r.value.drive] = target;
  return Error::none;
}

void Dos::set_standard_device(uint16_t handle, std::shared_ptr<Device> device) {
  auto& s = *state_;
  if (handle >= handle_count) return;
  if (!device) {
    s.handles[handle].reset();
    return;
  }
  // A device that is console input and output is what CON opens.
  uint16_t both = devinfo::device | devinfo::console_input | devinfo::console_output;
  if ((device->information() & both) == both) s.console_device = device;
  auto entry = std::make_shared<OpenFile>();
  entry->device = std::move(device);
  s.place(handle, entry);
}

void Dos::install_program(const std::string& full_name, Program program) {
  state_->programs[upper_text(full_name)] = std::move(program);
}

void Dos::console_output(uint8_t c) {
  // 06h reports nothing: a byte the console's handle refuses is lost.
  if (auto out = state_->handles[1]) (void)state_->transfer_write(*out, std::span(&c, 1));
}

std::optional<uint8_t> Dos::flush_keyboard(uint8_t function) {
  if (console.flush_keys) {
    console.flush_keys();
  } else if (console.key_waiting && console.read_key) {
    while (console.key_waiting()) console.read_key();
  }
  switch (function) {
    case 0x01: {  // read with echo
      auto c = state_->read_standard_input();
      if (c) console_output(*c);
      return c;
    }
    case 0x07:  // read without echo
    case 0x08:
      return state_->read_standard_input();
    default:
      return std::nullopt;
  }
}

void Dos::disk_reset() {}

uint8_t Dos::current_drive() {
  return state_->drive;
}

void Dos::set_transfer_area(FindData* area) {
  state_->area = area ? area : &state_->default_area;
}

FindData* Dos::transfer_area() {
  return state_->area;
}

void Dos::set_vector(uint8_t number, Vector vector) {
  state_->vectors[number] = std::move(vector);
}

Vector Dos::get_vector(uint8_t number) {
  return state_->vectors[number];
}

uint8_t Dos::parse_file_name(std::string_view& text, uint8_t options, Fcb& fcb) {
  constexpr std::string_view blanks = " \t";
  constexpr std::string_view separators = ":.;,=+";
  constexpr std::string_view terminators = ":.;,=+ \t\"/\\[]<>|";
  auto is_terminator = [&](char c) {
    return static_cast<unsigned char>(c) < 0x20 || terminators.find(c) != std::string_view::npos;
  };
  size_t i = 0;
  auto skip = [&](std::string_view set) {
    while (i < text.size() && set.find(text[i]) != std::string_view::npos) ++i;
  };
  skip(blanks);
  if (options & 0x01) {
    while (i < text.size() && (separators.find(text[i]) != std::string_view::npos ||
                               blanks.find(text[i]) != std::string_view::npos)) {
      ++i;
    }
  }
  uint8_t result = 0;

  // Drive: a letter and a colon; a letter with no drive behind it gives FFh, and parsing
  // goes on all the same.
  if (i + 1 < text.size() && text[i + 1] == ':' && upper(text[i]) >= 'A' && upper(text[i]) <= 'Z') {
    uint8_t d = static_cast<uint8_t>(upper(text[i]) - 'A');
    if (!state_->drives[d]) result = 0xFF;
    fcb.drive = static_cast<uint8_t>(d + 1);
    i += 2;
  } else if (!(options & 0x02)) {
    fcb.drive = 0;
  }

  bool wildcard = false;
  // One field up to a terminator: "*" fills the rest with "?", characters past the width
  // are passed over. Gives whether any character was there.
  auto field = [&](char* out, size_t width) {
    std::string value;
    bool given = false;
    while (i < text.size() && !is_terminator(text[i])) {
      char c = upper(text[i++]);
      given = true;
      if (c == '*') {
        wildcard = true;
        value.resize(width, '?');
      }
      if (c == '?') wildcard = true;
      if (value.size() < width) value += c;
    }
    value.resize(width, ' ');
    if (given) std::copy_n(value.begin(), width, out);
    return given;
  };

  bool name_given = field(fcb.name.data(), fcb.name.size());
  if (!name_given && !(options & 0x04)) fcb.name.fill(' ');
  bool extension_given = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    extension_given = true;
    fcb.extension.fill(' ');
    field(fcb.extension.data(), fcb.extension.size());
  }
  if (!extension_given && !(options & 0x08)) fcb.extension.fill(' ');

  text.remove_prefix(i);
  if (result == 0xFF) return result;
  return wildcard ? 0x01 : 0x00;
}

Version Dos::version() {
  return reported_version;
}

bool Dos::break_checking() {
  return state_->break_checking;
}

void Dos::set_break_checking(bool on) {
  state_->break_checking = on;
}

FreeSpaceInfo Dos::free_disk_space(uint8_t drive) {
  auto& s = *state_;
  uint8_t d = drive == 0 ? s.drive : static_cast<uint8_t>(drive - 1);
  if (d >= drive_count || !s.drives[d]) {
    s.keep_extended_error(Error::invalid_drive);
    return FreeSpaceInfo{};
  }
  if (s.check(*s.drives[d], d, Access::read, {}) != Error::none) return FreeSpaceInfo{};
  FreeSpace f = s.drives[d]->free_space();
  return FreeSpaceInfo{f.sectors_per_cluster, f.free_clusters, f.bytes_per_sector,
                       f.total_clusters};
}

Result<uint16_t> Dos::create_file(std::string_view path, uint8_t attributes) {
  return state_->create(path, attributes, false);
}

Result<uint16_t> Dos::create_new_file(std::string_view path, uint8_t attributes) {
  return state_->create(path, attributes, true);
}

Result<uint16_t> Dos::State::create(std::string_view path, uint8_t attributes, bool only_new) {
  auto& s = *this;
  auto r = s.resolve(path);
  // A name DOS cannot make, wildcards included, is a path not found.
  if (!r.ok() || r.value.wildcard || r.value.name.empty()) {
    return s.failed<uint16_t>(Error::path_not_found);
  }
  const Resolved& target = r.value;
  auto slot = s.free_handle();
  if (!slot) return s.failed<uint16_t>(Error::too_many_open_files);
  auto entry = std::make_shared<OpenFile>();
  if (auto kind = target.device()) {
    if (Error e = s.check_directory(target); e != Error::none) return Result<uint16_t>::fail(e);
    entry->device = s.device(*kind);
    return {s.place(*slot, entry)};
  }
  Path file = target.full();
  if (Error e = s.check(*target.volume, target.drive, Access::write, file); e != Error::none) {
    return Result<uint16_t>::fail(e);
  }
  // A name that another program's file has taken from one this process holds is held
  // elsewhere, as a file another program has open.
  auto existing = s.held_elsewhere(target.drive, true, [&] { return target.volume->stat(file); });
  if (existing.error == Error::sharing_violation)
    return Result<uint16_t>::fail(Error::access_denied);
  if (existing.ok() &&
      (existing.value.attributes & (attr::directory | attr::volume_label | attr::read_only))) {
    return s.failed<uint16_t>(Error::access_denied);
  }
  if (existing.ok() && only_new) return s.failed<uint16_t>(Error::file_exists);
  if (!existing.ok() && existing.error == Error::path_not_found) {
    return s.failed<uint16_t>(Error::path_not_found);
  }
  if (existing.ok() && s.sharing_conflict(target.drive, file, Access::read_write, 0)) {
    return s.failed<uint16_t>(Error::access_denied, Error::sharing_violation);
  }
  uint8_t kept = attributes & (attr::read_only | attr::hidden | attr::system | attr::archive);
  auto made = s.held_elsewhere(target.drive, true, [&] {
    return only_new ? target.volume->create_new(file, kept) : target.volume->create(file, kept);
  });
  if (made.error == Error::sharing_violation) return Result<uint16_t>::fail(Error::access_denied);
  if (!made.ok()) {
    // A directory entry that cannot be made is access denied; 59h tells why.
    if (made.error == Error::cannot_make) {
      return s.failed<uint16_t>(Error::access_denied, Error::cannot_make);
    }
    return s.failed<uint16_t>(made.error);
  }
  entry->volume = target.volume;
  entry->file = made.value;
  entry->drive = target.drive;
  entry->path = file;
  entry->written = true;
  return {s.place(*slot, entry)};
}

Result<uint16_t> Dos::open_file(std::string_view path, uint8_t mode) {
  auto& s = *state_;
  uint8_t access_code = mode & 0x07;
  uint8_t sharing = (mode >> 4) & 0x07;
  if (access_code > 2 || sharing > 4) return s.failed<uint16_t>(Error::invalid_access);
  Access access = access_of_mode[access_code];
  auto r = s.resolve(path);
  if (!r.ok()) {
    // An invalid drive in a path to open is a path not found, as DOS gives it.
    return s.failed<uint16_t>(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  }
  const Resolved& target = r.value;
  if (target.name.empty()) return s.failed<uint16_t>(Error::path_not_found);
  if (target.wildcard) return s.failed<uint16_t>(Error::file_not_found);
  auto slot = s.free_handle();
  if (!slot) return s.failed<uint16_t>(Error::too_many_open_files);
  auto entry = std::make_shared<OpenFile>();
  entry->inherit = !(mode & 0x80);
  if (auto kind = target.device()) {
    if (Error e = s.check_directory(target); e != Error::none) return Result<uint16_t>::fail(e);
    entry->device = s.device(*kind);
    return {s.place(*slot, entry)};
  }
  Path file = target.full();
  // Opening only reads the directory: a write-protected disk lets it pass and stops the
  // first write.
  if (Error e = s.check(*target.volume, target.drive, Access::read, file); e != Error::none) {
    return Result<uint16_t>::fail(e);
  }
  auto found = s.held_elsewhere(target.drive, access != Access::read,
                                [&] { return target.volume->stat(file); });
  if (found.error == Error::sharing_violation) return Result<uint16_t>::fail(Error::access_denied);
  if (!found.ok()) return s.failed<uint16_t>(found.error);
  if (found.value.attributes & (attr::directory | attr::volume_label)) {
    return s.failed<uint16_t>(Error::access_denied);
  }
  if ((found.value.attributes & attr::read_only) && access != Access::read) {
    return s.failed<uint16_t>(Error::access_denied);
  }
  if (s.sharing_conflict(target.drive, file, access, sharing)) {
    return s.failed<uint16_t>(Error::access_denied, Error::sharing_violation);
  }
  auto opened = s.held_elsewhere(target.drive, access != Access::read,
                                 [&] { return target.volume->open(file, access); });
  if (opened.error == Error::sharing_violation) {
    return Result<uint16_t>::fail(Error::access_denied);
  }
  if (!opened.ok()) return s.failed<uint16_t>(opened.error);
  entry->volume = target.volume;
  entry->file = opened.value;
  entry->drive = target.drive;
  entry->path = file;
  entry->access = access;
  entry->sharing = sharing;
  return {s.place(*slot, entry)};
}

Error Dos::close_file(uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.fail(Error::invalid_handle);
  // The handle is free from here on, whatever the disk says about the directory entry.
  s.handles[handle].reset();
  if (entry->file && entry->written && entry.use_count() == 1) {
    return s.check(*entry->volume, entry->drive, Access::write, entry->path,
                   Dos::State::Asked::transfer);
  }
  return Error::none;
}

Result<uint16_t> Dos::read_file(uint16_t handle, std::span<uint8_t> out) {
  auto entry = state_->handle(handle);
  if (!entry) return state_->failed<uint16_t>(Error::invalid_handle);
  if (!entry->device) ++reads;
  return state_->transfer_read(*entry, out);
}

Result<uint16_t> Dos::write_file(uint16_t handle, std::span<const uint8_t> data) {
  auto entry = state_->handle(handle);
  if (!entry) return state_->failed<uint16_t>(Error::invalid_handle);
  if (!entry->device) ++writes;
  return state_->transfer_write(*entry, data);
}

Error Dos::delete_file(std::string_view path) {
  auto& s = *state_;
  auto r = s.resolve(path);
  if (!r.ok()) {
    return s.fail(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  }
  const Resolved& target = r.value;
  if (target.name.empty()) return s.fail(Error::path_not_found);
  if (target.wildcard) return s.fail(Error::file_not_found);
  if (target.device()) return s.fail(Error::access_denied);
  Path file = target.full();
  if (Error e = s.check(*target.volume, target.drive, Access::write, file); e != Error::none) {
    return e;
  }
  auto found = s.held_elsewhere(target.drive, true, [&] { return target.volume->stat(file); });
  if (found.error == Error::sharing_violation) return Error::access_denied;
  if (!found.ok()) return s.fail(found.error);
  if (found.value.attributes & (attr::directory | attr::volume_label | attr::read_only)) {
    return s.fail(Error::access_denied);
  }
  Error removed = s.held_elsewhere(target.drive, true, [&] { return target.volume->remove(file); });
  if (removed == Error::sharing_violation) return Error::access_denied;
  if (removed != Error::none) return s.fail(removed);
  return Error::none;
}

bool Dos::names_open_file(std::string_view path, uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry || !entry->file) return false;
  auto r = s.resolve(path);
  if (!r.ok() || r.value.name.empty() || r.value.wildcard || r.value.device()) return false;
  if (r.value.drive == entry->drive && r.value.full() == entry->path) return true;
  auto named = r.value.volume->identity(r.value.full());
  auto open = entry->file->identity();
  return named && open && *named == *open;
}

void Dos::keep_end_at(uint16_t handle, uint32_t position) {
  auto entry = state_->handle(handle);
  if (entry && entry->file) entry->file->keep_end_at(position);
}

Result<uint32_t> Dos::move_file_pointer(uint16_t handle, int32_t offset, uint8_t origin) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.failed<uint32_t>(Error::invalid_handle);
  if (origin > 2) return s.failed<uint32_t>(Error::invalid_function);
  if (entry->device) return {0};
  uint32_t base = origin == 0 ? 0 : entry->position;
  if (origin == 2) {
    // A size the host cannot tell is a read fault, never taken for an empty file.
    auto size = s.held_elsewhere(entry->drive, false, [&] { return entry->file->measured_size(); });
    if (!size.ok()) return Result<uint32_t>::fail(size.error);
    base = size.value;
  }
  // DOS keeps the position in 32 bits; before the start it wraps.
  entry->position = base + static_cast<uint32_t>(offset);
  return {entry->position};
}

Result<uint16_t> Dos::duplicate_handle(uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.failed<uint16_t>(Error::invalid_handle);
  auto slot = s.free_handle();
  if (!slot) return s.failed<uint16_t>(Error::too_many_open_files);
  s.handles[*slot] = entry;
  return {*slot};
}

Error Dos::force_duplicate(uint16_t handle, uint16_t target) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry || target >= handle_count) return s.fail(Error::invalid_handle);
  s.handles[target] = entry;
  return Error::none;
}

Result<uint16_t> Dos::device_information(uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.failed<uint16_t>(Error::invalid_handle);
  if (entry->device) return {entry->device->information()};
  // A file: its drive in bits 0-5, bit 6 while it has not been written.
  return {static_cast<uint16_t>((entry->drive & 0x3F) | (entry->written ? 0 : 0x40))};
}

Error Dos::set_device_information(uint16_t handle, uint16_t info) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.fail(Error::invalid_handle);
  if (info & 0xFF00) return s.fail(Error::invalid_data);
  if (!entry->device) return s.fail(Error::invalid_function);
  entry->device->set_information(info);
  return Error::none;
}

Result<std::string> Dos::current_directory(uint8_t drive) {
  auto& s = *state_;
  uint8_t d = drive == 0 ? s.drive : static_cast<uint8_t>(drive - 1);
  if (d >= drive_count || !s.drives[d]) return s.failed<std::string>(Error::invalid_drive);
  std::string text;
  for (const auto& part : s.directories[d]) text += (text.empty() ? "" : "\\") + part;
  return {text};
}

Result<uint16_t> Dos::resize_memory(uint16_t segment, uint16_t paragraphs) {
  auto& s = *state_;
  if (memory.damaged) return s.failed<uint16_t>(Error::arena_trashed);
  if (segment != memory.program_segment) return s.failed<uint16_t>(Error::invalid_block);
  uint16_t largest = memory.top > segment ? static_cast<uint16_t>(memory.top - segment) : 0;
  if (paragraphs > largest) return Result<uint16_t>{largest, s.fail(Error::not_enough_memory)};
  memory.program_paragraphs = paragraphs;
  return {paragraphs};
}

Error Dos::load_and_execute(std::string_view path, const ProgramStart& block) {
  auto& s = *state_;
  // The program file is found the way open finds it.
  auto r = s.resolve(path);
  if (!r.ok()) return s.fail(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  const Resolved& target = r.value;
  if (target.name.empty()) return s.fail(Error::path_not_found);
  if (target.wildcard || target.device()) return s.fail(Error::file_not_found);
  Path file = target.full();
  if (Error e = s.check(*target.volume, target.drive, Access::read, file); e != Error::none) {
    return e;
  }
  auto found = s.held_elsewhere(target.drive, true, [&] { return target.volume->stat(file); });
  if (found.error == Error::sharing_violation) return Error::access_denied;
  if (!found.ok()) return s.fail(found.error);
  if (found.value.attributes & (attr::directory | attr::volume_label)) {
    return s.fail(Error::access_denied);
  }
  auto program = s.programs.find(full_name(target.drive, file));
  if (program == s.programs.end()) return s.fail(Error::bad_format);
  Program run = program->second;  // the child may install programs

  if (memory.damaged) return s.fail(Error::arena_trashed);
  uint32_t used = uint32_t{memory.program_segment} + memory.program_paragraphs;
  uint32_t available = memory.top > used ? memory.top - used : 0;
  if (available < memory.child_paragraphs) return s.fail(Error::not_enough_memory);

  // The parent's process, handles, memory view, transfer area and the vectors that DOS
  // keeps in a program segment prefix come back when the child ends, however it ends.
  struct Parent {
    Dos& dos;
    State& s;
    HandleTable handles = s.handles;
    Process process = dos.process;
    MemoryArena memory = dos.memory;
    FindData* area = s.area;
    FindData default_area = s.default_area;
    Vector vectors[2] = {s.vectors[0x23], s.vectors[0x24]};
    bool terminated = s.terminated;

    ~Parent() {
      // What the child opened and left open is closed with its table.
      s.handles = handles;
      dos.process = process;
      dos.memory = memory;
      s.area = area;
      s.default_area = default_area;
      s.vectors[0x23] = vectors[0];
      s.vectors[0x24] = vectors[1];
      s.terminated = terminated;
    }
  } parent{*this, s};

  Process child;
  child.command_tail = block.command_tail;
  // Environment segment 0: the child gets a copy of the parent's environment.
  child.environment = process.environment;
  child.environment_segment = static_cast<uint16_t>(used);
  process = child;
  uint16_t environment_paragraphs = static_cast<uint16_t>((child.environment.size() + 15) / 16);
  memory.program_segment = static_cast<uint16_t>(used + environment_paragraphs);
  memory.program_paragraphs =
      memory.top > memory.program_segment ? memory.top - memory.program_segment : 0;
  for (auto& h : s.handles) {
    if (h && !h->inherit) h.reset();
  }
  s.default_area = FindData{};
  s.area = &s.default_area;
  s.terminated = false;

  if (before_exec) before_exec();
  uint8_t code = run(*this);
  if (s.terminated) code = process.return_code;
  s.child_return = code;
  return Error::none;
}

void Dos::terminate(uint8_t return_code) {
  auto& s = *state_;
  process.return_code = return_code;
  s.terminated = true;
  for (size_t h = 5; h < handle_count; ++h) s.handles[h].reset();
}

uint16_t Dos::child_return_code() {
  return state_->child_return;
}

Error Dos::find_first(std::string_view pattern, uint8_t attributes) {
  auto& s = *state_;
  auto r = s.resolve(pattern);
  if (!r.ok()) return s.fail(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  const Resolved& target = r.value;
  if (Error e = s.check(*target.volume, target.drive, Access::read, target.directory);
      e != Error::none) {
    return e;
  }
  auto entries = s.held_elsewhere(target.drive, false,
                                  [&] { return target.volume->listing(target.directory); });
  if (entries.error == Error::read_fault) return Error::read_fault;
  if (!entries.ok() || !entries.value) return s.fail(Error::path_not_found);

  FindData& area = *s.area;
  area.search_drive = target.drive;
  area.search_directory = target.directory;
  area.search_pattern = fcb_form(target.name);
  area.search_attributes = attributes;
  area.search_next = 0;
  area.search_valid = true;
  area.search_entries = std::move(entries.value);
  // Attribute 08h alone asks for the volume label and nothing else.
  if (attributes == attr::volume_label) {
    auto label = target.directory.empty() ? s.label_entry(*target.volume) : std::nullopt;
    area.search_valid = false;
    if (!label || !fcb_matches(area.search_pattern, fcb_form(label->name))) {
      return s.fail(Error::file_not_found);
    }
    State::fill(area, *label);
    return Error::none;
  }
  if (!s.scan(area, *area.search_entries)) {
    area.search_valid = false;
    return s.fail(Error::file_not_found);
  }
  return Error::none;
}

Error Dos::find_next() {
  auto& s = *state_;
  FindData& area = *s.area;
  if (!area.search_valid) return s.fail(Error::no_more_files);
  auto volume = area.search_drive < drive_count ? s.drives[area.search_drive] : nullptr;
  if (!volume) return s.fail(Error::no_more_files);
  // The drive is read again when the search enters a new directory sector (16 entries).
  if (area.search_next / 16 != area.search_sector) {
    if (Error e = s.check(*volume, area.search_drive, Access::read, area.search_directory,
                          Dos::State::Asked::transfer);
        e != Error::none) {
      return e;
    }
    area.search_sector = area.search_next / 16;
  }
  if (!area.search_entries) return s.fail(Error::no_more_files);
  if (!s.scan(area, *area.search_entries)) {
    area.search_valid = false;
    return s.fail(Error::no_more_files);
  }
  return Error::none;
}

ExtendedError Dos::extended_error() {
  return state_->last_error;
}

}  // namespace troven::dos
