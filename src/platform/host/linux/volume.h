// A host directory as a DOS drive: DOS sees the host names that are valid names of
// the 8.3 form, upper-cased, sorted by name; lookups ignore case.
//
// The drive's root is a directory descriptor opened once, when the volume is made;
// every access of a DOS path is resolved beneath it with no link followed by the
// host (a link inside the drive is read and its target resolved beneath the root
// in turn), so no name, link or race reaches outside the root. Files are locked
// between processes as DOS's sharing does it between programs.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/volume.h"

// troven::host::linux needs a strict standard mode (CMAKE_CXX_EXTENSIONS OFF): the GNU
// modes predefine `linux` as a macro.
#ifdef linux
#error "the Linux host builds with -std=c++20, not -std=gnu++20"
#endif

namespace troven::host::linux {

// DOS packed date and time (local time) of a host time; clamped to 1980..2107.
void dos_stamp_of(int64_t unix_seconds, uint16_t& date, uint16_t& time);

// What a signal that ends the process at once does last, after the files being written are
// cut back and before the process ends: the terminal given back. Async-signal-safe; nullptr
// for nothing.
void set_ending_signal_farewell(void (*farewell)());

// The action of the signals that end the process at once (cut the files being written back,
// then the farewell, then the signal's own action), set once a process: before the run's
// first output, and at the latest as a file takes a kept end. With `held`, the caller holds
// those signals meanwhile (add_ending_signals), so that one mask serves its own actions too.
void add_ending_signals(sigset_t& set);
void install_end_cutting(bool held = false);

// What the open host files have gathered for the disk (write-behind) goes there now: before
// the run waits for a key or for input, and at its end; every request to a host drive but a
// transfer sends it first too. What fails to go out stays gathered, and the file's next write
// or its close tells the failure.
void send_gathered_writes();

// What the host has been asked so far, for tests that check the listing cache.
struct HostCounters {
  uint64_t directory_reads = 0;  // readdir passes over a directory
  uint64_t entry_stats = 0;      // stat calls for the facts of an entry
};

// The locks this process holds on host files, shared by every host drive of one
// machine, so that two drives on one host directory are one program to the locks.
// A file open for writing is held exclusively, one open for reading shared; a file
// this process made stays held until this process deletes it or ends.
class HostLocks;
std::shared_ptr<HostLocks> make_host_locks();

class HostVolume : public dos::Volume {
 public:
  // Opens the root now (a relative root from the host's current directory). A root
  // that cannot be opened, or that is deleted later, is a drive not ready; it is
  // never looked up by its name again.
  explicit HostVolume(std::string root, std::shared_ptr<HostLocks> locks = nullptr);
  ~HostVolume() override;

  // The root as the host names it (for messages and the serial number only).
  const std::string& root() const;
  // The host path of a DOS path on this volume; never outside the root. Components
  // that exist map to their host names, the rest to themselves (upper case); empty
  // when a component is no 8.3 name.
  std::string host_path(const dos::Path& path) const;
  const HostCounters& counters() const;
  // The held root's device and inode; none when the root could not be held.
  std::optional<dos::FileIdentity> root_identity() const;
  // Resolves by walking one component at a time even where the host has openat2
  // (tests of the walk).
  void resolve_by_walking(bool on);

  // Asks the host whether the root is still there (and for a write whether its file system
  // is read-only): once a request that names a file or starts a search.
  dos::Condition condition(dos::Access access, const dos::Path& path) override;
  // A transfer on a file this volume opened goes on without asking the host: a root
  // deleted meanwhile is noticed at the next request that names a file.
  dos::Condition transfer_condition(dos::Access access, const dos::Path& path) override;
  dos::Result<std::vector<dos::DirEntry>> list(const dos::Path& directory) override;
  dos::Result<std::shared_ptr<const std::vector<dos::DirEntry>>> listing(
      const dos::Path& directory) override;
  dos::Result<dos::DirEntry> stat(const dos::Path& path) override;
  dos::Result<std::shared_ptr<dos::VolumeFile>> open(const dos::Path& file,
                                                     dos::Access access) override;
  dos::Result<std::shared_ptr<dos::VolumeFile>> create(const dos::Path& file,
                                                       uint8_t attributes) override;
  dos::Result<std::shared_ptr<dos::VolumeFile>> create_new(const dos::Path& file,
                                                           uint8_t attributes) override;
  dos::Error remove(const dos::Path& file) override;
  std::optional<dos::FileIdentity> identity(const dos::Path& file) override;
  dos::FreeSpace free_space() override;
  std::optional<std::string> label() override;
  uint32_t serial_number() override;

 private:
  // Create, or create new when only a free name may be made.
  dos::Result<std::shared_ptr<dos::VolumeFile>> make(const dos::Path& file, uint8_t attributes,
                                                     bool only_new);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace troven::host::linux
