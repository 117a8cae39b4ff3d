#include "console/screen.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>

namespace troven::console {

namespace {

using bios::Adapter;
using bios::Display;

constexpr uint8_t blank = 0x20;
constexpr uint8_t colour_40_mode = 1;
constexpr uint8_t colour_80_mode = 3;
constexpr uint8_t monochrome_mode = 7;
// The geometries: 40 or 80 columns; 25 rows, or the 43 of an EGA's or VGA's 8-line font and
// the 50 of a VGA's.
constexpr int narrow_columns = 40;
constexpr int wide_columns = 80;
constexpr int normal_rows = 25;
constexpr int ega_tall_rows = 43;
constexpr int vga_tall_rows = 50;
// The fit rule's longest text that a row may take without a line end first.
constexpr size_t longest_fitting_text = 255;
// The highest colour numbers: foregrounds of 16 and up blink.
constexpr int highest_foreground = 31;
constexpr int highest_background = 15;
constexpr int highest_border = 15;

struct Shape {
  uint8_t start;
  uint8_t end;
};
// The no-cursor bit (5) in the start line hides the cursor.
constexpr Shape hidden_shape{0x27, 0x07};
constexpr Shape overwrite_colour{7, 7};
constexpr Shape insert_colour{4, 7};
constexpr Shape overwrite_monochrome{12, 12};
constexpr Shape insert_monochrome{4, 12};

// 16 palette registers and the overscan register for a 200-line colour display; the
// other displays get the BIOS's standard palettes.
constexpr std::array<uint8_t, 17> colour_200_palette = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                        0x06, 0x07, 0x10, 0x11, 0x12, 0x13,
                                                        0x14, 0x15, 0x16, 0x17, 0x00};

// Display combination codes of a VGA BIOS (function 1Ah) that name the active display.
struct Combination {
  uint8_t code;
  Adapter adapter;
  Display display;
};
constexpr std::array<Combination, 9> combinations{{
    {0x01, Adapter::mda, Display::monochrome},
    {0x02, Adapter::cga, Display::colour_200_line},
    {0x04, Adapter::ega, Display::enhanced_colour},
    {0x05, Adapter::ega, Display::monochrome},
    {0x06, Adapter::cga, Display::colour_200_line},
    {0x07, Adapter::vga, Display::monochrome},
    {0x08, Adapter::vga, Display::analogue_colour},
    {0x0B, Adapter::vga, Display::monochrome},
    {0x0C, Adapter::vga, Display::analogue_colour},
}};

// The display behind an EGA by its switch settings, two settings to an entry.
constexpr std::array<Display, 6> ega_switch_displays{
    Display::colour_200_line, Display::enhanced_colour, Display::monochrome,
    Display::colour_200_line, Display::enhanced_colour, Display::monochrome,
};

constexpr std::string_view banner_title = "   PcBoard - TROVEN 1.2  Quintabel";
constexpr size_t banner_width = 80;

std::string framed(char left, std::string_view inside, char fill, char right) {
  std::string line(1, left);
  line += inside;
  line.append(banner_width - 2 - inside.size(), fill);
  line += right;
  return line;
}

bool is_ega_or_vga(Adapter a) {
  return a == Adapter::ega || a == Adapter::vga;
}

}  // namespace

std::string banner_top_edge() {
  return framed('\xDA', "", '\xC4', '\xBF');
}
std::string banner_title_line() {
  return framed('\xB3', banner_title, ' ', '\xB3');
}
std::string banner_bottom_edge() {
  return framed('\xC0', "", '\xC4', '\xD9');
}

Screen::Screen(runtime::Runtime& rt, std::shared_ptr<State> state)
    : rt_(rt), state_(std::move(state)), s_(*state_) {}

