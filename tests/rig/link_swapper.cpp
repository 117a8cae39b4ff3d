#include "rig/link_swapper.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace troven::rig {

LinkSwapper::LinkSwapper(std::vector<LinkSwap> swaps) : swaps_(std::move(swaps)) {
  thread_ = std::thread([this] {
    for (size_t i = 0; !stop_; ++i) {
      const LinkSwap& s = swaps_[i % swaps_.size()];
      // The link may be there still, when the last swap could not rename it over the name.
      [[maybe_unused]] int made = symlink(s.target.c_str(), s.link.c_str());
      bool moved = rename(s.name.c_str(), s.real.c_str()) == 0;
      // Ignored: any of these may lose the race with the volume; that is the race.
      (void)rename(s.link.c_str(), s.name.c_str());
      std::this_thread::yield();
      if (moved) {
        (void)rename(s.real.c_str(), s.name.c_str());
      } else {
        (void)unlink(s.name.c_str());
      }
      (void)unlink(s.link.c_str());
      ++done_;
    }
  });
}

LinkSwapper::~LinkSwapper() {
  stop();
}

long LinkSwapper::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return done_;
}

}  // namespace troven::rig
