#include "platform/host/linux/renderer.h"

extern "C" {
#include <unibilium.h>
}

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/view.h"

namespace troven::host {

namespace {

// PC colour numbers 0-7 (black, blue, green, cyan, red, magenta, brown, white)
// as ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white).
constexpr std::array<int, 8> ansi_colour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t no_cursor = 0x20;  // bit 5 of the cursor's start line

// DECSCUSR styles: the PC cursor blinks; a few scan lines at the bottom are an underline.
constexpr int blinking_block = 1;
constexpr int blinking_underline = 3;

constexpr std::string_view ansi_cursor_address = "\x1b[%i%p1%d;%p2%dH";

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

// A parameterised string with its parameters filled in; terminfo's padding is dropped.
std::string expand(const char* format, int p1 = 0, int p2 = 0) {
  if (!format || !*format) return {};
  unibi_var_t parameters[9] = {};
  parameters[0] = unibi_var_from_num(p1);
  parameters[1] = unibi_var_from_num(p2);
  char buffer[256];
  size_t n = unibi_run(format, parameters, buffer, sizeof buffer);
  return std::string(buffer, std::min(n, sizeof buffer));
}

std::string plain_string(const unibi_term* t, unibi_string which) {
  const char* s = unibi_get_str(t, which);
  return s ? expand(s) : std::string();
}

const char* extended_string(const unibi_term* t, const char* name) {
  size_t count = unibi_count_ext_str(t);
  for (size_t i = 0; i < count; ++i) {
    const char* n = unibi_get_ext_str_name(t, i);
    if (n && std::strcmp(n, name) == 0) return unibi_get_ext_str(t, i);
  }
  return nullptr;
}

// The parameters of "ESC [ params m", or nothing when the string is not of that form.
bool sgr_parameters(std::string_view s, std::string_view& parameters) {
  if (s.size() < 4 || s.substr(0, 2) != "\x1b[" || s.back() != 'm') return false;
  parameters = s.substr(2, s.size() - 3);
  return parameters.find_first_not_of("0123456789;") == std::string_view::npos;
}

// What shows the cursor again after civis: where civis is one private mode set off
// ("ESC [ ? n l") and cnorm sets it on among other things (xterm's also stops the cursor
// blinking), only that; else cnorm.
std::string shown_again(const std::string& hide, const std::string& normal) {
  if (hide.size() < 5 || hide.compare(0, 3, "\x1b[?") != 0 || hide.back() != 'l' ||
      hide.find_first_not_of("0123456789", 3) != hide.size() - 1)
    return normal;
  std::string show = hide;
  show.back() = 'h';
  return normal.find(show) != std::string::npos ? show : normal;
}

// Terminals without Ss in their descriptions that take DECSCUSR all the same (rxvt-unicode
// since 9.21; the VT family from the VT520 on, and a VT220 ignores the sequence). A name
// matches itself and its variants ("rxvt-unicode-256color").
constexpr std::array<std::string_view, 2> decscusr_terminals = {"rxvt-unicode", "vt220"};

bool takes_decscusr(std::string_view term) {
  for (std::string_view known : decscusr_terminals)
    if (term.substr(0, known.size()) == known &&
        (term.size() == known.size() || term[known.size()] == '-'))
      return true;
  return false;
}

// The Linux console's cursor sizes ("ESC [ ? n c"): its cnorm sets the default size.
constexpr std::string_view console_default_size = "\x1b[?0c";

// The cursor's shapes for insert and overwrite mode and the operator's own shape at the end,
// by what the terminal has: its description's Ss (DECSCUSR gives back the operator's
// configured shape with style 0, where xterm's Se sets a fixed block); the Linux console's
// cursor sizes; DECSCUSR where the terminal is known to take it; else cvvis beside cnorm.
// Nothing where the terminal has none of these.
void choose_cursor_shapes(const unibi_term* t, std::string_view term, TerminalCaps& c) {
  const char* ss = extended_string(t, "Ss");
  const char* se = extended_string(t, "Se");
  std::string normal = plain_string(t, unibi_cursor_normal);
  std::string very_visible = plain_string(t, unibi_cursor_visible);
  if (ss && *ss) {
    c.block_cursor = expand(ss, blinking_block);
    c.underline_cursor = expand(ss, blinking_underline);
    c.default_cursor = c.block_cursor == "\x1b[1 q" ? std::string("\x1b[0 q") : expand(se);
    if (c.default_cursor.empty()) c.block_cursor = c.underline_cursor = {};
  } else if (normal.find(console_default_size) != std::string::npos) {
    c.block_cursor = "\x1b[?6c";
    c.underline_cursor = "\x1b[?2c";
    c.default_cursor = std::string(console_default_size);
    // The size carries the shape, so the cursor is hidden and shown by DECTCEM alone (the
    // description's civis and cnorm set a size too).
    c.hide_cursor = "\x1b[?25l";
    c.show_cursor = "\x1b[?25h";
  } else if (takes_decscusr(term)) {
    c.block_cursor = "\x1b[1 q";
    c.underline_cursor = "\x1b[3 q";
    c.default_cursor = "\x1b[0 q";
  } else if (!very_visible.empty() && !c.show_cursor.empty()) {
    // cnorm less what shows the cursor (that is sent when it is shown) is the normal shape.
    std::string shape = normal;
    if (size_t at = shape.find(c.show_cursor); at != std::string::npos)
      shape.erase(at, c.show_cursor.size());
    if (shape.empty() || very_visible.find(shape) != std::string::npos) return;
    c.block_cursor = very_visible;
    c.underline_cursor = c.default_cursor = shape;
  }
}

}  // namespace

// ---------------------------------------------------------------- terminal descriptions

std::string TerminalCaps::move(int row, int column) const {
  if (cursor_address == ansi_cursor_address) {
    std::string out = "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, column + 1);
    out += 'H';
    return out;
  }
  return expand(cursor_address.c_str(), row, column);
}

TerminalCaps TerminalCaps::ansi() {
  TerminalCaps c;
  c.cursor_address = ansi_cursor_address;
  c.clear_screen = "\x1b[2J";
  c.reset_attributes = "\x1b[0m";
  for (int i = 0; i < 16; ++i)
    c.foreground[i] = "\x1b[" + std::to_string((i < 8 ? 30 : 90) + ansi_colour[i & 7]) + "m";
  for (int i = 0; i < 8; ++i) c.background[i] = "\x1b[" + std::to_string(40 + ansi_colour[i]) + "m";
  c.bold = "\x1b[1m";
  c.blink = "\x1b[5m";
  c.blink_off = "\x1b[25m";
  c.hide_cursor = "\x1b[?25l";
  c.show_cursor = "\x1b[?25h";
  c.block_cursor = "\x1b[1 q";
  c.underline_cursor = "\x1b[3 q";
  c.default_cursor = "\x1b[0 q";
  c.bell.append(1, '\a');  // as in plain(): GCC 12 at -O3 warns falsely of "\a" assigned
  c.ansi_colours = true;
  return c;
}

TerminalCaps TerminalCaps::plain() {
  TerminalCaps c;
  // Built by append: GCC 12 at -O3 warns falsely (-Wrestrict) of the same assignment.
  c.bell.append(1, '\a');
  return c;
}

TerminalCaps TerminalCaps::from_terminfo(const char* term) {
  if (!term || !*term) return plain();
  unibi_term* t = unibi_from_term(term);
  if (!t) {
    if (std::strcmp(term, "dumb") == 0) return plain();
    TerminalCaps c = ansi();
    c.assumed = true;
    return c;
  }
  TerminalCaps c;
  if (const char* cup = unibi_get_str(t, unibi_cursor_address)) c.cursor_address = cup;
  c.clear_screen = plain_string(t, unibi_clear_screen);
  c.reset_attributes = plain_string(t, unibi_exit_attribute_mode);
  c.bold = plain_string(t, unibi_enter_bold_mode);
  c.blink = plain_string(t, unibi_enter_blink_mode);
  c.hide_cursor = plain_string(t, unibi_cursor_invisible);
  c.show_cursor = shown_again(c.hide_cursor, plain_string(t, unibi_cursor_normal));
  c.back_colour_erase = unibi_get_bool(t, unibi_back_color_erase) > 0;
  if (const char* acsc = unibi_get_str(t, unibi_acs_chars)) c.line_drawing.pairs = acsc;
  c.line_drawing.enter = plain_string(t, unibi_enter_alt_charset_mode);
  c.line_drawing.exit = plain_string(t, unibi_exit_alt_charset_mode);
  c.wraps_at_last_column = unibi_get_bool(t, unibi_auto_right_margin) > 0 &&
                           unibi_get_bool(t, unibi_eat_newline_glitch) <= 0;
  c.insert_blank = plain_string(t, unibi_insert_character);
  if (c.insert_blank.empty()) {
    if (const char* ich = unibi_get_str(t, unibi_parm_ich)) c.insert_blank = expand(ich, 1);
  }
  c.enter_insert = plain_string(t, unibi_enter_insert_mode);
  c.exit_insert = plain_string(t, unibi_exit_insert_mode);
  c.erase_to_end = plain_string(t, unibi_clr_eol);
  c.bell = plain_string(t, unibi_bell);
  if (c.hide_cursor.empty() || c.show_cursor.empty()) c.hide_cursor = c.show_cursor = {};
  const char* setaf = unibi_get_str(t, unibi_set_a_foreground);
  const char* setab = unibi_get_str(t, unibi_set_a_background);
  int colours = unibi_get_num(t, unibi_max_colors);
  if (setaf && setab && colours >= 8 && !c.reset_attributes.empty()) {
    c.bright_by_bold = colours < 16;
    if (c.bright_by_bold && c.bold.empty()) c.bright_by_bold = false;
    for (int i = 0; i < 16; ++i) {
      int pc = i & 7;
      int number = ansi_colour[pc] + (i >= 8 && !c.bright_by_bold ? 8 : 0);
      c.foreground[i] = expand(setaf, number);
    }
    for (int i = 0; i < 8; ++i) c.background[i] = expand(setab, ansi_colour[i]);
  }
  choose_cursor_shapes(t, term, c);
  // Colours that all take the form "ESC [ n m" go together in one sequence.
  std::string_view p;
  c.ansi_colours = !c.foreground[0].empty();
  for (const auto& s : c.foreground) c.ansi_colours = c.ansi_colours && sgr_parameters(s, p);
  for (const auto& s : c.background) c.ansi_colours = c.ansi_colours && sgr_parameters(s, p);
  for (const auto* s : {&c.bold, &c.blink})
    c.ansi_colours = c.ansi_colours && (s->empty() || sgr_parameters(*s, p));
  unibi_destroy(t);
  return c;
}

// ---------------------------------------------------------------- the addressed screen

Renderer::Renderer(const bios::Video& video, Writer writer, int terminal_rows, int terminal_columns,
                   Clock clock, TerminalCaps caps)
    : video_(video),
      writer_(std::move(writer)),
      clock_(std::move(clock)),
      caps_(std::move(caps)),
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
  grown_ = grown_ || rows > terminal_rows_;
  terminal_rows_ = rows;
  terminal_columns_ = columns;
  frame_valid_ = false;
}

