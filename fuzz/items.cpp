// Gathering and shaping of items over arbitrary bytes: the bytes are the work
// file, read item by item until the end-of-data test says end; the same bytes
// are also shaped as a typed line. Beside the invariants, a plain model of the
// item rules (one pass over the bytes, no buffers) must give the same items.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_machine.h"
#include "runtime/files.h"
#include "runtime/input.h"

namespace {

using namespace troven;

// Gathered text past this many bytes is error 5, and string space may run out first.
constexpr size_t longest_gathered_text = 32766;

constexpr char space = ' ', lf = '\n', cr = '\r', quote = '"', comma = ',';

// The item rules over a byte string; the data ends at the first end-of-file mark.
class Model {
 public:
  explicit Model(std::string_view bytes) : data_(bytes.substr(0, bytes.find('\x1A'))) {}

  bool at_end() const { return pos_ == data_.size(); }

  // One item, or nothing when the read is past the end (error 62).
  std::optional<std::string> read() {
    skip_spaces();
    if (at_end()) return std::nullopt;
    std::string text;
    if (data_[pos_] == quote) {
      text += data_[pos_++];
      while (!at_end()) {
        char b = data_[pos_++];
        if (b == quote) break;
        if (b != '\0') text += b;
      }
    } else {
      while (!at_end()) {
        char b = data_[pos_++];
        if (b == comma) return shape(text).value;
        if (b == cr) {
          if (!at_end() && data_[pos_] == lf) ++pos_;
          return shape(text).value;
        }
        if (b == lf) {
          while (!at_end() && data_[pos_] == lf) ++pos_;
          if (!at_end() && data_[pos_] == cr) ++pos_;
        } else if (b != '\0') {
          text += b;
        }
      }
    }
    // After a closing quote or the end of data.
    skip_spaces();
    if (!at_end() && data_[pos_] == comma) {
      ++pos_;
    } else if (!at_end() && data_[pos_] == cr) {
      ++pos_;
      if (!at_end() && data_[pos_] == lf) ++pos_;
    }
    return shape(text).value;
  }

  struct Shaped {
    std::string value;
    bool follower = false;
  };
  static Shaped shape(std::string_view text) {
    size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string_view::npos) return {};
    Shaped s;
    if (text[i] == quote) {
      size_t close = text.find(quote, i + 1);
      s.value = text.substr(i + 1, close == std::string_view::npos ? close : close - i - 1);
      if (close != std::string_view::npos)
        s.follower = text.find_first_not_of(" \t\n", close + 1) != std::string_view::npos;
      return s;
    }
    size_t end = text.find(comma, i);
    s.follower = end != std::string_view::npos;
    std::string_view value = text.substr(i, s.follower ? end - i : end);
    s.value = value.substr(0, value.find_last_not_of(space) + 1);
    return s;
  }

 private:
  void skip_spaces() {
    while (!at_end() && data_[pos_] == space) ++pos_;
  }
  std::string_view data_;
  size_t pos_ = 0;
};

void read_items(const std::string& bytes) {
  fuzz::Pc pc;
  pc.c->add_file("DWORK.TMP", bytes);
  runtime::Runtime rt(pc.machine);
  runtime::open_file(rt, "DWORK.TMP", 1, -1, runtime::mode::input);
  Model model(bytes);
  const bool within_limits = bytes.size() <= longest_gathered_text;

  // Each read statement consumes at least one byte, so the items run out.
  size_t reads = 0, total = 0;
  for (;;) {
    bool at_end = runtime::end_of_data(rt, 1) != 0;
    fuzz::require(at_end == model.at_end(), "the end-of-data test differs from the rules");
    std::string item;
    bool past_end = false;
    try {
      runtime::select_input_file(rt, 1);
      runtime::read_string_item(rt, item);
      runtime::end_read_statement(rt);
    } catch (const runtime::RaisedError& e) {
      runtime::file_table(rt).input_channel = 0;
      if (e.number != runtime::err::input_past_end) {
        // Only a huge item may run into the string limits (error 5 or 14).
        fuzz::require(!within_limits, "a read raised an error other than 62");
        return;
      }
      past_end = true;
    }
    // The end of data, once met, stays: the read after it is error 62.
    if (at_end) fuzz::require(past_end, "a read after the end of data gave an item");
    std::optional<std::string> expected = model.read();
    fuzz::require(past_end == !expected.has_value(), "error 62 where the rules give an item");
    if (past_end) break;
    fuzz::require(item == *expected, "an item differs from what the rules give");
    ++reads;
    total += item.size();
    fuzz::require(item.find('\0') == std::string::npos, "an item holds NUL");
    fuzz::require(total <= bytes.size(), "the items hold more bytes than the file");
    fuzz::require(reads <= bytes.size(), "more items than bytes");
  }
  fuzz::require(runtime::end_of_data(rt, 1) != 0, "error 62 while not at the end of data");
  runtime::close_all_files(rt);
}

void shape_line(const std::string& bytes) {
  fuzz::Pc pc;
  runtime::Runtime rt(pc.machine);
  runtime::TypedLine shaped = runtime::shape_typed_line(rt, bytes);
  fuzz::require(!rt.diversion, "the diversion stays set after shaping");
  Model::Shaped expected = Model::shape(bytes);
  // A line this short always fits in string space: nothing is diverted.
  fuzz::require(shaped.accepted == !expected.follower, "a line accepted or refused wrongly");
  if (!shaped.accepted) return;
  fuzz::require(shaped.diverted_error == 0, "an accepted line carries a diverted error");
  fuzz::require(shaped.value == expected.value, "a typed line's value differs from the rules");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes = fuzz::bytes_of(data, size);
  read_items(bytes);
  if (bytes.size() <= longest_gathered_text) shape_line(bytes);
  return 0;
}
