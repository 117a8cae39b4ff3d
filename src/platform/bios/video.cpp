#include "platform/bios/video.h"

#include <algorithm>
#include <cstddef>

namespace troven::bios {

namespace {

constexpr uint8_t blank = 0x20;
constexpr uint8_t normal_attribute = 0x07;

// Columns of each BIOS video mode 00h to 13h (graphics modes keep their text width).
constexpr std::array<uint8_t, 0x14> mode_columns = {
    40, 40, 80, 80, 40, 40, 80, 80, 80, 80, 80, 80, 80, 40, 80, 80, 80, 80, 80, 40,
};

uint8_t cursor_row(const Video& v, uint8_t page) {
  return v.cursor_position[page] >> 8;
}
uint8_t cursor_column(const Video& v, uint8_t page) {
  return v.cursor_position[page] & 0xFF;
}

void put_cursor(Video& v, uint8_t page, uint8_t row, uint8_t column) {
  v.cursor_position[page] = static_cast<uint16_t>(row << 8 | column);
}

}  // namespace

uint8_t* Video::cell(uint8_t page, uint8_t row, uint8_t column) {
  return memory.data() + static_cast<std::ptrdiff_t>(page) * page_size() +
         static_cast<std::ptrdiff_t>(row * columns + column) * 2;
}

const uint8_t* Video::cell(uint8_t page, uint8_t row, uint8_t column) const {
  return memory.data() + static_cast<std::ptrdiff_t>(page) * page_size() +
         static_cast<std::ptrdiff_t>(row * columns + column) * 2;
}

// 00h. Bit 7 of the mode keeps video memory as it is, as on EGA and VGA.
void set_video_mode(Video& v, uint8_t mode) {
  bool keep_memory = mode & 0x80;
  mode &= 0x7F;
  v.mode = mode;
  v.columns = mode < mode_columns.size() ? mode_columns[mode] : 80;
  v.rows = 25;
  v.page = 0;
  v.cursor_position.fill(0);
  bool monochrome = mode == 7;
  v.cursor_start = monochrome ? 0x0B : 0x06;
  v.cursor_end = monochrome ? 0x0C : 0x07;
  v.border = 0;
  v.palette = monochrome ? monochrome_palette : colour_palette;
  if (!keep_memory) {
    for (size_t i = 0; i < v.memory.size(); i += 2) {
      v.memory[i] = blank;
      v.memory[i + 1] = normal_attribute;
    }
  }
  v.changed();
}

// 01h. The start line carries the no-cursor bit (5) as the caller gave it.
void set_cursor_shape(Video& v, uint8_t start_line, uint8_t end_line) {
  v.cursor_start = start_line;
  v.cursor_end = end_line;
  v.changed();
}

// 02h: the BIOS data area's cursor position of the page.
void set_cursor_position(Video& v, uint8_t page, uint8_t row, uint8_t column) {
  if (page >= v.cursor_position.size()) return;
  put_cursor(v, page, row, column);
  v.changed();
}

// 03h.
CursorInfo read_cursor(const Video& v, uint8_t page) {
  CursorInfo info;
  if (page < v.cursor_position.size()) {
    info.row = cursor_row(v, page);
    info.column = cursor_column(v, page);
  }
  info.start_line = v.cursor_start;
  info.end_line = v.cursor_end;
  return info;
}

// 05h: a page that does not fit is ignored.
void select_page(Video& v, uint8_t page) {
  if (page >= v.pages()) return;
  v.page = page;
  v.changed();
}

// 06h on the active page. The window is clipped to the screen; 0 lines, or
// more lines than the window holds, blanks the whole window.
void scroll_up(Video& v, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
               uint8_t bottom, uint8_t right) {
  bottom = std::min<uint8_t>(bottom, v.rows - 1);
  right = std::min<uint8_t>(right, v.columns - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = static_cast<uint8_t>(height);
  size_t width_bytes = static_cast<size_t>(right - left + 1) * 2;
  for (int row = top; row + lines <= bottom; ++row) {
    std::copy_n(v.cell(v.page, static_cast<uint8_t>(row + lines), left), width_bytes,
                v.cell(v.page, static_cast<uint8_t>(row), left));
  }
  for (int row = bottom - lines + 1; row <= bottom; ++row) {
    uint8_t* p = v.cell(v.page, static_cast<uint8_t>(row), left);
    for (int column = left; column <= right; ++column, p += 2) {
      p[0] = blank;
      p[1] = attribute;
    }
  }
  v.changed();
}

// 09h: from the page's cursor on, running on into the next rows; the cursor
// stays. Cells past the end of the screen are not written.
void write_character(Video& v, uint8_t page, uint8_t c, uint8_t attribute, uint16_t count) {
  if (page >= v.pages()) return;
  size_t start = cursor_row(v, page) * v.columns + cursor_column(v, page);
  size_t end = std::min<size_t>(start + count, static_cast<size_t>(v.rows) * v.columns);
  uint8_t* p = v.cell(page, 0, 0);
  for (size_t i = start; i < end; ++i) {
    p[i * 2] = c;
    p[i * 2 + 1] = attribute;
  }
  v.changed();
}

// 0Bh.
void set_border(Video& v, uint8_t colour) {
  v.border = colour;
  v.changed();
}

// 0Eh on the active page. Characters keep the attribute of the cell they land
// in; a scroll at the bottom blanks the new row in the attribute of the cell
// at the cursor, as the PC BIOS does.
void teletype(Video& v, uint8_t c) {
  uint8_t page = v.page;
  uint8_t row = cursor_row(v, page);
  uint8_t column = cursor_column(v, page);
  bool new_line = false;
  switch (c) {
    case 0x07:
      ++v.bells;
      break;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0D:
      column = 0;
      break;
    case 0x0A:
      new_line = true;
      break;
    default:
      v.cell(page, row, column)[0] = c;
      if (++column >= v.columns) {
        column = 0;
        new_line = true;
      }
      break;
  }
  if (new_line) {
    if (row + 1 < v.rows) {
      ++row;
    } else {
      uint8_t attribute = v.cell(page, row, column)[1];
      put_cursor(v, page, row, column);
      scroll_up(v, 1, attribute, 0, 0, v.rows - 1, v.columns - 1);
    }
  }
  put_cursor(v, page, row, column);
  v.changed();
}

// 0Fh.
ModeInfo read_video_mode(const Video& v) {
  return ModeInfo{v.mode, v.columns, v.page};
}

// 10h/02h.
void load_palette(Video& v, const std::array<uint8_t, 17>& registers) {
  v.palette = registers;
  v.changed();
}

// 11h/30h: DL holds the rows on screen less one.
uint8_t font_rows(const Video& v) {
  return static_cast<uint8_t>(v.rows - 1);
}

// 12h/10h: BL the memory (3: 256K), CL the switch settings of the display.
bool ega_information(const Video& v, uint8_t& memory, uint8_t& switches) {
  if (v.adapter != Adapter::ega && v.adapter != Adapter::vga) return false;
  memory = 3;
  switches = v.display == Display::monochrome ? 0x0B : 0x09;
  return true;
}

// 1Ah/00h: 07h a VGA with a monochrome display, 08h with a colour display.
bool display_combination(const Video& v, uint8_t& active) {
  if (v.adapter != Adapter::vga) return false;
  active = v.display == Display::monochrome ? 0x07 : 0x08;
  return true;
}

}  // namespace troven::bios
