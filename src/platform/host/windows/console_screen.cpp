#include "platform/host/windows/console_screen.h"

#include <algorithm>

#include "platform/host/cp437.h"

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

void ConsoleScreen::update() {
  last_update_ = clock_();
  ConsoleWindow w = console_window(out_);
  int rows = std::min<int>(video_.rows, w.rows);
  int columns = std::min<int>(video_.columns, w.columns);
  if (!frame_valid_ || w.top != window_.top || w.left != window_.left || rows != frame_rows_ ||
      columns != frame_columns_) {
    // A new place or size: every cell again.
    frame_valid_ = false;
    window_ = w;
    frame_rows_ = rows;
    frame_columns_ = columns;
    frame_.assign(static_cast<size_t>(rows) * columns, CHAR_INFO{});
  }
  std::vector<CHAR_INFO> now(frame_.size());
  int top = rows, bottom = -1, left = columns, right = -1;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const uint8_t* cell =
          video_.cell(video_.page, static_cast<uint8_t>(r), static_cast<uint8_t>(c));
      size_t at = static_cast<size_t>(r) * columns + c;
      now[at] = cell_look(cell[0], cell[1]);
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
  int row = position >> 8, column = position & 0xFF;
  bool visible = !(video_.cursor_start & no_cursor) && video_.cursor_start <= video_.cursor_end &&
                 row < frame_rows_ && column < frame_columns_;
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
  for (int row = frame_rows_ - 1; row >= 0; --row) {
    for (int column = 0; column < frame_columns_; ++column) {
      const CHAR_INFO& cell = frame_[static_cast<size_t>(row) * frame_columns_ + column];
      if (cell.Char.UnicodeChar != L' ' || cell.Attributes != 0) return row;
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
  restore_cursor();
}

}  // namespace troven::host::windows
