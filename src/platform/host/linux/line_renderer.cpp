// The plain-line renderer: the screen as lines of text for a terminal that cannot address
// its cursor, each finished row written once.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/linux/renderer.h"

namespace troven::host {

namespace {

// The columns a UTF-8 text takes: one a glyph.
size_t columns_of(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A text of glyphs cut into pieces of at most `width` glyphs; an empty text is one empty piece.
std::vector<std::string> fold(std::string_view text, size_t width) {
  std::vector<std::string> pieces(1);
  size_t glyphs = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    bool starts_glyph = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_glyph && width > 0 && glyphs == width) {
      pieces.emplace_back();
      glyphs = 0;
    }
    if (starts_glyph) ++glyphs;
    pieces.back() += text[i];
  }
  return pieces;
}

}  // namespace

LineRenderer::LineRenderer(const bios::Video& video, Writer writer, int terminal_columns,
                           Glyphs glyphs)
    : video_(video),
      writer_(std::move(writer)),
      terminal_columns_(terminal_columns),
      glyphs_(std::move(glyphs)),
      bells_(video.bells) {}

void LineRenderer::put(std::string& out, std::string_view text) const {
  if (glyphs_.utf8) {
    out += text;
    return;
  }
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t u = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      u = u << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    auto c = cp437_from_unicode(u);
    out += c ? glyphs_.bytes[*c] : "?";
  }
}

void LineRenderer::set_terminal_size(int, int columns) {
  terminal_columns_ = columns;
}

// The row's glyphs, up to its last one that shows (invisible text shows as blanks).
std::string LineRenderer::row_text(int row) const {
  std::string out;
  int last = -1;
  for (int column = 0; column < video_.columns; ++column) {
    const uint8_t* cell =
        video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    int foreground = cell[1] & 0x0F, background = cell[1] >> 4 & 0x07;
    if (cell[0] != 0x00 && cell[0] != 0x20 && foreground != background) last = column;
  }
  for (int column = 0; column <= last; ++column) {
    const uint8_t* cell =
        video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(column));
    int foreground = cell[1] & 0x0F, background = cell[1] >> 4 & 0x07;
    append_utf8(out, foreground == background ? U' ' : cp437_glyph(cell[0]));
  }
  return out;
}

int LineRenderer::cursor_row() const {
  int row = video_.cursor_position[video_.page] >> 8;
  return std::min(row, video_.rows - 1);
}

size_t LineRenderer::line_width() const {
  return static_cast<size_t>(std::max(terminal_columns_, 1));
}

void LineRenderer::write_finished_rows(std::string& out) {
  if (video_.columns != screen_columns_) {
    screen_columns_ = video_.columns;
    written_.clear();
    editable_from_ = no_row;
    pieces_row_ = no_row;
  }
  // The screen may have scrolled (or been cleared) since: the rows written then are found
  // again that many rows higher up. A row from the one an edit may have reached on is the
  // line being edited: it may differ, and is shown again on the current line only.
  size_t shift = 0;
  for (; shift < written_.size(); ++shift) {
    bool same = true;
    for (size_t i = shift; i < written_.size() && same; ++i) {
      int row = static_cast<int>(i - shift);
      same = row >= editable_from_ || written_[i] == row_text(row);
    }
    if (same) break;
  }
  written_.erase(written_.begin(), written_.begin() + static_cast<std::ptrdiff_t>(shift));
  if (shift > 0) {
    int rows = static_cast<int>(shift);
    if (editable_from_ != no_row) editable_from_ = std::max(editable_from_ - rows, 0);
    if (pieces_row_ != no_row) pieces_row_ = pieces_row_ >= rows ? pieces_row_ - rows : no_row;
    if (shown_row_ != no_row) shown_row_ = shown_row_ >= rows ? shown_row_ - rows : no_row;
  }
  for (size_t i = 0; i < written_.size(); ++i)
    if (static_cast<int>(i) >= editable_from_) written_[i] = row_text(static_cast<int>(i));
  int finished = std::min(cursor_row(), video_.rows - 1);
  // Output moves on past a row written before and edited since: the current line, which
  // shows that row as it is now, stays as it is.
  if (shown_row_ < static_cast<int>(written_.size()) &&
      finished > static_cast<int>(written_.size())) {
    std::vector<std::string> pieces = fold(row_text(shown_row_), line_width());
    const std::string& piece = pieces[std::min(shown_piece_, pieces.size() - 1)];
    out += '\r';
    put(out, piece);
    size_t shown = columns_of(piece);
    if (partial_ > shown) out.append(partial_ - shown, ' ');
    out += "\r\n";
    partial_ = 0;
    shown_row_ = no_row;
  }
  bool wrote = false;
  for (int row = static_cast<int>(written_.size()); row < finished; ++row) {
    std::string text = row_text(row);
    // The blank rows a screen starts with (before its first text) are not written.
    bool leading = text.empty() && partial_ == 0 &&
                   std::all_of(written_.begin(), written_.end(),
                               [](const std::string& r) { return r.empty(); });
    if (leading) {
      written_.push_back(std::move(text));
      continue;
    }
    write_row(out, row, std::move(text));
    wrote = true;
  }
  // Rows finished by new output: no edit reaches them any more.
  if (wrote) editable_from_ = no_row;
}

