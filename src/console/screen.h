// TROVEN's text screen: the cells, the colours, the print position and the
// rules by which written text lands in the cells, wraps and scrolls. When
// standard output is not the console, written text goes to DOS handle 1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bios/video.h"
#include "runtime/error.h"

namespace troven::console {

// Where the next character goes, both from 1. Column width + 1 is pending wrap:
// the row's last cell has been written and the next character starts a new row.
struct Position {
  int row = 1;
  int column = 1;
  bool operator==(const Position&) const = default;
};

enum class CursorShape : uint8_t { overwrite, insert, hidden };

// The three 80-character lines of the banner box (code page 437 bytes).
std::string banner_top_edge();
std::string banner_title_line();
std::string banner_bottom_edge();

class Screen {
 public:
  // Reads the display as the program finds it and chooses the geometry; the
  // screen itself is touched first by the first screen operation.
  explicit Screen(runtime::Runtime& rt);
  // The end's restore step keeps the screen's state even when the program's steps let go
  // of the screen first (an error unwinding them). A screen never outlives its run-time.
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // For the program's own steps.
  void clear_screen();
  // An omitted value stays; invalid values raise error 5 and change nothing.
  void set_colours(std::optional<int> foreground, std::optional<int> background = std::nullopt,
                   std::optional<int> border = std::nullopt);
  void write_line(std::string_view text);
  void show_banner_box();

  // For the line editor and for messages written character by character.
  void write_text(std::string_view text);
  void line_end();
  void step_back();
  void show_cursor(CursorShape shape);
  void sound_bell();
  // The line editor's echo: every byte shown as its glyph, always on the screen.
  void echo_character(uint8_t c);
  // The function-key line on the bottom row ("1" to "10" in 8-column fields).
  void set_function_key_line(bool on);
  bool function_key_line() const { return s_.function_key_line; }
  Position print_position() const { return s_.position; }
  void set_print_position(Position p);
  bool at_pending_wrap() const { return s_.position.column > s_.width; }

  // Values for other steps.
  int width() const { return s_.width; }
  int height() const { return s_.height; }
  // The column of the print position, or of standard output when it is redirected.
  int column() const;
  uint8_t attribute() const { return s_.attribute; }

  // Around a child program, and at the end of the program.
  void hand_screen_to_child();
  void take_screen_from_child();
  void restore_screen_at_end();

 private:
  bios::Video& video();
  bool output_redirected() const;
  void begin();
  void apply_palette();
  // Rule 1: the byte into the cell at the print position.
  void print(uint8_t c);
  void character(uint8_t c);
  void screen_line_end();
  void scroll_text_window();
  void draw_function_key_row();
  bool fits_directly(std::string_view text) const;
  bool needs_line_end_first(size_t length) const;
  // Standard output: the bytes with 0Ah and 0Dh as CR LF, columns counted.
  void add_output(std::string& out, uint8_t c);
  void send_output(std::string_view bytes);
  // The cell the hardware cursor stands on for the print position (0-based).
  void cursor_cell(uint8_t& row, uint8_t& column) const;
  void note_cursor();
  void position_cursor();
  void set_shape(CursorShape shape);

  // All the screen knows: found at start, chosen at start, and the screen's state. Shared
  // with the end's restore step, which keeps it after the screen is gone.
  struct State {
    // Found at start.
    bios::Adapter adapter = bios::Adapter::cga;
    bios::Display display = bios::Display::colour_200_line;
    uint8_t start_page = 0;
    uint8_t start_cursor_start = 6;
    uint8_t start_cursor_end = 7;
    // Chosen at start.
    uint8_t mode = 3;
    uint8_t page = 0;
    int width = 80;
    int height = 25;
    bool monochrome = false;
    bool set_mode_first = false;
    bool scroll_first = false;
    bool started = false;
    // Screen state.
    int foreground = 7;
    int background = 0;
    int border = 0;
    uint8_t attribute = 0x07;
    Position position;
    bool function_key_line = false;
    int output_column = 1;
  };
  // A screen over state that outlived its first screen: the end's restore step.
  Screen(runtime::Runtime& rt, std::shared_ptr<State> state);

  runtime::Runtime& rt_;
  std::shared_ptr<State> state_;
  State& s_;
};

}  // namespace troven::console
