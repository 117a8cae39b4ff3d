// Code page 437, the PC's character set, and its glyphs in Unicode: where
// the terminal is drawn, and where typed UTF-8 becomes a character byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace troven::host {

// The glyph of a character byte; the controls 01h-1Fh and 7Fh show their PC
// glyphs, 00h shows as a blank.
char32_t cp437_glyph(uint8_t c);
// The character byte whose glyph this is; nothing when code page 437 has none.
std::optional<uint8_t> cp437_from_unicode(char32_t u);
void append_utf8(std::string& out, char32_t u);

}  // namespace troven::host