Screen::Screen(runtime::Runtime& rt) : Screen(rt, std::make_shared<State>()) {
  bios::Video& v = video();
  // The mode, the columns and the page; the adapter and display; the rows.
  bios::ModeInfo found = bios::read_video_mode(v);
  s_.start_page = found.page;
  s_.page = found.page;
  uint8_t active = 0, memory = 0, switches = 0;
  if (bios::display_combination(v, active)) {
    for (const auto& c : combinations) {
      if (c.code != active) continue;
      s_.adapter = c.adapter;
      s_.display = c.display;
    }
  } else if (bios::ega_information(v, memory, switches)) {
    s_.adapter = Adapter::ega;
    size_t setting = (switches & 0x0F) >> 1;
    s_.display = setting < ega_switch_displays.size() ? ega_switch_displays[setting]
                                                      : Display::enhanced_colour;
  } else if (found.mode == monochrome_mode) {
    s_.adapter = Adapter::mda;
    s_.display = Display::monochrome;
  }
  int found_rows = is_ega_or_vga(s_.adapter) ? bios::font_rows(v) + 1 : normal_rows;

  // The geometry: a mode this display shows, 25 rows unless 43 or 50 can stay.
  s_.monochrome = found.mode == monochrome_mode || s_.display == Display::monochrome;
  s_.mode = s_.monochrome                     ? monochrome_mode
            : found.columns == narrow_columns ? colour_40_mode
                                              : colour_80_mode;
  s_.width = s_.mode == colour_40_mode ? narrow_columns : wide_columns;
  bool tall_kept = s_.display != Display::colour_200_line &&
                   ((found_rows == ega_tall_rows && is_ega_or_vga(s_.adapter)) ||
                    (found_rows == vga_tall_rows && s_.adapter == Adapter::vga));
  s_.height = found_rows == normal_rows || tall_kept ? found_rows : normal_rows;

  // A different geometry is set by the first screen operation; else the
  // print position takes over the cursor (off the bottom row).
  bios::CursorInfo cursor = bios::read_cursor(v, s_.page);
  s_.set_mode_first = s_.mode != found.mode || s_.width != found.columns || s_.height != found_rows;
  if (!s_.set_mode_first) {
    s_.position = {cursor.row + 1, std::min(cursor.column + 1, s_.width)};
    if (s_.position.row >= s_.height) {
      s_.position.row = s_.height - 1;
      s_.scroll_first = true;
    }
  }
  // The cursor shape, for the end.
  s_.start_cursor_start = cursor.start_line;
  s_.start_cursor_end = cursor.end_line;
}

bios::Video& Screen::video() {
  return rt_.machine.video;
}

bool Screen::output_redirected() const {
  return rt_.output_redirected;
}

// The first screen operation: the mode if the start asked for it, the palette,
// and the end's restore step registered.
void Screen::begin() {
  if (s_.started) return;
  s_.started = true;
  bios::Video& v = video();
  if (s_.set_mode_first) {
    bios::set_video_mode(v, s_.mode);
    // Our display takes 43 or 50 rows with the 8-line font directly.
    v.rows = static_cast<uint8_t>(s_.height);
    s_.page = v.page;
    s_.position = {1, 1};
  }
  apply_palette();
  set_shape(CursorShape::hidden);
  if (s_.scroll_first) scroll_text_window();
  rt_.set_screen_restore(
      [&rt = rt_, state = state_] { Screen(rt, state).restore_screen_at_end(); });
}

void Screen::apply_palette() {
  if (!is_ega_or_vga(s_.adapter)) return;
  if (s_.mode == monochrome_mode)
    bios::load_palette(video(), bios::monochrome_palette);
  else if (s_.display == Display::colour_200_line)
    bios::load_palette(video(), colour_200_palette);
  else
    bios::load_palette(video(), bios::colour_palette);
}

void Screen::clear_screen() {
  begin();
  // The text window.
  bios::scroll_up(video(), 0, s_.attribute, 0, 0, static_cast<uint8_t>(s_.height - 2),
                  static_cast<uint8_t>(s_.width - 1));
  // The function-key row, with the function-key line when it is on.
  draw_function_key_row();
  // The print position goes home.
  s_.position = {1, 1};
  position_cursor();
}

void Screen::set_colours(std::optional<int> foreground, std::optional<int> background,
                         std::optional<int> border) {
  // Every check before anything is stored.
  auto invalid = [](std::optional<int> value, int highest) {
    return value && (*value < 0 || *value > 255 || *value > highest);
  };
  if ((!foreground && !background && !border) || invalid(foreground, highest_foreground) ||
      invalid(background, highest_background) || invalid(border, highest_border))
    runtime::raise_error(rt_, runtime::err::illegal_function_call);
  begin();
  int f = foreground.value_or(s_.foreground);
  int b = background.value_or(s_.background);
  int r = border.value_or(s_.border);
  // Monochrome on an EGA knows only reverse video as a background.
  if (s_.mode == monochrome_mode && s_.adapter == Adapter::ega && !((f & 7) == 0 && (b & 7) == 7))
    b = 0;
  // The colours, and the attribute they give: a foreground of 16 or more blinks.
  s_.foreground = f;
  s_.background = b;
  s_.border = r;
  s_.attribute = static_cast<uint8_t>((f & 15) + 16 * (b & 7) + (f >= 16 ? 128 : 0));
  // Enhanced and analogue displays have no border of their own.
  if (s_.display != Display::enhanced_colour && s_.display != Display::analogue_colour)
    bios::set_border(video(), static_cast<uint8_t>(r + (b >= 8 ? 16 : 0)));
}

