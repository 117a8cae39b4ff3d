// The path list generator's own steps, over the run-time and the console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "runtime/error.h"

namespace troven::app {

// What the program's steps share: the run-time, the screen, the typed name.
// Shared, because the error handler runs after the failing steps have unwound.
struct Troven : std::enable_shared_from_this<Troven> {
  explicit Troven(runtime::Runtime& runtime) : rt(runtime), screen(runtime) {}
  runtime::Runtime& rt;
  console::Screen screen;
  std::string output_name;
};

// The command tail with leading blanks skipped, up to the first CR or NUL, a-z upper-cased.
std::string directory_argument(const Troven& t);

// Chooses the usage screen, the backslash error screen or the main run; never returns.
[[noreturn]] void select_outcome(Troven& t);
[[noreturn]] void main_run(Troven& t);
void directory_check(Troven& t, std::string_view argument);
// Runs a command line through the command interpreter.
void run_command(Troven& t, std::string_view command_line);
void capture(Troven& t);
void listing_scan(Troven& t);
// The error handler: the banner box and " Invalid direcotry name."; ends the program.
[[noreturn]] void error_screen(Troven& t);

// The listing command for a directory argument: "DIR " + argument + "*. >DWORK.TMP".
std::string listing_command(std::string_view argument);
// The command tail the interpreter receives for a command line.
std::string command_tail(std::string_view command_line);
// The path-list line for a listing item, or nothing when the item is no subdirectory.
bool is_subdirectory_item(std::string_view item);
// Put into `line`, whose room the scan keeps from item to item.
void path_list_line(std::string& line, std::string_view argument, std::string_view item);

constexpr std::string_view work_file = "DWORK.TMP";
// The files of a run: the work file read as the listing, the path list appended to.
constexpr uint16_t listing_file = 1;
constexpr uint16_t path_list_file = 2;

// The line labels the program's steps pass; the general error report names the last one
// ("in line 400 of module TROVEN").
namespace label {
constexpr uint16_t listing_item = 30;  // the scan reads the next item of the listing
constexpr uint16_t next_item = 31;     // the scan is done with an item
constexpr uint16_t complete = 100;     // every item is scanned: the completed run's end
constexpr uint16_t backslash = 200;    // the backslash error screen
constexpr uint16_t usage = 300;        // the usage screen
constexpr uint16_t error = 400;        // the error screen, the installed error handler
}  // namespace label

// The colour pairs the screens use, foreground on background.
struct Colours {
  int foreground;
  int background;
};
constexpr Colours hidden_colours{0, 0};  // black on black: the directory check lists unseen
constexpr Colours text_colours{7, 0};
constexpr Colours banner_colours{14, 1};
constexpr Colours error_colours{14, 0};
constexpr Colours backslash_colours{10, 0};
constexpr Colours key_wait_colours{7, 0};  // "Hit any key to return to system" and its line ends

inline void set_colours(console::Screen& s, Colours c) {
  s.set_colours(c.foreground, c.background);
}

}  // namespace troven::app
