// Error dispatch, the general error report, the start-up checks and the end.
#include "runtime/error.h"

#include <gtest/gtest.h>

#include "rig/rig.h"

namespace troven::runtime {
namespace {

struct Outcome {
  int code;
  std::string out;
  uint16_t handled = 0;  // the error number the handler saw, if any
};

// Runs a body with standard output redirected into a buffer.
Outcome run(rig::Rig& r, const std::function<void(Runtime&)>& body) {
  auto out = r.redirect_output();
  Outcome o{};
  o.code = run_program(r.machine, body);
  o.out = out->output;
  return o;
}

TEST(GeneralErrorReport, ErrorInsideTheHandlerUnderLabel400) {
  rig::Rig r;
  Outcome o = run(r, [](Runtime& rt) {
    install_error_handler(rt, [&rt] {
      at_label(rt, 400);
      raise_error(rt, err::disk_full, Place{0x1234, 0xABCD});
    });
    raise_error(rt, err::file_not_found);
  });
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "\r\nDisk full in line 400 of module TROVEN   at address 1234:ABCD\r\n");
}

TEST(GeneralErrorReport, MessagesAndFatalConditions) {
  struct Case {
    uint16_t number;
    std::string out;
  };
  const Case cases[] = {
      {err::input_past_end,
       "\r\nInput past end of file in module TROVEN   at address 0001:0002\r\n"},
      {200, "\r\nUnprintable error in module TROVEN   at address 0001:0002\r\n"},
      {err::no_stack, "\r\nOut of stack space in module TROVEN   at address 0001:0002\r\n"},
      {err::memory_arena, "\r\nDOS memory-arena error\r\n"},
  };
  for (const auto& c : cases) {
    rig::Rig r;
    Outcome o = run(r, [&](Runtime& rt) { raise_error(rt, c.number, Place{1, 2}); });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.out) << c.number;
  }
}

TEST(Dispatch, OrdinaryErrorsGoToTheHandlerOnce) {
  rig::Rig r;
  int entered = 0;
  uint16_t seen = 0;
  Outcome o = run(r, [&](Runtime& rt) {
    install_error_handler(rt, [&] {
      ++entered;
      seen = rt.current_error;
      end_program(rt);
    });
    raise_error(rt, err::path_not_found);
  });
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(seen, err::path_not_found);
  EXPECT_EQ(o.out, "");
}

TEST(CriticalErrors, BecomeOrdinaryErrors) {
  struct Case {
    dos::Condition condition;
    uint16_t number;
  };
  const Case cases[] = {
      {dos::Condition::not_ready, err::disk_not_ready},
      {dos::Condition::write_protected, err::permission_denied},
      {dos::Condition::unknown_media, err::disk_media_error},
      {dos::Condition::write_fault, err::device_fault},
      {dos::Condition::sharing_violation, err::permission_denied},
  };
  for (const auto& c : cases) {
    rig::Rig r;
    r.c->add_file("A.TXT", "");
    r.c->set_condition(c.condition);
    uint16_t seen = 0;
    run(r, [&](Runtime& rt) {
      install_error_handler(rt, [&] {
        seen = rt.current_error;
        end_program(rt);
      });
      auto h = rt.machine.dos.create_file("C:\\A.TXT", 0);
      (void)h;
      FAIL() << "the request was not abandoned";
    });
    EXPECT_EQ(seen, c.number) << static_cast<int>(c.condition);
  }
}

TEST(EndOfProgram, GivesBackWhatTheStartTook) {
  rig::Rig r;
  r.machine.dos.set_break_checking(true);
  std::vector<std::string> before;
  for (uint8_t v : {0x00, 0x04, 0x08, 0x09, 0x1C, 0x24})
    before.push_back(r.machine.dos.get_vector(v).owner);
  bool break_inside = true;
  std::string critical_inside;
  run(r, [&](Runtime& rt) {
    break_inside = rt.machine.dos.break_checking();
    critical_inside = rt.machine.dos.get_vector(0x24).owner;
  });
  EXPECT_FALSE(break_inside);
  EXPECT_EQ(critical_inside, "troven");
  EXPECT_TRUE(r.machine.dos.break_checking());
  std::vector<std::string> after;
  for (uint8_t v : {0x00, 0x04, 0x08, 0x09, 0x1C, 0x24})
    after.push_back(r.machine.dos.get_vector(v).owner);
  EXPECT_EQ(after, before);
}

TEST(EndOfProgram, KeyWaitOnlyWithBothStreamsOnTheConsole) {
  rig::Rig r;
  r.type("k");
  int code = run_program(r.machine, [](Runtime& rt) { end_program_after_break(rt); });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(r.keys.keys.empty());  // the key was taken by the wait
  bool shown = false;
  for (int row = 1; row <= 24; ++row) shown |= r.row(row) == "Hit any key to return to system";
  EXPECT_TRUE(shown);

  rig::Rig piped;
  Outcome o = run(piped, [](Runtime& rt) { end_program_after_break(rt); });
  EXPECT_EQ(o.out, "");
}

TEST(StartUp, MemoryFailures) {
  rig::Rig r;
  r.machine.dos.memory.damaged = true;
  Outcome o = run(r, [](Runtime&) { FAIL() << "ran with a damaged memory chain"; });
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "\r\nDOS memory-arena error\r\n");
}

// A shrink refused when memory is handed to a child ends as the same refusal at start.
TEST(HandToChild, RefusedShrinkIsReportedAsAtStart) {
  rig::Rig r;
  bool handled = false, child_ran = false;
  Outcome o = run(r, [&](Runtime& rt) {
    install_error_handler(rt, [&] { handled = true; });
    rt.machine.dos.memory.damaged = true;
    hand_machine_to_child(rt);
    child_ran = true;
  });
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "\r\nDOS memory-arena error\r\n");
  EXPECT_FALSE(handled);  // a fatal condition: no handler takes it
  EXPECT_FALSE(child_ran);
}

}  // namespace
}  // namespace troven::runtime
