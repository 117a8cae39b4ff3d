// The helpers every DOS service calls on the shared state: the one error return, the drive's
// condition asked before a request, path resolution, handles and sharing, transfers, and the
// steps of a directory search.
#include "platform/dos/dos_state.h"

#include <algorithm>

namespace troven::dos {

namespace {

// Bounds both retry loops: the one in check and, through tries, the one in held_elsewhere.
constexpr int retry_limit = 16;  // a handler that keeps asking to retry is failed at last
constexpr uint32_t largest_position = 0xFFFFFFFF;  // a file's size is 32 bits

// What a volume condition becomes: the code the handler at 24h sees, the extended error
// that 59h reports, and the error the request fails with when the handler fails it.
struct CriticalMapping {
  Condition condition;
  Critical code;
  Error extended;
  Error returned;
};
// Only the sharing and lock rows return a different error from the one 59h reports: the program
// gets access denied, and 59h gives the precise cause.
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
// A code with no row here keeps the 13, 4, 1 that State::fail sets before it searches.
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
// Indexed by OpenFile::sharing with no bounds check, so a sharing value must be 0 to 4 before it
// reaches sharing_conflict.
constexpr uint8_t denied_by_sharing[] = {
    0,                       // compatibility: denies nothing in this model
    deny_read | deny_write,  // deny all
    deny_write,              // deny write
    deny_read,               // deny read
    0,                       // deny none
};

// Gives an access in the same bits as the deny masks, so that a plain AND tells whether one open's
// access meets another's denial.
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

}  // namespace

// With an empty name (a trailing separator, "." or "..") this is the directory itself, and at the
// root an empty path.
Path Resolved::full() const {
  Path path = directory;
  if (!name.empty()) path.push_back(name);
  return path;
}

// The directory plays no part in the match; that it exists is for check_directory to find out.
std::optional<DeviceKind> Resolved::device() const {
  std::string_view base = base_name(name);
  for (const auto& d : device_names) {
    if (d.name == base) return d.kind;
  }
  return std::nullopt;
}

// Drive 2 with {"DOS", "EDIT.COM"} gives "C:\DOS\EDIT.COM". An empty path keeps the root's
// separator, "C:\", so separators are added only between components.
std::string full_name(uint8_t drive, const Path& path) {
  std::string text{static_cast<char>('A' + drive), ':', '\\'};
  for (size_t i = 0; i < path.size(); ++i) text += (i ? "\\" : "") + path[i];
  return text;
}

// Keeps the extended code for 59h but returns the plain one: fail(access_denied,
// sharing_violation) records 32 with 10, 2, 2 and returns 5. Each call replaces last_error, so the
// latest failure is the one reported.
Failure Dos::State::fail(Error returned, Error extended) {
  Error code = extended == Error::none ? returned : extended;
  last_error = ExtendedError{code, 13, 4, 1};
  for (const auto& f : error_facts) {
    if (f.code == code) last_error = ExtendedError{code, f.error_class, f.action, f.locus};
  }
  return Failure{returned};
}

// Asks the volume again after each retry, so a condition cleared by the handler lets the request
// go on. The handler is called at most 16 times, and last_error changes only when the request
// finally fails.
Failure Dos::State::check(Volume& volume, uint8_t drive_number, Access access, const Path& path,
                          Asked asked) {
  const CriticalMapping* met = nullptr;
  for (int attempt = 0; attempt < retry_limit; ++attempt) {
    Condition condition = asked == Asked::request ? volume.condition(access, path)
                                                  : volume.transfer_condition(access, path);
    if (condition == Condition::ready) return Failure{};
    // A condition with no row of its own takes the first one, so met is never null once a
    // condition has been seen.
    met = &critical_mapping[0];
    for (const auto& m : critical_mapping) {
      if (m.condition == condition) met = &m;
    }
    CriticalRequest request{met->code, drive_number, access != Access::read, false, met->extended};
    CriticalHandler handler = vectors[0x24].critical;  // a copy: the handler may set 24h
    // With no handler installed the request fails at once, without a retry.
    CriticalAction action = handler ? handler(request) : CriticalAction::fail;
    if (action != CriticalAction::retry) break;
  }
  // Reached only after a condition other than ready, so met is set here.
  return fail(met->returned, met->extended);
}

// Works on the text alone, apart from needing a volume on the drive: it does not look whether the
// directory or the name exists. Its errors do not go through State::fail, so 59h knows nothing of
// them until the caller passes one on. With \GAMES current, "..\DOS\EDIT.COM" gives the directory
// {DOS} and the name EDIT.COM.
Result<Resolved> Dos::State::resolve(std::string_view text) {
  Resolved r;
  r.drive = drive;
  if (text.size() >= 2 && text[1] == ':') {
    char letter = upper(text[0]);
    // The range A to Z is also what keeps r.drive within the 26 entries of drives and directories.
    if (letter < 'A' || letter > 'Z') return Result<Resolved>::fail(Error::invalid_drive);
    r.drive = static_cast<uint8_t>(letter - 'A');
    text.remove_prefix(2);
  }
  r.volume = drives[r.drive];
  if (!r.volume) return Result<Resolved>::fail(Error::invalid_drive);
  // A leading separator leaves r.directory empty, which is the root; otherwise the walk starts
  // from that drive's own current directory, which need not be the current drive's.
  if (!text.empty() && is_separator(text[0])) {
    text.remove_prefix(1);
  } else {
    r.directory = directories[r.drive];
  }
  std::vector<std::string_view> parts;
  // Yields at least one part, even for empty text, and an empty last part after a trailing
  // separator: "A\B\" splits into "A", "B" and "".
  for (size_t start = 0;;) {
    size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    parts.push_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string_view part = parts[i];
    // As the last part, "." leaves the name empty, so the path means the directory reached so far.
    if (part == ".") continue;
    if (part == "..") {
      // Going above the root is an error; the path does not stay at the root.
      if (r.directory.empty()) return Result<Resolved>::fail(Error::path_not_found);
      r.directory.pop_back();
      continue;
    }
    if (part.empty() && last) break;  // a trailing separator: no last component
    // The flag tells the normalizer whether this is the last component, the only place where the
    // wildcard flag is set afterwards.
    auto stored = normalize_component(part, last);
    if (!stored) {
      // A bad last component reads as a missing file, a bad one before it as a missing path.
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

// The root passes without the drive being asked. For other directories the drive's condition comes
// first, so an unready drive reaches the handler at 24h before stat is tried.
Failure Dos::State::check_directory(const Resolved& r) {
  if (r.directory.empty()) return Failure{};
  if (Failure f = check(*r.volume, r.drive, Access::read, r.directory)) return f;
  auto entry = r.volume->stat(r.directory);
  // Whatever error stat gave, and also a plain file in the directory's place, becomes path not
  // found.
  if (!entry.ok() || !(entry.value.attributes & attr::directory)) {
    return fail(Error::path_not_found);
  }
  return Failure{};
}

// The console is made on first use and then kept, so all console handles share one device and the
// information word set on it.
std::shared_ptr<Device> Dos::State::device(DeviceKind kind) {
  if (kind == DeviceKind::null) return make_null_device();
  if (!console_device) console_device = make_console_device(dos.console);
  return console_device;
}

// Gives the lowest free slot, which DOS programs count on when they close a standard handle and
// open a file to take its place. Empty when all 20 are in use.
std::optional<uint16_t> Dos::State::free_handle() const {
  for (uint16_t h = 0; h < handle_count; ++h) {
    if (!handles[h]) return h;
  }
  return std::nullopt;
}

// A number beyond the table and a closed handle both give null, so callers need one test for an
// invalid handle.
std::shared_ptr<OpenFile> Dos::State::handle(uint16_t h) const {
  return h < handle_count ? handles[h] : nullptr;
}

// The slot must be below handle_count. An entry already in it is released by the assignment, and
// its file goes with it if no other handle holds it.
uint16_t Dos::State::place(uint16_t slot, std::shared_ptr<OpenFile> entry) {
  // Closed files leave expired pointers behind; dropping them here keeps the list from growing
  // with each open.
  std::erase_if(open_files, [](const auto& w) { return w.expired(); });
  // Must come before the move below, which leaves entry null.
  open_files.push_back(entry);
  handles[slot] = std::move(entry);
  return slot;
}

// Goes through open_files, not the handle table, so an entry counts for as long as anything holds
// it. Paths are compared component by component as stored, so both must come from the same
// normalization.
bool Dos::State::sharing_conflict(uint8_t drive_number, const Path& path, Access access,
                                  uint8_t sharing) {
  for (const auto& weak : open_files) {
    auto other = weak.lock();
    if (!other || other->device || other->drive != drive_number || other->path != path) {
      continue;
    }
    // The test runs both ways. Against a file open for reading with deny write (2), a new read and
    // write open is refused, since 3 & 2 is not zero, while a new open for reading with deny write
    // passes, since 1 & 2 is zero in both directions.
    if ((access_bits(access) & denied_by_sharing[other->sharing]) ||
        (access_bits(other->access) & denied_by_sharing[sharing])) {
      return true;
    }
  }
  return false;
}

// Other errors return false with nothing recorded, so the caller must still pass them to fail.
// tries starts at 1, so the volume is asked at most 16 times; a retry after the last is ignored.
// On false, held_elsewhere returns the volume's own error, not the one given to fail here.
bool Dos::State::retried_elsewhere(Error e, uint8_t drive_number, bool writing, int tries) {
  if (e != Error::sharing_violation && e != Error::read_fault) return false;
  bool sharing = e == Error::sharing_violation;
  CriticalRequest request{sharing ? Critical::general_failure : Critical::read_fault, drive_number,
                          writing, false, e};
  CriticalHandler handler = vectors[0x24].critical;
  CriticalAction action = handler ? handler(request) : CriticalAction::fail;
  if (action == CriticalAction::retry && tries < retry_limit) return true;
  // A sharing violation fails the request with access denied; 59h tells why.
  fail(sharing ? Error::access_denied : Error::read_fault, e);
  return false;
}

Result<uint16_t> Dos::State::transfer_read(OpenFile& f, std::span<uint8_t> out) {
  // The count goes back in 16 bits, so the request is cut to what they can hold.
  out = out.first(std::min<size_t>(out.size(), 0xFFFF));
  if (f.device) {
    auto r = f.device->read(out);
    // The device's own error is recorded for 59h and returned unchanged in r.
    if (!r.ok()) fail(r.error);
    return r;
  }
  // Access is tested before the drive is asked, so a wrong open mode does not call the handler at
  // 24h.
  if (f.access == Access::write) return fail(Error::access_denied);
  if (Failure failure = check(*f.volume, f.drive, Access::read, f.path, Asked::transfer)) {
    return failure;
  }
  auto r = f.file->read(f.position, out);
  if (!r.ok()) return fail(r.error);
  // The position moves only after a successful read, and by the bytes really read. At the end of
  // the file that is 0, which is a success.
  f.position += r.value;
  return {static_cast<uint16_t>(r.value)};
}

Result<uint16_t> Dos::State::transfer_write(OpenFile& f, std::span<const uint8_t> data) {
  data = data.first(std::min<size_t>(data.size(), 0xFFFF));
  if (f.device) {
    auto r = f.device->write(data);
    if (!r.ok()) fail(r.error);
    return r;
  }
  if (f.access == Access::read) return fail(Error::access_denied);
  if (Failure failure = check(*f.volume, f.drive, Access::write, f.path, Asked::transfer)) {
    return failure;
  }
  // A write of no bytes sets the file's size at the position.
  bool sets_size = data.empty();
  // Positions are 32 bits: what would pass the last one is not written, and the
  // short write tells the caller the disk is full.
  data = data.first(std::min<size_t>(data.size(), largest_position - f.position));
  // sets_size was taken before the cut above, so a write cut to nothing at the last position
  // returns 0 here and does not truncate the file. From position 0xFFFFFFF0, 100 bytes are cut to
  // 15.
  if (!sets_size && data.empty()) return {0};
  auto r = sets_size ? f.file->truncate(f.position) : f.file->write(f.position, data);
  if (!r.ok()) return fail(r.error);
  f.written = true;
  // The position stays put, and truncate's value is not a count of bytes written, so 0 is
  // returned.
  if (sets_size) return {0};
  f.position += r.value;
  return {static_cast<uint16_t>(r.value)};
}

std::optional<uint8_t> Dos::State::read_standard_input() {
  // A copy of the pointer keeps the entry alive during the read, even if the handle is closed
  // meanwhile.
  auto in = handles[0];
  if (!in) return std::nullopt;
  uint8_t byte = 0;
  Result<uint16_t> r;
  if (in->device) {
    // The character functions read the device raw, whatever mode the handle is in.
    uint16_t info = in->device->information();
    in->device->set_information(info | devinfo::raw);
    r = in->device->read(std::span(&byte, 1));
    // The device may be shared with other handles, so its information word is put back even when
    // the read gave an error.
    in->device->set_information(info);
  } else {
    r = transfer_read(*in, std::span(&byte, 1));
  }
  // A closed handle, an error and the end of the file all look the same to the caller: no byte.
  if (!r.ok() || r.value == 0) return std::nullopt;
  return byte;
}

// search_next is an index into entries, so each call of one search must be given the list in the
// same order. The pattern and search attributes must stay in the area between calls.
bool Dos::State::scan(FindData& area, const std::vector<DirEntry>& entries) {
  std::string_view pattern = area.search_pattern;
  NamesTaken taken = names_taken(pattern);
  uint8_t allowed = area.search_attributes & (attr::hidden | attr::system | attr::directory);
  for (size_t i = area.search_next; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    if (e.attributes & attr::volume_label) continue;
    // An entry is skipped if it has a hidden, system or directory bit that the search did not ask
    // for. With 10h asked, a hidden directory (12h) leaves 02h and is skipped; read-only and
    // archive bits never exclude.
    if (e.attributes & (attr::hidden | attr::system | attr::directory) & ~allowed) continue;
    if (!takes_name(taken, pattern, e.name)) continue;
    area.search_next = i + 1;
    fill(area, e);
    return true;
  }
  // Leaves the search at the end, so asking again with the same list finds nothing.
  area.search_next = entries.size();
  return false;
}

// Writes only the found entry's fields; the search fields are left alone so that scan can go on
// from them.
void Dos::State::fill(FindData& area, const DirEntry& e) {
  area.attributes = e.attributes;
  area.time = e.time;
  area.date = e.date;
  area.size = e.size;
  area.name = e.name;
}

std::optional<DirEntry> Dos::State::label_entry(Volume& volume) {
  auto label = volume.label();
  if (!label || label->empty()) return std::nullopt;
  // Characters 1 to 8 become the name and 9 to 11 the extension, so "GAMEDISK001" gives
  // "GAMEDISK.001"; what follows is dropped.
  std::string name = label->substr(0, 8);
  if (label->size() > 8) {
    name += '.';
    name += label->substr(8, 3);
  }
  // A label has no stamp of its own here, so it takes the root's.
  auto root = volume.stat({});
  return DirEntry{name, attr::volume_label, 0, root.value.date, root.value.time};
}

}  // namespace troven::dos
