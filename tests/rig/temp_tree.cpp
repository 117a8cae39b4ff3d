/*
 * Keeps a uniquely named directory on the host for as long as a TempTree lives, and fills, reads
 * and ages what is below it. Paths given to the methods are relative and are joined to root_,
 * which the constructor sets once. A test that needs old directories calls make_old() after its
 * last change to the tree, since adding or removing an entry renews a directory's timestamp.
 */
#include "rig/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "rig/rig.h"

namespace fs = std::filesystem;

namespace troven::rig {

TempTree::TempTree(std::string_view label, const std::string& base) {
  fs::path folder = base.empty() ? fs::temp_directory_path() : fs::path(base);
  std::string pattern = (folder / (std::string(label) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  // Errors are collected here and dropped, because an exception leaving a destructor would end the
  // test program.
  std::error_code ec;
  // Give back write permission first, so that read-only test files go too; never through a
  // link, which may lead outside the tree.
  for (auto& entry : fs::recursive_directory_iterator(root_, ec)) {
    if (!entry.is_symlink(ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root_, ec);
}

void TempTree::dir(const std::string& relative) const {
  fs::create_directories(*this / relative);
}

void TempTree::file(const std::string& relative, const std::string& bytes) const {
  fs::path p = *this / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string TempTree::read(const std::string& relative) const {
  return file_bytes(*this / relative);
}

void TempTree::make_old() const {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec old[2] = {{now.tv_sec - 3600, 0}, {now.tv_sec - 3600, 0}};
  auto set = [&](const fs::path& p) {
    if (utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW) != 0) {
      throw std::runtime_error("utimensat failed on " + p.string());
    }
  };
  for (auto& entry : fs::recursive_directory_iterator(root_)) {
    // is_directory() follows links, so a link to a directory has to be ruled out separately.
    if (entry.is_directory() && !entry.is_symlink()) set(entry.path());
  }
  set(root_);
}

bool TempTree::exists(const std::string& relative) const {
  return fs::exists(*this / relative);
}

std::vector<std::pair<std::string, std::string>> TempTree::snapshot() const {
  std::vector<std::pair<std::string, std::string>> all;
  for (auto& entry : fs::recursive_directory_iterator(root_)) {
    std::string rel = fs::relative(entry.path(), root_).string();
    all.emplace_back(rel, entry.is_directory() ? "" : file_bytes(entry.path().string()));
  }
  // Directory iteration has no fixed order; sorting lets two snapshots be compared with ==.
  std::sort(all.begin(), all.end());
  return all;
}

void make_pcb(const TempTree& tree) {
  for (const auto& e : pcb_tree) {
    if (e.directory) {
      tree.dir(std::string(e.path));
    } else {
      tree.file(std::string(e.path), std::string(e.bytes));
    }
  }
}

}  // namespace troven::rig
