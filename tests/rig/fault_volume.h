// A volume in memory whose requests can meet a condition chosen by the test at
// any point of a run: the drive not ready once the work file is written, say.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/memory_volume.h"

namespace troven::rig {

class FaultVolume : public dos::Volume {
 public:
  struct Request {
    dos::Access access;
    std::string path;  // "PCB\\OUT.LST"
  };

  explicit FaultVolume(std::shared_ptr<dos::MemoryVolume> inner_volume)
      : inner(std::move(inner_volume)) {}

  std::shared_ptr<dos::MemoryVolume> inner;
  // The condition a request meets, given the requests before it; nothing: the inner volume's.
  std::function<dos::Condition(const Request&, const std::vector<Request>&)> fault;
  std::vector<Request> requests;

  // Whether some earlier request was of this kind on this path.
  bool seen(dos::Access access, const std::string& path) const {
    for (const auto& r : requests)
      if (r.access == access && r.path == path) return true;
    return false;
  }

  dos::Condition condition(dos::Access access, const dos::Path& path) override {
    Request request{access, join(path)};
    dos::Condition c = fault ? fault(request, requests) : inner->condition(access, path);
    requests.push_back(request);
    return c;
  }
  dos::Result<std::vector<dos::DirEntry>> list(const dos::Path& d) override {
    return inner->list(d);
  }
  dos::Result<std::shared_ptr<const std::vector<dos::DirEntry>>> listing(
      const dos::Path& d) override {
    return inner->listing(d);
  }
  std::optional<dos::FileIdentity> identity(const dos::Path& f) override {
    return inner->identity(f);
  }
  dos::Result<dos::DirEntry> stat(const dos::Path& p) override { return inner->stat(p); }
  dos::Result<std::shared_ptr<dos::VolumeFile>> open(const dos::Path& f, dos::Access a) override {
    return inner->open(f, a);
  }
  dos::Result<std::shared_ptr<dos::VolumeFile>> create(const dos::Path& f, uint8_t a) override {
    return inner->create(f, a);
  }
  dos::Result<std::shared_ptr<dos::VolumeFile>> create_new(const dos::Path& f, uint8_t a) override {
    return inner->create_new(f, a);
  }
  dos::Error remove(const dos::Path& f) override { return inner->remove(f); }
  dos::FreeSpace free_space() override { return inner->free_space(); }
  std::optional<std::string> label() override { return inner->label(); }
  uint32_t serial_number() override { return inner->serial_number(); }

 private:
  static std::string join(const dos::Path& path) {
    std::string s;
    for (const auto& part : path) s += (s.empty() ? "" : "\\") + part;
    return s;
  }
};

}  // namespace troven::rig
