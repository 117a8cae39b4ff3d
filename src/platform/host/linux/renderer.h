// Shows the PC's video memory on a terminal: each cell its code page 437
// glyph in its colours, and the hardware cursor with its shape, in the
// sequences the terminal's description has. An update is one write holding
// only what changed since the last one.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/video.h"
#include "platform/host/linux/glyphs.h"

namespace troven::host {

// What a terminal can do, as its terminfo description tells: every string
// already expanded for the values TROVEN uses; an empty string is a
// capability the terminal does not have.
struct TerminalCaps {
  // Cursor addressing: cup with %p1 the row, %p2 the column (both from 0).
  std::string cursor_address;
  std::string clear_screen;
  std::string reset_attributes;  // sgr0
  // Foreground colours 0-15 and background colours 0-7 in PC numbering. Where
  // the terminal has 8 colours, the bright foregrounds are the dark ones with bold.
  std::array<std::string, 16> foreground;
  std::array<std::string, 8> background;
  std::string bold;  // for the bright half on an 8-colour terminal
  std::string blink;
  std::string blink_off;  // empty: blink ends only with all attributes (sgr0)
  bool bright_by_bold = false;
  std::string hide_cursor, show_cursor;  // civis, cnorm
  // Cursor shape: the blinking block and the blinking underline (Ss 1 and Ss 3),
  // and the terminal's own shape again (Se).
  std::string block_cursor, underline_cursor, default_cursor;
  std::string bell;
  // The background colour fills what is cleared or erased (bce); erasing to the end of
  // the line (el).
  bool back_colour_erase = false;
  std::string erase_to_end;
  // A glyph written in the last column moves the cursor on at once (am without xenl): in
  // the bottom-right cell that scrolls. That cell is then put in by insertion: a blank
  // inserted (ich1, or ich of 1) or insert mode (smir, rmir).
  // The terminal's line-drawing set (acsc, smacs, rmacs), and how each code page 437
  // character is sent (UTF-8 unless the locale's encoding is another).
  LineDrawing line_drawing;
  Glyphs glyphs;
  bool wraps_at_last_column = false;
  std::string insert_blank;
  std::string enter_insert, exit_insert;
  // Every colour and attribute in one "ESC [ n ; n m": the colours go together.
  bool ansi_colours = false;
  // No description was found for TERM: these are ansi(), assumed.
  bool assumed = false;

  bool addressable() const { return !cursor_address.empty(); }
  std::string move(int row, int column) const;

  // The sequences of an xterm-like terminal with 16 colours (the terminal
  // assumed when no description is found for a TERM that is set).
  static TerminalCaps ansi();
  // A terminal without cursor addressing or colours: plain lines.
  static TerminalCaps plain();
  // From the terminfo description of `term`; nothing found: ansi(), but a
  // terminal named "dumb", or none at all, is plain().
  static TerminalCaps from_terminfo(const char* term);
};

// The terminal's side of the screen, whichever way it is drawn.
class Display : public bios::VideoObserver {
 public:
  // Brings the terminal up to date now: one write, or none when nothing changed.
  virtual void update() = 0;
  // The terminal's size changed; the next update draws the whole screen.
  virtual void set_terminal_size(int rows, int columns) = 0;
  // The terminal may show anything now (after a stop): the next update draws it all.
  virtual void redraw_all() = 0;
  // The last update, then the terminal's cursor to a fresh line below what was drawn.
  virtual void finish() = 0;
  // The bytes that give the terminal its own colours and cursor back and put its cursor
  // on a fresh line below what was drawn, for a way out that cannot update first.
  virtual std::string farewell() const = 0;
};

class Renderer : public Display {
 public:
  using Writer = std::function<void(std::string_view)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // While output streams in, the terminal is brought up to date at most this often.
  static constexpr std::chrono::milliseconds interval{10};

  Renderer(const bios::Video& video, Writer writer, int terminal_rows, int terminal_columns,
           Clock clock = std::chrono::steady_clock::now, TerminalCaps caps = TerminalCaps::ansi());

