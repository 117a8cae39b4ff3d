// A race made to happen all the time: a thread that swaps links in for names a test uses.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace troven::rig {

// One name to swap: `name` is renamed aside to `real`, a link made as `link` to `target`
// takes its name, then the real entry comes back (or the link goes, when there was none).
struct LinkSwap {
  std::string name;
  std::string target;
  std::string link;
  std::string real;
};

// Swaps the names in turn, one after another, from construction until stop().
class LinkSwapper {
 public:
  explicit LinkSwapper(std::vector<LinkSwap> swaps);
  ~LinkSwapper();
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Ends the swapping, with every real entry back under its name; returns the swaps made.
  long stop();

 private:
  std::vector<LinkSwap> swaps_;
  std::atomic<bool> stop_{false};
  std::atomic<long> done_{0};
  std::thread thread_;
};

}  // namespace troven::rig
