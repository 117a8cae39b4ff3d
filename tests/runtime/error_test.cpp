// Error dispatch, the general error report, the start-up checks and the end.
#include "runtime/error.h"

#include <gtest/gtest.h>

#include "rig/rig.h"

namespace troven::runtime {
namespace {

// Each test builds a Rig, hands run_program a body that raises an error, ends the program or just
// returns, and judges the exit code, the text on redirected output or the screen, and values that
// the body or its handler stored in captured locals. An error raised with a handler installed goes
// to that handler; without one, or from inside the handler, it ends in the general report and exit
// code 1. A body therefore installs its handler before the step that raises. Tables give each case
// a new Rig, so that conditions, typed keys and vectors can't reach the next case.
struct Outcome {
  int code;
  std::string out;
  uint16_t handled = 0;  // the error number the handler saw, if any
};

// Runs a body with standard output redirected into a buffer.
Outcome run(rig::Rig& r, const std::function<void(Runtime&)>& body) {
  // Output is redirected before the program starts, so messages of the start-up checks are caught
  // too. It also keeps the key wait away, so a body run through here needs no key typed for it.
  auto out = r.redirect_output();
  Outcome o{};
  o.code = run_program(r.machine, body);
  o.out = out->output;
  return o;
}

TEST(GeneralErrorReport, ErrorInsideTheHandlerUnderLabel400) {
  rig::Rig r;
  Outcome o = run(r, [](Runtime& rt) {
    // The handler sets label 400 and then fails itself. That second error doesn't enter the
    // handler again but goes to the general report, which is the one that names the line.
    install_error_handler(rt, [&rt] {
      at_label(rt, 400);
      raise_error(rt, err::disk_full, Place{0x1234, 0xABCD});
    });
    raise_error(rt, err::file_not_found);
  });
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "\r\nDisk full in line 400 of module TROVEN   at address 1234:ABCD\r\n");
}

TEST(GeneralErrorReport, MessagesAndFatalConditions) {
  struct Case {
    uint16_t number;
    std::string out;
  };
  // The report of an error with no label set: the " in line" part is absent, and Place{1, 2} is
  // padded to four hex digits on each side, 0001:0002.
  auto at = [](const char* message) {
    return "\r\n" + std::string(message) + " in module TROVEN   at address 0001:0002\r\n";
  };
  // Two forms of report are told apart here. Ordinary numbers and no_stack carry the module and
  // address; the memory, DOS version and heap conditions, and 0x9400, give the bare message. A
  // number without a message of its own, such as 1 or 200, still ends as "Unprintable error".
  const Case cases[] = {
      {err::input_past_end,
       "\r\nInput past end of file in module TROVEN   at address 0001:0002\r\n"},
      {200, "\r\nUnprintable error in module TROVEN   at address 0001:0002\r\n"},
      {err::no_stack, "\r\nOut of stack space in module TROVEN   at address 0001:0002\r\n"},
      {err::memory_arena, "\r\nDOS memory-arena error\r\n"},
      // Every other message of the table, word for word.
      {5, at("Illegal function call")},
      {7, at("Out of memory")},
      {14, at("Out of string space")},
      {16, at("String formula too complex")},
      {24, at("Device timeout")},
      {25, at("Device fault")},
      {27, at("Out of paper")},
      {52, at("Bad file name or number")},
      {53, at("File not found")},
      {54, at("Bad file mode")},
      {55, at("File already open")},
      {57, at("Device I/O error")},
      {61, at("Disk full")},
      {64, at("Bad file name")},
      {67, at("Too many files")},
      {68, at("Device unavailable")},
      {70, at("Permission denied")},
      {71, at("Disk not ready")},
      {72, at("Disk-media error")},
      {75, at("Path/File access error")},
      {76, at("Path not found")},
      {1, at("Unprintable error")},
      {err::dos_version, "\r\nRequires DOS 2.10 or later\r\n"},
      {err::no_string_memory, "\r\nOut of memory\r\n"},
      {err::far_heap, "\r\nFar heap corrupt\r\n"},
      {0x9400, "\r\nUnprintable error\r\n"},
  };
  for (const auto& c : cases) {
    rig::Rig r;
    // No handler is installed, so the number goes straight to the report.
    Outcome o = run(r, [&](Runtime& rt) { raise_error(rt, c.number, Place{1, 2}); });
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, c.out) << c.number;
  }
}

