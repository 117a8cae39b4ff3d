#include "platform/host/windows/console_screen.h"

#include <algorithm>

#include "platform/host/cp437.h"
#include "platform/host/view.h"

namespace troven::host::windows {

namespace {

constexpr uint8_t no_cursor = 0x20;  // bit 5 of the cursor's start line
constexpr int scan_lines = 8;        // of a character cell, as the cursor lines count them

bool same(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

}  // namespace

ConsoleWindow console_window(HANDLE out) {
  ConsoleWindow w;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    w.top = info.srWindow.Top;
    w.left = info.srWindow.Left;
    w.rows = std::max(1, info.srWindow.Bottom - info.srWindow.Top + 1);
    w.columns = std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
    w.buffer_rows = info.dwSize.Y;
  }
  return w;
}

CHAR_INFO cell_look(uint8_t character, uint8_t attribute) {
  CHAR_INFO cell;
  int foreground = attribute & 0x0F;
  int background = attribute >> 4 & 0x07;
  // The PC's bit 7 blinks; the console's would brighten the background.
  if (character == 0x00 || character == 0x20 || foreground == background) {
    cell.Char.UnicodeChar = L' ';
    cell.Attributes = static_cast<WORD>(background << 4);
  } else {
    cell.Char.UnicodeChar = static_cast<WCHAR>(cp437_glyph(character));
    cell.Attributes = static_cast<WORD>(attribute & 0x7F);
  }
  return cell;
}

ConsoleScreen::ConsoleScreen(const bios::Video& video, HANDLE out, Clock clock)
    : video_(video), out_(out), clock_(std::move(clock)), bells_(video.bells) {
  cursor_saved_ = GetConsoleCursorInfo(out_, &saved_cursor_);
}

ConsoleScreen::~ConsoleScreen() {
  restore_cursor();
}

void ConsoleScreen::restore_cursor() {
  if (cursor_saved_) SetConsoleCursorInfo(out_, &saved_cursor_);
}

void ConsoleScreen::video_changed() {
  if (clock_() - last_update_ >= interval) update();
}

bool ConsoleScreen::shows_something(int row) const {
  for (int column = 0; column < video_.columns; ++column) {
    const uint8_t* cell =
        video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    CHAR_INFO look = cell_look(cell[0], cell[1]);
    if (look.Char.UnicodeChar != L' ' || look.Attributes != 0) return true;
  }
  return false;
}

// In a window with fewer rows than the screen, the view follows the cursor's row as on the
// Linux terminal, the function-key row kept on the window's last (the rule in view.h).
void ConsoleScreen::place_view(int rows) {
  ViewPlace place =
      host::place_view(top_, grown_, video_.cursor_position[video_.page] >> 8, video_.rows, rows,
                       [this](int row) { return shows_something(row); });
  top_ = place.top;
  pinned_bottom_ = place.pinned_bottom;
  grown_ = false;
}

int ConsoleScreen::screen_row(int window_row) const {
  if (pinned_bottom_ && window_row == window_.rows - 1) return video_.rows - 1;
  return top_ + window_row;
}

void ConsoleScreen::update() {
  last_update_ = clock_();
  ConsoleWindow w = console_window(out_);
  if (!frame_valid_ || w.top != window_.top || w.left != window_.left || w.rows != window_.rows ||
      w.columns != window_.columns) {
    // A new place or size: every cell of the window again, those beside and below the
    // screen cleared to its background, so that nothing of what was there stays.
    frame_valid_ = false;
    grown_ = grown_ || w.rows > window_.rows;
    window_ = w;
    frame_.assign(static_cast<size_t>(w.rows) * w.columns, CHAR_INFO{});
  }
  place_view(w.rows);
  int rows = window_.rows, columns = window_.columns;
  std::vector<CHAR_INFO> now(frame_.size());
  int top = rows, bottom = -1, left = columns, right = -1;
  for (int r = 0; r < rows; ++r) {
    int row = screen_row(r);
    for (int c = 0; c < columns; ++c) {
      size_t at = static_cast<size_t>(r) * columns + c;
      if (row < video_.rows && c < video_.columns) {
        const uint8_t* cell =
            video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(c));
        now[at] = cell_look(cell[0], cell[1]);
      } else {
        // Beside and below the screen: a blank in the console's usual grey on black,
        // which is what the shell's text goes on in after the run.
        now[at] = CHAR_INFO{};
        now[at].Char.UnicodeChar = L' ';
        now[at].Attributes = 0x07;
      }
      if (frame_valid_ && same(now[at], frame_[at])) continue;
      top = std::min(top, r);
      bottom = std::max(bottom, r);
      left = std::min(left, c);
      right = std::max(right, c);
    }
  }
  if (bottom >= 0) {
    // One write of the rectangle that holds every change.
    int height = bottom - top + 1, width = right - left + 1;
    std::vector<CHAR_INFO> block(static_cast<size_t>(height) * width);
    for (int r = 0; r < height; ++r) {
      std::copy_n(now.begin() + static_cast<ptrdiff_t>((top + r) * columns + left), width,
                  block.begin() + static_cast<ptrdiff_t>(r * width));
    }
    SMALL_RECT area{static_cast<SHORT>(window_.left + left), static_cast<SHORT>(window_.top + top),
                    static_cast<SHORT>(window_.left + right),
                    static_cast<SHORT>(window_.top + bottom)};
    WriteConsoleOutputW(out_, block.data(),
                        COORD{static_cast<SHORT>(width), static_cast<SHORT>(height)}, COORD{0, 0},
                        &area);
    // The console's cursor may have moved with what it drew.
    at_row_ = at_column_ = -1;
  }
  frame_ = std::move(now);
  frame_valid_ = true;
  if (video_.bells != bells_) {
    bells_ = video_.bells;
    DWORD written;
    WriteConsoleW(out_, L"\a", 1, &written, nullptr);
    at_row_ = at_column_ = -1;
  }
  draw_cursor();
}

