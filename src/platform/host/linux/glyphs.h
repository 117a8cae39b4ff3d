// The terminal's character encoding, as the locale names it: how each code page 437
// character is sent (its glyph in that encoding, a character of the terminal's
// line-drawing set, or an ASCII stand-in) and how typed bytes become UTF-8. The
// conversions go through iconv.
#pragma once

#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace troven::host {

// The locale's codeset (setlocale(LC_CTYPE, "") and nl_langinfo(CODESET)); the process's
// own locale is left as it was. UTF-8 when no locale is named (LC_ALL, LC_CTYPE and LANG
// all unset or empty).
std::string locale_codeset();
bool is_utf8(std::string_view codeset);

// The terminal's line-drawing set as terminfo gives it: acsc (pairs of the VT100 character
// and the terminal's), smacs and rmacs; empty: none.
struct LineDrawing {
  std::string pairs, enter, exit;
};

struct Glyphs {
  bool utf8 = true;  // then the glyphs are UTF-8, and nothing below is used
  // Each character's bytes; when line_drawing[c], the line-drawing set's character.
  std::array<std::string, 256> bytes;
  std::array<bool, 256> line_drawing{};
  std::string enter_line_drawing, exit_line_drawing;

  // For a terminal in `codeset`: a glyph in that encoding where it has one, else the box
  // and block glyphs from the line-drawing set (when `drawing` has it), else ASCII
  // (+ - | for lines, # for blocks, ? for the rest).
  static Glyphs for_codeset(std::string_view codeset, const LineDrawing& drawing = {});
};

// Bytes typed in the terminal's encoding as UTF-8; a character cut off at the end of
// what came waits for the rest, a byte that is no character is dropped.
class InputDecoder {
 public:
  explicit InputDecoder(std::string_view codeset);
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  std::string decode(std::string_view bytes);

 private:
  iconv_t to_utf8_{};
  bool open_ = false;  // a conversion is needed and iconv has it
  std::string held_;   // the start of a character
};

}  // namespace troven::host
