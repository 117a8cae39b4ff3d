#include "runtime/input.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "runtime/files.h"

namespace troven::runtime {

namespace {

constexpr Place select_place{0x1F2A, 0x0830};
constexpr Place gather_place{0x1F2A, 0x0874};
constexpr Place store_place{0x1F2A, 0x08C2};
constexpr Place end_of_data_place{0x1F2A, 0x0910};
constexpr Place typed_line_place{0x1F2A, 0x0958};

constexpr size_t gather_area_size = 255;
constexpr size_t longest_gathered_text = 32766;
constexpr size_t longest_string = 32767;

constexpr uint8_t space = 0x20;
constexpr uint8_t tab = 0x09;
constexpr uint8_t line_feed = 0x0A;
constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t quote = 0x22;
constexpr uint8_t comma = 0x2C;
constexpr uint8_t nul = 0x00;

// The bytes that end a run of bytes gathered at once: each ends an item, is dropped or marks
// the end.
constexpr std::array<bool, 256> ends_a_run = [] {
  std::array<bool, 256> table{};
  for (uint8_t c : {comma, carriage_return, line_feed, nul, dos::end_of_file_mark}) table[c] = true;
  return table;
}();

// The bytes of one item: a fixed area, emptied into string space each time it fills.
class Gathering {
 public:
  explicit Gathering(Runtime& rt) : rt_(rt) {}
  Gathering(const Gathering&) = delete;
  Gathering& operator=(const Gathering&) = delete;
  // The pieces give their string space back however the item ends.
  ~Gathering() { release(); }
  // Gives the pieces' string space back; what was gathered stays readable.
  void release() {
    rt_.string_used -= std::min(rt_.string_used, pieces_.size() - released_);
    released_ = pieces_.size();
  }

  void gather(uint8_t byte) {
    if (count_ == gather_area_size) move_to_string_space();
    area_[count_++] = static_cast<char>(byte);
  }
  // The same as gathering each byte in turn.
  void gather(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      if (count_ == gather_area_size) move_to_string_space();
      size_t part = std::min(size, gather_area_size - count_);
      std::copy(bytes, bytes + part, area_.data() + count_);
      count_ += part;
      bytes += part;
      size -= part;
    }
  }

  // The pieces moved before, then what the area holds; valid while the gathering lasts.
  std::string_view text() {
    if (pieces_.size() + count_ > longest_gathered_text)
      raise_error(rt_, err::illegal_function_call, gather_place);
    // Text that never filled the area is read where it lies.
    if (pieces_.empty()) return {area_.data(), count_};
    joined_ = pieces_;
    joined_.append(area_.data(), count_);
    return joined_;
  }

 private:
  void move_to_string_space() {
    if (pieces_.size() + gather_area_size > longest_gathered_text)
      raise_error(rt_, err::illegal_function_call, gather_place);
    if (rt_.string_used + gather_area_size > rt_.string_space)
      raise_error(rt_, err::out_of_string_space, gather_place);
    rt_.string_used += gather_area_size;
    pieces_.append(area_.data(), gather_area_size);
    count_ = 0;
  }

