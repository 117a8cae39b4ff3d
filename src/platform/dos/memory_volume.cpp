/*
 * Keeps a whole disk in memory as a tree of nodes, where a node with a MemoryFile is a file and
 * one without is a directory. The set-up and inspection calls take text paths and run them through
 * split, while the volume calls take a Path and look its components up exactly as given. Opening
 * or creating hands out the node's own MemoryFile, so all holders see the same bytes and draw on
 * one shared Space. Conditions are only reported by condition(): the other calls do not test them,
 * so the caller must ask first.
 */
#include "platform/dos/memory_volume.h"

#include <algorithm>
#include <cstdio>

#include "platform/dos/names.h"

namespace troven::dos {

namespace {

// Every entry carries the same plausible stamp: 15 June 1994, 12:45.
constexpr uint16_t entry_date = (14 << 9) | (6 << 5) | 15;
// The DOS packing: hours from bit 11, minutes from bit 5, and the seconds in the low bits left at
// 0.
constexpr uint16_t entry_time = (12 << 11) | (45 << 5);
constexpr uint16_t bytes_per_sector = 512;
constexpr uint16_t sectors_per_cluster = 4;
// 2048 bytes, the unit in which free_space counts.
constexpr uint32_t cluster_bytes = bytes_per_sector * sectors_per_cluster;
// Stays within the 16 bits that FreeSpace gives the count.
constexpr uint16_t total_clusters = 65000;
constexpr uint64_t default_space = 64ull << 20;

// Bytes the disk can still take; shared by the volume and the files it handed out.
struct Space {
  // 64 bits wide so that sums with a file's size cannot wrap.
  uint64_t left = default_space;
};

// Held by shared pointer from both the tree and the open files, so a file removed from the tree
// stays usable until its last holder lets go.
class MemoryFile : public VolumeFile {
 public:
  explicit MemoryFile(std::shared_ptr<Space> space) : space_(std::move(space)) {}

  Result<uint32_t> read(uint32_t position, std::span<uint8_t> out) override {
    // Reading at or past the end is a success with 0 bytes. The test also keeps the subtraction
    // below from wrapping.
    if (position >= bytes.size()) return {0};
    size_t n = std::min(out.size(), bytes.size() - position);
    std::copy_n(bytes.begin() + position, n, out.begin());
    return {static_cast<uint32_t>(n)};
  }

  // A full disk shows as a short count, not as an error. Writing past the end fills the gap with
  // zeros, and the gap takes space too.
  Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) override {
    uint64_t n = room(position, data.size());
    // Leaves before grow_to, so a write that fits nothing does not lengthen the file either.
    if (n == 0) return {0};
    grow_to(position + n);
    // The iterator is taken after grow_to, because resizing can move the string's storage.
    std::copy_n(data.begin(), n, bytes.begin() + position);
    return {static_cast<uint32_t>(n)};
  }

  // Returns the size reached, which may be short of the one asked: a 10-byte file with 5 bytes
  // left on the disk, set to 100, becomes 15 and still succeeds.
  Result<uint32_t> truncate(uint32_t position) override {
    if (position <= bytes.size()) {
      bytes.resize(position);
    } else {
      grow_to(bytes.size() + room(bytes.size(), position - bytes.size()));
    }
    return {static_cast<uint32_t>(bytes.size())};
  }