void Renderer::redraw_all() {
  frame_valid_ = false;
  frame_rows_ = 0;  // a new geometry as far as the terminal goes: cleared first
  cursor_shown_ = false;
  cursor_style_ = -1;
}

void Renderer::move_to(std::string& out, int row, int column) {
  if (at_row_ == row && at_column_ == column) return;
  out += caps_.move(row, column);
  ++moves_;
  at_row_ = row;
  at_column_ = column;
}

void Renderer::set_colours(std::string& out, const Look& look) {
  // A blank needs only its background; the foreground and blink in force serve.
  int foreground = look.attribute & 0x0F;
  int background = look.attribute >> 4 & 0x07;
  bool blink = look.attribute & 0x80;
  if (background == background_ && (look.blank || (foreground == foreground_ && blink == blink_)))
    return;  // the colours in force serve
  bool fg_change = !look.blank && foreground != foreground_;
  bool blink_change = !look.blank && blink != blink_;
  // Bold (the bright half of 8 colours) and blink end only with all attributes,
  // where the terminal has no sequence of its own for it.
  bool was_bold = caps_.bright_by_bold && foreground_ >= 8;
  bool bold_off = fg_change && was_bold && foreground < 8;
  bool blink_off = blink_change && !blink && caps_.blink_off.empty();
  if (bold_off || blink_off) {
    end_line_drawing(out);
    out += caps_.reset_attributes;
    foreground_ = background_ = -1;
    blink_ = false;
    fg_change = !look.blank;
    blink_change = !look.blank && blink;
  }
  bool bold_on = fg_change && caps_.bright_by_bold && foreground >= 8 && !(foreground_ >= 8);
  bool bg_change = background != background_;
  std::array<const std::string*, 4> parts{};
  size_t count = 0;
  if (bold_on) parts[count++] = &caps_.bold;
  if (fg_change) parts[count++] = &caps_.foreground[foreground];
  if (bg_change) parts[count++] = &caps_.background[background];
  if (blink_change) parts[count++] = blink ? &caps_.blink : &caps_.blink_off;
  if (caps_.ansi_colours && count > 1) {
    // "ESC [ a m" and "ESC [ b m" as "ESC [ a ; b m".
    out += "\x1b[";
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
      const std::string& p = *parts[i];
      if (p.empty()) continue;
      if (!first) out += ';';
      out.append(p, 2, p.size() - 3);
      first = false;
    }
    out += 'm';
  } else {
    for (size_t i = 0; i < count; ++i) out += *parts[i];
  }
  if (!look.blank) {
    foreground_ = foreground;
    blink_ = blink;
  }
  background_ = background;
}

