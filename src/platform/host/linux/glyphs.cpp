#include "platform/host/linux/glyphs.h"

#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/names.h"
#include "platform/host/cp437.h"

namespace troven::host {

namespace {

// iconv_open's answer for a conversion it does not have is (iconv_t)-1.
bool opened(iconv_t cd) {
  return reinterpret_cast<intptr_t>(cd) != -1;
}

// The arms of code page 437's box glyphs (B3h to DAh): up, down, left, right.
enum Arm : uint8_t { up = 1, down = 2, left = 4, right = 8 };
constexpr std::array<uint8_t, 0xDA - 0xB3 + 1> box_arms = {
    up | down,                 // B3 │
    up | down | left,          // B4 ┤
    up | down | left,          // B5 ╡
    up | down | left,          // B6 ╢
    down | left,               // B7 ╖
    down | left,               // B8 ╕
    up | down | left,          // B9 ╣
    up | down,                 // BA ║
    down | left,               // BB ╗
    up | left,                 // BC ╝
    up | left,                 // BD ╜
    up | left,                 // BE ╛
    down | left,               // BF ┐
    up | right,                // C0 └
    up | left | right,         // C1 ┴
    down | left | right,       // C2 ┬
    up | down | right,         // C3 ├
    left | right,              // C4 ─
    up | down | left | right,  // C5 ┼
    up | down | right,         // C6 ╞
    up | down | right,         // C7 ╟
    up | right,                // C8 ╚
    down | right,              // C9 ╔
    up | left | right,         // CA ╩
    down | left | right,       // CB ╦
    up | down | right,         // CC ╠
    left | right,              // CD ═
    up | down | left | right,  // CE ╬
    up | left | right,         // CF ╧
    up | left | right,         // D0 ╨
    down | left | right,       // D1 ╤
    down | left | right,       // D2 ╥
    up | right,                // D3 ╙
    up | right,                // D4 ╘
    down | right,              // D5 ╒
    down | right,              // D6 ╓
    up | down | left | right,  // D7 ╫
    up | down | left | right,  // D8 ╪
    up | left,                 // D9 ┘
    down | right,              // DA ┌
};

// The VT100 line-drawing character of a box glyph's arms.
char line_character(uint8_t arms) {
  switch (arms) {
    case up | down:
      return 'x';
    case left | right:
      return 'q';
    case down | right:
      return 'l';
    case down | left:
      return 'k';
    case up | right:
      return 'm';
    case up | left:
      return 'j';
    case up | down | right:
      return 't';
    case up | down | left:
      return 'u';
    case up | left | right:
      return 'v';
    case down | left | right:
      return 'w';
    default:
      return 'n';
  }
}

bool is_shade(uint8_t c) {
  return c >= 0xB0 && c <= 0xB2;
}
bool is_block(uint8_t c) {
  return (c >= 0xDB && c <= 0xDF) || c == 0xFE;
}

// The terminal's character for a VT100 line-drawing character; 0 when it has none.
char drawn(const LineDrawing& drawing, char vt100) {
  if (drawing.enter.empty() || drawing.exit.empty()) return 0;
  for (size_t i = 0; i + 1 < drawing.pairs.size(); i += 2)
    if (drawing.pairs[i] == vt100) return drawing.pairs[i + 1];
  return 0;
}

// One character in the codeset through iconv; empty when it has none there.
std::string converted(iconv_t from_utf8, char32_t glyph) {
  std::string utf8;
  append_utf8(utf8, glyph);
  iconv(from_utf8, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* in_pointer = utf8.data();
  size_t in_left = utf8.size();
  char* out_pointer = out;
  size_t out_left = sizeof out;
  if (iconv(from_utf8, &in_pointer, &in_left, &out_pointer, &out_left) == static_cast<size_t>(-1))
    return {};
  // A stateful encoding's return to its initial state.
  iconv(from_utf8, nullptr, nullptr, &out_pointer, &out_left);
  return std::string(out, static_cast<size_t>(out_pointer - out));
}

}  // namespace

std::string locale_codeset() {
  // With no locale named at all (a bare environment), the terminal is taken to be UTF-8,
  // as it was before the locale was looked at.
  bool named = false;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    named = named || (value && *value);
  }
  if (!named) return "UTF-8";
  const char* found = std::setlocale(LC_CTYPE, nullptr);
  std::string before = found ? found : "C";
  std::string codeset = "ANSI_X3.4-1968";
  if (std::setlocale(LC_CTYPE, "")) {
    if (const char* c = nl_langinfo(CODESET)) codeset = c;
  }
  std::setlocale(LC_CTYPE, before.c_str());
  return codeset;
}

bool is_utf8(std::string_view codeset) {
  std::string name;
  for (char c : codeset)
    if (c != '-' && c != '_') name += dos::upper(c);
  return name == "UTF8";
}

Glyphs Glyphs::for_codeset(std::string_view codeset, const LineDrawing& drawing) {
  Glyphs g;
  if (is_utf8(codeset)) return g;
  g.utf8 = false;
  g.enter_line_drawing = drawing.enter;
  g.exit_line_drawing = drawing.exit;
  iconv_t from_utf8 = iconv_open(std::string(codeset).c_str(), "UTF-8");
  bool from_utf8_open = opened(from_utf8);
  for (int c = 0; c < 256; ++c) {
    auto byte = static_cast<uint8_t>(c);
    std::string& out = g.bytes[byte];
    if (from_utf8_open) out = converted(from_utf8, cp437_glyph(byte));
    if (!out.empty()) continue;
    char vt100 = 0, ascii = '?';
    if (byte >= 0xB3 && byte <= 0xDA) {
      uint8_t arms = box_arms[byte - 0xB3];
      vt100 = line_character(arms);
      ascii = arms == (up | down) ? '|' : arms == (left | right) ? '-' : '+';
    } else if (is_shade(byte)) {
      vt100 = 'a';
      ascii = '#';
    } else if (is_block(byte)) {
      vt100 = '0';
      ascii = '#';
    }
    if (char d = vt100 != 0 ? drawn(drawing, vt100) : '\0') {
      out = std::string(1, d);
      g.line_drawing[byte] = true;
    } else {
      out = std::string(1, ascii);
    }
  }
  if (from_utf8_open) iconv_close(from_utf8);
  return g;
}

InputDecoder::InputDecoder(std::string_view codeset) {
  if (is_utf8(codeset)) return;
  to_utf8_ = iconv_open("UTF-8", std::string(codeset).c_str());
  open_ = opened(to_utf8_);
}

InputDecoder::~InputDecoder() {
  if (open_) iconv_close(to_utf8_);
}

std::string InputDecoder::decode(std::string_view bytes) {
  if (!open_) return std::string(bytes);
  std::string in = held_ + std::string(bytes);
  held_.clear();
  std::string result;
  char* in_pointer = in.data();
  size_t in_left = in.size();
  while (in_left > 0) {
    char out[256];
    char* out_pointer = out;
    size_t out_left = sizeof out;
    size_t done = iconv(to_utf8_, &in_pointer, &in_left, &out_pointer, &out_left);
    int error = errno;
    result.append(out, static_cast<size_t>(out_pointer - out));
    if (done != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    if (error == EINVAL) {
      held_.assign(in_pointer, in_left);  // cut off: the rest comes later
      break;
    }
    // No character of the encoding: the byte is dropped.
    ++in_pointer;
    --in_left;
  }
  return result;
}

}  // namespace troven::host
