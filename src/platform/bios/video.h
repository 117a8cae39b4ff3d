// The PC's text display: video memory of cells (character, attribute), the
// BIOS video functions of interrupt 10h, and the BIOS data area's cursor.
#pragma once

#include <array>
#include <cstdint>

namespace troven::bios {

enum class Adapter : uint8_t { mda, cga, ega, vga, hercules };
enum class Display : uint8_t { monochrome, colour_200_line, enhanced_colour, analogue_colour };

// Told whenever video memory, the cursor or the page changes (the host terminal listens).
class VideoObserver {
 public:
  virtual ~VideoObserver() = default;
  virtual void video_changed() = 0;
};

// The palette registers (16 and the overscan register) a mode set loads: the standard
// palette of a colour display, and that of the monochrome mode.
constexpr std::array<uint8_t, 17> colour_palette = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                    0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                                                    0x3C, 0x3D, 0x3E, 0x3F, 0x00};
constexpr std::array<uint8_t, 17> monochrome_palette = {0x00, 0x08, 0x08, 0x08, 0x08, 0x08,
                                                        0x08, 0x08, 0x00, 0x18, 0x18, 0x18,
                                                        0x18, 0x18, 0x18, 0x18, 0x00};

struct ModeInfo {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t page = 0;
};

struct CursorInfo {
  uint8_t row = 0;  // from 0
  uint8_t column = 0;
  uint8_t start_line = 6;
  uint8_t end_line = 7;
};

struct Video {
  Adapter adapter = Adapter::vga;
  Display display = Display::analogue_colour;
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t rows = 25;
  uint8_t page = 0;
  // B800h:0000 (B000h:0000 in mode 7): two bytes a cell, row after row, pages one after the other.
  std::array<uint8_t, 0x8000> memory{};
  std::array<uint16_t, 8> cursor_position{};  // 0040h:0050h, row << 8 | column
  uint8_t cursor_start = 6;
  uint8_t cursor_end = 7;
  uint8_t border = 0;
  std::array<uint8_t, 17> palette{};  // 16 registers and the overscan register
  uint32_t bells = 0;                 // BEL bytes sounded through the teletype
  VideoObserver* observer = nullptr;

  // Whoever writes video memory directly tells the display through this.
  void changed() const {
    if (observer) observer->video_changed();
  }
  // Display pages that fit in video memory in the current mode.
  uint8_t pages() const { return static_cast<uint8_t>(memory.size() / page_size()); }

  uint16_t page_size() const {
    return static_cast<uint16_t>(columns * rows * 2 > 0x1000 ? 0x2000 : 0x1000);
  }
  uint8_t* cell(uint8_t page, uint8_t row, uint8_t column);
  const uint8_t* cell(uint8_t page, uint8_t row, uint8_t column) const;
};

void set_video_mode(Video& v, uint8_t mode);                                    // 00h
void set_cursor_shape(Video& v, uint8_t start_line, uint8_t end_line);          // 01h
void set_cursor_position(Video& v, uint8_t page, uint8_t row, uint8_t column);  // 02h
CursorInfo read_cursor(const Video& v, uint8_t page);                           // 03h
void select_page(Video& v, uint8_t page);                                       // 05h
// 06h: 0 lines blanks the window.
void scroll_up(Video& v, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
               uint8_t bottom, uint8_t right);
void write_character(Video& v, uint8_t page, uint8_t c, uint8_t attribute, uint16_t count);  // 09h
void set_border(Video& v, uint8_t colour);                                                   // 0Bh
void teletype(Video& v, uint8_t c);                                                          // 0Eh
ModeInfo read_video_mode(const Video& v);                                                    // 0Fh
void load_palette(Video& v, const std::array<uint8_t, 17>& registers);  // 1002h
uint8_t font_rows(const Video& v);  // 1130h: rows on screen less one (DL)
// 12h/10h: EGA information; false when no EGA or VGA answers.
bool ega_information(const Video& v, uint8_t& memory, uint8_t& switches);
// 1Ah: display combination (VGA); false when not supported.
bool display_combination(const Video& v, uint8_t& active);

}  // namespace troven::bios