void Renderer::put_glyph(std::string& out, uint8_t character) {
  if (caps_.glyphs.utf8) {
    append_utf8(out, cp437_glyph(character));
    return;
  }
  bool drawing = caps_.glyphs.line_drawing[character];
  if (drawing != line_drawing_on_) {
    out += drawing ? caps_.glyphs.enter_line_drawing : caps_.glyphs.exit_line_drawing;
    line_drawing_on_ = drawing;
  }
  out += caps_.glyphs.bytes[character];
}

void Renderer::end_line_drawing(std::string& out) {
  if (line_drawing_on_) out += caps_.glyphs.exit_line_drawing;
  line_drawing_on_ = false;
}

void Renderer::draw_cell(std::string& out, int row, int column, const Look& look) {
  move_to(out, row, column);
  set_colours(out, look);
  put_glyph(out, look.character);
  // Past the terminal's last column the cursor waits to wrap: its place is unknown.
  if (++at_column_ >= terminal_columns_) at_row_ = at_column_ = -1;
}

bool Renderer::draw_last_cell(std::string& out, int row, int column, const Look& look,
                              const Look& before) {
  bool insert_mode = !caps_.enter_insert.empty() && !caps_.exit_insert.empty();
  if (column == 0 || (caps_.insert_blank.empty() && !insert_mode)) return false;
  // The cell's glyph one column to the left, then the glyph of that column inserted
  // before it, which pushes it into the last column.
  draw_cell(out, row, column - 1, look);
  move_to(out, row, column - 1);
  if (!caps_.insert_blank.empty()) {
    out += caps_.insert_blank;
    draw_cell(out, row, column - 1, before);
  } else {
    set_colours(out, before);
    out += caps_.enter_insert;
    put_glyph(out, before.character);
    out += caps_.exit_insert;
    ++at_column_;
  }
  return true;
}

