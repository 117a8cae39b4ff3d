#include "platform/host/renderer.h"

#include <algorithm>
#include <array>

#include "platform/host/cp437.h"

namespace troven::host {

namespace {

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, white)
// as ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<int, 8> ansi_colour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t no_cursor = 0x20;  // bit 5 of the cursor's start line

// DECSCUSR styles: the PC cursor blinks; a few scan lines at the bottom are an underline.
constexpr int blinking_block = 1;
constexpr int blinking_underline = 3;

int foreground_code(int colour) {
  return (colour < 8 ? 30 : 90) + ansi_colour[colour & 7];
}

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

}  // namespace

Renderer::Renderer(const bios::Video& video, Writer writer, int terminal_rows, int terminal_columns,
                   Clock clock)
    : video_(video),
      writer_(std::move(writer)),
      clock_(std::move(clock)),
      terminal_rows_(terminal_rows),
      terminal_columns_(terminal_columns),
      bells_(video.bells) {}

Renderer::Look Renderer::look_of(uint8_t character, uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = attribute >> 4 & 0x07;
  bool blank = character == 0x00 || character == 0x20 || foreground == background;
  if (blank) return Look{0x20, static_cast<uint8_t>(background << 4), true};
  return Look{character, attribute, false};
}

void Renderer::video_changed() {
  if (clock_() - last_update_ >= interval) update();
}

void Renderer::set_terminal_size(int rows, int columns) {
  terminal_rows_ = rows;
  terminal_columns_ = columns;
  frame_valid_ = false;
}

void Renderer::move_to(std::string& out, int row, int column) {
  if (at_row_ == row && at_column_ == column) return;
  out += "\x1b[";
  append_number(out, row + 1);
  out += ';';
  append_number(out, column + 1);
  out += 'H';
  at_row_ = row;
  at_column_ = column;
}

void Renderer::draw_cell(std::string& out, int row, int column, const Look& look) {
  move_to(out, row, column);
  // A blank needs only its background; the foreground and blink in force serve.
  int foreground = look.attribute & 0x0F;
  int background = look.attribute >> 4 & 0x07;
  bool blink = look.attribute & 0x80;
  std::string sgr;
  auto add = [&sgr](int code) {
    if (!sgr.empty()) sgr += ';';
    append_number(sgr, code);
  };
  if (!look.blank && foreground != foreground_) add(foreground_code(foreground));
  if (background != background_) add(40 + ansi_colour[background]);
  if (!look.blank && blink != blink_) add(blink ? 5 : 25);
  if (!sgr.empty()) out += "\x1b[" + sgr + 'm';
  if (!look.blank) {
    foreground_ = foreground;
    blink_ = blink;
  }
  background_ = background;
  append_utf8(out, cp437_glyph(look.character));
  // Past the terminal's last column the cursor waits to wrap: its place is unknown.
  if (++at_column_ >= terminal_columns_) at_row_ = at_column_ = -1;
}

// Whether drawing the cell again where the cursor stands takes one byte: an ASCII glyph
// in the colours in force.
bool Renderer::costs_one_byte(const Look& look) const {
  int background = look.attribute >> 4 & 0x07;
  if (background != background_) return false;
  if (look.blank) return true;
  return (look.attribute & 0x0F) == foreground_ && bool(look.attribute & 0x80) == blink_ &&
         cp437_glyph(look.character) < 0x80;
}

void Renderer::draw_cursor(std::string& out, bool cells_drawn) {
  auto position = video_.cursor_position[video_.page];
  int row = position >> 8, column = position & 0xFF;
  bool visible = !(video_.cursor_start & no_cursor) && video_.cursor_start <= video_.cursor_end &&
                 row < frame_rows_ && column < frame_columns_;
  if (!visible) {
    if (cursor_shown_) out += "\x1b[?25l";
    cursor_shown_ = false;
    return;
  }
  int style = video_.cursor_end - video_.cursor_start <= 2 ? blinking_underline : blinking_block;
  if (style != cursor_style_) {
    out += "\x1b[";
    append_number(out, style);
    out += " q";
    cursor_style_ = style;
  }
  move_to(out, row, column);
  if (!cursor_shown_ || cells_drawn) out += "\x1b[?25h";
  cursor_shown_ = true;
}

void Renderer::update() {
  last_update_ = clock_();
  int rows = std::min<int>(video_.rows, terminal_rows_);
  int columns = std::min<int>(video_.columns, terminal_columns_);
  std::string out;
  if (!frame_valid_ || rows != frame_rows_ || columns != frame_columns_ ||
      video_.columns != screen_columns_) {
    // A new geometry: start from a clear terminal in unknown colours.
    out += "\x1b[0m\x1b[2J";
    foreground_ = background_ = -1;
    blink_ = false;
    at_row_ = at_column_ = -1;
    frame_rows_ = rows;
    frame_columns_ = columns;
    screen_columns_ = video_.columns;
    frame_.assign(static_cast<size_t>(rows) * columns, Look{});
    frame_valid_ = false;
  }
  std::string cells;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const uint8_t* cell =
          video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
      Look look = look_of(cell[0], cell[1]);
      Look& shown = frame_[static_cast<size_t>(row) * columns + column];
      if (frame_valid_ && shown == look) continue;
      // A short run of unchanged cells between changed ones is drawn again when that
      // costs less than moving the cursor over it.
      constexpr int longest_gap = 4;
      if (at_row_ == row && at_column_ < column && column - at_column_ <= longest_gap) {
        int gap = at_column_;
        size_t base = static_cast<size_t>(row) * columns;
        while (gap < column && costs_one_byte(frame_[base + gap])) ++gap;
        if (gap == column)
          for (int c = at_column_; c < column; ++c) draw_cell(cells, row, c, frame_[base + c]);
      }
      draw_cell(cells, row, column, look);
      shown = look;
    }
  }
  frame_valid_ = true;
  // The cursor stays out of sight while cells are drawn.
  if (!cells.empty() && cursor_shown_) out += "\x1b[?25l";
  out += cells;
  if (video_.bells != bells_) {
    out += '\a';
    bells_ = video_.bells;
  }
  draw_cursor(out, !cells.empty());
  if (!out.empty()) writer_(out);
}

int Renderer::last_row_in_use() const {
  for (int row = frame_rows_ - 1; row >= 0; --row) {
    for (int column = 0; column < frame_columns_; ++column) {
      const Look& look = frame_[static_cast<size_t>(row) * frame_columns_ + column];
      if (!look.blank || look.attribute != 0) return row;
    }
  }
  return -1;
}

void Renderer::finish() {
  update();
  std::string out = "\x1b[0m";
  at_row_ = at_column_ = -1;
  int last = last_row_in_use();
  move_to(out, std::max(last, 0), 0);
  if (last >= 0) out += "\r\n";
  at_row_ = at_column_ = -1;
  foreground_ = background_ = -1;
  writer_(out);
}

}  // namespace troven::host
