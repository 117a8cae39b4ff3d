// Devices: DOS's device names opened as files, the console device over the BIOS
// callbacks, the null device, and the console functions 06h and 0Ch.
#include <deque>

#include "dos/fixture.h"

namespace troven::dos {
namespace {

// The BIOS as the console device sees it: keys in its buffer, keys that come only when
// waited for, the teletype's output.
struct Bios {
  std::deque<uint16_t> keys;
  std::deque<uint16_t> later;
  std::string shown;
  int flushes = 0;

  ConsoleIo io() {
    return ConsoleIo{
        [this](uint8_t c) { shown += static_cast<char>(c); },
        [this] {
          auto& from = keys.empty() ? later : keys;
          uint16_t k = from.front();
          from.pop_front();
          return k;
        },
        [this] { return !keys.empty(); },
        [this] {
          ++flushes;
          keys.clear();
        },
    };
  }
  void type(std::string_view text) {
    for (char c : text) keys.push_back(static_cast<uint8_t>(c));
  }
};

TEST_F(DosTest, DeviceNamesOpenDevicesInAnyDirectory) {
  disk->add_directory("PCB");
  struct Case {
    const char* path;
    uint16_t information;
  } cases[] = {
      {"CON", 0x0083},  // the console: the test's console device
      {"con.txt", 0x0083}, {"C:\\PCB\\CON", 0x0083}, {"NUL", 0x8084}, {"C:\\PCB\\nul.x", 0x8084},
      {"AUX", 0x8084},     {"PRN.LST", 0x8084},
  };
  for (const auto& c : cases) {
    for (bool creating : {false, true}) {
      auto h = creating ? dos.create_file(c.path, 0) : dos.open_file(c.path, 2);
      ASSERT_TRUE(h.ok()) << c.path;
      EXPECT_EQ(dos.device_information(h.value).value, c.information) << c.path;
      // Ignored: only the information is checked.
      (void)dos.close_file(h.value);
    }
  }
  EXPECT_TRUE(disk->snapshot().size() == 1u);  // no file of those names was made
  // The directory before a device name must be there.
  EXPECT_EQ(dos.open_file("C:\\NOPE\\NUL", 0).error, Error::path_not_found);
}

TEST_F(DosTest, ConOpensTheConsoleAndNulSwallows) {
  uint16_t con = open("CON", 1);
  uint16_t nul = open("NUL", 1);
  // Ignored: what each device does with the bytes is checked, not the counts.
  (void)write(con, "seen");
  (void)write(nul, "gone");
  EXPECT_EQ(console->output, "seen");
  EXPECT_EQ(read(nul), "");
  EXPECT_EQ(dos.move_file_pointer(nul, 10, 0).value, 0u);
}

TEST_F(DosTest, StandardHandlesBeyondTheConsoleAreNull) {
  for (uint16_t h : {3, 4}) {
    EXPECT_EQ(dos.device_information(h).value, 0x8084);
  }
}

TEST(ConsoleDevice, CookedReadIsAnEchoedLine) {
  Bios bios;
  auto con = make_console_device(bios.io());
  bios.type("dirx\bt\r");
  std::array<uint8_t, 3> part;
  std::string got;
  for (int i = 0; i < 2; ++i) {
    auto r = con->read(part);
    got.append(part.begin(), part.begin() + r.value);
  }
  EXPECT_EQ(got, "dirt\r\n");
  EXPECT_EQ(bios.shown, "dirx\b \bt\r\n");
}

TEST(ConsoleDevice, RawReadHandsOutKeysAndExtendedKeysAsTwoBytes) {
  Bios bios;
  auto con = make_console_device(bios.io());
  EXPECT_EQ(con->information(), 0x80D3);
  con->set_information(con->information() | devinfo::raw);
  EXPECT_EQ(con->information(), 0x80F3);
  bios.keys = {0x1E61, 0x4B00, 0x0D};
  std::array<uint8_t, 4> out;
  ASSERT_EQ(con->read(out).value, 4);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0x61, 0x00, 0x4B, 0x0D}));
  EXPECT_EQ(bios.shown, "");
  std::string text = "\r\nok";
  // Ignored: the device writes; what the BIOS showed is checked.
  (void)con->write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(bios.shown, text);
}

TEST_F(DosTest, KeyboardFlushThenReadWithoutEcho) {
  Bios bios;
  dos.console = bios.io();
  auto con = make_console_device(bios.io());
  for (uint16_t h = 0; h < 3; ++h) dos.set_standard_device(h, con);
  bios.type("stale");
  bios.later = {'k'};
  EXPECT_EQ(dos.flush_keyboard(0x07), 'k');
  EXPECT_EQ(bios.flushes, 1);
  EXPECT_EQ(bios.shown, "");                        // 07h does not echo
  EXPECT_EQ(con->information() & devinfo::raw, 0);  // the handle's mode is left as it was
  EXPECT_EQ(dos.flush_keyboard(0x00), std::nullopt);
  EXPECT_EQ(bios.flushes, 2);
}

TEST_F(DosTest, KeyboardReadFollowsRedirectedInput) {
  console->input = "yz";
  EXPECT_EQ(dos.flush_keyboard(0x07), 'y');
  EXPECT_EQ(dos.flush_keyboard(0x01), 'z');
  EXPECT_EQ(console->output, "z");  // 01h echoes to standard output
}

TEST_F(DosTest, ConsoleOutputGoesToHandleOne) {
  auto redirected = std::make_shared<rig::BufferDevice>();
  dos.set_standard_device(1, redirected);
  for (char c : std::string("ok\r\n")) dos.console_output(static_cast<uint8_t>(c));
  EXPECT_EQ(redirected->output, "ok\r\n");
  EXPECT_EQ(console->output, "");
}

TEST(BufferDevice, RoomCutsWritesShort) {
  rig::BufferDevice d("in");
  d.room = 3;
  std::string text = "abcd";
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(d.write(bytes).value, 3);
  EXPECT_EQ(d.write(bytes).value, 0);
  EXPECT_EQ(d.output, "abc");
  std::array<uint8_t, 4> out;
  EXPECT_EQ(d.read(out).value, 2);
  EXPECT_EQ(d.read(out).value, 0);
}

}  // namespace
}  // namespace troven::dos
