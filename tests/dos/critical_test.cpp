// Critical errors: every condition a drive can meet reaches the handler at vector 24h,
// what a failed request returns, retries, and a request abandoned by a handler that
// throws leaving no trace.
#include "dos/fixture.h"

namespace troven::dos {
namespace {

struct Abandoned {};  // what a program's handler throws to leave the request

struct CriticalErrors : DosTest {
  CriticalErrors() {
    disk->add_directory("PCB");
    disk->add_file("PCB\\PATHS.LST", "hello");
  }
};

TEST_F(CriticalErrors, EachConditionReachesVector24AndFailsTheRequest) {
  struct Case {
    Condition condition;
    bool writing;  // met by a create (writing) or an open for reading
    Critical code;
    Error returned;
    Error extended;
  } cases[] = {
      {Condition::not_ready, false, Critical::not_ready, Error::not_ready, Error::not_ready},
      {Condition::unknown_media, false, Critical::unknown_media, Error::unknown_media,
       Error::unknown_media},
      {Condition::write_protected, true, Critical::write_protect, Error::write_protect,
       Error::write_protect},
      {Condition::write_fault, true, Critical::write_fault, Error::write_fault, Error::write_fault},
      {Condition::sharing_violation, false, Critical::general_failure, Error::access_denied,
       Error::sharing_violation},
      {Condition::lock_violation, true, Critical::general_failure, Error::access_denied,
       Error::lock_violation},
  };
  answer_critical(CriticalAction::fail);
  for (const auto& c : cases) {
    critical.clear();
    disk->set_condition(c.condition);
    auto r = c.writing ? dos.create_file("PCB\\NEW.TXT", 0) : dos.open_file("PCB\\PATHS.LST", 0);
    int which = static_cast<int>(c.condition);
    EXPECT_EQ(r.error, c.returned) << which;
    EXPECT_EQ(dos.extended_error().code, c.extended) << which;
    ASSERT_EQ(critical.size(), 1u) << which;
    EXPECT_EQ(critical[0].code, c.code) << which;
    EXPECT_EQ(critical[0].extended, c.extended) << which;
    EXPECT_EQ(critical[0].drive, 2) << which;
    EXPECT_EQ(critical[0].writing, c.writing) << which;
    EXPECT_FALSE(disk->exists("PCB\\NEW.TXT")) << which;
  }
}

TEST_F(CriticalErrors, EveryKindOfRequestAsksTheDrive) {
  uint16_t h = open("PCB\\PATHS.LST", 2);
  answer_critical(CriticalAction::fail);
  disk->set_condition(Condition::not_ready);
  uint8_t byte;
  std::string line = "x";
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(line.data()), 1);
  EXPECT_EQ(dos.read_file(h, std::span(&byte, 1)).error, Error::not_ready);
  EXPECT_EQ(dos.write_file(h, bytes).error, Error::not_ready);
  EXPECT_EQ(dos.find_first("PCB\\*.*", 0), Error::not_ready);
  EXPECT_EQ(dos.delete_file("PCB\\PATHS.LST"), Error::not_ready);
  EXPECT_EQ(dos.set_current_directory("PCB"), Error::not_ready);
  EXPECT_EQ(dos.free_disk_space(0).sectors_per_cluster, 0xFFFF);
  EXPECT_EQ(critical.size(), 6u);
  // The current directory is DOS's own knowledge: no disk access, no critical error.
  EXPECT_TRUE(dos.current_directory(0).ok());
  EXPECT_EQ(critical.size(), 6u);
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "hello");
}

TEST_F(CriticalErrors, DosOwnHandlerFailsEveryRequest) {
  EXPECT_EQ(dos.get_vector(0x24).owner, "dos");
  disk->set_condition(Condition::not_ready);
  EXPECT_EQ(dos.open_file("PCB\\PATHS.LST", 0).error, Error::not_ready);
}

TEST_F(CriticalErrors, WriteProtectionStopsWritingOnly) {
  answer_critical(CriticalAction::fail);
  disk->set_condition(Condition::write_protected);
  // Opening for writing reads the directory only: the first write meets the protection.
  uint16_t h = open("PCB\\PATHS.LST", 2);
  EXPECT_EQ(read(h), "hello");
  EXPECT_EQ(dos.find_first("PCB\\*.*", 0), Error::none);
  EXPECT_TRUE(critical.empty());
  EXPECT_EQ(write(h, "!").error, Error::write_protect);
  EXPECT_EQ(dos.delete_file("PCB\\PATHS.LST"), Error::write_protect);
  EXPECT_EQ(dos.create_file("PCB\\NEW.TXT", 0).error, Error::write_protect);
  EXPECT_EQ(critical.size(), 3u);
  EXPECT_TRUE(critical[0].writing);
  EXPECT_EQ(disk->contents("PCB\\PATHS.LST"), "hello");
}

TEST_F(CriticalErrors, OneFileMeetsASharingViolation) {
  disk->add_file("PCB\\OTHER.TXT", "free");
  disk->set_file_condition("PCB\\PATHS.LST", Condition::sharing_violation);
  answer_critical(CriticalAction::fail);
  EXPECT_EQ(dos.open_file("PCB\\PATHS.LST", 0).error, Error::access_denied);
  EXPECT_EQ(dos.extended_error().code, Error::sharing_violation);
  EXPECT_EQ(read(open("PCB\\OTHER.TXT")), "free");
  disk->set_file_condition("PCB\\PATHS.LST", Condition::ready);
  EXPECT_TRUE(dos.open_file("PCB\\PATHS.LST", 0).ok());
}

