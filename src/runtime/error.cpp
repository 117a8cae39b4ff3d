#include "runtime/error.h"

#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "runtime/files.h"

namespace troven::runtime {

// What the start took over, for the start, the end and a child's run alone.
struct StartState {
  static TakenOver& of(Runtime& rt) { return rt.taken_over_; }
};

namespace {

struct Message {
  uint16_t number;
  std::string_view text;
};

// The messages of the general error report.
constexpr std::array<Message, 27> messages{{
    {err::illegal_function_call, "Illegal function call"},
    {err::out_of_memory, "Out of memory"},
    {err::out_of_string_space, "Out of string space"},
    {err::string_formula_too_complex, "String formula too complex"},
    {err::device_timeout, "Device timeout"},
    {err::device_fault, "Device fault"},
    {err::out_of_paper, "Out of paper"},
    {err::bad_file_name_or_number, "Bad file name or number"},
    {err::file_not_found, "File not found"},
    {err::bad_file_mode, "Bad file mode"},
    {err::file_already_open, "File already open"},
    {err::device_io_error, "Device I/O error"},
    {err::disk_full, "Disk full"},
    {err::input_past_end, "Input past end of file"},
    {err::bad_file_name, "Bad file name"},
    {err::too_many_files, "Too many files"},
    {err::device_unavailable, "Device unavailable"},
    {err::permission_denied, "Permission denied"},
    {err::disk_not_ready, "Disk not ready"},
    {err::disk_media_error, "Disk-media error"},
    {err::path_file_access_error, "Path/File access error"},
    {err::path_not_found, "Path not found"},
    {err::no_stack, "Out of stack space"},
    {err::dos_version, "Requires DOS 2.10 or later"},
    {err::no_string_memory, "Out of memory"},
    {err::memory_arena, "DOS memory-arena error"},
    {err::far_heap, "Far heap corrupt"},
}};

// How a DOS critical error becomes an ordinary error.
struct CriticalMapping {
  dos::Critical code;
  uint16_t number;
};
constexpr std::array<CriticalMapping, 5> critical_mappings{{
    {dos::Critical::write_protect, err::permission_denied},
    {dos::Critical::unknown_unit, err::device_unavailable},
    {dos::Critical::unknown_media, err::disk_media_error},
    {dos::Critical::out_of_paper, err::out_of_paper},
    {dos::Critical::write_fault, err::device_fault},
}};

constexpr std::string_view module_name = "TROVEN  ";
// The vectors the program takes over at start and gives back at the end.
constexpr std::array<uint8_t, 3> exception_vectors{0x00, 0x04, 0x24};
constexpr std::array<uint8_t, 3> keyboard_timer_vectors{0x08, 0x09, 0x1C};
// Paragraphs the program needs above its data for string space.
constexpr uint16_t string_paragraphs = 0x0100;
constexpr uint16_t code_segment = 0x1010;
// DOS 2.10 is the lowest the program runs on.
constexpr uint8_t lowest_dos_2_minor = 10;
// Errors 1 to 255 are ordinary: the installed handler takes them.
constexpr uint16_t highest_ordinary_error = 255;
// The report names the line, module and address of an error below this number.
constexpr uint16_t first_error_without_place = 0x9400;
// From this number up the error is the program's own set-up failing: the end closes the
// files once only and waits for no key.
constexpr uint16_t first_set_up_error = 0x9800;
// The pause before the key wait's flush: rounds of idle steps.
constexpr int pause_rounds = 200;
constexpr int pause_steps = 1000;

void console_text(Runtime& rt, std::string_view text) {
  for (char c : text) rt.machine.dos.console_output(static_cast<uint8_t>(c));
}

std::string hex4(uint16_t value) {
  char buffer[5];
  std::snprintf(buffer, sizeof buffer, "%04X", value);
  return buffer;
}

uint16_t critical_error_number(Runtime& rt, const dos::CriticalRequest& request) {
  bool sharing = request.extended == dos::Error::sharing_violation ||
                 request.extended == dos::Error::lock_violation;
  if (sharing && rt.machine.dos.version().major >= 3) return err::permission_denied;
  if (request.code == dos::Critical::not_ready)
    return request.character_device ? err::device_timeout : err::disk_not_ready;
  for (const auto& m : critical_mappings)
    if (m.code == request.code) return m.number;
  return err::device_io_error;
}

void install_handlers(Runtime& rt) {
  TakenOver& t = StartState::of(rt);
  dos::Dos& d = rt.machine.dos;
  for (size_t i = 0; i < exception_vectors.size(); ++i)
    t.saved_exception[i] = d.get_vector(exception_vectors[i]);
  d.set_vector(0x00, dos::Vector{"troven", {}});
  d.set_vector(0x04, dos::Vector{"troven", {}});
  // A critical error never asks the operator: the request is abandoned by raising an error.
  d.set_vector(0x24, dos::Vector{"troven", [&rt](const dos::CriticalRequest& request) {
                                   uint16_t number = critical_error_number(rt, request);
                                   if (request.code == dos::Critical::write_protect)
                                     rt.machine.dos.disk_reset();
                                   raise_error(rt, number, Place{code_segment, 0x0024});
                                   return dos::CriticalAction::fail;
                                 }});
  t.exception_vectors = true;
  for (size_t i = 0; i < keyboard_timer_vectors.size(); ++i) {
    t.saved_keyboard_timer[i] = d.get_vector(keyboard_timer_vectors[i]);
    d.set_vector(keyboard_timer_vectors[i], dos::Vector{"troven", {}});
  }
  t.keyboard_timer = true;
}

void set_up_memory(Runtime& rt) {
  dos::Dos& d = rt.machine.dos;
  uint16_t segment = d.memory.program_segment;
  auto all = d.resize_memory(segment, 0xFFFF);
  if (all.ok()) return;
  if (all.error == dos::Error::arena_trashed) raise_error(rt, err::memory_arena);
  if (all.error != dos::Error::not_enough_memory) raise_error(rt, err::far_heap);
  uint16_t largest = all.value;
  if (largest < string_paragraphs) raise_error(rt, err::no_string_memory);
  auto granted = d.resize_memory(segment, largest);
  if (granted.ok()) return;
  raise_error(rt, granted.error == dos::Error::arena_trashed ? err::memory_arena : err::far_heap);
}

bool is_console(dos::Dos& d, uint16_t handle, uint16_t console_bit) {
  auto info = d.device_information(handle);
  return info.ok() && (info.value & dos::devinfo::device) && (info.value & console_bit);
}

void start_up(Runtime& rt) {
  dos::Dos& d = rt.machine.dos;
  dos::Version v = d.version();
  if (v.major < 2) {
    d.terminate(0);
    throw ProgramEnd{};
  }
  if (v.major == 2 && v.minor < lowest_dos_2_minor) raise_error(rt, err::dos_version);
  install_handlers(rt);
  set_up_memory(rt);
  register_files(rt);
  rt.input_redirected = !is_console(d, 0, dos::devinfo::console_input);
  rt.output_redirected = !is_console(d, 1, dos::devinfo::console_output);
  TakenOver& t = StartState::of(rt);
  t.break_checking = d.break_checking();
  d.set_break_checking(false);
  t.break_state = true;
}

// Text of the report: at the console in the screen's colours (the main run leaves cells
// 0 on 0), redirected as DOS's own bytes.
void report_text(Runtime& rt, std::string_view text) {
  bool shown = !rt.output_redirected && rt.report_output(text);
  if (!shown) console_text(rt, text);
}

void general_error_report(Runtime& rt) {
  uint16_t n = rt.current_error;
  report_text(rt, "\r\n");
  std::string line(error_message(n));
  if (n < first_error_without_place) {
    line += " in ";
    if (rt.label != 0) line += "line " + std::to_string(rt.label) + " of ";
    line += "module ";
    line += module_name;
    line += " at address ";
    line += hex4(rt.failing_place.segment) + ":" + hex4(rt.failing_place.offset);
  }
  report_text(rt, line);
  report_text(rt, "\r\n");
}

void key_wait(Runtime& rt) {
  // At the console in the colours the program gives the key wait, else as DOS's own bytes.
  auto write = [&rt](std::string_view text) {
    bool shown = !rt.output_redirected && rt.key_wait_output(text);
    if (!shown) console_text(rt, text);
  };
  write("\r\n");
  write("Hit any key to return to system");
  // The pause before the key.
  volatile unsigned idle = 0;
  for (int round = 0; round < pause_rounds; ++round)
    for (int step = 0; step < pause_steps; ++step) idle = idle + 1;
  rt.machine.dos.flush_keyboard(0x07);
  write("\r\n");
}

// The handlers found at start, back in their vectors.
void set_vectors_back(dos::Dos& d, const std::array<uint8_t, 3>& numbers,
                      const std::array<dos::Vector, 3>& saved) {
  for (size_t i = 0; i < numbers.size(); ++i) d.set_vector(numbers[i], saved[i]);
}

void give_back(Runtime& rt) {
  TakenOver& t = StartState::of(rt);
  dos::Dos& d = rt.machine.dos;
  rt.restore_screen();
  if (t.keyboard_timer) set_vectors_back(d, keyboard_timer_vectors, t.saved_keyboard_timer);
  t.keyboard_timer = false;
  if (t.break_state) {
    d.set_break_checking(t.break_checking);
    t.break_state = false;
  }
  if (t.exception_vectors) set_vectors_back(d, exception_vectors, t.saved_exception);
  t.exception_vectors = false;
}

// Paragraphs the program keeps for itself while a child runs.
constexpr uint16_t kept_while_child_runs = 0x1000;

enum class EndFrom { program, report, break_at_prompt, stop };

[[noreturn]] void end(Runtime& rt, EndFrom from, uint8_t code) {
  if (from == EndFrom::program) rt.current_error = 0;
  rt.in_handler = true;
  rt.run_termination_steps();
  if (rt.current_error < first_set_up_error) {
    rt.run_termination_steps();
    // A run stopped from outside waits for no key: nobody is there to press one.
    bool waits = rt.current_error != 0 && !rt.input_redirected && !rt.output_redirected;
    if (waits && !stop_requested(rt)) key_wait(rt);
  }
  give_back(rt);
  rt.machine.dos.terminate(code);
  throw ProgramEnd{};
}

}  // namespace

Runtime::Runtime(Machine& m) : machine(m) {}

void Runtime::add_termination_step(std::function<void()> step) {
  termination_list_.push_back(std::move(step));
}

void Runtime::add_clean_up_step(std::function<void()> step) {
  clean_up_list_.push_back(std::move(step));
}

void Runtime::set_screen_restore(std::function<void()> restore) {
  restore_screen_ = std::move(restore);
}

void Runtime::set_report_output(std::function<bool(std::string_view)> output) {
  report_output_ = std::move(output);
}

void Runtime::set_key_wait_output(std::function<bool(std::string_view)> output) {
  key_wait_output_ = std::move(output);
}

void Runtime::run_termination_steps() {
  for (auto& step : termination_list_) step();
}

void Runtime::run_clean_up_steps() {
  for (auto& step : clean_up_list_) step();
}

void Runtime::restore_screen() {
  // Taken out first: a restore that raises is not run a second time.
  auto restore = std::exchange(restore_screen_, nullptr);
  if (restore) restore();
}

bool Runtime::report_output(std::string_view text) const {
  return report_output_ && report_output_(text);
}

bool Runtime::key_wait_output(std::string_view text) const {
  return key_wait_output_ && key_wait_output_(text);
}

std::string_view error_message(uint16_t number) {
  for (const auto& m : messages)
    if (m.number == number) return m.text;
  return "Unprintable error";
}

void raise_error(Runtime& rt, uint16_t number, Place place) {
  if (rt.diversion) throw DivertedError{number};
  if (place.segment == 0) place.segment = code_segment;
  throw RaisedError{number, place};
}

void install_error_handler(Runtime& rt, std::function<void()> handler) {
  rt.handler_ = std::move(handler);
}

void at_label(Runtime& rt, uint16_t label) {
  rt.label = label;
}

void end_program(Runtime& rt, uint8_t code) {
  end(rt, EndFrom::program, code);
}

void end_program_after_break(Runtime& rt) {
  rt.current_error = err::break_end;
  end(rt, EndFrom::break_at_prompt, return_code::failed);
}

void end_program_at_stop(Runtime& rt) {
  end(rt, EndFrom::stop, return_code::failed);
}

bool stop_requested(const Runtime& rt) {
  return rt.machine.stop_requested.load(std::memory_order_relaxed);
}

void hand_machine_to_child(Runtime& rt) {
  TakenOver& t = StartState::of(rt);
  dos::Dos& d = rt.machine.dos;
  uint16_t segment = d.memory.program_segment;
  uint16_t size = d.memory.program_paragraphs;
  t.paragraphs_given_back = 0;
  if (size > kept_while_child_runs) {
    // A refused shrink is the damage the start would have found: the same two ends.
    auto shrunk = d.resize_memory(segment, kept_while_child_runs);
    if (shrunk.error == dos::Error::arena_trashed || shrunk.error == dos::Error::not_enough_memory)
      raise_error(rt, err::memory_arena);
    if (!shrunk.ok()) raise_error(rt, err::far_heap);
    t.paragraphs_given_back = size - kept_while_child_runs;
  }
  if (t.break_state) d.set_break_checking(t.break_checking);
  if (t.exception_vectors) set_vectors_back(d, exception_vectors, t.saved_exception);
  if (t.keyboard_timer) set_vectors_back(d, keyboard_timer_vectors, t.saved_keyboard_timer);
}

void take_machine_from_child(Runtime& rt) {
  TakenOver& t = StartState::of(rt);
  dos::Dos& d = rt.machine.dos;
  if (t.exception_vectors) install_handlers(rt);
  if (t.break_state) {
    t.break_checking = d.break_checking();
    d.set_break_checking(false);
  }
  uint16_t back = std::exchange(t.paragraphs_given_back, 0);
  if (back == 0) return;
  uint16_t segment = d.memory.program_segment;
  auto grown = d.resize_memory(segment, static_cast<uint16_t>(d.memory.program_paragraphs + back));
  if (grown.ok()) return;
  if (grown.error == dos::Error::arena_trashed) raise_error(rt, err::memory_arena);
  if (grown.error != dos::Error::not_enough_memory) raise_error(rt, err::far_heap);
  auto largest = d.resize_memory(segment, grown.value);
  if (largest.ok()) return;
  if (largest.error == dos::Error::arena_trashed) raise_error(rt, err::memory_arena);
  raise_error(rt, err::out_of_memory);
}

int run_program(Machine& machine, const std::function<void(Runtime&)>& body) {
  Runtime rt(machine);
  std::function<void()> step = [&] {
    start_up(rt);
    body(rt);
    end_program(rt, return_code::completed);
  };
  // Memory the host refuses is DOS's "out of memory", reported as any error is; refused
  // again while the error is being reported, it ends the run from here.
  bool out_of_memory_reported = false;
  for (;;) {
    RaisedError e{};
    try {
      step();
      break;
    } catch (const ProgramEnd&) {
      break;
    } catch (const RaisedError& raised) {
      e = raised;
    } catch (const std::bad_alloc&) {
      if (std::exchange(out_of_memory_reported, true)) {
        cut_files_to_whole_lines(rt);
        throw;
      }
      e = RaisedError{err::out_of_memory, Place{}};
    } catch (...) {
      // A failure no error number stands for ends the run from here, its files unclosed:
      // none of them is left with a torn line.
      cut_files_to_whole_lines(rt);
      throw;
    }
    rt.current_error = e.number;
    rt.failing_place = e.place;
    rt.run_clean_up_steps();
    bool ordinary = e.number >= 1 && e.number <= highest_ordinary_error;
    if (stop_requested(rt)) {
      // What fails once a stop is asked (input cut off by it, above all) is the stop's
      // doing: no error screen tells of it.
      step = [&] { end_program_at_stop(rt); };
    } else if (ordinary && !rt.in_handler && rt.has_error_handler()) {
      // The handler starts afresh at the level of the program's own steps.
      rt.in_handler = true;
      step = [&] {
        auto handler = rt.error_handler();
        handler();
        end_program(rt, return_code::failed);
      };
    } else {
      step = [&] {
        general_error_report(rt);
        end(rt, EndFrom::report, return_code::failed);
      };
    }
  }
  return machine.dos.process.return_code;
}

}  // namespace troven::runtime
