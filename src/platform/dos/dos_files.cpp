// The DOS services on files and handles: create, open, close, read, write, delete, the
// file pointer, duplicated handles and device information.
#include "platform/dos/dos.h"
#include "platform/dos/dos_state.h"

namespace troven::dos {

// Runs the file services over State's handle table, whose slots point to shared OpenFile entries
// holding either a device or a volume's file. Create and open resolve the path, find a free slot,
// check the drive and ask the volume, and they place the entry in the slot only as the last step,
// so a failed call uses up no handle. Duplicated handles share one entry, and with it one file
// pointer; the file is closed when the last of them is closed. Failures go through State's fail,
// which can take a second error for function 59h to report.
Result<uint16_t> Dos::create_file(std::string_view path, uint8_t attributes) {
  return state_->create(path, attributes, false);
}

Result<uint16_t> Dos::create_new_file(std::string_view path, uint8_t attributes) {
  return state_->create(path, attributes, true);
}

// Both create services end here. only_new turns an existing file into an error instead of passing
// it to the volume's create.
Result<uint16_t> Dos::State::create(std::string_view path, uint8_t attributes, bool only_new) {
  auto& s = *this;
  auto r = s.resolve(path);
  // A name DOS cannot make, wildcards included, is a path not found.
  if (!r.ok() || r.value.wildcard || r.value.name.empty()) {
    return s.fail(Error::path_not_found);
  }
  const Resolved& target = r.value;
  // The slot is found before the disk is touched, so a full handle table cannot leave a new file
  // behind that no handle reaches.
  auto slot = s.free_handle();
  if (!slot) return s.fail(Error::too_many_open_files);
  auto entry = std::make_shared<OpenFile>();
  // A device name needs no file on the volume, but its directory is still checked. The entry then
  // has a device and no file, which is how the other services tell the two kinds apart.
  if (auto kind = target.device()) {
    if (Failure failure = s.check_directory(target)) return failure;
    entry->device = s.device(*kind);
    return {s.place(*slot, entry)};
  }
  Path file = target.full();
  if (Failure failure = s.check(*target.volume, target.drive, Access::write, file)) {
    return failure;
  }
  // A name that another program's file has taken from one this process holds is held
  // elsewhere, as a file another program has open.
  auto existing = s.held_elsewhere(target.drive, true, [&] { return target.volume->stat(file); });
  if (existing.error == Error::sharing_violation)
    return s.fail(Error::access_denied, Error::sharing_violation);
  // This comes before the only_new test, so 5Bh on an existing read-only file gives access denied,
  // not file exists.
  if (existing.ok() &&
      (existing.value.attributes & (attr::directory | attr::volume_label | attr::read_only))) {
    return s.fail(Error::access_denied);
  }
  if (existing.ok() && only_new) return s.fail(Error::file_exists);
  // A missing file is the normal case and goes on; a path not found means that the directory
  // itself is missing.
  if (!existing.ok() && existing.error == Error::path_not_found) {
    return s.fail(Error::path_not_found);
  }
  // Creating over a file counts as opening it for reading and writing with sharing mode 0. The
  // program gets access denied, and 59h the sharing violation.
  if (existing.ok() && s.sharing_conflict(target.drive, file, Access::read_write, 0)) {
    return s.fail(Error::access_denied, Error::sharing_violation);
  }
  // The directory and label bits are dropped, so a create call cannot make either: attributes 31h
  // become 21h.
  uint8_t kept = attributes & (attr::read_only | attr::hidden | attr::system | attr::archive);
  // The file may have appeared since the stat above, so for 5Bh the volume's create_new has the
  // last word.
  auto made = s.held_elsewhere(target.drive, true, [&] {
    return only_new ? target.volume->create_new(file, kept) : target.volume->create(file, kept);
  });
  if (made.error == Error::sharing_violation)
    return s.fail(Error::access_denied, Error::sharing_violation);
  if (!made.ok()) {
    // A directory entry that cannot be made is access denied; 59h tells why.
    if (made.error == Error::cannot_make) {
      return s.fail(Error::access_denied, Error::cannot_make);
    }
    return s.fail(made.error);
  }
  entry->volume = target.volume;
  entry->file = made.value;
  entry->drive = target.drive;
  entry->path = file;
  // Set before any data is written, so that closing even an empty new file checks the disk for
  // writing.
  entry->written = true;
  return {s.place(*slot, entry)};
}

Result<uint16_t> Dos::open_file(std::string_view path, uint8_t mode) {
  auto& s = *state_;
  // Bits 0-2 are the access, bits 4-6 the sharing mode, and bit 7 keeps the handle from a child
  // program. Mode C2h is access 2, sharing 4, not inherited.
  uint8_t access_code = mode & 0x07;
  uint8_t sharing = (mode >> 4) & 0x07;
  // Refused before the table below is indexed, as the three access bits can hold values up to 7.
  if (access_code > 2 || sharing > 4) return s.fail(Error::invalid_access);
  Access access = access_of_mode[access_code];
  auto r = s.resolve(path);
  if (!r.ok()) {
    // An invalid drive in a path to open is a path not found, as DOS gives it.
    return s.fail(r.error == Error::invalid_drive ? Error::path_not_found : r.error);
  }
  const Resolved& target = r.value;
  if (target.name.empty()) return s.fail(Error::path_not_found);
  if (target.wildcard) return s.fail(Error::file_not_found);
  auto slot = s.free_handle();
  if (!slot) return s.fail(Error::too_many_open_files);
  auto entry = std::make_shared<OpenFile>();
  entry->inherit = !(mode & 0x80);
  if (auto kind = target.device()) {
    if (Failure failure = s.check_directory(target)) return failure;
    entry->device = s.device(*kind);
    return {s.place(*slot, entry)};
  }
  Path file = target.full();
  // Opening only reads the directory: a write-protected disk lets it pass and stops the
  // first write.
  if (Failure failure = s.check(*target.volume, target.drive, Access::read, file)) {
    return failure;
  }
  auto found = s.held_elsewhere(target.drive, access != Access::read,
                                [&] { return target.volume->stat(file); });
  if (found.error == Error::sharing_violation)
    return s.fail(Error::access_denied, Error::sharing_violation);
  if (!found.ok()) return s.fail(found.error);
  if (found.value.attributes & (attr::directory | attr::volume_label)) {
    return s.fail(Error::access_denied);
  }
  if ((found.value.attributes & attr::read_only) && access != Access::read) {
    return s.fail(Error::access_denied);
  }
  if (s.sharing_conflict(target.drive, file, access, sharing)) {
    return s.fail(Error::access_denied, Error::sharing_violation);
  }
  // The stat and the open are separate steps, and the file can be taken or removed between them,
  // so the errors are sorted out a second time.
  auto opened = s.held_elsewhere(target.drive, access != Access::read,
                                 [&] { return target.volume->open(file, access); });
  if (opened.error == Error::sharing_violation) {
    return s.fail(Error::access_denied, Error::sharing_violation);
  }
  if (!opened.ok()) return s.fail(opened.error);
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
  // With its slot cleared, the local entry is the last owner only if no duplicate is left. If
  // handles 5 and 6 share an entry, closing 5 finds a count of 2 and leaves the file open; closing
  // 6 then finds 1 and closes it.
  if (!entry->file || entry.use_count() != 1) return Error::none;
  if (Error e = entry->file->close(); e != Error::none) return s.fail(e);
  // A written file's directory entry goes to disk at close, so the drive must accept a write now.
  // The program can get an error here although its handle is already gone.
  if (entry->written) {
    return s.check(*entry->volume, entry->drive, Access::write, entry->path,
                   Dos::State::Asked::transfer);
  }
  return Error::none;
}

Result<uint16_t> Dos::read_file(uint16_t handle, std::span<uint8_t> out) {
  auto entry = state_->handle(handle);
  if (!entry) return state_->fail(Error::invalid_handle);
  // Counted before the transfer, so a read that fails counts too; device reads do not.
  if (!entry->device) ++reads;
  return state_->transfer_read(*entry, out);
}

Result<uint16_t> Dos::write_file(uint16_t handle, std::span<const uint8_t> data) {
  auto entry = state_->handle(handle);
  if (!entry) return state_->fail(Error::invalid_handle);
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
  // Refused before the drive is checked, since a device has no directory entry to remove.
  if (target.device()) return s.fail(Error::access_denied);
  Path file = target.full();
  if (Failure failure = s.check(*target.volume, target.drive, Access::write, file)) {
    return failure;
  }
  auto found = s.held_elsewhere(target.drive, true, [&] { return target.volume->stat(file); });
  if (found.error == Error::sharing_violation)
    return s.fail(Error::access_denied, Error::sharing_violation);
  if (!found.ok()) return s.fail(found.error);
  // The attributes are read first because a read-only file must lose that attribute before it can
  // be deleted.
  if (found.value.attributes & (attr::directory | attr::volume_label | attr::read_only)) {
    return s.fail(Error::access_denied);
  }
  Error removed = s.held_elsewhere(target.drive, true, [&] { return target.volume->remove(file); });
  if (removed == Error::sharing_violation)
    return s.fail(Error::access_denied, Error::sharing_violation);
  if (removed != Error::none) return s.fail(removed);
  return Error::none;
}

bool Dos::names_open_file(std::string_view path, uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry || !entry->file) return false;
  auto r = s.resolve(path);
  if (!r.ok() || r.value.name.empty() || r.value.wildcard || r.value.device()) return false;
  // The same drive and path settle it without asking the host; the identities below are for one
  // file reached by two names.
  if (r.value.drive == entry->drive && r.value.full() == entry->path) return true;
  // A name that leads to no file names no open one: the open file is not asked.
  auto named = r.value.volume->identity(r.value.full());
  if (!named) return false;
  auto open = entry->file->identity();
  // Both sides must have an identity, so a file that cannot give one matches by its path alone.
  return open && *named == *open;
}

