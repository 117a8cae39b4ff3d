#include "console/editor.h"

#include <array>
#include <span>
#include <string_view>

#include "platform/bios/keyboard.h"

namespace troven::console {

namespace {

constexpr Key typed{KeyKind::typed};
constexpr Key refusal{KeyKind::refusal};
constexpr Key nothing{KeyKind::nothing};
constexpr Key function_key{KeyKind::function_key};
constexpr Key act(Action a) {
  return Key{KeyKind::action, a};
}

// Character codes 00h to 1Fh (00h stands for the extended keys, below).
constexpr std::array<Key, 32> control_keys{{
    nothing,                         // 00h
    typed,                           // 01h Ctrl-A
    act(Action::word_left),          // 02h Ctrl-B
    act(Action::break_program),      // 03h Ctrl-C
    typed,                           // 04h Ctrl-D
    act(Action::erase_to_end),       // 05h Ctrl-E
    act(Action::word_right),         // 06h Ctrl-F
    refusal,                         // 07h Ctrl-G
    act(Action::backspace),          // 08h Backspace, Ctrl-H
    act(Action::tab),                // 09h Tab, Ctrl-I
    act(Action::ctrl_j),             // 0Ah Ctrl-J
    act(Action::start_of_line),      // 0Bh Ctrl-K
    refusal,                         // 0Ch Ctrl-L
    act(Action::enter),              // 0Dh Enter, Ctrl-M
    act(Action::end_of_line),        // 0Eh Ctrl-N
    typed,                           // 0Fh Ctrl-O
    typed,                           // 10h Ctrl-P
    typed,                           // 11h Ctrl-Q
    act(Action::switch_mode),        // 12h Ctrl-R
    typed,                           // 13h Ctrl-S
    act(Action::function_key_line),  // 14h Ctrl-T
    act(Action::erase_line),         // 15h Ctrl-U
    typed,                           // 16h Ctrl-V
    typed,                           // 17h Ctrl-W
    typed,                           // 18h Ctrl-X
    typed,                           // 19h Ctrl-Y
    typed,                           // 1Ah Ctrl-Z
    act(Action::erase_line),         // 1Bh Esc
    act(Action::right),              // 1Ch Ctrl-Backslash
    act(Action::left),               // 1Dh Ctrl-]
    refusal,                         // 1Eh Ctrl-^
    refusal,                         // 1Fh Ctrl-_
}};

// Extended keys (character 00h) by their scan codes; any other is dropped.
struct ScanRange {
  uint8_t first;
  uint8_t last;
  Key key;
};
constexpr std::array<ScanRange, 22> extended_keys{{
    {0x00, 0x00, act(Action::break_program)},  // Ctrl-Break
    {0x03, 0x03, refusal},                     // Ctrl-2
    {0x10, 0x19, refusal},                     // Alt-Q to Alt-P
    {0x1E, 0x26, refusal},                     // Alt-A to Alt-L
    {0x2C, 0x32, refusal},                     // Alt-Z to Alt-M
    {0x3B, 0x44, function_key},                // F1 to F10
    {0x47, 0x47, act(Action::start_of_line)},  // Home
    {0x48, 0x48, refusal},                     // Up
    {0x4B, 0x4B, act(Action::left)},           // Left
    {0x4D, 0x4D, act(Action::right)},          // Right
    {0x4F, 0x4F, act(Action::end_of_line)},    // End
    {0x50, 0x50, refusal},                     // Down
    {0x52, 0x52, act(Action::switch_mode)},    // Ins
    {0x53, 0x53, act(Action::del)},            // Del
    {0x54, 0x71, refusal},                     // Shift, Ctrl and Alt with F1 to F10
    {0x73, 0x73, act(Action::word_left)},      // Ctrl-Left
    {0x74, 0x74, act(Action::word_right)},     // Ctrl-Right
    {0x75, 0x75, act(Action::erase_to_end)},   // Ctrl-End
    {0x76, 0x77, refusal},                     // Ctrl-PgDn, Ctrl-Home
    {0x7A, 0x84, refusal},                     // Alt-3 to Alt-0, Alt-minus, Alt-equals, Ctrl-PgUp
    {0x85, 0x86, function_key},                // F11, F12
    {0x87, 0x8C, refusal},                     // Shift, Ctrl and Alt with F11 and F12
}};

// The actions that first switch to overwrite mode.
constexpr std::array<Action, 11> overwrite_actions{
    Action::word_left,  Action::break_program, Action::erase_to_end, Action::word_right,
    Action::ctrl_j,     Action::start_of_line, Action::enter,        Action::end_of_line,
    Action::erase_line, Action::right,         Action::left,
};

bool switches_to_overwrite(Action a) {
  for (Action o : overwrite_actions)
    if (o == a) return true;
  return false;
}

bool is_word_character(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

Key classify_key(uint16_t code, bool enhanced) {
  uint8_t c = code & 0xFF;
  uint8_t scan = code >> 8;
  // The grey keys of an enhanced keyboard carry E0h (or F0h) beside their scan code.
  if (enhanced && (c == 0xE0 || c == 0xF0)) {
    if (scan == 0) return nothing;
    c = 0;
  }
  if (c == 0) {
    for (const auto& r : extended_keys)
      if (scan >= r.first && scan <= r.last) return r.key;
    return nothing;
  }
  if (c < 0x20) {
    Key k = control_keys[c];
    k.character = c;
    return k;
  }
  if (c == 0xFD) return nothing;
  return Key{KeyKind::typed, Action::none, c};
}

Key classify_byte(uint8_t byte) {
  if (byte >= 0x20) return Key{KeyKind::typed, Action::none, byte};
  // A byte has no scan code: 00h from a file or a pipe is no Ctrl-Break, and does nothing.
  if (byte == 0x00) return nothing;
  return classify_key(byte, false);
}

namespace {

class LineEditor {
 public:
  LineEditor(runtime::Runtime& rt, Screen& screen)
      : rt_(rt),
        screen_(screen),
        from_keyboard_(!rt.input_redirected),
        echo_(!(rt.input_redirected && rt.output_redirected)) {}

  std::string run();

 private:
  struct Entry {
    Action action;
    bool (LineEditor::*run)();
  };
  static const std::array<Entry, 16> actions;

  bool key_waiting();
  Key wait_for_key();
  bool enhanced_keyboard() const;
  bool act_on(const Key& key);

  // The echo on the screen.
  void put(uint8_t c) {
    if (echo_) screen_.echo_character(c);
  }
  void back() {
    if (echo_) screen_.step_back();
  }
  void wrap_step();
  void redraw(size_t old_index, size_t first_changed, size_t old_length);

  void put_batch();
  void put_into_line(std::string_view text);
  void move_right();
  void move_left();

  // One function per editing action; true ends the editor.
  bool word_left();
  bool break_program();
  bool erase_to_end();
  bool word_right();
  bool ctrl_j() { return false; }
  bool start_of_line();
  bool enter();
  bool end_of_line();
  bool switch_mode();
  bool function_key_line();
  bool erase_line();
  bool right();
  bool left();
  bool del();
  bool backspace();
  bool tab();

  runtime::Runtime& rt_;
  Screen& screen_;
  bool from_keyboard_;
  bool echo_;
  std::string line_;
  size_t index_ = 0;
  bool insert_ = false;
  std::string batch_;
};

const std::array<LineEditor::Entry, 16> LineEditor::actions{{
    {Action::word_left, &LineEditor::word_left},
    {Action::break_program, &LineEditor::break_program},
    {Action::erase_to_end, &LineEditor::erase_to_end},
    {Action::word_right, &LineEditor::word_right},
    {Action::ctrl_j, &LineEditor::ctrl_j},
    {Action::start_of_line, &LineEditor::start_of_line},
    {Action::enter, &LineEditor::enter},
    {Action::end_of_line, &LineEditor::end_of_line},
    {Action::switch_mode, &LineEditor::switch_mode},
    {Action::function_key_line, &LineEditor::function_key_line},
    {Action::erase_line, &LineEditor::erase_line},
    {Action::right, &LineEditor::right},
    {Action::left, &LineEditor::left},
    {Action::del, &LineEditor::del},
    {Action::backspace, &LineEditor::backspace},
    {Action::tab, &LineEditor::tab},
}};

std::string LineEditor::run() {
  // Start: empty line, index 0, overwrite mode, empty batch.
  wrap_step();
  for (;;) {
    // Typing has paused: the batch goes into the line.
    if (from_keyboard_ && !key_waiting()) put_batch();
    Key key = wait_for_key();
    if (act_on(key)) return line_;
  }
}

bool LineEditor::key_waiting() {
  return bios::key_waiting(rt_.machine.keyboard).has_value();
}

// The enhanced functions serve when the BIOS flags an enhanced keyboard on a
// machine whose model byte is FCh or below, or FEh.
bool LineEditor::enhanced_keyboard() const {
  const bios::Keyboard& k = rt_.machine.keyboard;
  return k.enhanced && (k.model <= 0xFC || k.model == 0xFE);
}

Key LineEditor::wait_for_key() {
  if (!from_keyboard_) {
    uint8_t byte = 0;
    auto got = rt_.machine.dos.read_file(0, std::span(&byte, 1));  // 3Fh
    if (!got.ok() || got.value == 0) runtime::raise_error(rt_, runtime::err::input_past_end);
    return classify_byte(byte);
  }
  screen_.show_cursor(insert_ ? CursorShape::insert : CursorShape::overwrite);
  uint16_t code = bios::read_key(rt_.machine.keyboard);
  screen_.show_cursor(CursorShape::hidden);
  // A stop asked from outside wakes the wait with Ctrl-Break: no break of the operator's.
  if (runtime::stop_requested(rt_)) runtime::end_program_at_stop(rt_);
  return classify_key(code, enhanced_keyboard());
}

bool LineEditor::act_on(const Key& key) {
  switch (key.kind) {
    case KeyKind::typed:
      if (batch_.size() == batch_size) put_batch();
      batch_ += static_cast<char>(key.character);
      return false;
    case KeyKind::nothing:
      return false;
    case KeyKind::refusal:
      put_batch();
      screen_.sound_bell();
      return false;
    case KeyKind::function_key:
      put_batch();
      return false;
    case KeyKind::action:
      break;
  }
  put_batch();
  if (switches_to_overwrite(key.action)) insert_ = false;
  for (const auto& e : actions)
    if (e.action == key.action) return (this->*e.run)();
  return false;
}

// Keeps the cursor off the cell past the last column: the character at the
// edit index (a blank at the end) is put again at column 1 of the next row.
void LineEditor::wrap_step() {
  if (!echo_ || !screen_.at_pending_wrap()) return;
  put(index_ < line_.size() ? static_cast<uint8_t>(line_[index_]) : ' ');
  back();
}

void LineEditor::redraw(size_t old_index, size_t first_changed, size_t old_length) {
  // Back to the first change, then the line from there on.
  for (size_t i = first_changed; i < old_index; ++i) back();
  for (size_t i = first_changed; i < line_.size(); ++i) put(static_cast<uint8_t>(line_[i]));
  // What the line lost is blanked.
  size_t lost = old_length > line_.size() ? old_length - line_.size() : 0;
  for (size_t i = 0; i < lost; ++i) put(' ');
  for (size_t i = 0; i < lost; ++i) back();
  // The cursor back to the edit index.
  for (size_t i = index_; i < line_.size(); ++i) back();
  if (index_ == line_.size()) wrap_step();
}

void LineEditor::put_batch() {
  if (batch_.empty()) return;
  std::string batch = std::move(batch_);
  batch_.clear();
  put_into_line(batch);
}

// In insert mode before the edit index, in overwrite mode over the characters
// from it on; a line that would pass 255 characters refuses the whole text.
void LineEditor::put_into_line(std::string_view text) {
  size_t old_length = line_.size();
  size_t new_length =
      insert_ ? old_length + text.size() : std::max(old_length, index_ + text.size());
  if (new_length > longest_line) {
    screen_.sound_bell();
    return;
  }
  if (insert_)
    line_.insert(index_, text);
  else
    line_.replace(index_, std::min(text.size(), old_length - index_), text);
  size_t old_index = index_;
  index_ += text.size();
  redraw(old_index, old_index, old_length);
}

void LineEditor::move_right() {
  put(static_cast<uint8_t>(line_[index_]));
  ++index_;
  wrap_step();
}

void LineEditor::move_left() {
  back();
  --index_;
}

bool LineEditor::word_left() {
  while (index_ > 0 && !is_word_character(line_[index_ - 1])) move_left();
  while (index_ > 0 && is_word_character(line_[index_ - 1])) move_left();
  return false;
}

bool LineEditor::break_program() {
  // The batch is in and overwrite mode set; to the end of the typed text.
  while (index_ < line_.size()) move_right();
  wrap_step();
  // The type-ahead is discarded.
  rt_.machine.dos.flush_keyboard(0x00);  // 0Ch with no input function
  // Through DOS, not through the screen's colours.
  for (char c : std::string_view("*Break*"))
    rt_.machine.dos.console_output(static_cast<uint8_t>(c));
  runtime::end_program_after_break(rt_);
}

bool LineEditor::erase_to_end() {
  size_t old_length = line_.size();
  line_.resize(index_);
  redraw(index_, index_, old_length);
  return false;
}

bool LineEditor::word_right() {
  while (index_ < line_.size() && is_word_character(line_[index_])) move_right();
  while (index_ < line_.size() && !is_word_character(line_[index_])) move_right();
  return false;
}

bool LineEditor::start_of_line() {
  while (index_ > 0) move_left();
  return false;
}

// The rest of the line is drawn, and the print position goes back to the cursor.
bool LineEditor::enter() {
  Position at_enter = screen_.print_position();
  for (size_t i = index_; i < line_.size(); ++i) put(static_cast<uint8_t>(line_[i]));
  if (echo_) screen_.set_print_position(at_enter);
  if (rt_.output_redirected) screen_.write_text(line_);
  return true;
}

bool LineEditor::end_of_line() {
  while (index_ < line_.size()) move_right();
  wrap_step();
  return false;
}

bool LineEditor::switch_mode() {
  insert_ = !insert_;
  return false;
}

bool LineEditor::function_key_line() {
  screen_.set_function_key_line(!screen_.function_key_line());
  return false;
}

bool LineEditor::erase_line() {
  size_t old_index = index_;
  size_t old_length = line_.size();
  line_.clear();
  index_ = 0;
  redraw(old_index, 0, old_length);
  return false;
}

// At the end of the line a blank is typed instead, which lengthens the line.
bool LineEditor::right() {
  if (index_ < line_.size())
    move_right();
  else
    batch_ += ' ';
  return false;
}

bool LineEditor::left() {
  if (index_ > 0) move_left();
  return false;
}

bool LineEditor::del() {
  if (index_ == line_.size()) return false;
  size_t old_length = line_.size();
  line_.erase(index_, 1);
  redraw(index_, index_, old_length);
  return false;
}

// At index 0 the character under the cursor goes.
bool LineEditor::backspace() {
  if (line_.empty()) return false;
  size_t old_index = index_;
  size_t old_length = line_.size();
  if (index_ > 0) --index_;
  line_.erase(index_, 1);
  redraw(old_index, index_, old_length);
  return false;
}

bool LineEditor::tab() {
  put_into_line(std::string(8 - index_ % 8, ' '));
  return false;
}

}  // namespace

std::string edit_line(runtime::Runtime& rt, Screen& screen) {
  LineEditor editor(rt, screen);
  std::string line = editor.run();
  if (!rt.input_redirected) bios::asking_over(rt.machine.keyboard);
  return line;
}

}  // namespace troven::console
