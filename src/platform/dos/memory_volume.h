// A volume held in memory, on which a test sets what a real PC meets:
// a drive not ready, a write-protected disk, a full disk, hidden files, a label.
#pragma once

#include <map>
#include <string>

#include "platform/dos/volume.h"

namespace troven::dos {

class MemoryVolume : public Volume {
 public:
  MemoryVolume();
  ~MemoryVolume() override;

  // Setting up, by DOS path below the root ("PCB\\UPLOADS", "PCB\\PATHS.LST").
  void add_directory(const std::string& path, uint8_t attributes = attr::directory);
  void add_file(const std::string& path, const std::string& bytes, uint8_t attributes = 0);
  void set_label(std::string label);
  // Every request from now on meets this condition (ready clears it).
  void set_condition(Condition condition);
  // Only requests on this one file meet it (sharing and lock violations).
  void set_file_condition(const std::string& path, Condition condition);
  // Writes past this many more bytes are cut short: the disk is full.
  void set_space_left(uint32_t bytes);
  // New directory entries cannot be made (a full root directory): create gives 52h.
  void set_directory_full(bool full);

  // Reading back.
  bool exists(const std::string& path) const;
  std::string contents(const std::string& path) const;
  uint8_t attributes(const std::string& path) const;
  // Every entry below the root as "PATH\\NAME", for "nothing else changed" checks.
  std::map<std::string, std::string> snapshot() const;

  Condition condition(Access access, const Path& path) override;
  Result<std::vector<DirEntry>> list(const Path& directory) override;
  Result<DirEntry> stat(const Path& path) override;
  Result<std::shared_ptr<VolumeFile>> open(const Path& file, Access access) override;
  Result<std::shared_ptr<VolumeFile>> create(const Path& file, uint8_t attributes) override;
  Result<std::shared_ptr<VolumeFile>> create_new(const Path& file, uint8_t attributes) override;
  Error remove(const Path& file) override;
  std::optional<FileIdentity> identity(const Path& file) override;
  FreeSpace free_space() override;
  std::optional<std::string> label() override;
  uint32_t serial_number() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace troven::dos
