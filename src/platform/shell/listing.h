// DIR's listing lines, as text without their CR LF. No DOS calls here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace troven::shell {

// 1234567 -> "1,234,567"
std::string with_commas(uint64_t n);
// DOS packed date -> "MM-DD-YY"
std::string date_text(uint16_t date);
// DOS packed time -> "hh:mm" and "a" or "p", the hour right-aligned in 2 columns (" 9:05p")
std::string time_text(uint16_t time);

// One entry: name in 1-8, extension in 10-12, "<DIR>" at 14 or the size ending at 26,
// then the date and the time. Put into `line`, whose room DIR keeps from entry to entry.
void entry_line(std::string& line, std::string_view name, uint8_t attributes, uint32_t size,
                uint16_t date, uint16_t time);

std::string volume_line(char drive, std::string_view label);  // empty label: "has no label"
std::string serial_line(uint32_t serial);
std::string directory_line(std::string_view directory);
std::string files_line(uint64_t count, uint64_t bytes);
std::string free_line(uint64_t bytes);

}  // namespace troven::shell