  // Rate-limited update: what changes between two updates waits for the next one.
  void video_changed() override;
  void update() override;
  void set_terminal_size(int rows, int columns) override;
  void redraw_all() override;
  // The last update, then the terminal cursor to column 1 of the row below the
  // last row that shows anything, so that what follows continues there.
  void finish() override;
  std::string farewell() const override;
  // Row (from 0, on the terminal) of the last visible row showing a glyph or a
  // background other than black; -1 when the screen is blank.
  int last_row_in_use() const;
  // The screen row shown on the terminal's top row.
  int top_row() const { return top_; }
  // The screen column shown on the terminal's first column.
  int left_column() const { return left_; }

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
  // A character's glyph in the terminal's encoding, the line-drawing set switched as needed.
  void put_glyph(std::string& out, uint8_t character);
  void end_line_drawing(std::string& out);
  // The terminal's bottom-right cell on a terminal that would scroll if it were written
  // there; false when it cannot be put in (it is left as it is).
  bool draw_last_cell(std::string& out, int row, int column, const Look& look, const Look& before);
  bool costs_one_byte(const Look& look) const;
  void draw_cursor(std::string& out, bool cells_drawn);
  // Where the terminal shows the PC's cursor; false when it does not show.
  bool cursor_place(int& row, int& column) const;
  int cursor_style() const;  // the DECSCUSR style of the PC's cursor shape
  // Blanks from `column` to the row's end that erasing to the end of the line clears
  // for fewer bytes than drawing them takes; 0 when drawing serves.
  int erasable_run(int row, int column, int columns, const Look& look) const;
  void move_to(std::string& out, int row, int column);
  void set_colours(std::string& out, const Look& look);
  // Which screen row each terminal row shows: the window follows the cursor; once it has
  // grown, it shows as many of the rows in use as fit.
  void place_window(int rows);
  // Whether a screen row shows a glyph or a background other than black.
  bool shows_something(int row) const;
  // Which screen column the terminal's first column shows: the window follows the
  // cursor sideways too, and at the end it shows the end of the last row in use.
  void place_columns(int columns);
  int screen_row(int terminal_row) const;

  const bios::Video& video_;
  Writer writer_;
  Clock clock_;
  TerminalCaps caps_;
  int terminal_rows_;
  int terminal_columns_;
  std::chrono::steady_clock::time_point last_update_{};

  // What the terminal shows now.
  bool frame_valid_ = false;
  int frame_rows_ = 0, frame_columns_ = 0;  // the visible part of the screen
  int screen_columns_ = 0;
  int top_ = 0;                 // the screen row on the terminal's top row
  int left_ = 0;                // the screen column on the terminal's first column
  bool finishing_ = false;      // the last update: the end of the last row in use in view
  bool pinned_bottom_ = false;  // the terminal's last row shows the screen's last row
  bool grown_ = false;          // the terminal has more rows than at the last update
  std::vector<Look> frame_;
  int foreground_ = -1, background_ = -1;  // colours in force; -1 unknown
  bool blink_ = false;
  bool line_drawing_on_ = false;      // within an update only
  int at_row_ = -1, at_column_ = -1;  // the terminal's cursor; -1 unknown
  uint32_t moves_ = 0;                // cursor movements sent
  bool cursor_shown_ = false;
  int cursor_style_ = -1;  // DECSCUSR in force
  uint32_t bells_ = 0;
};

// A terminal without cursor addressing: the screen as plain lines. Each row is
// written once, when the print position has left it; the row being typed on is
// shown, with carriage returns only, before every wait for a key. An edit to a row
// already written shows on the current line only. A row wider than the terminal
// goes on lines of the terminal's width.
class LineRenderer : public Display {
 public:
  using Writer = std::function<void(std::string_view)>;
  LineRenderer(const bios::Video& video, Writer writer, int terminal_columns, Glyphs glyphs = {});

  void video_changed() override;
  void update() override;
  void set_terminal_size(int rows, int columns) override;
  void redraw_all() override {}
  void finish() override;
  std::string farewell() const override;
  // Shows the unfinished row the cursor stands on (before a wait for a key).
  void show_current_row();
  // A key is asked for: an edit may change the cursor's row and those after it.
  void note_key_asked();

 private:
  static constexpr int no_row = 1 << 30;
  std::string row_text(int row) const;
  size_t line_width() const;
  // Writes the rows that the print position has left since the last call.
  void write_finished_rows(std::string& out);
  // One row's text from the line's start, over what the row being typed left on it, and
  // the line end; the row counts as written.
  void write_row(std::string& out, int row, std::string text);
  int cursor_row() const;
  // Text kept as UTF-8 sent in the terminal's encoding.
  void put(std::string& out, std::string_view text) const;

  const bios::Video& video_;
  Writer writer_;
  int terminal_columns_;
  Glyphs glyphs_;
  // The screen's top rows already written, as they were then (after a scroll,
  // the rows gone off the top are dropped from the front).
  std::vector<std::string> written_;
  int screen_columns_ = 0;
  size_t partial_ = 0;  // the length of the unfinished row shown on the terminal's line
  // The first row an edit may have changed since it was written (the cursor stood on it
  // when a key was asked for); no_row: none.
  int editable_from_ = no_row;
  // The row being typed on, and how many of its terminal-wide pieces are written as lines.
  int pieces_row_ = no_row;
  size_t pieces_written_ = 0;
  // The row (and its piece) the terminal's current line shows; no_row: none.
  int shown_row_ = no_row;
  size_t shown_piece_ = 0;
  uint32_t bells_ = 0;
};

}  // namespace troven::host
