// A host directory as a DOS drive: DOS sees the host names that are valid
// 8.3 names, upper-cased, sorted by name; lookups ignore case.
#pragma once

#include <string>

#include "platform/dos/volume.h"

namespace troven::dos {

class HostVolume : public Volume {
 public:
  explicit HostVolume(std::string root);
  ~HostVolume() override;

  const std::string& root() const;
  // The host path of a DOS path on this volume; never outside the root.
  std::string host_path(const Path& path) const;

  Condition condition(Access access, const Path& path) override;
  Result<std::vector<DirEntry>> list(const Path& directory) override;
  Result<DirEntry> stat(const Path& path) override;
  Result<std::shared_ptr<VolumeFile>> open(const Path& file, Access access) override;
  Result<std::shared_ptr<VolumeFile>> create(const Path& file, uint8_t attributes) override;
  Error remove(const Path& file) override;
  FreeSpace free_space() override;
  std::optional<std::string> label() override;
  uint32_t serial_number() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace troven::dos
