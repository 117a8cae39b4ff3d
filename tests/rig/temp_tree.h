// A temporary directory tree on the host, for the tests that work on real files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace troven::rig {

// A temporary directory named after `label`, removed with everything below it at the end; in
// the host's temporary folder, or in `base`.
class TempTree {
 public:
  explicit TempTree(std::string_view label = "troven", const std::string& base = "");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return root_; }
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
  void dir(const std::string& relative) const;
  void file(const std::string& relative, const std::string& bytes = "") const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Every directory's last change set an hour back, the root's too, so that a volume trusts
  // what it read of them: a directory changed within its file system's timestamp tick of a
  // read is read again, and a tree just made is all such directories.
  void make_old() const;
  // Every path below the root with its contents ("" for a directory), for "nothing else changed".
  std::vector<std::pair<std::string, std::string>> snapshot() const;

 private:
  std::string root_;
};

// The small BBS tree of the rig (pcb_tree) below the tree's root.
void make_pcb(const TempTree& tree);

}  // namespace troven::rig
