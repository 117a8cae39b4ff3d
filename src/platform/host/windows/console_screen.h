// Shows the PC's video memory in a Windows console: cells written with
// WriteConsoleOutputW, whose attributes are the PC text attributes, glyphs of
// code page 437 in Unicode, and the hardware cursor with its shape. An update
// writes only the cells that changed since the last one.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/bios/video.h"

namespace troven::host::windows {

// Where the console shows the screen: the window's place in its buffer.
struct ConsoleWindow {
  int top = 0, left = 0;
  int rows = 25, columns = 80;
  int buffer_rows = 25;
};
// The window of a console screen buffer; 25 by 80 at the top when it does not tell.
ConsoleWindow console_window(HANDLE out);

// A cell as it looks: text whose colour is its background shows as a blank, as
// on the Linux terminal; blink is no colour.
CHAR_INFO cell_look(uint8_t character, uint8_t attribute);

class ConsoleScreen : public bios::VideoObserver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // While output streams in, the console is brought up to date at most this often.
  static constexpr std::chrono::milliseconds interval{10};

  ConsoleScreen(const bios::Video& video, HANDLE out, Clock clock = std::chrono::steady_clock::now);
  ~ConsoleScreen() override;
  ConsoleScreen(const ConsoleScreen&) = delete;
  ConsoleScreen& operator=(const ConsoleScreen&) = delete;

  void video_changed() override;
  // Brings the console up to date now, at the window's present place and size.
  void update();
  // The last update, then the cursor, in the shape it had, to column 1 of the row
  // below the last row that shows anything.
  void finish();
  // Row (from 0) of the last visible row showing a glyph or a background other than black.
  int last_row_in_use() const;
  // The cursor's shape and visibility as the console had them.
  void restore_cursor();

 private:
  void draw_cursor();
  // Which screen row each window row shows: the view follows the cursor.
  void place_view(int rows);
  int screen_row(int window_row) const;
  bool shows_something(int screen_row) const;

  const bios::Video& video_;
  HANDLE out_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_update_{};
  CONSOLE_CURSOR_INFO saved_cursor_{};
  bool cursor_saved_ = false;

  // What the console shows now.
  bool frame_valid_ = false;
  ConsoleWindow window_;
  std::vector<CHAR_INFO> frame_;  // every cell of the window
  int top_ = 0;                   // the screen row on the window's top row
  bool pinned_bottom_ = false;    // the window's last row shows the screen's last row
  bool grown_ = false;            // the window has more rows than at the last update
  CONSOLE_CURSOR_INFO cursor_{};
  bool cursor_known_ = false;
  int at_row_ = -1, at_column_ = -1;
  uint32_t bells_ = 0;
};

}  // namespace troven::host::windows