void Dos::keep_end_at(uint16_t handle, uint32_t position) {
  auto entry = state_->handle(handle);
  // A closed handle or a device is passed over silently, and no error is set.
  if (entry && entry->file) entry->file->keep_end_at(position);
}

Result<uint32_t> Dos::move_file_pointer(uint16_t handle, int32_t offset, uint8_t origin) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.fail(Error::invalid_handle);
  if (origin > 2) return s.fail(Error::invalid_function);
  // A device has no position, so a move on it succeeds and gives 0.
  if (entry->device) return {0};
  uint32_t base = origin == 0 ? 0 : entry->position;
  if (origin == 2) {
    // A size the host cannot tell is a read fault, never taken for an empty file.
    auto size = s.held_elsewhere(entry->drive, false, [&] { return entry->file->measured_size(); });
    if (!size.ok()) return s.fail(size.error);
    base = size.value;
  }
  // DOS keeps the position in 32 bits; before the start it wraps.
  entry->position = base + static_cast<uint32_t>(offset);
  return {entry->position};
}

Result<uint16_t> Dos::duplicate_handle(uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.fail(Error::invalid_handle);
  auto slot = s.free_handle();
  if (!slot) return s.fail(Error::too_many_open_files);
  // The entry is shared, not copied: a move or a write through one handle shows on the other, and
  // close_file counts the owners to know when the file is done with.
  s.handles[*slot] = entry;
  return {*slot};
}

Error Dos::force_duplicate(uint16_t handle, uint16_t target) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  // The target only has to be in range; it may be open or closed, and what it held is replaced.
  if (!entry || target >= handle_count) return s.fail(Error::invalid_handle);
  s.handles[target] = entry;
  return Error::none;
}

Result<uint16_t> Dos::device_information(uint16_t handle) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.fail(Error::invalid_handle);
  if (entry->device) return {entry->device->information()};
  // A file: its drive in bits 0-5, bit 6 while it has not been written.
  return {static_cast<uint16_t>((entry->drive & 0x3F) | (entry->written ? 0 : 0x40))};
}

Error Dos::set_device_information(uint16_t handle, uint16_t info) {
  auto& s = *state_;
  auto entry = s.handle(handle);
  if (!entry) return s.fail(Error::invalid_handle);
  // The high byte must be zero, so a program cannot hand back the word it read unchanged: NUL's
  // 8084h has to be passed as 0084h.
  if (info & 0xFF00) return s.fail(Error::invalid_data);
  if (!entry->device) return s.fail(Error::invalid_function);
  entry->device->set_information(info);
  return Error::none;
}

}  // namespace troven::dos