  uint32_t size() override { return static_cast<uint32_t>(bytes.size()); }
  // The file object itself is what two names of one file share.
  std::optional<FileIdentity> identity() override {
    // The address tells files apart only while the object lives; a later file may get the same
    // one.
    return FileIdentity{0, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))};
  }

  // Public because the volume reads, sets and clears it directly. Contents given by add_file go in
  // this way and take nothing from the space left.
  std::string bytes;

 private:
  // How many of `count` bytes at `position` fit: only growth takes space.
  uint64_t room(uint64_t position, uint64_t count) const {
    // The furthest end the file could have if it took all the space left. With 10 bytes in the
    // file and 5 left this is 15: 8 bytes at 10 are cut to 5, and at 20 none fit.
    uint64_t end_allowed = bytes.size() + space_->left;
    if (position + count <= end_allowed) return count;
    return end_allowed > position ? end_allowed - position : 0;
  }

  // The caller must have limited end through room first, since the unsigned subtraction from left
  // would wrap. An end inside the file changes nothing, so overwriting costs no space.
  void grow_to(uint64_t end) {
    if (end <= bytes.size()) return;
    space_->left -= end - bytes.size();
    bytes.resize(end, '\0');
  }

  // Shared with the volume, so set_space_left also reaches files that are already open.
  std::shared_ptr<Space> space_;
};

// The file pointer decides what a node is; the directory bit in attributes has to be kept in step
// by whoever sets them.
struct Node {
  uint8_t attributes = attr::directory;
  std::shared_ptr<MemoryFile> file;  // none for a directory
  // The map keeps names sorted, which gives list a steady order for a search that resumes by
  // index.
  std::map<std::string, std::unique_ptr<Node>> children;

  bool directory() const { return !file; }
};

// The separator added at the end flushes the last part. Empty parts are dropped, so "\games\\save"
// gives {GAMES, SAVE}; drive letters, "." and ".." get no special treatment.
Path split(const std::string& text) {
  Path path;
  std::string part;
  for (char c : text + '\\') {
    if (is_separator(c)) {
      if (!part.empty()) path.push_back(part);
      part.clear();
    } else {
      part += upper(c);
    }
  }
  return path;
}

// Gives the key form used by file_conditions, with no leading separator; the root is the empty
// string.
std::string join(const Path& path) {
  std::string text;
  for (const auto& part : path) text += (text.empty() ? "" : "\\") + part;
  return text;
}

DirEntry entry_of(const std::string& name, const Node& node) {
  uint32_t size = node.file ? static_cast<uint32_t>(node.file->bytes.size()) : 0;
  return DirEntry{name, node.attributes, size, entry_date, entry_time};
}

}  // namespace

struct MemoryVolume::Impl {
  Node root;
  std::optional<std::string> label;
  Condition condition = Condition::ready;
  // Keyed by the joined path; a file that is not in the map is ready.
  std::map<std::string, Condition> file_conditions;
  std::shared_ptr<Space> space = std::make_shared<Space>();
  // Stops create from adding a name in any directory; a file already there can still be
  // overwritten.
  bool directory_full = false;

  // An empty path finds the root. Gives null both for a missing name and for a path that goes on
  // below a file.
  Node* find(const Path& path) {
    Node* node = &root;
    for (const auto& part : path) {
      if (!node->directory()) return nullptr;
      auto it = node->children.find(part);
      if (it == node->children.end()) return nullptr;
      node = it->second.get();
    }
    return node;
  }

  // The directory that holds the last component, or nothing (path not found).
  Node* parent(const Path& path) {
    // The root has no parent, and the range below would be invalid for an empty path.
    if (path.empty()) return nullptr;
    Node* node = find(Path(path.begin(), path.end() - 1));
    return node && node->directory() ? node : nullptr;
  }

  // Setting up: makes the directories on the way as needed.
  Node& make(const Path& path, bool directory) {
    Node* node = &root;
    for (size_t i = 0; i < path.size(); ++i) {
      // operator[] adds an empty slot for a new name, filled just below; nodes already there are
      // kept as they are.
      auto& slot = node->children[path[i]];
      if (!slot) {
        slot = std::make_unique<Node>();
        // Only the last component can become a file; the ones before it stay directories.
        if (i + 1 == path.size() && !directory) slot->file = std::make_shared<MemoryFile>(space);
      }
      node = slot.get();
    }
    return *node;
  }

  // Meant for a path that find did not give: file not found if its directory is there, path not
  // found if not.
  Error missing(const Path& path) {
    return parent(path) ? Error::file_not_found : Error::path_not_found;
  }

