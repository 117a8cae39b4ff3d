// Error dispatch and program end. Every failure is a numbered error raised
// here; it never returns to the step that raised it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace troven::runtime {

using platform::Machine;

// Error numbers: 1 to 255 ordinary errors, 9000h and up fatal conditions.
namespace err {
constexpr uint16_t illegal_function_call = 5;
constexpr uint16_t out_of_memory = 7;
constexpr uint16_t out_of_string_space = 14;
constexpr uint16_t string_formula_too_complex = 16;
constexpr uint16_t device_timeout = 24;
constexpr uint16_t device_fault = 25;
constexpr uint16_t out_of_paper = 27;
constexpr uint16_t bad_file_name_or_number = 52;
constexpr uint16_t file_not_found = 53;
constexpr uint16_t bad_file_mode = 54;
constexpr uint16_t file_already_open = 55;
constexpr uint16_t device_io_error = 57;
constexpr uint16_t disk_full = 61;
constexpr uint16_t input_past_end = 62;
constexpr uint16_t bad_file_name = 64;
constexpr uint16_t too_many_files = 67;
constexpr uint16_t device_unavailable = 68;
constexpr uint16_t permission_denied = 70;
constexpr uint16_t disk_not_ready = 71;
constexpr uint16_t disk_media_error = 72;
constexpr uint16_t path_file_access_error = 75;
constexpr uint16_t path_not_found = 76;
constexpr uint16_t break_end = 0x800D;  // marks the end after a break; never raised
constexpr uint16_t no_stack = 0x9007;
constexpr uint16_t dos_version = 0x9800;
constexpr uint16_t no_string_memory = 0x9802;
constexpr uint16_t memory_arena = 0x9803;
constexpr uint16_t far_heap = 0x9804;
}  // namespace err

// The return code DOS is given at the end (4Ch), by outcome, so that a script can tell
// a failed run from a completed one.
namespace return_code {
constexpr uint8_t completed = 0;              // the path list written and closed
constexpr uint8_t failed = 1;                 // the error screen, the general error report, a break
constexpr uint8_t command_line_unusable = 2;  // the usage and backslash error screens
}  // namespace return_code

// The message the general error report shows ("Unprintable error" for a number without one).
std::string_view error_message(uint16_t number);

// Where an error was raised: shown as SSSS:OOOO by the general error report.
struct Place {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

// Thrown by raise_error; caught by the dispatcher in run_program (and by the
// diversion while a typed line is shaped).
struct RaisedError {
  uint16_t number;
  Place place;
};
// Thrown when a typed line's shaping is diverted (the diversion takes the error).
struct DivertedError {
  uint16_t number;
};
// Thrown once end_program has done its steps; unwinds to run_program.
struct ProgramEnd {};

// What the start took over from DOS, so that the end and a child's run give back only
// that.
struct TakenOver {
  bool exception_vectors = false;
  bool keyboard_timer = false;
  bool break_state = false;
  std::array<dos::Vector, 3> saved_exception;
  std::array<dos::Vector, 3> saved_keyboard_timer;
  bool break_checking = false;
  uint16_t paragraphs_given_back = 0;
};

class Runtime {
 public:
  explicit Runtime(Machine& machine);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  Machine& machine;

  // Error state.
  uint16_t current_error = 0;
  Place failing_place;
  bool in_handler = false;
  bool diversion = false;
  uint16_t label = 0;  // the last line label passed (0: before the first)

  // The hooks other layers give the run-time, each set through its own call; the error
  // handler is set by install_error_handler.
  // A step the end runs, in the order added (close all files is the one in this program).
  void add_termination_step(std::function<void()> step);
  // A step every raised error runs first (end the statement under way, and so on).
  void add_clean_up_step(std::function<void()> step);
  // Restore screen at end: set by the console at its first screen operation; the end runs
  // it once.
  void set_screen_restore(std::function<void()> restore);
  // Where the general error report writes its text ("\r\n" for a line end) at the console
  // while a screen is in use: in the screen's colours, so that it shows on rows blanked
  // black on black. Without it, when it returns false, or with standard output redirected,
  // the text goes through DOS (function 06h).
  void set_report_output(std::function<bool(std::string_view)> output);
  // Where the key wait writes its lines, the same way: in the colours the program gives
  // them, else through DOS.
  void set_key_wait_output(std::function<bool(std::string_view)> output);

  // What the dispatcher and the end do with the hooks.
  size_t termination_steps() const { return termination_list_.size(); }
  void run_termination_steps();
  void run_clean_up_steps();
  bool has_error_handler() const { return static_cast<bool>(handler_); }
  std::function<void()> error_handler() const { return handler_; }
  bool has_screen_restore() const { return static_cast<bool>(restore_screen_); }
  // Runs restore screen at end, once: it is gone after.
  void restore_screen();
  // Whether the report's output, or the key wait's, took the text.
  bool report_output(std::string_view text) const;
  bool key_wait_output(std::string_view text) const;

  // Console flags, recorded at start (DOS 4400h on handles 0 and 1).
  bool input_redirected = false;
  bool output_redirected = false;

  // String space: what stored strings may take in all, and what they take now.
  size_t string_space = 60000;
  size_t string_used = 0;

  std::shared_ptr<struct FileTable> files;  // the open-file table (files.cpp)

 private:
  friend void install_error_handler(Runtime& rt, std::function<void()> handler);
  // The start, the end and a child's run (error.cpp) reach what the start took over.
  friend struct StartState;

  TakenOver taken_over_;

  std::function<void()> handler_;  // the installed error handler, or none
  std::vector<std::function<void()>> termination_list_;
  std::vector<std::function<void()>> clean_up_list_;
  std::function<void()> restore_screen_;
  std::function<bool(std::string_view)> report_output_;
  std::function<bool(std::string_view)> key_wait_output_;
};

// Raises error `number` from `place`; never returns.
[[noreturn]] void raise_error(Runtime& rt, uint16_t number, Place place = {});
// Installs the handler that ordinary errors pass to (an empty function removes it).
void install_error_handler(Runtime& rt, std::function<void()> handler);
// Marks that the program's steps have reached line label `label`.
void at_label(Runtime& rt, uint16_t label);
// The end of the program: closes all files, gives back the machine and gives DOS
// `code` (one of return_code); never returns.
[[noreturn]] void end_program(Runtime& rt, uint8_t code);
// Ends after a break at the prompt: the current error number becomes 800Dh.
[[noreturn]] void end_program_after_break(Runtime& rt);
// Ends a run that a stop asked from outside (the machine's stop flag, a signal) has cut
// short: no error screen, no report and no key wait; the host then ends the process as
// the stop asks.
[[noreturn]] void end_program_at_stop(Runtime& rt);
// Whether a stop has been asked from outside.
bool stop_requested(const Runtime& rt);

// Around a child program: gives back the memory above the program's data, the
// Ctrl-Break state and the vectors taken at start, and takes them again after.
void hand_machine_to_child(Runtime& rt);
void take_machine_from_child(Runtime& rt);

// Runs a program on a machine: the start-up checks, the body, error dispatch
// and the end. Returns the return code DOS was given.
int run_program(Machine& machine, const std::function<void(Runtime&)>& body);

}  // namespace troven::runtime