TEST_F(CriticalErrors, RetryAsksTheDriveAgain) {
  disk->set_condition(Condition::not_ready);
  int asked = 0;
  dos.set_vector(0x24, Vector{"test", [&](const CriticalRequest&) {
                                if (++asked == 2) disk->set_condition(Condition::ready);
                                return CriticalAction::retry;
                              }});
  EXPECT_EQ(read(open("PCB\\PATHS.LST")), "hello");
  EXPECT_EQ(asked, 2);
  // A drive that never comes ready is given up at last.
  disk->set_condition(Condition::not_ready);
  asked = -1000;
  EXPECT_EQ(dos.open_file("PCB\\PATHS.LST", 0).error, Error::not_ready);
}

TEST_F(CriticalErrors, IgnoreAndAbortFailTheRequestToo) {
  disk->set_condition(Condition::not_ready);
  for (auto action : {CriticalAction::ignore, CriticalAction::abort}) {
    answer_critical(action);
    EXPECT_EQ(dos.open_file("PCB\\PATHS.LST", 0).error, Error::not_ready);
  }
}

// A program's handler that leaves the request by throwing, as the run-time's does.
struct ThrowingHandler : CriticalErrors {
  ThrowingHandler() {
    dos.set_vector(0x24, Vector{"program", [this](const CriticalRequest& r) -> CriticalAction {
                                  critical.push_back(r);
                                  throw Abandoned{};
                                }});
  }
};

TEST_F(ThrowingHandler, AbandonedRequestsLeaveNoTrace) {
  disk->add_file("PCB\\OLD.TXT", "old");
  uint16_t h = open("PCB\\PATHS.LST", 2);
  // Ignored: positioned on a file just opened; what follows checks the disk.
  (void)dos.move_file_pointer(h, 2, 0);
  auto before = disk->snapshot();
  disk->set_condition(Condition::write_protected);
  std::string data = "XYZ";
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EXPECT_THROW((void)dos.create_file("PCB\\NEW.TXT", 0), Abandoned);
  EXPECT_THROW((void)dos.create_file("PCB\\OLD.TXT", 0), Abandoned);  // not emptied
  EXPECT_THROW((void)dos.write_file(h, bytes), Abandoned);
  EXPECT_THROW((void)dos.write_file(h, {}), Abandoned);  // not truncated
  EXPECT_THROW((void)dos.delete_file("PCB\\OLD.TXT"), Abandoned);
  disk->set_condition(Condition::not_ready);
  EXPECT_THROW((void)dos.open_file("PCB\\OLD.TXT", 0), Abandoned);
  EXPECT_EQ(critical.size(), 6u);
  EXPECT_EQ(disk->snapshot(), before);
  disk->set_condition(Condition::ready);
  // No handle was used up, and the open file is where it was.
  EXPECT_EQ(dos.move_file_pointer(h, 0, 1).value, 2u);
  EXPECT_EQ(open("PCB\\OLD.TXT"), h + 1);
  EXPECT_EQ(dos.writes, 2u);
}

TEST_F(ThrowingHandler, AbandonedFindLeavesTheSearchAsItWas) {
  // The search reads the drive again when it enters a new directory sector of 16
  // entries; a drive not ready there abandons find next and leaves the search as it was.
  for (char c = 'A'; c <= 'Q'; ++c) disk->add_file(std::string("PCB\\") + c + ".TXT", "");
  ASSERT_EQ(dos.find_first("PCB\\*.TXT", 0), Error::none);
  disk->set_condition(Condition::not_ready);
  EXPECT_THROW((void)dos.find_first("PCB\\*.LST", 0), Abandoned);
  disk->set_condition(Condition::ready);
  // ".", ".." and A to N fill the first sector.
  for (int i = 0; i < 13; ++i) ASSERT_EQ(dos.find_next(), Error::none);
  ASSERT_EQ(area.name, "N.TXT");
  FindData kept = area;
  disk->set_condition(Condition::not_ready);
  EXPECT_THROW((void)dos.find_next(), Abandoned);
  EXPECT_EQ(area.name, kept.name);
  EXPECT_EQ(area.search_next, kept.search_next);
  disk->set_condition(Condition::ready);
  ASSERT_EQ(dos.find_next(), Error::none);
  EXPECT_EQ(area.name, "O.TXT");
}

TEST_F(ThrowingHandler, AbandonedCloseStillFreesTheHandle) {
  uint16_t h = create("PCB\\NEW.TXT");
  // Ignored: written before the disk goes write-protected.
  (void)write(h, "data");
  disk->set_condition(Condition::write_protected);
  EXPECT_THROW((void)dos.close_file(h), Abandoned);
  EXPECT_EQ(dos.close_file(h), Error::invalid_handle);
  disk->set_condition(Condition::ready);
  EXPECT_EQ(create("PCB\\NEXT.TXT"), h);
}

TEST_F(ThrowingHandler, ClosingAnUnwrittenFileNeedsNoDisk) {
  uint16_t h = open("PCB\\PATHS.LST");
  disk->set_condition(Condition::not_ready);
  EXPECT_EQ(dos.close_file(h), Error::none);
  EXPECT_TRUE(critical.empty());
}

}  // namespace
}  // namespace troven::dos