TEST(Dispatch, OrdinaryErrorsGoToTheHandlerOnce) {
  rig::Rig r;
  int entered = 0;
  uint16_t seen = 0;
  Outcome o = run(r, [&](Runtime& rt) {
    // Ending the program inside the handler keeps control from going on after the raise; the
    // counter shows that the handler isn't entered a second time by the end itself.
    install_error_handler(rt, [&] {
      ++entered;
      seen = rt.current_error;
      end_program(rt, return_code::failed);
    });
    raise_error(rt, err::path_not_found);
  });
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(seen, err::path_not_found);
  // A handled error leaves no report behind.
  EXPECT_EQ(o.out, "");
}

TEST(CriticalErrors, BecomeOrdinaryErrors) {
  using dos::Critical;
  // Builds a request for the cases that no volume condition can produce. The extended error stays
  // at general_failure unless a case names one, so that the critical code alone decides the
  // number.
  auto request = [](Critical code, bool character_device = false,
                    dos::Error extended = dos::Error::general_failure) {
    dos::CriticalRequest r;
    r.code = code;
    r.character_device = character_device;
    r.extended = extended;
    return std::optional<dos::CriticalRequest>(r);
  };
  struct Case {
    const char* name;
    dos::Condition condition;
    uint16_t number;
    // What no volume condition gives: the request as DOS would hand it to vector 24h.
    std::optional<dos::CriticalRequest> request = std::nullopt;
    // Matters only to the last two cases: the same sharing violation is device_io_error with 2
    // here and permission_denied with 3.
    uint8_t dos_major = 5;
  };
  const Case cases[] = {
      {"not ready", dos::Condition::not_ready, err::disk_not_ready},
      {"write protected", dos::Condition::write_protected, err::permission_denied},
      {"unknown media", dos::Condition::unknown_media, err::disk_media_error},
      {"write fault", dos::Condition::write_fault, err::device_fault},
      {"sharing violation", dos::Condition::sharing_violation, err::permission_denied},
      {"character device not ready", dos::Condition::ready, err::device_timeout,
       request(Critical::not_ready, true)},
      {"out of paper", dos::Condition::ready, err::out_of_paper,
       request(Critical::out_of_paper, true)},
      {"unknown unit", dos::Condition::ready, err::device_unavailable,
       request(Critical::unknown_unit)},
      {"any other", dos::Condition::ready, err::device_io_error,
       request(Critical::sector_not_found)},
      // DOS 2 has no sharing: the violation is only its critical code.
      {"sharing violation under DOS 2", dos::Condition::ready, err::device_io_error,
       request(Critical::general_failure, false, dos::Error::sharing_violation), 2},
      {"sharing violation under DOS 3", dos::Condition::ready, err::permission_denied,
       request(Critical::general_failure, false, dos::Error::sharing_violation), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig::Rig r;
    r.machine.dos.reported_version = {c.dos_major, 20};
    r.c->add_file("A.TXT", "");
    r.c->set_condition(c.condition);
    uint16_t seen = 0;
    run(r, [&](Runtime& rt) {
      install_error_handler(rt, [&] {
        seen = rt.current_error;
        end_program(rt, return_code::failed);
      });
      // Two ways lead to the same handler. A case with a request calls vector 24h directly, on a
      // drive that stays ready; the others create a file on a drive in the given condition and let
      // DOS make the call.
      if (c.request) {
        rt.machine.dos.get_vector(0x24).critical(*c.request);
      } else {
        auto h = rt.machine.dos.create_file("C:\\A.TXT", 0);
        (void)h;
      }
      // Reached only if the critical-error handler returns to its caller. Raising the ordinary
      // error has to leave the body instead.
      FAIL() << "the request was not abandoned";
    });
    EXPECT_EQ(seen, c.number);
  }
}

TEST(EndOfProgram, GivesBackWhatTheStartTook) {
  rig::Rig r;
  // Switched on beforehand, because the program switches it off: had it been off already, neither
  // the change nor its undoing would show.
  r.machine.dos.set_break_checking(true);
  std::vector<std::string> before;
  for (uint8_t v : {0x00, 0x04, 0x08, 0x09, 0x1C, 0x24})
    before.push_back(r.machine.dos.get_vector(v).owner);
  bool break_inside = true;
  std::string critical_inside;
  run(r, [&](Runtime& rt) {
    break_inside = rt.machine.dos.break_checking();
    // Read during the run to prove that the vector really was taken; otherwise equal owners before
    // and after would prove nothing.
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
  // Typed ahead, since nothing can type once run_program has control.
  r.type("k");
  // Called directly and not through run, whose redirected output would suppress the wait under
  // test.
  int code = run_program(r.machine, [](Runtime& rt) { end_program_after_break(rt); });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(r.keys.keys.empty());  // the key was taken by the wait
  bool shown = false;
  for (int row = 1; row <= 24; ++row) shown |= r.row(row) == "Hit any key to return to system";
  EXPECT_TRUE(shown);

  // This rig gets no key: with output redirected the end neither asks for one nor writes the
  // prompt.
  rig::Rig piped;
  Outcome o = run(piped, [](Runtime& rt) { end_program_after_break(rt); });
  EXPECT_EQ(o.out, "");
}

// The return code tells the outcome; a run stopped from outside (a signal) gets neither
// the error handler nor the key wait, even with both streams on the console.
TEST(EndOfProgram, ReturnCodeByOutcome) {
  struct Case {
    const char* name;
    bool with_handler;
    bool stop;  // a stop asked from outside before the body's last step
    std::function<void(Runtime&)> body;
    int code;
    bool handled;
    bool key_wait;
  };
  const Case cases[] = {
      {"completed", false, false, [](Runtime& rt) { end_program(rt, return_code::completed); }, 0,
       false, false},
      {"the body ends by itself", false, false, [](Runtime&) {}, 0, false, false},
      {"command line unusable", false, false,
       [](Runtime& rt) { end_program(rt, return_code::command_line_unusable); }, 2, false, false},
      {"the error handler", true, false, [](Runtime& rt) { raise_error(rt, err::path_not_found); },
       1, true, false},
      {"the general error report", false, false,
       [](Runtime& rt) { raise_error(rt, err::disk_full); }, 1, false, true},
      {"a break", false, false, [](Runtime& rt) { end_program_after_break(rt); }, 1, false, true},
      {"an error once a stop is asked", true, true,
       [](Runtime& rt) { raise_error(rt, err::input_past_end); }, 1, false, false},
      {"an error with no handler once a stop is asked", false, true,
       [](Runtime& rt) { raise_error(rt, err::disk_full); }, 1, false, false},
      {"a break once a stop is asked", false, true,
       [](Runtime& rt) { end_program_after_break(rt); }, 1, false, false},
      {"the end at a stop", false, true, [](Runtime& rt) { end_program_at_stop(rt); }, 1, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig::Rig r;
    // Every case gets a key, including those that expect no wait: a key still queued afterwards
    // shows that nothing took it.
    r.type("k");
    bool handled = false;
    int code = run_program(r.machine, [&](Runtime& rt) {
      if (c.with_handler) {
        install_error_handler(rt, [&] {
          handled = true;
          end_program(rt, return_code::failed);
        });
      }
      // Set after the handler is in place and before the last step, so a case with both shows that
      // the stop wins: the handler isn't called, yet the code is still 1.
      rt.machine.stop_requested = c.stop;
      c.body(rt);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(handled, c.handled);
    bool waited = false;
    for (int row = 1; row <= 24; ++row) waited |= r.row(row) == "Hit any key to return to system";
    EXPECT_EQ(waited, c.key_wait);
    EXPECT_EQ(r.keys.keys.empty(), c.key_wait);  // the key wait takes the key typed
  }
}

TEST(StartUp, MemoryFailures) {
  rig::Rig r;
  // Damaged before the start, so the start-up check ends the run and the body isn't entered.
  r.machine.dos.memory.damaged = true;
  Outcome o = run(r, [](Runtime&) { FAIL() << "ran with a damaged memory chain"; });
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "\r\nDOS memory-arena error\r\n");
}

// A shrink refused when memory is handed to a child ends as the same refusal at start.
TEST(HandToChild, RefusedShrinkIsReportedAsAtStart) {
  rig::Rig r;
  bool handled = false, child_ran = false;
  Outcome o = run(r, [&](Runtime& rt) {
    install_error_handler(rt, [&] { handled = true; });
    // Damaged only now, because the check at the start would otherwise end the run before the
    // body.
    rt.machine.dos.memory.damaged = true;
    // Doesn't come back when the shrink is refused, which is why child_ran stays false.
    hand_machine_to_child(rt);
    child_ran = true;
  });
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "\r\nDOS memory-arena error\r\n");
  EXPECT_FALSE(handled);  // a fatal condition: no handler takes it
  EXPECT_FALSE(child_ran);
}

}  // namespace
}  // namespace troven::runtime