void Screen::write_line(std::string_view text) {
  begin();
  if (output_redirected()) {
    std::string out;
    if (needs_line_end_first(text.size())) add_output(out, '\n');
    for (char c : text) add_output(out, static_cast<uint8_t>(c));
    add_output(out, '\n');
    send_output(out);
    return;
  }
  if (needs_line_end_first(text.size())) screen_line_end();
  write_text(text);
  screen_line_end();
}

void Screen::show_banner_box() {
  write_line(banner_top_edge());
  write_line(banner_title_line());
  write_line(banner_bottom_edge());
}

void Screen::write_text(std::string_view text) {
  begin();
  if (output_redirected()) {
    // Text without tabs and line ends goes out as it is.
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) {
      s_.output_column += static_cast<int>(text.size());
      send_output(text);
      return;
    }
    std::string out;
    for (char c : text) add_output(out, static_cast<uint8_t>(c));
    send_output(out);
    return;
  }
  bios::Video& v = video();
  if (fits_directly(text)) {
    // Printable text that fits in the row goes into video memory in one pass.
    uint8_t* cell = v.cell(s_.page, static_cast<uint8_t>(s_.position.row - 1),
                           static_cast<uint8_t>(s_.position.column - 1));
    for (char c : text) {
      *cell++ = static_cast<uint8_t>(c);
      *cell++ = s_.attribute;
    }
    s_.position.column += static_cast<int>(text.size());
    note_cursor();
  } else {
    for (char c : text) character(static_cast<uint8_t>(c));
  }
  v.changed();
}

void Screen::line_end() {
  begin();
  if (output_redirected()) {
    std::string out;
    add_output(out, '\n');
    send_output(out);
    return;
  }
  screen_line_end();
}

void Screen::step_back() {
  begin();
  if (s_.position.column > 1) {
    s_.position.column = std::min(s_.position.column - 1, s_.width);
  } else if (s_.position.row > 1) {
    --s_.position.row;
    s_.position.column = s_.width;
  }
  position_cursor();
}

void Screen::show_cursor(CursorShape shape) {
  begin();
  position_cursor();
  set_shape(shape);
}

void Screen::sound_bell() {
  rt_.machine.dos.console_output(0x07);
}  // 06h

void Screen::echo_character(uint8_t c) {
  begin();
  print(c);
  video().changed();
}

void Screen::set_function_key_line(bool on) {
  begin();
  s_.function_key_line = on;
  draw_function_key_row();
  position_cursor();
}

void Screen::set_print_position(Position p) {
  begin();
  s_.position = p;
  position_cursor();
}

int Screen::column() const {
  return output_redirected() ? s_.output_column : s_.position.column;
}

void Screen::hand_screen_to_child() {
  begin();
  position_cursor();
  set_shape(CursorShape::overwrite);
}

void Screen::take_screen_from_child() {
  begin();
  bios::CursorInfo cursor = bios::read_cursor(video(), s_.page);
  s_.position = {cursor.row + 1, std::min(cursor.column + 1, s_.width)};
  set_shape(CursorShape::hidden);
  // A child that left the cursor on the function-key row: the text window scrolls.
  if (s_.position.row >= s_.height) {
    s_.position.row = s_.height;
    screen_line_end();
  }
}

void Screen::restore_screen_at_end() {
  bios::Video& v = video();
  // The geometry chosen at start stays in force: the palette again, never the mode.
  apply_palette();
  // The cursor at the print position, on the page found at start.
  position_cursor();
  bios::select_page(v, s_.start_page);
  // The function-key line goes off.
  if (s_.function_key_line) {
    s_.function_key_line = false;
    draw_function_key_row();
    position_cursor();
  }
  // A hidden or inverted shape found at start gives the overwrite shape.
  if (s_.start_cursor_start > s_.start_cursor_end)
    set_shape(CursorShape::overwrite);
  else
    bios::set_cursor_shape(v, s_.start_cursor_start, s_.start_cursor_end);
}

void Screen::print(uint8_t c) {
  if (at_pending_wrap()) screen_line_end();
  uint8_t* cell = video().cell(s_.page, static_cast<uint8_t>(s_.position.row - 1),
                               static_cast<uint8_t>(s_.position.column - 1));
  cell[0] = c;
  cell[1] = s_.attribute;
  ++s_.position.column;
  note_cursor();
}

