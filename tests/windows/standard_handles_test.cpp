// troven.exe started by another process without some of its standard handles, as a
// launcher may start it: a missing handle is the null device, so the run ends by
// itself, with the exit status and the path list a run with those handles on NUL gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "windows/folder.h"
#include "windows/start_process.h"

namespace troven::host::windows {
namespace {

// The Windows path of the troven.exe built beside this test (Wine's drive Z: is the host's root).
std::wstring troven_exe() {
  std::string path = TROVEN_BINARY;
  std::wstring wide = path.front() == '/' ? L"Z:" : L"";
  for (char c : path) wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return wide;
}

// A handle the child inherits.
HANDLE inheritable(HANDLE h) {
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

struct Ended {
  DWORD code = ~DWORD{0};  // the exit code; ~0: it did not end by itself
  std::string out;
};

// Runs troven.exe 'PCB\' (C: is the Windows drive C:, the folder its current directory) in `folder`
// with each standard handle present (the name typed on a pipe, the output into a file) or `missing`
// in its place.
Ended run(const Folder& folder, bool input, bool output, bool error, HANDLE missing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  CreatePipe(&read_end, &write_end, nullptr, 0);
  DWORD n;
  WriteFile(write_end, "OUT.LST\r", 8, &n, nullptr);
  CloseHandle(write_end);
  HANDLE out = CreateFileW((folder / L"screen.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input ? inheritable(read_end) : missing;
  start.hStdOutput = output ? out : missing;
  start.hStdError = error ? out : missing;
  std::wstring line = L"\"" + troven_exe() + L"\" PCB\\";
  PROCESS_INFORMATION process{};
  Ended ended;
  // No console to fall back on: the handles given are all the child has.
  if (start_process(line.data(), TRUE, DETACHED_PROCESS, folder.path().c_str(), &start, &process)) {
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &ended.code);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  CloseHandle(out);
  ended.out = folder.read(L"screen.txt");
  return ended;
}

TEST(StandardHandles, AMissingHandleIsTheNullDevice) {
  const std::string old_list = "C:\\OLD\\\r\n";
  const std::string lines = "PCB\\FILES\\\r\nPCB\\UPLOADS\\\r\n";
  struct Case {
    const char* name;
    bool input, output, error;
    HANDLE missing;
    DWORD code;
  };
  const Case cases[] = {
      {"all there", true, true, true, nullptr, 0},
      {"no input", false, true, true, nullptr, 1},
      {"no output", true, false, true, nullptr, 0},
      {"no error", true, true, false, nullptr, 0},
      {"no input and no output", false, false, true, nullptr, 1},
      {"no input and no error", false, true, false, nullptr, 1},
      {"no output and no error", true, false, false, nullptr, 0},
      {"none of the three", false, false, false, nullptr, 1},
      {"none of the three, each an invalid handle", false, false, false, INVALID_HANDLE_VALUE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    ASSERT_TRUE(folder.make_directory(L"PCB"));
    ASSERT_TRUE(folder.make_directory(L"PCB\\FILES"));
    ASSERT_TRUE(folder.make_directory(L"PCB\\UPLOADS"));
    ASSERT_TRUE(folder.write(L"OUT.LST", old_list));
    Ended e = run(folder, c.input, c.output, c.error, c.missing);
    EXPECT_EQ(e.code, c.code) << e.out;
    // With no input the prompt fails before the listing: nothing is captured or written.
    EXPECT_EQ(folder.read(L"OUT.LST"), c.input ? old_list + lines : old_list);
    EXPECT_EQ(folder.read(L"DWORK.TMP"), "<none>");
    if (c.output) {
      const std::string outcome = c.input ? "Process complete, file saved as --> OUT.LST\r\n"
                                          : "TROVEN Error --> PCB\\ Invalid direcotry name.\r\n";
      EXPECT_NE(e.out.find(outcome), std::string::npos) << e.out;
    }
  }
}

}  // namespace
}  // namespace troven::host::windows
