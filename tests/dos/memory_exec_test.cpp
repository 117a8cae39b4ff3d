// Memory blocks (4Ah) and load and execute (4B00h): the outcomes a program meets, and a
// child that runs with its own process, a copy of the handles and the environment.
#include "dos/fixture.h"

namespace troven::dos {
namespace {

TEST_F(DosTest, ResizeTheProgramsBlock) {
  const uint16_t segment = dos.memory.program_segment;
  const uint16_t largest = dos.memory.top - segment;
  struct Case {
    uint16_t segment;
    uint16_t paragraphs;
    bool damaged;
    Error error;
    uint16_t value;
  } cases[] = {
      {segment, 0x1000, false, Error::none, 0x1000},
      {segment, largest, false, Error::none, largest},
      {segment, static_cast<uint16_t>(largest + 1), false, Error::not_enough_memory, largest},
      {static_cast<uint16_t>(segment + 1), 0x10, false, Error::invalid_block, 0},
      {segment, 0x10, true, Error::arena_trashed, 0},
  };
  for (const auto& c : cases) {
    dos.memory.damaged = c.damaged;
    auto r = dos.resize_memory(c.segment, c.paragraphs);
    EXPECT_EQ(r.error, c.error) << c.paragraphs;
    EXPECT_EQ(r.value, c.value) << c.paragraphs;
    if (c.error != Error::none) {
      EXPECT_EQ(dos.extended_error().code, c.error);
    }
  }
}

struct Exec : DosTest {
  ProgramStart block;
  int runs = 0;