void Screen::character(uint8_t c) {
  int text_bottom = s_.height - 1;
  switch (c) {
    case 0x07:
      sound_bell();
      break;
    case 0x09:
      do print(blank);
      while ((s_.position.column - 1) % 8 != 0);
      break;
    case 0x0A:
    case 0x0D:
      screen_line_end();
      break;
    case 0x0B:
      s_.position = {1, 1};
      note_cursor();
      break;
    case 0x0C:
      clear_screen();
      break;
    case 0x1C:
      if (s_.position.column < s_.width) {
        ++s_.position.column;
      } else if (s_.position.row < text_bottom) {
        ++s_.position.row;
        s_.position.column = 1;
      }
      note_cursor();
      break;
    case 0x1D:
      if (s_.position.column > 1) {
        s_.position.column = std::min(s_.position.column - 1, s_.width);
      } else if (s_.position.row > 1) {
        --s_.position.row;
        s_.position.column = s_.width;
      }
      note_cursor();
      break;
    case 0x1E:
      s_.position.row = std::max(s_.position.row - 1, 1);
      note_cursor();
      break;
    case 0x1F:
      s_.position.row = std::min(s_.position.row + 1, text_bottom);
      note_cursor();
      break;
    default:
      print(c);
      break;
  }
}

void Screen::screen_line_end() {
  s_.position.column = 1;
  if (s_.position.row >= s_.height - 1) {
    scroll_text_window();
    s_.position.row = s_.height - 1;
  } else {
    ++s_.position.row;
  }
  position_cursor();
}

void Screen::scroll_text_window() {
  bios::scroll_up(video(), 1, s_.attribute, 0, 0, static_cast<uint8_t>(s_.height - 2),
                  static_cast<uint8_t>(s_.width - 1));
}

// Blanks (09h from column 1) in the current attribute, then the key numbers
// at the start of each 8-column field when the function-key line is on.
void Screen::draw_function_key_row() {
  bios::Video& v = video();
  uint8_t row = static_cast<uint8_t>(s_.height - 1);
  bios::set_cursor_position(v, s_.page, row, 0);
  bios::write_character(v, s_.page, blank, s_.attribute, static_cast<uint16_t>(s_.width));
  if (!s_.function_key_line) return;
  for (int field = 0; field < s_.width / 8; ++field) {
    std::string number = std::to_string(field + 1);
    uint8_t* cell = v.cell(s_.page, row, static_cast<uint8_t>(field * 8));
    for (char c : number) {
      *cell++ = static_cast<uint8_t>(c);
      *cell++ = s_.attribute;
    }
  }
  v.changed();
}

bool Screen::fits_directly(std::string_view text) const {
  if (s_.position.column - 1 + static_cast<int>(text.size()) > s_.width) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) >= 0x20; });
}

// The fit rule: a text longer than the room left in the row, or than 255
// characters, starts on a new row unless it starts in column 1.
bool Screen::needs_line_end_first(size_t length) const {
  int col = column();
  int room = s_.width - (col - 1);
  return col != 1 && (static_cast<int>(length) > room || length > longest_fitting_text);
}

void Screen::add_output(std::string& out, uint8_t c) {
  if (c == 0x0A || c == 0x0D) {
    out += "\r\n";
    s_.output_column = 1;
    return;
  }
  out += static_cast<char>(c);
  if (c == 0x09)
    s_.output_column = ((s_.output_column - 1) / 8 + 1) * 8 + 1;
  else
    ++s_.output_column;
}

// 40h on handle 1.
void Screen::send_output(std::string_view bytes) {
  if (bytes.empty()) return;
  // Ignored: output that standard output refuses has nowhere else to go.
  (void)rt_.machine.dos.write_file(
      1, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// At pending wrap the cursor stands where the next character will go: column 1 of the next row.
void Screen::cursor_cell(uint8_t& row, uint8_t& column) const {
  if (s_.position.column > s_.width) {
    row = static_cast<uint8_t>(s_.position.row);
    column = 0;
  } else {
    row = static_cast<uint8_t>(s_.position.row - 1);
    column = static_cast<uint8_t>(s_.position.column - 1);
  }
}

// The BIOS data area's cursor of the page, written directly, so that output of
// DOS or of a child program goes on at the print position.
void Screen::note_cursor() {
  uint8_t row, column;
  cursor_cell(row, column);
  if (s_.page < video().cursor_position.size())
    video().cursor_position[s_.page] = static_cast<uint16_t>(row << 8 | column);
}

void Screen::position_cursor() {
  uint8_t row, column;
  cursor_cell(row, column);
  bios::set_cursor_position(video(), s_.page, row, column);
}

void Screen::set_shape(CursorShape shape) {
  Shape s = hidden_shape;
  if (shape == CursorShape::overwrite) s = s_.monochrome ? overwrite_monochrome : overwrite_colour;
  if (shape == CursorShape::insert) s = s_.monochrome ? insert_monochrome : insert_colour;
  bios::set_cursor_shape(video(), s.start, s.end);
}

}  // namespace troven::console