// Whether drawing the cell again where the cursor stands takes one byte: an ASCII glyph
// in the colours in force.
bool Renderer::costs_one_byte(const Look& look) const {
  int background = look.attribute >> 4 & 0x07;
  if (background != background_) return false;
  if (look.blank) return true;
  bool one_byte = caps_.glyphs.utf8
                      ? cp437_glyph(look.character) < 0x80
                      : !caps_.glyphs.line_drawing[look.character] && !line_drawing_on_ &&
                            caps_.glyphs.bytes[look.character].size() == 1;
  return (look.attribute & 0x0F) == foreground_ && bool(look.attribute & 0x80) == blink_ &&
         one_byte;
}

int Renderer::screen_row(int terminal_row) const {
  if (pinned_bottom_ && terminal_row == frame_rows_ - 1) return video_.rows - 1;
  return top_ + terminal_row;
}

// On a terminal with fewer rows than the screen, the window follows the cursor's row, the
// function-key row kept on the terminal's last (the rule in view.h).
void Renderer::place_window(int rows) {
  ViewPlace place = place_view(top_, grown_, video_.cursor_position[video_.page] >> 8, video_.rows,
                               rows, [this](int row) { return shows_something(row); });
  top_ = place.top;
  pinned_bottom_ = place.pinned_bottom;
  grown_ = false;
}

