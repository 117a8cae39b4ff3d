/*
 * Formats the results of a directory search as text in columns. with_commas serves the size column
 * and the totals, while date_text and time_text unpack DOS's 16-bit fields for entry_line, which
 * rebuilds the caller's string for each entry. Column widths are minimums: a longer text is not
 * cut but pushes what follows to the right.
 */
#include "platform/shell/listing.h"

#include <cstdio>

#include "platform/dos/errors.h"

namespace troven::shell {

namespace {

std::string padded_left(std::string_view text, size_t width) {
  std::string out;
  // The test comes first because the unsigned subtraction would wrap for a text wider than the
  // column.
  if (text.size() < width) out.assign(width - text.size(), ' ');
  return out + std::string(text);
}

// n must be 0 to 9; the masks and remainders in the callers keep it there.
char digit(unsigned n) {
  return static_cast<char>('0' + n);
}

}  // namespace

std::string with_commas(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: in 1234567 before the 2 (six left)
    // and the 5 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// DIR makes a date and a time for every entry: each is built in place, with no string
// put together from pieces.
std::string date_text(uint16_t date) {
  // 0x2821 holds 20, 1 and 1: the year 2000 shows as 00, giving "01-01-00".
  unsigned year = (1980 + (date >> 9)) % 100;
  unsigned month = (date >> 5) & 0x0F;
  unsigned day = date & 0x1F;
  const char text[] = {digit(month / 10), digit(month % 10), '-',
                       digit(day / 10),   digit(day % 10),   '-',
                       digit(year / 10),  digit(year % 10)};
  // The array has no closing zero, so its length must be passed.
  return {text, sizeof text};
}

std::string time_text(uint16_t time) {
  unsigned hour = time >> 11;
  unsigned minute = (time >> 5) & 0x3F;
  // Hours 0 and 12 both show as 12, told apart by "a" and "p".
  unsigned twelve = hour % 12 == 0 ? 12 : hour % 12;
  const char text[] = {twelve < 10 ? ' ' : '1', digit(twelve % 10), ':',
                       digit(minute / 10),      digit(minute % 10), hour < 12 ? 'a' : 'p'};
  return {text, sizeof text};
}

void entry_line(std::string& line, std::string_view name, uint8_t attributes, uint32_t size,
                uint16_t date, uint16_t time) {
  // "." and ".." are all name; any other name splits at its dot.
  size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  // Built in place: DIR makes one of these for every entry.
  auto pad_right = [](std::string& out, std::string_view text, size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
  };
  line.clear();
  pad_right(line, base, 8);
  line += ' ';
  pad_right(line, extension, 3);
  line += ' ';
  // Both branches fill 13 columns, so the date lines up; the largest size, 4,294,967,295, fits
  // exactly.
  if (attributes & dos::attr::directory) {
    pad_right(line, "<DIR>", 13);
  } else {
    std::string figure = with_commas(size);
    if (figure.size() < 13) line.append(13 - figure.size(), ' ');
    line += figure;
  }
  line += ' ';
  line += date_text(date);
  line += "  ";
  line += time_text(time);
}

std::string volume_line(char drive, std::string_view label) {
  std::string head = std::string(" Volume in drive ") + drive;
  return label.empty() ? head + " has no label" : head + " is " + std::string(label);
}

std::string serial_line(uint32_t serial) {
  // Two groups of four digits, the hyphen and the closing zero take exactly 10.
  char text[10];
  std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFF);
  return std::string(" Volume Serial Number is ") + text;
}

std::string directory_line(std::string_view directory) {
  return " Directory of " + std::string(directory);
}

std::string files_line(uint64_t count, uint64_t bytes) {
  return padded_left(with_commas(count), 9) + " file(s)" + padded_left(with_commas(bytes), 15) +
         " bytes";
}

// The width 32 is 9 + 8 + 15 from files_line, so both byte figures end in the same column.
std::string free_line(uint64_t bytes) {
  return padded_left(with_commas(bytes), 32) + " bytes free";
}

}  // namespace troven::shell
