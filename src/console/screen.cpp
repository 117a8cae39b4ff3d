#include "console/screen.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

namespace troven::console {

namespace {

using bios::Adapter;
using bios::Display;

constexpr uint8_t blank = 0x20;
constexpr uint8_t colour_40_mode = 1;
constexpr uint8_t colour_80_mode = 3;
constexpr uint8_t monochrome_mode = 7;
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

Screen::Screen(runtime::Runtime& rt) : rt_(rt) {
  bios::Video& v = video();
  // The mode, the columns and the page; the adapter and display; the rows.
  bios::ModeInfo found = bios::read_video_mode(v);
  start_page_ = found.page;
  page_ = found.page;
  uint8_t active = 0, memory = 0, switches = 0;
  if (bios::display_combination(v, active)) {
    for (const auto& c : combinations) {
      if (c.code != active) continue;
      adapter_ = c.adapter;
      display_ = c.display;
    }
  } else if (bios::ega_information(v, memory, switches)) {
    adapter_ = Adapter::ega;
    size_t setting = (switches & 0x0F) >> 1;
    display_ = setting < ega_switch_displays.size() ? ega_switch_displays[setting]
                                                    : Display::enhanced_colour;
  } else if (found.mode == monochrome_mode) {
    adapter_ = Adapter::mda;
    display_ = Display::monochrome;
  }
  int found_rows = is_ega_or_vga(adapter_) ? bios::font_rows(v) + 1 : 25;

  // The geometry: a mode this display shows, 25 rows unless 43 or 50 can stay.
  monochrome_ = found.mode == monochrome_mode || display_ == Display::monochrome;
  mode_ = monochrome_ ? monochrome_mode : found.columns == 40 ? colour_40_mode : colour_80_mode;
  width_ = mode_ == colour_40_mode ? 40 : 80;
  bool tall_kept =
      display_ != Display::colour_200_line && ((found_rows == 43 && is_ega_or_vga(adapter_)) ||
                                               (found_rows == 50 && adapter_ == Adapter::vga));
  height_ = found_rows == 25 || tall_kept ? found_rows : 25;

  // A different geometry is set by the first screen operation; else the
  // print position takes over the cursor (off the bottom row).
  bios::CursorInfo cursor = bios::read_cursor(v, page_);
  set_mode_first_ = mode_ != found.mode || width_ != found.columns || height_ != found_rows;
  if (!set_mode_first_) {
    position_ = {cursor.row + 1, std::min(cursor.column + 1, width_)};
    if (position_.row >= height_) {
      position_.row = height_ - 1;
      scroll_first_ = true;
    }
  }
  // The cursor shape, for the end.
  start_cursor_start_ = cursor.start_line;
  start_cursor_end_ = cursor.end_line;
}

Screen::~Screen() {
  if (!started_ || survivor_ || !rt_.restore_screen) return;
  std::shared_ptr<Screen> survivor(new Screen(*this));
  survivor->survivor_ = true;
  rt_.restore_screen = [survivor] { survivor->restore_screen_at_end(); };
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
  if (started_) return;
  started_ = true;
  bios::Video& v = video();
  if (set_mode_first_) {
    bios::set_video_mode(v, mode_);
    // Our display takes 43 or 50 rows with the 8-line font directly.
    v.rows = static_cast<uint8_t>(height_);
    page_ = v.page;
    position_ = {1, 1};
  }
  apply_palette();
  set_shape(CursorShape::hidden);
  if (scroll_first_) scroll_text_window();
  rt_.restore_screen = [this] { restore_screen_at_end(); };
}

void Screen::apply_palette() {
  if (!is_ega_or_vga(adapter_)) return;
  if (mode_ == monochrome_mode)
    bios::load_palette(video(), bios::monochrome_palette);
  else if (display_ == Display::colour_200_line)
    bios::load_palette(video(), colour_200_palette);
  else
    bios::load_palette(video(), bios::colour_palette);
}

void Screen::clear_screen() {
  begin();
  // The text window.
  bios::scroll_up(video(), 0, attribute_, 0, 0, static_cast<uint8_t>(height_ - 2),
                  static_cast<uint8_t>(width_ - 1));
  // The function-key row, with the function-key line when it is on.
  draw_function_key_row();
  // The print position goes home.
  position_ = {1, 1};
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
  int f = foreground.value_or(foreground_);
  int b = background.value_or(background_);
  int r = border.value_or(border_);
  // Monochrome on an EGA knows only reverse video as a background.
  if (mode_ == monochrome_mode && adapter_ == Adapter::ega && !((f & 7) == 0 && (b & 7) == 7))
    b = 0;
  // The colours, and the attribute they give: a foreground of 16 or more blinks.
  foreground_ = f;
  background_ = b;
  border_ = r;
  attribute_ = static_cast<uint8_t>((f & 15) + 16 * (b & 7) + (f >= 16 ? 128 : 0));
  // Enhanced and analogue displays have no border of their own.
  if (display_ != Display::enhanced_colour && display_ != Display::analogue_colour)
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
      output_column_ += static_cast<int>(text.size());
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
    uint8_t* cell = v.cell(page_, static_cast<uint8_t>(position_.row - 1),
                           static_cast<uint8_t>(position_.column - 1));
    for (char c : text) {
      *cell++ = static_cast<uint8_t>(c);
      *cell++ = attribute_;
    }
    position_.column += static_cast<int>(text.size());
    note_cursor();
  } else {
    for (char c : text) character(static_cast<uint8_t>(c));
  }
  v.changed();
}

void Screen::put_character(uint8_t c) {
  write_text(std::string_view(reinterpret_cast<const char*>(&c), 1));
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
  if (position_.column > 1) {
    position_.column = std::min(position_.column - 1, width_);
  } else if (position_.row > 1) {
    --position_.row;
    position_.column = width_;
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
  function_key_line_ = on;
  draw_function_key_row();
  position_cursor();
}

void Screen::set_print_position(Position p) {
  begin();
  position_ = p;
  position_cursor();
}

int Screen::column() const {
  return output_redirected() ? output_column_ : position_.column;
}

void Screen::hand_screen_to_child() {
  begin();
  position_cursor();
  set_shape(CursorShape::overwrite);
}

void Screen::take_screen_from_child() {
  begin();
  bios::CursorInfo cursor = bios::read_cursor(video(), page_);
  position_ = {cursor.row + 1, std::min(cursor.column + 1, width_)};
  set_shape(CursorShape::hidden);
  // A child that left the cursor on the function-key row: the text window scrolls.
  if (position_.row >= height_) {
    position_.row = height_;
    screen_line_end();
  }
}

void Screen::restore_screen_at_end() {
  bios::Video& v = video();
  // The geometry chosen at start stays in force: the palette again, never the mode.
  apply_palette();
  // The cursor at the print position, on the page found at start.
  position_cursor();
  bios::select_page(v, start_page_);
  // The function-key line goes off.
  if (function_key_line_) {
    function_key_line_ = false;
    draw_function_key_row();
    position_cursor();
  }
  // A hidden or inverted shape found at start gives the overwrite shape.
  if (start_cursor_start_ > start_cursor_end_)
    set_shape(CursorShape::overwrite);
  else
    bios::set_cursor_shape(v, start_cursor_start_, start_cursor_end_);
}

void Screen::print(uint8_t c) {
  if (at_pending_wrap()) screen_line_end();
  uint8_t* cell = video().cell(page_, static_cast<uint8_t>(position_.row - 1),
                               static_cast<uint8_t>(position_.column - 1));
  cell[0] = c;
  cell[1] = attribute_;
  ++position_.column;
  note_cursor();
}

void Screen::character(uint8_t c) {
  int text_bottom = height_ - 1;
  switch (c) {
    case 0x07:
      sound_bell();
      break;
    case 0x09:
      do print(blank);
      while ((position_.column - 1) % 8 != 0);
      break;
    case 0x0A:
    case 0x0D:
      screen_line_end();
      break;
    case 0x0B:
      position_ = {1, 1};
      note_cursor();
      break;
    case 0x0C:
      clear_screen();
      break;
    case 0x1C:
      if (position_.column < width_) {
        ++position_.column;
      } else if (position_.row < text_bottom) {
        ++position_.row;
        position_.column = 1;
      }
      note_cursor();
      break;
    case 0x1D:
      if (position_.column > 1) {
        position_.column = std::min(position_.column - 1, width_);
      } else if (position_.row > 1) {
        --position_.row;
        position_.column = width_;
      }
      note_cursor();
      break;
    case 0x1E:
      position_.row = std::max(position_.row - 1, 1);
      note_cursor();
      break;
    case 0x1F:
      position_.row = std::min(position_.row + 1, text_bottom);
      note_cursor();
      break;
    default:
      print(c);
      break;
  }
}

void Screen::screen_line_end() {
  position_.column = 1;
  if (position_.row >= height_ - 1) {
    scroll_text_window();
    position_.row = height_ - 1;
  } else {
    ++position_.row;
  }
  position_cursor();
}

void Screen::scroll_text_window() {
  bios::scroll_up(video(), 1, attribute_, 0, 0, static_cast<uint8_t>(height_ - 2),
                  static_cast<uint8_t>(width_ - 1));
}

// Blanks (09h from column 1) in the current attribute, then the key numbers
// at the start of each 8-column field when the function-key line is on.
void Screen::draw_function_key_row() {
  bios::Video& v = video();
  uint8_t row = static_cast<uint8_t>(height_ - 1);
  bios::set_cursor_position(v, page_, row, 0);
  bios::write_character(v, page_, blank, attribute_, static_cast<uint16_t>(width_));
  if (!function_key_line_) return;
  for (int field = 0; field < width_ / 8; ++field) {
    std::string number = std::to_string(field + 1);
    uint8_t* cell = v.cell(page_, row, static_cast<uint8_t>(field * 8));
    for (char c : number) {
      *cell++ = static_cast<uint8_t>(c);
      *cell++ = attribute_;
    }
  }
  v.changed();
}

bool Screen::fits_directly(std::string_view text) const {
  if (position_.column - 1 + static_cast<int>(text.size()) > width_) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<uint8_t>(c) >= 0x20; });
}