bool Renderer::shows_something(int row) const {
  for (int column = 0; column < video_.columns; ++column) {
    const uint8_t* cell =
        video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    Look look = look_of(cell[0], cell[1]);
    if (!look.blank || look.attribute != 0) return true;
  }
  return false;
}

// On a terminal narrower than the screen, the window moves sideways as little as it
// can to keep the cursor's column (the print position, or the place being edited) in
// view; the last update keeps the end of the last row in use in view instead, so that
// the outcome's end stays on the terminal.
void Renderer::place_columns(int columns) {
  int screen_columns = video_.columns;
  if (columns >= screen_columns) {
    left_ = 0;
    return;
  }
  int target = -1;
  if (finishing_) {
    for (int row = frame_rows_ - 1; row >= 0 && target < 0; --row) {
      int from = screen_row(row);
      for (int column = screen_columns - 1; column >= 0; --column) {
        const uint8_t* cell =
            video_.cell(video_.page, static_cast<uint8_t>(from), static_cast<uint8_t>(column));
        Look look = look_of(cell[0], cell[1]);
        if (!look.blank || look.attribute != 0) {
          target = column;
          break;
        }
      }
    }
  }
  if (target < 0) target = std::min(video_.cursor_position[video_.page] & 0xFF, screen_columns - 1);
  if (target < left_) left_ = finishing_ ? std::max(target - columns + 1, 0) : target;
  if (target >= left_ + columns) left_ = target - columns + 1;
  left_ = std::clamp(left_, 0, screen_columns - columns);
}

bool Renderer::cursor_place(int& terminal_row, int& column) const {
  auto position = video_.cursor_position[video_.page];
  int row = position >> 8;
  column = (position & 0xFF) - left_;
  terminal_row = -1;
  if (pinned_bottom_ && row == video_.rows - 1) {
    terminal_row = frame_rows_ - 1;
  } else if (row >= top_ && row - top_ < frame_rows_ - (pinned_bottom_ ? 1 : 0)) {
    terminal_row = row - top_;
  }
  return !(video_.cursor_start & no_cursor) && video_.cursor_start <= video_.cursor_end &&
         terminal_row >= 0 && column >= 0 && column < frame_columns_;
}

int Renderer::cursor_style() const {
  return video_.cursor_end - video_.cursor_start <= 2 ? blinking_underline : blinking_block;
}

void Renderer::draw_cursor(std::string& out, bool cells_drawn) {
  int terminal_row = -1, column = -1;
  bool visible = cursor_place(terminal_row, column);
  if (caps_.show_cursor.empty()) {
    // A terminal whose cursor always shows: it stands where the PC's cursor shows.
    if (visible) move_to(out, terminal_row, column);
    return;
  }
  if (!visible) {
    if (cursor_shown_) out += caps_.hide_cursor;
    cursor_shown_ = false;
    return;
  }
  int style = cursor_style();
  if (style != cursor_style_ && !caps_.default_cursor.empty()) {
    out += style == blinking_block ? caps_.block_cursor : caps_.underline_cursor;
    cursor_style_ = style;
  }
  move_to(out, terminal_row, column);
  if (!cursor_shown_ || cells_drawn) out += caps_.show_cursor;
  cursor_shown_ = true;
}

int Renderer::erasable_run(int row, int column, int columns, const Look& look) const {
  // Erasing goes to the terminal's last column: only where the screen reaches it.
  if (!caps_.back_colour_erase || !look.blank || columns != terminal_columns_) return 0;
  // The same blank on to the row's end (or as far as it goes).
  int end = column;
  while (end < columns) {
    const uint8_t* cell = video_.cell(video_.page, static_cast<uint8_t>(screen_row(row)),
                                      static_cast<uint8_t>(left_ + end));
    if (!(look_of(cell[0], cell[1]) == look)) break;
    ++end;
  }
  int run = end - column;
  if (end == columns && !caps_.erase_to_end.empty() &&
      run > static_cast<int>(caps_.erase_to_end.size()))
    return run;
  return 0;
}

