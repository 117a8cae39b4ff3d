// DIR's lines as text, without a machine.
#include "platform/shell/listing.h"

#include <gtest/gtest.h>

#include "platform/dos/errors.h"

namespace troven::shell {
namespace {

// Packs a date as DOS stores it: years since 1980 from bit 9 up, the month in bits 5 to 8, the day
// in bits 0 to 4. 17 December 1994 is 14 << 9 | 12 << 5 | 17 = 1D91h. Seven bits of year end at
// 2107.
constexpr uint16_t date_of(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
}
// Seconds are kept in units of two, so an odd second is lost: 58 is stored as 29.
constexpr uint16_t time_of(int hour, int minute, int second = 0) {
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

TEST(ListingNumbers, CommasBetweenThousands) {
  struct Case {
    uint64_t n;
    const char* text;
  };
  // The cases sit on both sides of each new comma, and 4,294,967,295 is the largest 32-bit value.
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {4294967295u, "4,294,967,295"},
      {2147450880u, "2,147,450,880"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_commas(c.n), c.text) << c.n;
}

TEST(ListingDates, MonthDayYearAndTwelveHourTime) {
  struct Case {
    uint16_t date, time;
    const char* date_text;
    const char* time_text;
  };
  // Hour 0 shows as 12 with an a and hour 12 as 12 with a p. Seconds are dropped, not rounded:
  // 11:59:58 stays 11:59a. The year keeps two digits, so 2107 ends in 07.
  const Case cases[] = {
      {date_of(1994, 12, 17), time_of(0, 45), "12-17-94", "12:45a"},
      {date_of(1980, 1, 1), time_of(0, 0), "01-01-80", "12:00a"},
      {date_of(1999, 9, 5), time_of(9, 5), "09-05-99", " 9:05a"},
      {date_of(2000, 2, 29), time_of(11, 59, 58), "02-29-00", "11:59a"},
      {date_of(2024, 6, 30), time_of(12, 0), "06-30-24", "12:00p"},
      {date_of(2107, 12, 31), time_of(21, 5), "12-31-07", " 9:05p"},
      {date_of(2010, 10, 10), time_of(23, 59), "10-10-10", "11:59p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_text(c.date), c.date_text);
    EXPECT_EQ(time_text(c.time), c.time_text);
  }
}

TEST(ListingEntries, ColumnsOfTheClassicLayout) {
  const uint16_t d = date_of(1994, 12, 17);
  const uint16_t t = time_of(0, 45);
  struct Case {
    const char* name;
    uint8_t attributes;
    uint32_t size;
    const char* line;
  };
  // Columns:  1-8 name, 10-12 extension, 14-18 <DIR> or size ending at 26, date at 28, time at 38.
  const Case cases[] = {
      {"UPLOADS", dos::attr::directory, 0, "UPLOADS      <DIR>         12-17-94  12:45a"},
      {"A", dos::attr::directory, 0, "A            <DIR>         12-17-94  12:45a"},
      {"ABCDEFGH", dos::attr::directory, 0, "ABCDEFGH     <DIR>         12-17-94  12:45a"},
      {".", dos::attr::directory, 0, ".            <DIR>         12-17-94  12:45a"},
      {"..", dos::attr::directory, 0, "..           <DIR>         12-17-94  12:45a"},
      {"SUB.DIR", dos::attr::directory | dos::attr::read_only, 0,
       "SUB      DIR <DIR>         12-17-94  12:45a"},
      {"README", dos::attr::archive, 0, "README                   0 12-17-94  12:45a"},
      {"COMMAND.COM", dos::attr::archive, 54645, "COMMAND  COM        54,645 12-17-94  12:45a"},
      {"BIG", 0, 4294967295u, "BIG          4,294,967,295 12-17-94  12:45a"},
      {"X.Y", dos::attr::read_only, 1234567, "X        Y       1,234,567 12-17-94  12:45a"},
  };
  for (const auto& c : cases) {
    // Starting from a filled string shows that entry_line replaces the text and does not append to
    // it.
    std::string line = "left from an earlier entry";
    entry_line(line, c.name, c.attributes, c.size, d, t);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(line.size(), 43u) << c.name;
    // Index 13 is column 14. The largest size, 4,294,967,295, takes 13 characters and fills
    // columns 14 to 26, so even then no size holds a < there.
    EXPECT_EQ(line[13] == '<', (c.attributes & dos::attr::directory) != 0) << c.name;
  }
}

TEST(ListingEntries, NoCommaBeforeTheFourteenthColumnOfADirectoryLine) {
  std::string line;
  // An eight-letter name fills its field, leaving only blanks between it and the <DIR> at column
  // 14.
  entry_line(line, "ABCDEFGH", dos::attr::directory, 0, date_of(2001, 1, 1), 0);
  EXPECT_EQ(line.substr(0, 14).find(','), std::string::npos);
  EXPECT_EQ(line.substr(0, 8), "ABCDEFGH");
}

TEST(ListingHeader, VolumeSerialDirectoryAndSummary) {
  EXPECT_EQ(volume_line('C', "TROVEN"), " Volume in drive C is TROVEN");
  EXPECT_EQ(volume_line('D', ""), " Volume in drive D has no label");
  // The high word comes first, each half padded to four hex digits.
  EXPECT_EQ(serial_line(0x1A2B3C4D), " Volume Serial Number is 1A2B-3C4D");
  EXPECT_EQ(serial_line(0x00000AF0), " Volume Serial Number is 0000-0AF0");
  EXPECT_EQ(directory_line("C:\\PCB"), " Directory of C:\\PCB");
  // The byte counts of files_line and free_line both end at column 32, so the two totals line up.
  EXPECT_EQ(files_line(5, 64143), "        5 file(s)         64,143 bytes");
  EXPECT_EQ(files_line(0, 0), "        0 file(s)              0 bytes");
  EXPECT_EQ(free_line(1234567), "                       1,234,567 bytes free");
  EXPECT_EQ(free_line(2147450880), "                   2,147,450,880 bytes free");
}

}  // namespace
}  // namespace troven::shell