// The fit rule: a text longer than the room left in the row, or than 255
// characters, starts on a new row unless it starts in column 1.
bool Screen::needs_line_end_first(size_t length) const {
  int col = column();
  int room = width_ - (col - 1);
  return col != 1 && (static_cast<int>(length) > room || length > 255);
}

void Screen::add_output(std::string& out, uint8_t c) {
  if (c == 0x0A || c == 0x0D) {
    out += "\r\n";
    output_column_ = 1;
    return;
  }
  out += static_cast<char>(c);
  if (c == 0x09)
    output_column_ = ((output_column_ - 1) / 8 + 1) * 8 + 1;
  else
    ++output_column_;
}

// 40h on handle 1; a failure is ignored.
void Screen::send_output(std::string_view bytes) {
  if (bytes.empty()) return;
  rt_.machine.dos.write_file(
      1, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// At pending wrap the cursor stands where the next character will go: column 1 of the next row.
void Screen::cursor_cell(uint8_t& row, uint8_t& column) const {
  if (position_.column > width_) {
    row = static_cast<uint8_t>(position_.row);
    column = 0;
  } else {
    row = static_cast<uint8_t>(position_.row - 1);
    column = static_cast<uint8_t>(position_.column - 1);
  }
}

// The BIOS data area's cursor of the page, written directly, so that output of
// DOS or of a child program goes on at the print position.
void Screen::note_cursor() {
  uint8_t row, column;
  cursor_cell(row, column);
  if (page_ < video().cursor_position.size())
    video().cursor_position[page_] = static_cast<uint16_t>(row << 8 | column);
}

void Screen::position_cursor() {
  uint8_t row, column;
  cursor_cell(row, column);
  bios::set_cursor_position(video(), page_, row, column);
}

void Screen::set_shape(CursorShape shape) {
  Shape s = hidden_shape;
  if (shape == CursorShape::overwrite) s = monochrome_ ? overwrite_monochrome : overwrite_colour;
  if (shape == CursorShape::insert) s = monochrome_ ? insert_monochrome : insert_colour;
  bios::set_cursor_shape(video(), s.start, s.end);
}

}  // namespace troven::console