void Renderer::update() {
  last_update_ = clock_();
  int rows = std::min<int>(video_.rows, terminal_rows_);
  int columns = std::min<int>(video_.columns, terminal_columns_);
  std::string out;
  if (!frame_valid_ || rows != frame_rows_ || columns != frame_columns_ ||
      video_.columns != screen_columns_) {
    // A new geometry: start from a clear terminal in unknown colours. Where clearing fills
    // with the background colour, the terminal is cleared black and its cells are known.
    bool black = caps_.back_colour_erase && !caps_.background[0].empty();
    out += caps_.reset_attributes;
    if (black) out += caps_.background[0];
    out += caps_.clear_screen;
    foreground_ = background_ = -1;
    if (black) background_ = 0;
    blink_ = false;
    at_row_ = at_column_ = -1;
    frame_rows_ = rows;
    frame_columns_ = columns;
    screen_columns_ = video_.columns;
    frame_.assign(static_cast<size_t>(rows) * columns, black ? Look{0x20, 0x00, true} : Look{});
    frame_valid_ = black;
  }
  place_window(rows);
  place_columns(columns);
  uint32_t moves_before = moves_;
  int from_row = at_row_;
  std::string cells;
  for (int row = 0; row < rows; ++row) {
    int from = screen_row(row);
    for (int column = 0; column < columns; ++column) {
      const uint8_t* cell = video_.cell(video_.page, static_cast<uint8_t>(from),
                                        static_cast<uint8_t>(left_ + column));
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
      if (caps_.wraps_at_last_column && row == terminal_rows_ - 1 &&
          column == terminal_columns_ - 1) {
        // Written there, the cell would scroll the terminal: put in by insertion, or left.
        const Look& before = frame_[static_cast<size_t>(row) * columns + column - 1];
        if (draw_last_cell(cells, row, column, look, before)) shown = look;
        continue;
      }
      if (int run = erasable_run(row, column, columns, look)) {
        move_to(cells, row, column);
        set_colours(cells, look);
        cells += caps_.erase_to_end;
        size_t base = static_cast<size_t>(row) * columns;
        for (int c = column; c < column + run; ++c) frame_[base + c] = look;
        column += run - 1;
        continue;
      }
      draw_cell(cells, row, column, look);
      shown = look;
    }
  }
  frame_valid_ = true;
  // The cursor stays out of sight while cells are drawn, unless they are drawn from where
  // it shows, with no move, and it shows where the drawing ends (a typed character).
  int cursor_row = -1, cursor_column = -1;
  bool along = !cells.empty() && cursor_shown_ && moves_ == moves_before && from_row == at_row_ &&
               cursor_place(cursor_row, cursor_column) && cursor_row == at_row_ &&
               cursor_column == at_column_ &&
               (caps_.default_cursor.empty() || cursor_style() == cursor_style_);
  if (!cells.empty() && cursor_shown_ && !along) out += caps_.hide_cursor;
  out += cells;
  end_line_drawing(out);
  if (video_.bells != bells_) {
    out += caps_.bell;
    bells_ = video_.bells;
  }
  draw_cursor(out, !cells.empty() && !along);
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
  finishing_ = true;
  update();
  finishing_ = false;
  std::string out = caps_.reset_attributes;
  at_row_ = at_column_ = -1;
  int last = last_row_in_use();
  move_to(out, std::max(last, 0), 0);
  if (last >= 0) out += "\r\n";
  at_row_ = at_column_ = -1;
  foreground_ = background_ = -1;
  writer_(out);
}

std::string Renderer::farewell() const {
  std::string out = caps_.reset_attributes;
  if (cursor_style_ >= 0) out += caps_.default_cursor;
  if (frame_.empty()) return out + caps_.show_cursor;  // nothing drawn yet
  int last = last_row_in_use();
  out += caps_.move(std::max(last, 0), 0);
  if (last >= 0) out += "\r\n";
  out += caps_.show_cursor;
  return out;
}

}  // namespace troven::host
