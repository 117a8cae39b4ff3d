// What a volume can say that no in-memory disk shows: a file another program holds,
// and a file at the end of DOS's 32-bit positions.
#include "fixture.h"

namespace troven::dos {
namespace {

// A file of a size near 4 GiB that holds nothing, and notes where it was written.
class LargeFile : public VolumeFile {
 public:
  explicit LargeFile(uint32_t size) : size_(size) {}
  Result<uint32_t> read(uint32_t, std::span<uint8_t>) override { return {0}; }
  Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) override {
    writes.emplace_back(position, data.size());
    uint64_t end = std::max<uint64_t>(size_, uint64_t{position} + data.size());
    size_ = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFF));
    return {static_cast<uint32_t>(data.size())};
  }
  Result<uint32_t> truncate(uint32_t position) override {
    size_ = position;
    return {position};
  }
  uint32_t size() override { return size_; }
  std::vector<std::pair<uint32_t, size_t>> writes;

 private:
  uint32_t size_;
};

// A memory disk where the files named are held by another program (the open, create
// and delete of them say so), and where LARGE.LST is a large file.
class HeldVolume : public MemoryVolume {
 public:
  int held_left = 1 << 30;  // how many more requests meet the hold
  int asked = 0;
  std::shared_ptr<LargeFile> large = std::make_shared<LargeFile>(0xFFFFFFF0);

  Result<std::shared_ptr<VolumeFile>> open(const Path& file, Access access) override {
    if (file.back() == "LARGE.LST") return {large};
    if (holds(file)) return Result<std::shared_ptr<VolumeFile>>::fail(Error::sharing_violation);
    return MemoryVolume::open(file, access);
  }
  Result<std::shared_ptr<VolumeFile>> create(const Path& file, uint8_t attributes) override {
    if (holds(file)) return Result<std::shared_ptr<VolumeFile>>::fail(Error::sharing_violation);
    return MemoryVolume::create(file, attributes);
  }
  Error remove(const Path& file) override {
    return holds(file) ? Error::sharing_violation : MemoryVolume::remove(file);
  }

 private:
  bool holds(const Path& file) {
    if (file.back() != "HELD.LST") return false;
    ++asked;
    return held_left-- > 0;
  }
};

struct HeldAndLarge : DosTest {
  std::shared_ptr<HeldVolume> held = std::make_shared<HeldVolume>();
  HeldAndLarge() {
    held->add_file("HELD.LST", "C:\\FIRST\\\r\n");
    held->add_file("LARGE.LST", "");
    dos.mount('D', held);
  }
};

TEST_F(HeldAndLarge, AFileHeldElsewhereGoesToTheCriticalErrorHandler) {
  struct Case {
    const char* name;
    std::function<Error()> request;
    bool writing;
  };
  const Case cases[] = {
      {"open", [&] { return dos.open_file("D:HELD.LST", 0x00).error; }, false},
      {"open to write", [&] { return dos.open_file("D:HELD.LST", 0x02).error; }, true},
      {"create", [&] { return dos.create_file("D:HELD.LST", 0).error; }, true},
      {"delete", [&] { return dos.delete_file("D:HELD.LST"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Failed: access denied, and 59h says why.
    answer_critical(CriticalAction::fail);
    critical.clear();
    EXPECT_EQ(c.request(), Error::access_denied);
    EXPECT_EQ(dos.extended_error().code, Error::sharing_violation);
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_EQ(critical[0].code, Critical::general_failure);
    EXPECT_EQ(critical[0].extended, Error::sharing_violation);
    EXPECT_EQ(critical[0].drive, 3);
    EXPECT_EQ(critical[0].writing, c.writing);
    // Retried, the volume is asked again; once the other program lets go, it goes on.
    answer_critical(CriticalAction::retry);
    critical.clear();
    held->held_left = 2;
    held->asked = 0;
    EXPECT_EQ(c.request(), Error::none);
    EXPECT_EQ(critical.size(), 2u);
    EXPECT_EQ(held->asked, 3);
    held->held_left = 1 << 30;
    if (!held->exists("HELD.LST")) held->add_file("HELD.LST", "C:\\FIRST\\\r\n");
    // Ignored: whatever a round left open; handles not open are refused.
    for (uint16_t h = 5; h < 20; ++h) (void)dos.close_file(h);
  }
}

TEST_F(HeldAndLarge, NothingIsWrittenPastTheLastPosition) {
  uint16_t h = open("D:LARGE.LST", 0x02);
  ASSERT_EQ(dos.move_file_pointer(h, 0, 2).value, 0xFFFFFFF0u);
  const std::string line(40, 'x');
  // 15 bytes fit before 4,294,967,295: a short write, the disk-full sign.
  EXPECT_EQ(write(h, line).value, 15u);
  EXPECT_EQ(dos.move_file_pointer(h, 0, 1).value, 0xFFFFFFFFu);
  EXPECT_EQ(write(h, line).value, 0u);
  EXPECT_EQ(write(h, "").value, 0u);  // a write of no bytes still sets the size
  ASSERT_EQ(held->large->writes.size(), 1u);
  EXPECT_EQ(held->large->writes[0], (std::pair<uint32_t, size_t>{0xFFFFFFF0u, 15u}));
  EXPECT_EQ(held->large->size(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace troven::dos