void LineRenderer::write_row(std::string& out, int row, std::string text) {
  // Each piece of the terminal's width on a line of its own; those of the row being
  // typed on that were written already are not written again.
  std::vector<std::string> pieces = fold(text, line_width());
  size_t skip = row == pieces_row_ ? std::min(pieces_written_, pieces.size() - 1) : 0;
  for (size_t i = skip; i < pieces.size(); ++i) {
    out += '\r';
    put(out, pieces[i]);
    size_t shown = columns_of(pieces[i]);
    if (partial_ > shown) out.append(partial_ - shown, ' ');
    out += "\r\n";
    partial_ = 0;
  }
  shown_row_ = no_row;
  if (row == pieces_row_) pieces_row_ = no_row;
  written_.push_back(std::move(text));
}

void LineRenderer::video_changed() {
  update();
}

void LineRenderer::update() {
  std::string out;
  write_finished_rows(out);
  if (video_.bells != bells_) {
    out += '\a';
    bells_ = video_.bells;
  }
  if (!out.empty()) writer_(out);
}

void LineRenderer::show_current_row() {
  std::string out;
  write_finished_rows(out);
  int row = cursor_row();
  size_t column = video_.cursor_position[video_.page] & 0xFF;
  // The row up to its last glyph, and up to the cursor at least (the prompt ends in a
  // blank); then again up to the cursor, which leaves the terminal's cursor there.
  size_t width = static_cast<size_t>(video_.columns);
  column = std::min(column, width);
  std::vector<std::string> cells(width);
  size_t visible = 0;
  for (size_t c = 0; c < width; ++c) {
    const uint8_t* cell =
        video_.cell(video_.page, static_cast<uint8_t>(row), static_cast<uint8_t>(c));
    int foreground = cell[1] & 0x0F, background = cell[1] >> 4 & 0x07;
    bool blank = foreground == background || cell[0] == 0x00 || cell[0] == 0x20;
    append_utf8(cells[c], blank ? U' ' : cp437_glyph(cell[0]));
    if (!blank) visible = c + 1;
  }
  size_t length = std::max(visible, column);
  // On a terminal narrower than the row, the piece of the terminal's width that holds the
  // cursor; the pieces before it are written once as lines of their own.
  size_t line = line_width();
  size_t piece = column / line;
  if (row == static_cast<int>(written_.size())) {
    if (pieces_row_ != row) {
      pieces_row_ = row;
      pieces_written_ = 0;
    }
    for (; pieces_written_ < piece; ++pieces_written_) {
      std::string text;
      size_t from = pieces_written_ * line;
      for (size_t c = from; c < std::min(from + line, length); ++c) text += cells[c];
      out += '\r';
      put(out, text);
      size_t shown = columns_of(text);
      if (partial_ > shown) out.append(partial_ - shown, ' ');
      out += "\r\n";
      partial_ = 0;
    }
  }
  size_t from = piece * line;
  size_t to = std::min(from + line, length);
  std::string text, upto;
  for (size_t c = from; c < to; ++c) {
    text += cells[c];
    if (c < column) upto += cells[c];
  }
  size_t shown = to > from ? to - from : 0;
  out += '\r';
  put(out, text);
  if (partial_ > shown) out.append(partial_ - shown, ' ');
  out += '\r';
  put(out, upto);
  partial_ = shown;
  shown_row_ = row;
  shown_piece_ = piece;
  // An edit from here on may change this row and those after it.
  editable_from_ = std::min(editable_from_, row);
  if (video_.bells != bells_) {
    out += '\a';
    bells_ = video_.bells;
  }
  writer_(out);
}

void LineRenderer::note_key_asked() {
  editable_from_ = std::min(editable_from_, cursor_row());
}

void LineRenderer::finish() {
  std::string out;
  write_finished_rows(out);
  // The rest of the screen that shows anything, then a fresh line.
  int last = -1;
  for (int row = video_.rows - 1; row >= static_cast<int>(written_.size()); --row) {
    if (!row_text(row).empty()) {
      last = row;
      break;
    }
  }
  for (int row = static_cast<int>(written_.size()); row <= last; ++row) {
    std::string text = row_text(row);
    write_row(out, row, std::move(text));
  }
  if (partial_ > 0) {
    out += "\r\n";
    partial_ = 0;
  }
  if (!out.empty()) writer_(out);
}

std::string LineRenderer::farewell() const {
  return partial_ > 0 ? "\r\n" : "";
}

}  // namespace troven::host