  // Adds one entry for each node below this one, keyed by full path: a file holding "abc" with
  // attributes 20h becomes "[20] abc", a directory "[10] <DIR>". Attribute changes therefore show
  // when two snapshots are compared.
  void snapshot(const Node& node, const std::string& prefix,
                std::map<std::string, std::string>& out) const {
    for (const auto& [name, child] : node.children) {
      std::string key = prefix.empty() ? name : prefix;
      if (!prefix.empty()) key.append("\\").append(name);
      char attributes[8];
      std::snprintf(attributes, sizeof attributes, "[%02X] ", child->attributes);
      out[key] = attributes + (child->file ? child->file->bytes : std::string("<DIR>"));
      snapshot(*child, key, out);
    }
  }
};

MemoryVolume::MemoryVolume() : impl_(std::make_unique<Impl>()) {}
MemoryVolume::~MemoryVolume() = default;

void MemoryVolume::add_directory(const std::string& path, uint8_t attributes) {
  // The directory bit is forced on, whatever the caller passed, to agree with a node that has no
  // file.
  impl_->make(split(path), true).attributes = attributes | attr::directory;
}

void MemoryVolume::add_file(const std::string& path, const std::string& bytes, uint8_t attributes) {
  Node& node = impl_->make(split(path), false);
  // Replaces the bytes inside the existing object, so a file that is already open sees the new
  // contents.
  node.file->bytes = bytes;
  node.attributes = attributes & ~attr::directory;
}

void MemoryVolume::set_label(std::string label) {
  impl_->label = std::move(label);
}
void MemoryVolume::set_condition(Condition condition) {
  impl_->condition = condition;
}

void MemoryVolume::set_file_condition(const std::string& path, Condition condition) {
  // Splitting and joining gives the same key for any case or leading separator, so it matches the
  // one condition() builds from a normalized path.
  std::string key = join(split(path));
  if (condition == Condition::ready) {
    impl_->file_conditions.erase(key);
  } else {
    impl_->file_conditions[key] = condition;
  }
}

void MemoryVolume::set_space_left(uint32_t bytes) {
  impl_->space->left = bytes;
}
void MemoryVolume::set_directory_full(bool full) {
  impl_->directory_full = full;
}

// True for directories as well, and for the root.
bool MemoryVolume::exists(const std::string& path) const {
  return impl_->find(split(path));
}

std::string MemoryVolume::contents(const std::string& path) const {
  Node* node = impl_->find(split(path));
  // A missing path, a directory and an empty file all give the empty string.
  return node && node->file ? node->file->bytes : std::string();
}

uint8_t MemoryVolume::attributes(const std::string& path) const {
  Node* node = impl_->find(split(path));
  return node ? node->attributes : 0;
}

std::map<std::string, std::string> MemoryVolume::snapshot() const {
  std::map<std::string, std::string> out;
  impl_->snapshot(impl_->root, "", out);
  // A colon cannot stand in a DOS file name, so this key stays apart from the files'.
  if (impl_->label) out[":LABEL"] = *impl_->label;
  return out;
}

Condition MemoryVolume::condition(Access access, const Path& path) {
  Condition c = impl_->condition;
  // A write-protected disk and a write fault stop writing only.
  bool writes_only = c == Condition::write_protected || c == Condition::write_fault;
  // The disk's condition wins over the file's. Reading from a write-protected disk passes this
  // line and can still meet a condition set on the file, which applies to every access.
  if (c != Condition::ready && (!writes_only || access != Access::read)) return c;
  auto it = impl_->file_conditions.find(join(path));
  return it == impl_->file_conditions.end() ? Condition::ready : it->second;
}

Result<std::vector<DirEntry>> MemoryVolume::list(const Path& directory) {
  Node* node = impl_->find(directory);
  if (!node || !node->directory())
    return Result<std::vector<DirEntry>>::fail(Error::path_not_found);
  std::vector<DirEntry> entries;
  if (!directory.empty()) {
    // Directories below the root begin with the two dot entries, as on a DOS disk; the root has
    // none.
    for (const char* dots : {".", ".."}) {
      entries.push_back(DirEntry{dots, attr::directory, 0, entry_date, entry_time});
    }
  }
  for (const auto& [name, child] : node->children) entries.push_back(entry_of(name, *child));
  return {entries};
}