void ConsoleScreen::draw_cursor() {
  auto position = video_.cursor_position[video_.page];
  int screen_row = position >> 8, column = position & 0xFF;
  // The window's row that shows the cursor's row; -1 when none does.
  int row = -1;
  if (pinned_bottom_ && screen_row == video_.rows - 1) {
    row = window_.rows - 1;
  } else if (screen_row >= top_ && screen_row - top_ < window_.rows - (pinned_bottom_ ? 1 : 0)) {
    row = screen_row - top_;
  }
  bool visible = !(video_.cursor_start & no_cursor) && video_.cursor_start <= video_.cursor_end &&
                 row >= 0 && column < std::min<int>(video_.columns, window_.columns);
  CONSOLE_CURSOR_INFO shape{};
  shape.bVisible = visible;
  // The share of the cell the cursor lines cover: 25 for the underline of lines 6 and 7.
  int lines = std::clamp(video_.cursor_end - video_.cursor_start + 1, 1, scan_lines);
  shape.dwSize = visible ? static_cast<DWORD>(lines * 100 / scan_lines)
                         : (cursor_known_ ? cursor_.dwSize : 25);
  if (visible && (row != at_row_ || column != at_column_)) {
    SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(window_.left + column),
                                         static_cast<SHORT>(window_.top + row)});
    at_row_ = row;
    at_column_ = column;
  }
  if (!cursor_known_ || shape.bVisible != cursor_.bVisible || shape.dwSize != cursor_.dwSize) {
    SetConsoleCursorInfo(out_, &shape);
    cursor_ = shape;
    cursor_known_ = true;
  }
}

int ConsoleScreen::last_row_in_use() const {
  for (int row = window_.rows - 1; row >= 0; --row) {
    for (int column = 0; column < window_.columns; ++column) {
      const CHAR_INFO& cell = frame_[static_cast<size_t>(row) * window_.columns + column];
      // A blank shows only its background.
      if (cell.Char.UnicodeChar != L' ' || (cell.Attributes & 0xF0) != 0) return row;
    }
  }
  return -1;
}

void ConsoleScreen::finish() {
  update();
  int last = last_row_in_use();
  int below = window_.top + last + 1;
  if (below < window_.buffer_rows) {
    SetConsoleCursorPosition(out_, COORD{0, static_cast<SHORT>(below)});
  } else {
    // The last row of the buffer is in use: a line end scrolls what follows below it.
    SetConsoleCursorPosition(out_, COORD{0, static_cast<SHORT>(window_.buffer_rows - 1)});
    DWORD written;
    WriteConsoleW(out_, L"\r\n", 2, &written, nullptr);
  }
  // A blank in the console's own colours, taken back at once: a terminal that shows the
  // console (Wine's) is left in those colours, not in the last cell's, for what the
  // shell writes next.
  DWORD written;
  WriteConsoleW(out_, L" \r", 2, &written, nullptr);
  restore_cursor();
}

}  // namespace troven::host::windows