  Exec() {
    disk->add_file("COMMAND.COM", "MZ");
    disk->add_file("README.TXT", "not a program");
    disk->add_file("DATA.TXT", "0123456789");
    dos.install_program("c:\\command.com", [this](Dos&) {
      ++runs;
      return uint8_t{0};
    });
    block.command_tail = std::string("\x03/C \r", 5);
    // A program holds all memory until it shrinks its block, as the run-time does first.
    dos.memory.program_paragraphs = 0x1000;
    dos.process.environment = std::string("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0", 34);
  }
};

TEST_F(Exec, Failures) {
  struct Case {
    const char* path;
    uint16_t free_paragraphs;
    bool damaged;
    Error error;
  } cases[] = {
      {"C:\\MISSING.COM", 0x1000, false, Error::file_not_found},
      {"C:\\NODIR\\COMMAND.COM", 0x1000, false, Error::path_not_found},
      {"Q:\\COMMAND.COM", 0x1000, false, Error::path_not_found},
      {"C:\\README.TXT", 0x1000, false, Error::bad_format},
      {"C:\\COMMAND.COM", 0x02FF, false, Error::not_enough_memory},
      {"C:\\COMMAND.COM", 0x1000, true, Error::arena_trashed},
  };
  for (const auto& c : cases) {
    dos.memory.program_paragraphs = dos.memory.top - dos.memory.program_segment - c.free_paragraphs;
    dos.memory.damaged = c.damaged;
    EXPECT_EQ(dos.load_and_execute(c.path, block), c.error) << c.path;
    EXPECT_EQ(dos.extended_error().code, c.error) << c.path;
  }
  EXPECT_EQ(runs, 0);
  // Just enough room above the program's block.
  dos.memory.damaged = false;
  dos.memory.program_paragraphs = dos.memory.top - dos.memory.program_segment - 0x300;
  EXPECT_EQ(dos.load_and_execute("\\command.com", block), Error::none);
  EXPECT_EQ(runs, 1);
}

TEST_F(Exec, ChildRunsWithItsOwnProcessAndTheParentsHandles) {
  const Process parent_process = dos.process;
  const MemoryArena parent_memory = dos.memory;
  dos.memory.program_paragraphs = 0x2000;
  uint16_t shared = open("DATA.TXT");
  uint16_t private_handle = open("DATA.TXT", 0x80);  // not inherited
  read(shared, 2);
  int redrawn = 0;
  dos.before_exec = [&] {
    ++redrawn;
    EXPECT_EQ(dos.process.command_tail, block.command_tail);  // already the child's
  };
  dos.install_program("C:\\CHILD.EXE", [&](Dos& d) {
    EXPECT_EQ(d.process.command_tail, block.command_tail);
    EXPECT_EQ(d.process.environment, parent_process.environment);
    EXPECT_NE(d.process.environment_segment, parent_process.environment_segment);
    EXPECT_GT(d.memory.program_segment, parent_memory.program_segment);
    d.process.environment = std::string("CHANGED=1\0\0", 11);
    // The inherited handle shares the parent's open file and its position.
    EXPECT_EQ(read(shared, 3), "234");
    EXPECT_EQ(d.read_file(private_handle, {}).error, Error::invalid_handle);
    // Left open, and a redirection of standard output: both end with the child.
    uint16_t left_open = open("DATA.TXT");
    EXPECT_EQ(d.force_duplicate(left_open, 1), Error::none);
    d.console_output('!');
    d.set_vector(0x24, Vector{"child", {}});
    d.set_transfer_area(nullptr);
    return uint8_t{7};
  });
  disk->add_file("CHILD.EXE", "MZ");
  dos.set_transfer_area(&area);
  ASSERT_EQ(dos.load_and_execute("CHILD.EXE", block), Error::none);
  EXPECT_EQ(redrawn, 1);
  EXPECT_EQ(dos.child_return_code(), 7);
  EXPECT_EQ(dos.process.environment, parent_process.environment);
  EXPECT_EQ(dos.process.command_tail, parent_process.command_tail);
  EXPECT_EQ(dos.memory.program_paragraphs, 0x2000);
  EXPECT_EQ(dos.get_vector(0x24).owner, "dos");
  EXPECT_EQ(read(shared), "56789");
  EXPECT_EQ(read(private_handle, 1), "0");
  // Handle 7 that the child left open is free again; standard output is the parent's.
  EXPECT_EQ(open("DATA.TXT"), 7);
  dos.console_output('.');
  EXPECT_EQ(console->output, ".");
  // The parent's transfer area is back.
  disk->add_file("FOUND.ME", "");
  // Ignored: the area the search fills is checked.
  (void)dos.find_first("FOUND.ME", 0);
  EXPECT_EQ(area.name, "FOUND.ME");
}

TEST_F(Exec, ChildThatTerminatesGivesItsReturnCode) {
  dos.install_program("C:\\COMMAND.COM", [](Dos& d) {
    d.terminate(3);
    return uint8_t{0};
  });
  ASSERT_EQ(dos.load_and_execute("C:\\COMMAND.COM", block), Error::none);
  EXPECT_EQ(dos.child_return_code(), 3);
  EXPECT_EQ(dos.process.return_code, 0);
}

TEST_F(Exec, ChildsCriticalErrorsMeetTheHandlerInForce) {
  struct Abandoned {};
  answer_critical(CriticalAction::fail);
  dos.install_program("C:\\COMMAND.COM", [this](Dos& d) {
    disk->set_condition(Condition::not_ready);
    EXPECT_EQ(d.open_file("DATA.TXT", 0).error, Error::not_ready);
    // A handler that throws out of the child: the parent's state still comes back.
    d.set_vector(0x24, Vector{"thrower",
                              [](const CriticalRequest&) -> CriticalAction { throw Abandoned{}; }});
    // Ignored: the open throws out of the child.
    (void)d.open_file("DATA.TXT", 0);
    return uint8_t{0};
  });
  const std::string tail = dos.process.command_tail;
  EXPECT_THROW((void)dos.load_and_execute("C:\\COMMAND.COM", block), Abandoned);
  EXPECT_EQ(critical.size(), 1u);
  EXPECT_EQ(dos.process.command_tail, tail);
  EXPECT_EQ(dos.get_vector(0x24).owner, "test");
  disk->set_condition(Condition::ready);
  EXPECT_EQ(open("DATA.TXT"), 5);
}

TEST_F(DosTest, VectorsAtStart) {
  struct Case {
    uint8_t number;
    const char* owner;
  } cases[] = {{0x00, "bios"}, {0x04, "bios"}, {0x08, "bios"}, {0x09, "bios"},
               {0x1C, "bios"}, {0x23, "dos"},  {0x24, "dos"}};
  for (const auto& c : cases) EXPECT_EQ(dos.get_vector(c.number).owner, c.owner);
  Vector mine{"troven", {}};
  dos.set_vector(0x00, mine);
  EXPECT_EQ(dos.get_vector(0x00), mine);
}

TEST_F(DosTest, VersionAndBreakChecking) {
  EXPECT_EQ(dos.version().major, 5);
  dos.reported_version = Version{2, 10};
  EXPECT_EQ(dos.version().minor, 10);
  EXPECT_FALSE(dos.break_checking());
  dos.set_break_checking(true);
  EXPECT_TRUE(dos.break_checking());
}

}  // namespace
}  // namespace troven::dos
