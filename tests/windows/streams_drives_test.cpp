// Standard handles as DOS devices, and the drive letters of a Windows run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/windows/drives.h"
#include "platform/host/windows/stream.h"
#include "platform/host/windows/volume.h"
#include "platform/machine.h"
#include "windows/folder.h"

namespace troven::host::windows {
namespace {

std::string read_all(WindowsStream& stream, size_t chunk) {
  std::string out;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    auto got = stream.read(buffer);
    EXPECT_EQ(got.error, dos::Error::none);
    if (got.value == 0) return out;
    out.append(buffer.begin(), buffer.begin() + got.value);
  }
}

// Host text on standard input: a lone LF is read as CR LF, whatever the reads' sizes.
TEST(WindowsStream, PipedTextGetsDosLineEnds) {
  const std::string text = "one\ntwo\r\nthree\n\nend";
  const std::string dos = "one\r\ntwo\r\nthree\r\n\r\nend";
  for (size_t chunk : {1u, 2u, 3u, 512u}) {
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD n;
    WriteFile(write_end, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    CloseHandle(write_end);
    WindowsStream stream(read_end, true);
    EXPECT_EQ(stream.information(), 2) << "a pipe is a disk file on drive C:";
    EXPECT_EQ(read_all(stream, chunk), dos) << chunk;
    CloseHandle(read_end);
  }
}

// Output to a pipe whose reader is gone is a failed write, not the end of the process.
TEST(WindowsStream, ClosedPipeIsAWriteFault) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  WindowsStream stream(write_end, false);
  const uint8_t bytes[] = {'x', '\r', '\n'};
  EXPECT_EQ(stream.write(bytes).error, dos::Error::write_fault);
  CloseHandle(write_end);
}

TEST(WindowsStream, NulIsTheNullDevice) {
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  WindowsStream stream(nul, false);
  EXPECT_TRUE(stream.information() & dos::devinfo::null_device);
  EXPECT_TRUE(stream.information() & dos::devinfo::device);
  const uint8_t bytes[] = {'x'};
  EXPECT_EQ(stream.write(bytes).value, 1);
  CloseHandle(nul);
}

struct Mounted {
  char drive;
  std::string directory;
};

Mounted current(platform::Machine& m) {
  uint8_t drive = m.dos.current_drive();
  return {static_cast<char>('A' + drive), m.dos.current_directory(0).value};
}

// Where a run starts: inside a mapped drive when the current directory is in one
// and shows under 8.3 names all the way down; else the current directory is C:.
TEST(WindowsDrives, CurrentDirectoryPicksTheDrive) {
  Folder root;
  ASSERT_TRUE(root.make_directory(L"BBS"));
  ASSERT_TRUE(root.make_directory(L"BBS\\files"));
  ASSERT_TRUE(root.make_directory(L"BBS\\Long name"));
  ASSERT_TRUE(root.make_directory(L"OTHER"));
  const std::wstring d = L"TROVEN_DRIVE_D=" + (root / L"BBS");
  struct Case {
    std::vector<std::wstring> environment;
    std::wstring here;
    char drive;
    std::string directory;
    std::wstring c_root;  // what C: shows, when it is the current directory
  };
  const Case cases[] = {
      {{d}, root / L"BBS", 'D', "", L""},
      {{d}, root / L"BBS\\files", 'D', "FILES", L""},
      {{d}, root / L"BBS\\Long name", 'C', "", root / L"BBS\\Long name"},
      {{d}, root / L"OTHER", 'C', "", root / L"OTHER"},
      {{L"troven_drive_d=" + (root / L"BBS")}, root / L"BBS", 'D', "", L""},
      {{L"TROVEN_DRIVE_C=" + (root / L"OTHER")}, root / L"BBS", 'C', "", L""},
      {{L"TROVEN_DRIVE_Z=" + (root / L"BBS")}, root / L"BBS", 'C', "", root / L"BBS"},
  };
  for (const auto& c : cases) {
    platform::Machine m;
    // No Windows drive of its own: only what the settings and the directory give.
    mount_windows_drives(m.dos, c.environment, c.here, 0);
    Mounted at = current(m);
    std::string shown(c.here.begin(), c.here.end());
    EXPECT_EQ(at.drive, c.drive) << shown;
    EXPECT_EQ(at.directory, c.directory) << shown;
    if (!c.c_root.empty()) {
      auto volume = std::dynamic_pointer_cast<WindowsVolume>(m.dos.volume('C'));
      ASSERT_NE(volume, nullptr);
      EXPECT_TRUE(volume->root() == c.c_root) << shown;
    }
  }
}

// With no setting, a letter is the Windows drive of that letter.
TEST(WindowsDrives, LettersAreWindowsDrives) {
  Folder root;
  platform::Machine m;
  unsigned drives = windows_drive_letters();
  ASSERT_TRUE(drives & (1u << ('C' - 'A')));
  mount_windows_drives(m.dos, {}, root.path(), drives);
  for (char letter = 'A'; letter < 'Z'; ++letter) {
    bool windows = drives & (1u << (letter - 'A'));
    EXPECT_EQ(m.dos.volume(letter) != nullptr, windows || letter == 'C') << letter;
  }
}

}  // namespace
}  // namespace troven::host::windows
