#include "platform/host/bios_keys.h"

#include <array>
#include <string_view>

namespace troven::host {

namespace {

constexpr std::array<uint8_t, 128> character_scans = [] {
  std::array<uint8_t, 128> scan{};
  auto row = [&scan](std::string_view keys, uint8_t first) {
    for (char k : keys) scan[static_cast<uint8_t>(k)] = first++;
  };
  row("1234567890-=", 0x02);
  row("!@#$%^&*()_+", 0x02);
  row("qwertyuiop[]", 0x10);
  row("QWERTYUIOP{}", 0x10);
  row("asdfghjkl;'`", 0x1E);
  row("ASDFGHJKL:\"~", 0x1E);
  row("\\zxcvbnm,./", 0x2B);
  row("|ZXCVBNM<>?", 0x2B);
  scan[' '] = 0x39;
  return scan;
}();

// By PcKey: the codes without a modifier, with Shift, with Ctrl and with Alt (0: the
// PC has no such key).
constexpr std::array<std::array<uint16_t, 4>, 16> pc_key_codes = {{
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x3920, 0x3920, 0x3920, 0x3920},  // Space
    {0x4800, 0x4800, 0x8D00, 0x9800},  // Up
    {0x5000, 0x5000, 0x9100, 0xA000},  // Down
    {0x4B00, 0x4B00, 0x7300, 0x9B00},  // Left
    {0x4D00, 0x4D00, 0x7400, 0x9D00},  // Right
    {0x4C00, 0x4C00, 0x8F00, 0},       // Keypad 5
    {0x5200, 0x5200, 0x9200, 0xA200},  // Insert
    {0x5300, 0x5300, 0x9300, 0xA300},  // Delete
    {0x4900, 0x4900, 0x8400, 0x9900},  // Page Up
    {0x5100, 0x5100, 0x7600, 0xA100},  // Page Down
    {0x4700, 0x4700, 0x7700, 0x9700},  // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},  // End
}};

// Scan codes of F1 to F12: plain, with Shift, with Ctrl, with Alt.
constexpr std::array<std::array<uint8_t, 12>, 4> function_scans = {{
    {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
    {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
    {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
    {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
}};

}  // namespace

uint8_t character_scan(uint8_t ascii) {
  return ascii < character_scans.size() ? character_scans[ascii] : 0;
}

uint16_t alt_character_code(uint8_t scan) {
  if (scan == 0x39) return 0x3920;
  // The digit row with Alt gives its own scan codes, 78h to 83h.
  if (scan >= 0x02 && scan <= 0x0D) scan = static_cast<uint8_t>(scan + 0x76);
  return static_cast<uint16_t>(scan << 8);
}

std::optional<uint16_t> pc_key_code(PcKey key, Shift shift) {
  uint16_t code = pc_key_codes[static_cast<size_t>(key)][static_cast<size_t>(shift)];
  if (code == 0) return std::nullopt;
  return code;
}

uint16_t function_key_code(int number, Shift shift) {
  return static_cast<uint16_t>(
      function_scans[static_cast<size_t>(shift)][static_cast<size_t>(number - 1) % 12] << 8);
}

}  // namespace troven::host
