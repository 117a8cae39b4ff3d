// Shows the PC's video memory on a terminal: each cell its code page 437
// glyph in its colours, and the hardware cursor with its shape. An update
// is one write holding only what changed since the last one.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/video.h"

namespace troven::host {

class Renderer : public bios::VideoObserver {
 public:
  using Writer = std::function<void(std::string_view)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // While output streams in, the terminal is brought up to date at most this often.
  static constexpr std::chrono::milliseconds interval{10};

  Renderer(const bios::Video& video, Writer writer, int terminal_rows, int terminal_columns,
           Clock clock = std::chrono::steady_clock::now);

  // Rate-limited update: what changes between two updates waits for the next one.
  void video_changed() override;
  // Brings the terminal up to date now: one write, or none when nothing changed.
  void update();
  // The terminal's size changed; the next update draws the whole screen.
  void set_terminal_size(int rows, int columns);
  // The last update, then the terminal cursor to column 1 of the row below the
  // last row that shows anything, so that what follows continues there.
  void finish();
  // Row (from 0) of the last visible row showing a glyph or a background other
  // than black; -1 when the screen is blank.
  int last_row_in_use() const;

 private:
  // A cell as it looks: invisible text and blanks keep only their background.
  struct Look {
    uint8_t character = 0;
    uint8_t attribute = 0;
    bool blank = false;
    bool operator==(const Look&) const = default;
  };
  static Look look_of(uint8_t character, uint8_t attribute);
  void draw_cell(std::string& out, int row, int column, const Look& look);
  bool costs_one_byte(const Look& look) const;
  void draw_cursor(std::string& out, bool cells_drawn);
  void move_to(std::string& out, int row, int column);

  const bios::Video& video_;
  Writer writer_;
  Clock clock_;
  int terminal_rows_;
  int terminal_columns_;
  std::chrono::steady_clock::time_point last_update_{};

  // What the terminal shows now.
  bool frame_valid_ = false;
  int frame_rows_ = 0, frame_columns_ = 0;  // the visible part of the screen
  int screen_columns_ = 0;
  std::vector<Look> frame_;
  int foreground_ = -1, background_ = -1;  // SGR colours in force; -1 unknown
  bool blink_ = false;
  int at_row_ = -1, at_column_ = -1;  // the terminal's cursor; -1 unknown
  bool cursor_shown_ = false;
  int cursor_style_ = -1;  // DECSCUSR in force
  uint32_t bells_ = 0;
};

}  // namespace troven::host