Result<DirEntry> MemoryVolume::stat(const Path& path) {
  // The root has no name, so it is answered here; path.back() below needs at least one component.
  if (path.empty()) return {DirEntry{"", attr::directory, 0, entry_date, entry_time}};
  Node* node = impl_->find(path);
  if (!node) return Result<DirEntry>::fail(impl_->missing(path));
  return {entry_of(path.back(), *node)};
}

Result<std::shared_ptr<VolumeFile>> MemoryVolume::open(const Path& file, Access access) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  Node* node = impl_->find(file);
  if (!node) return R::fail(impl_->missing(file));
  // Must precede the return, since a directory has no file to hand out.
  if (node->directory()) return R::fail(Error::access_denied);
  if ((node->attributes & attr::read_only) && access != Access::read) {
    return R::fail(Error::access_denied);
  }
  return {node->file};
}

Result<std::shared_ptr<VolumeFile>> MemoryVolume::create(const Path& file, uint8_t attributes) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  Node* parent = impl_->parent(file);
  if (!parent) return R::fail(Error::path_not_found);
  auto it = parent->children.find(file.back());
  if (it != parent->children.end()) {
    Node& node = *it->second;
    if (node.directory() || (node.attributes & attr::read_only)) {
      return R::fail(Error::access_denied);
    }
    // Empties the same object and does not replace it, so other holders of this file see it become
    // empty.
    node.file->bytes.clear();
    node.attributes = attributes & ~attr::directory;
    return {node.file};
  }
  if (impl_->directory_full) return R::fail(Error::cannot_make);
  auto node = std::make_unique<Node>();
  node->attributes = attributes & ~attr::directory;
  node->file = std::make_shared<MemoryFile>(impl_->space);
  // Taken before the node is moved into the tree, which leaves the local pointer null.
  std::shared_ptr<VolumeFile> made = node->file;
  parent->children[file.back()] = std::move(node);
  return {made};
}

Result<std::shared_ptr<VolumeFile>> MemoryVolume::create_new(const Path& file, uint8_t attributes) {
  Node* parent = impl_->parent(file);
  // Directories count as taken names too. A missing parent falls through to create, which gives
  // path not found.
  if (parent && parent->children.count(file.back())) {
    return Result<std::shared_ptr<VolumeFile>>::fail(Error::file_exists);
  }
  return create(file, attributes);
}

Error MemoryVolume::remove(const Path& file) {
  Node* node = impl_->find(file);
  // find gives the root for an empty path, so that case is caught apart and ends as path not
  // found.
  if (!node || file.empty()) return impl_->missing(file);
  if (node->directory() || (node->attributes & attr::read_only)) return Error::access_denied;
  // The parent is there, since find has just gone through it. Erasing drops only the tree's hold
  // on the file.
  impl_->parent(file)->children.erase(file.back());
  return Error::none;
}

std::optional<FileIdentity> MemoryVolume::identity(const Path& file) {
  Node* node = impl_->find(file);
  if (!node || !node->file) return std::nullopt;
  return node->file->identity();
}

FreeSpace MemoryVolume::free_space() {
  // Rounds down to whole clusters, so 5000 bytes left give 2, and caps at the total so the count
  // fits 16 bits.
  uint64_t clusters = std::min<uint64_t>(impl_->space->left / cluster_bytes, total_clusters);
  return FreeSpace{sectors_per_cluster, bytes_per_sector, static_cast<uint16_t>(clusters),
                   total_clusters};
}

std::optional<std::string> MemoryVolume::label() {
  return impl_->label;
}

uint32_t MemoryVolume::serial_number() {
  return 0x1E4A3B07;
}

}  // namespace troven::dos