  Runtime& rt_;
  std::array<char, gather_area_size> area_;  // only the first count_ bytes mean anything
  size_t count_ = 0;
  std::string pieces_;   // joined in string space
  size_t released_ = 0;  // of the pieces, the bytes whose string space was given back
  std::string joined_;
};

// Gathering of one file item from the byte reader of file `number`, into `g`.
std::string_view gather_item(Runtime& rt, uint16_t number, Gathering& g) {
  FileRecord& record = reader_record(rt, number);
  auto next = [&]() -> std::optional<uint8_t> {
    // A byte waiting in the buffer, other than an end-of-file mark, is taken here;
    // the byte reader sees to the rest (the end, a refill, the mark).
    if ((record.flags & file_flag::data_left) && record.buffer_index < record.buffer_count) {
      uint8_t byte = record.buffer[record.buffer_index];
      if (byte != dos::end_of_file_mark) {
        ++record.buffer_index;
        return byte;
      }
    }
    return read_next_byte(rt, record);
  };
  auto back = [&] { put_back(record); };

  // Only spaces are skipped; the end before anything else is the end of the input.
  std::optional<uint8_t> b = next();
  while (b && *b == space) b = next();
  if (!b) raise_error(rt, err::input_past_end, gather_place);

  if (*b == quote) {
    // Quoted: everything up to the closing quote; NULs dropped.
    g.gather(quote);
    for (b = next(); b && *b != quote; b = next())
      if (*b != nul) g.gather(*b);
  } else {
    // Unquoted: up to a comma or CR, or the end of data.
    while (b) {
      if (*b == comma) return g.text();
      if (*b == carriage_return) {
        std::optional<uint8_t> after = next();
        if (after && *after != line_feed) back();
        return g.text();
      }
      if (*b == line_feed) {
        // A run of LFs is dropped, and a CR right after it with them.
        do b = next();
        while (b && *b == line_feed);
        if (b && *b == carriage_return) b = next();
        continue;
      }
      if (*b != nul) g.gather(*b);
      // The bytes waiting in the buffer up to the next one that ends, drops or marks
      // something are gathered at once, as one by one.
      if (record.flags & file_flag::data_left) {
        const uint8_t* from = record.buffer.data() + record.buffer_index;
        const uint8_t* end = record.buffer.data() + record.buffer_count;
        const uint8_t* stop = from;
        while (stop != end && !ends_a_run[*stop]) ++stop;
        g.gather(from, static_cast<size_t>(stop - from));
        record.buffer_index = static_cast<uint16_t>(record.buffer_index + (stop - from));
      }
      b = next();
    }
  }

  // After a closing quote or the end of data: blanks, then one separator.
  b = next();
  while (b && *b == space) b = next();
  if (b) {
    if (*b == carriage_return) {
      std::optional<uint8_t> after = next();
      if (after && *after != line_feed) back();
    } else if (*b != comma) {
      back();
    }
  }
  return g.text();
}

// The value is a view of the text shaped.
struct Shaped {
  std::string_view value;
  bool follower = false;
};

bool blank(uint8_t c) {
  return c == space || c == tab || c == line_feed;
}

// Shaping of gathered text and typed lines alike.
Shaped shape(std::string_view text) {
  Shaped s;
  // Leading blanks go: spaces, tabs and line feeds.
  size_t i = 0;
  while (i < text.size() && blank(static_cast<uint8_t>(text[i]))) ++i;
  // Quoted: nothing inside is trimmed.
  if (i < text.size() && static_cast<uint8_t>(text[i]) == quote) {
    size_t closing = text.find(static_cast<char>(quote), i + 1);
    if (closing == std::string_view::npos) {
      s.value = text.substr(i + 1);
      return s;
    }
    s.value = text.substr(i + 1, closing - i - 1);
    size_t j = closing + 1;
    while (j < text.size() && blank(static_cast<uint8_t>(text[j]))) ++j;
    s.follower = j < text.size();
    return s;
  }
  // Unquoted: up to a comma, without trailing spaces (tabs stay).
  size_t end = text.find(static_cast<char>(comma), i);
  s.follower = end != std::string_view::npos;
  std::string_view value = text.substr(i, s.follower ? end - i : std::string_view::npos);
  while (!value.empty() && static_cast<uint8_t>(value.back()) == space) value.remove_suffix(1);
  s.value = value;
  return s;
}

// A value made in string space must fit in what is free there.
void make_room(Runtime& rt, size_t length, size_t released, Place place) {
  if (length > longest_string) raise_error(rt, err::illegal_function_call, place);
  size_t used = rt.string_used - std::min(rt.string_used, released);
  if (used > rt.string_space || length > rt.string_space - used)
    raise_error(rt, err::out_of_string_space, place);
}

// Assigns a value to a string variable, which gives up its old value. The variable's own
// room takes the copy, so that an item read into the same variable again costs no
// allocation.
void store(Runtime& rt, std::string& destination, std::string_view value) {
  make_room(rt, value.size(), destination.size(), store_place);
  rt.string_used -= std::min(rt.string_used, destination.size());
  rt.string_used += value.size();
  destination.assign(value);
}

FileRecord& input_record(Runtime& rt, uint16_t number, Place place) {
  FileRecord* record =
      (number >= 1 && number <= highest_file_number) ? find_file(rt, number) : nullptr;
  if (!record) raise_error(rt, err::bad_file_name_or_number, place);
  if (record->mode != mode::input) raise_error(rt, err::bad_file_mode, place);
  return *record;
}

// The diversion is on exactly while its scope lasts.
class Diversion {
 public:
  explicit Diversion(Runtime& rt) : rt_(rt) { rt_.diversion = true; }
  Diversion(const Diversion&) = delete;
  Diversion& operator=(const Diversion&) = delete;
  ~Diversion() { rt_.diversion = false; }

 private:
  Runtime& rt_;
};

}  // namespace

void select_input_file(Runtime& rt, uint16_t number) {
  input_record(rt, number, select_place);
  file_table(rt).input_channel = number;
}

void read_string_item(Runtime& rt, std::string& destination) {
  uint16_t number = file_table(rt).input_channel;
  if (number == 0) raise_error(rt, err::bad_file_name_or_number, gather_place);
  Gathering g(rt);
  // For a file item the follower is ignored.
  std::string_view value = shape(gather_item(rt, number, g)).value;
  // The gathered pieces give back their string space before the value is stored.
  g.release();
  store(rt, destination, value);
}

void end_read_statement(Runtime& rt) {
  file_table(rt).input_channel = 0;
}

int16_t end_of_data(Runtime& rt, uint16_t number) {
  FileRecord& record = input_record(rt, number, end_of_data_place);
  // An end once met stays.
  if (!(record.flags & file_flag::data_left)) return -1;
  // One byte ahead, never consumed.
  if (!read_next_byte(rt, number)) return -1;
  put_back(rt, number);
  return 0;
}

TypedLine shape_typed_line(Runtime& rt, std::string_view line) {
  TypedLine result;
  Shaped shaped;
  {
    Diversion diversion(rt);
    try {
      // A typed line is shaped as a file item is.
      shaped = shape(line);
      // Anything but blanks after the value refuses the line.
      if (shaped.follower) return result;
      make_room(rt, shaped.value.size(), 0, typed_line_place);
    } catch (const DivertedError& e) {
      result.diverted_error = e.number;
      return result;
    }
  }
  // The diversion is off again before the value is assigned.
  result.accepted = true;
  result.value = std::string(shaped.value);
  return result;
}

}  // namespace troven::runtime
