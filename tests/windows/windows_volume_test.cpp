// The Windows host's drives on real folders, under Wine or Windows.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/dos_facts.h"
#include "platform/host/windows/volume.h"
#include "rig/rig.h"
#include "windows/folder.h"
#include "windows/start_process.h"

namespace troven::host::windows {
namespace {

using dos::Access;
using dos::Error;
using rig::names_of;

TEST(WindowsVolume, MadeFileIsReadBackAndRemoved) {
  Folder root;
  WindowsVolume volume(root.path());
  auto made = volume.create({"DWORK.TMP"}, 0);
  ASSERT_EQ(made.error, Error::none);
  const std::string text = "line one\r\nline two\r\n";
  auto written = made.value->write(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(written.value, text.size());
  made.value.reset();

  auto opened = volume.open({"dwork.tmp"}, Access::read);
  ASSERT_EQ(opened.error, Error::none);
  std::vector<uint8_t> back(100);
  auto got = opened.value->read(0, back);
  ASSERT_EQ(got.error, Error::none);
  EXPECT_EQ(std::string(back.begin(), back.begin() + got.value), text);
  EXPECT_EQ(opened.value->size(), text.size());
  opened.value.reset();

  auto appended = volume.open({"DWORK.TMP"}, Access::read_write);
  ASSERT_EQ(appended.error, Error::none);
  // Ignored: what the host file holds after both is checked.
  (void)appended.value->write(text.size(), {reinterpret_cast<const uint8_t*>("x"), 1});
  (void)appended.value->truncate(4);
  appended.value.reset();
  EXPECT_EQ(root.read(L"DWORK.TMP"), "line");

  EXPECT_EQ(volume.remove({"DWORK.TMP"}), Error::none);
  EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
  EXPECT_EQ(volume.stat({"DWORK.TMP"}).error, Error::file_not_found);
}

// Create new (5Bh) makes a file only where no name stands, also when another program made
// it after the folder was last read (CREATE_NEW): such a file keeps its bytes.
TEST(WindowsVolume, CreateNewMakesOnlyAFreeName) {
  Folder root;
  WindowsVolume volume(root.path());
  EXPECT_EQ(volume.stat({"PATHS.LST"}).error, Error::file_not_found);  // the folder is read
  ASSERT_TRUE(root.write(L"PATHS.LST", "other run\r\n"));
  EXPECT_EQ(volume.create_new({"PATHS.LST"}, 0).error, Error::file_exists);
  EXPECT_EQ(root.read(L"PATHS.LST"), "other run\r\n");
  EXPECT_EQ(volume.create_new({"PATHS.LST"}, 0).error, Error::file_exists);
  auto made = volume.create_new({"NEW.LST"}, 0);
  ASSERT_EQ(made.error, Error::none);
  EXPECT_EQ(made.value->write(0, {reinterpret_cast<const uint8_t*>("x"), 1}).value, 1u);
  made.value.reset();
  EXPECT_EQ(root.read(L"NEW.LST"), "x");
}

// What DOS sees of a folder: 8.3 names only, upper case, in order, each with the
// attributes the file carries.
TEST(WindowsVolume, ListingShowsValidNamesWithTheirOwnAttributes) {
  Folder root;
  ASSERT_TRUE(root.make_directory(L"Sub"));
  ASSERT_TRUE(root.make_directory(L"Sub\\Deep"));
  ASSERT_TRUE(root.make_directory(L"Long directory name"));
  struct File {
    const wchar_t* name;
    DWORD attributes;
  };
  const File files[] = {
      {L"readme.txt", 0},
      {L"LOCKED.DAT", FILE_ATTRIBUTE_READONLY},
      {L"secret.cfg", FILE_ATTRIBUTE_HIDDEN},
      {L"toolong.text", 0},
      {L"two.dots.x", 0},
      {L".hidden", 0},
      {L"sp ace.txt", 0},
      {L"caf\u00e9.txt", 0},
      {L"NOEXT", 0},
  };
  for (const auto& f : files) ASSERT_TRUE(root.write(f.name, "12345", f.attributes)) << f.name;

  WindowsVolume volume(root.path());
  auto listed = volume.list({});
  ASSERT_EQ(listed.error, Error::none);
  EXPECT_EQ(names_of(listed.value),
            (std::vector<std::string>{"LOCKED.DAT", "NOEXT", "README.TXT", "SECRET.CFG", "SUB"}));
  struct Expected {
    const char* name;
    uint8_t attributes;
    uint32_t size;
  };
  const Expected expected[] = {
      {"LOCKED.DAT", dos::attr::read_only, 5},
      {"SECRET.CFG", dos::attr::hidden, 5},
      {"README.TXT", 0, 5},
      {"SUB", dos::attr::directory, 0},
  };
  for (const auto& e : expected) {
    auto entry = volume.stat({e.name});
    ASSERT_EQ(entry.error, Error::none) << e.name;
    // Whether a new file carries the archive bit is the file system's affair.
    EXPECT_EQ(entry.value.attributes & ~dos::attr::archive, e.attributes) << e.name;
    EXPECT_EQ(entry.value.size, e.size) << e.name;
  }
  auto below = volume.list({"sub"});
  ASSERT_EQ(below.error, Error::none);
  EXPECT_EQ(names_of(below.value), (std::vector<std::string>{".", "..", "DEEP"}));
  EXPECT_EQ(volume.list({"LONG"}).error, Error::path_not_found);
  EXPECT_EQ(volume.stat({"TOOLONG.TEX"}).error, Error::file_not_found);
  EXPECT_EQ(volume.stat({"README.TXT", "X"}).error, Error::path_not_found);
}

// DOS's rules on read-only files hold whatever the host user may do.
TEST(WindowsVolume, ReadOnlyFilesAreNeitherWrittenNorRemoved) {
  Folder root;
  ASSERT_TRUE(root.write(L"LOCKED.DAT", "keep", FILE_ATTRIBUTE_READONLY));
  WindowsVolume volume(root.path());
  EXPECT_EQ(volume.open({"LOCKED.DAT"}, Access::read).error, Error::none);
  EXPECT_EQ(volume.open({"LOCKED.DAT"}, Access::write).error, Error::access_denied);
  EXPECT_EQ(volume.open({"LOCKED.DAT"}, Access::read_write).error, Error::access_denied);
  EXPECT_EQ(volume.create({"LOCKED.DAT"}, 0).error, Error::access_denied);
  EXPECT_EQ(volume.remove({"LOCKED.DAT"}), Error::access_denied);
  EXPECT_EQ(root.read(L"LOCKED.DAT"), "keep");

  // A file made read-only can still be written through the handle that made it.
  auto made = volume.create({"NEW.DAT"}, dos::attr::read_only | dos::attr::hidden);
  ASSERT_EQ(made.error, Error::none);
  EXPECT_EQ(made.value->write(0, {reinterpret_cast<const uint8_t*>("abc"), 3}).value, 3u);
  made.value.reset();
  EXPECT_EQ(root.read(L"NEW.DAT"), "abc");
  DWORD attributes = root.attributes(L"NEW.DAT");
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

// Names that are no 8.3 name of the folder never reach a file: not a long name
// by a short alias, not a name with a separator or a parent step in it.
TEST(WindowsVolume, NoNameLeavesTheRoot) {
  Folder outside;
  ASSERT_TRUE(outside.make_directory(L"ROOT"));
  ASSERT_TRUE(outside.write(L"OUT.TXT", "outside"));
  ASSERT_TRUE(outside.write(L"ROOT\\Long file name.txt", "long"));
  WindowsVolume volume(outside / L"ROOT");
  const dos::Path escaping[] = {
      {".."}, {"..", "OUT.TXT"}, {"."}, {"\\OUT.TXT"}, {"..\\OUT.TXT"}, {"C:"}, {"*"},
  };
  for (const auto& path : escaping) {
    std::string shown;
    for (const auto& c : path) shown += "\\" + c;
    EXPECT_NE(volume.open(path, Access::read).error, Error::none) << shown;
    EXPECT_NE(volume.create(path, 0).error, Error::none) << shown;
    EXPECT_NE(volume.remove(path), Error::none) << shown;
  }
  // Valid names that are not in the folder: the long name's alias and the file outside.
  for (const char* name : {"LONGFI~1.TXT", "OUT.TXT"}) {
    EXPECT_EQ(volume.open({name}, Access::read).error, Error::file_not_found) << name;
    EXPECT_EQ(volume.remove({name}), Error::file_not_found) << name;
  }
  EXPECT_EQ(outside.read(L"OUT.TXT"), "outside");
  EXPECT_EQ(outside.read(L"ROOT\\Long file name.txt"), "long");
  auto listed = volume.list({});
  ASSERT_EQ(listed.error, Error::none);
  EXPECT_TRUE(listed.value.empty());
}

// Two writers of one file at once would write over each other: the second is
// refused; readers come and go beside a writer.
TEST(WindowsVolume, OneWriterAtATime) {
  Folder root;
  ASSERT_TRUE(root.write(L"PATHS.LST", "old\r\n"));
  WindowsVolume first(root.path()), second(root.path());
  auto writer = first.open({"PATHS.LST"}, Access::read_write);
  ASSERT_EQ(writer.error, Error::none);
  EXPECT_EQ(second.open({"PATHS.LST"}, Access::write).error, Error::sharing_violation);
  EXPECT_EQ(second.open({"PATHS.LST"}, Access::read_write).error, Error::sharing_violation);
  EXPECT_EQ(second.create({"PATHS.LST"}, 0).error, Error::sharing_violation);
  auto reader = second.open({"PATHS.LST"}, Access::read);
  ASSERT_EQ(reader.error, Error::none);
  writer.value.reset();
  EXPECT_EQ(second.open({"PATHS.LST"}, Access::write).error, Error::none);
  EXPECT_EQ(root.read(L"PATHS.LST"), "old\r\n");
}

// A file a run made stays held until the run deletes it: another run (another
// volume's handles) may read it, but neither write, empty nor delete it, before or
// after the maker closed it. The maker reaches it as before.
TEST(WindowsVolume, MadeFileIsHeldAgainstOtherRunsUntilDeleted) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "emptied" : "made");
    Folder root;
    if (existed) {
      ASSERT_TRUE(root.write(L"DWORK.TMP", "old listing\r\n"));
    }
    WindowsVolume run(root.path()), other(root.path());
    auto made = run.create({"DWORK.TMP"}, 0);
    ASSERT_EQ(made.error, Error::none);
    ASSERT_EQ(made.value->write(0, {reinterpret_cast<const uint8_t*>("FILES\r\n"), 7}).value, 7u);
    for (bool closed : {false, true}) {
      SCOPED_TRACE(closed ? "closed by its maker" : "open");
      if (closed) made.value.reset();
      EXPECT_EQ(other.open({"DWORK.TMP"}, Access::write).error, Error::sharing_violation);
      EXPECT_EQ(other.open({"DWORK.TMP"}, Access::read_write).error, Error::sharing_violation);
      EXPECT_EQ(other.create({"DWORK.TMP"}, 0).error, Error::sharing_violation);
      EXPECT_EQ(other.remove({"DWORK.TMP"}), Error::sharing_violation);
      auto reader = other.open({"DWORK.TMP"}, Access::read);
      ASSERT_EQ(reader.error, Error::none);
      EXPECT_EQ(reader.value->size(), 7u);
      EXPECT_EQ(root.read(L"DWORK.TMP"), "FILES\r\n");
    }
    auto again = run.open({"DWORK.TMP"}, Access::read_write);
    ASSERT_EQ(again.error, Error::none);
    EXPECT_EQ(again.value->write(7, {reinterpret_cast<const uint8_t*>("X"), 1}).value, 1u);
    again.value.reset();
    EXPECT_EQ(run.create({"DWORK.TMP"}, 0).error, Error::none);
    EXPECT_EQ(run.remove({"DWORK.TMP"}), Error::none);
    EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
    // Deleted, it is no longer held: the other run makes its own.
    EXPECT_EQ(other.create({"DWORK.TMP"}, 0).error, Error::none);
  }
}

// Runs a command line of the command prompt in a folder, as another process, to its end.
DWORD run_command_prompt(const std::wstring& folder, const std::wstring& command) {
  std::wstring line = L"cmd.exe /c " + command;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!start_process(line.data(), FALSE, 0, folder.c_str(), &start, &process)) {
    return ~DWORD{0};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// The same against another process for real: the command prompt can neither empty nor
// delete the work file while the run holds it, and can once the run has deleted it.
TEST(WindowsVolume, AnotherProcessCannotEmptyOrDeleteAMadeFile) {
  Folder root;
  WindowsVolume run(root.path());
  auto made = run.create({"DWORK.TMP"}, 0);
  ASSERT_EQ(made.error, Error::none);
  ASSERT_EQ(made.value->write(0, {reinterpret_cast<const uint8_t*>("FILES\r\n"), 7}).value, 7u);
  made.value.reset();
  ASSERT_NE(run_command_prompt(root.path(), L"echo other> DWORK.TMP"), ~DWORD{0});
  run_command_prompt(root.path(), L"del DWORK.TMP");
  EXPECT_EQ(root.read(L"DWORK.TMP"), "FILES\r\n");
  EXPECT_EQ(run.remove({"DWORK.TMP"}), Error::none);
  run_command_prompt(root.path(), L"echo other> DWORK.TMP");
  EXPECT_EQ(root.read(L"DWORK.TMP"), "other\r\n");
}

// Drives on one folder share what the run made: one file, one identity, whichever
// letter names it; other files and folders are told apart.
TEST(WindowsVolume, OneFileUnderTwoDrivesIsOneFile) {
  Folder root;
  ASSERT_TRUE(root.make_directory(L"SUB"));
  ASSERT_TRUE(root.write(L"OTHER.TXT", "other"));
  auto made_files = make_made_files();
  WindowsVolume d(root.path(), made_files), e(root.path(), made_files);
  auto made = d.create({"DWORK.TMP"}, 0);
  ASSERT_EQ(made.error, Error::none);
  auto held = made.value->identity();
  ASSERT_TRUE(held);
  EXPECT_EQ(e.identity({"dwork.tmp"}), held);
  EXPECT_EQ(d.identity({"DWORK.TMP"}), held);
  EXPECT_NE(e.identity({"OTHER.TXT"}), held);
  EXPECT_TRUE(e.identity({"OTHER.TXT"}));
  EXPECT_FALSE(e.identity({"SUB"}));
  EXPECT_FALSE(e.identity({"NONE.TMP"}));
  // The other letter reaches the file this run made, as the run, for writing too.
  auto through_e = e.open({"DWORK.TMP"}, Access::read_write);
  ASSERT_EQ(through_e.error, Error::none);
  EXPECT_EQ(through_e.value->identity(), held);
  through_e.value.reset();
  made.value.reset();
  EXPECT_EQ(e.remove({"DWORK.TMP"}), Error::none);
  EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
}

// DOS file positions are 32 bits: a file of 4 GiB or more is not opened, and no
// write reaches past position 4,294,967,295. Sparse files, as the host makes them.
TEST(WindowsVolume, FilesPastThirtyTwoBitPositions) {
  struct Case {
    uint64_t size;
    Error open;
  };
  const Case cases[] = {
      {5ull << 30, Error::access_denied},
      {1ull << 32, Error::access_denied},
      {0xFFFFFFFFull, Error::none},
      {0xFFFFFFFFull - 5, Error::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Folder root;
    HANDLE h = CreateFileW((root / L"BIG.LST").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD sparse = 0;
    DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &sparse, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(c.size);
    ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
    WindowsVolume volume(root.path());
    for (Access access : {Access::read, Access::write, Access::read_write}) {
      EXPECT_EQ(volume.open({"BIG.LST"}, access).error, c.open);
    }
    if (c.open != Error::none) continue;
    auto file = volume.open({"BIG.LST"}, Access::read_write);
    ASSERT_EQ(file.error, Error::none);
    const uint32_t last = 0xFFFFFFFF;
    uint32_t at = static_cast<uint32_t>(c.size) - 2;
    auto written = file.value->write(at, {reinterpret_cast<const uint8_t*>("ABCDEFGHIJ"), 10});
    ASSERT_EQ(written.error, Error::none);
    EXPECT_EQ(written.value, std::min<uint32_t>(10, last - at));
    EXPECT_EQ(file.value->size(), at + written.value > c.size ? at + written.value : c.size);
    std::vector<uint8_t> back(10);
    EXPECT_EQ(file.value->read(at, back).value, std::min<uint32_t>(10, last - at));
    EXPECT_EQ(back[0], 'A');
    file.value.reset();
    WIN32_FILE_ATTRIBUTE_DATA facts;
    ASSERT_TRUE(GetFileAttributesExW((root / L"BIG.LST").c_str(), GetFileExInfoStandard, &facts));
    EXPECT_EQ(facts.nFileSizeHigh, 0u) << "a byte past the last position";
  }
}

// A drive whose folder is gone is a drive that is not ready; it is ready again
// once the folder is back.
TEST(WindowsVolume, MissingRootIsNotReady) {
  Folder outside;
  WindowsVolume volume(outside / L"LATER");
  EXPECT_EQ(volume.condition(Access::read, {}), dos::Condition::not_ready);
  ASSERT_TRUE(outside.make_directory(L"LATER"));
  EXPECT_EQ(volume.condition(Access::read, {}), dos::Condition::ready);
  EXPECT_EQ(volume.list({}).error, Error::none);
}

// What real Windows gives that Wine does not, faked below the volume's calls on handles:
// for a file of a given name, a call of one information class gives these bytes, or fails.
struct Faked {
  std::wstring name;
  FILE_INFO_BY_HANDLE_CLASS kind;
  std::vector<BYTE> bytes;  // none: the call fails with ERROR_INVALID_PARAMETER
};

// The last component of what a handle reaches.
std::wstring name_of(HANDLE h) {
  wchar_t path[1024];
  DWORD n = GetFinalPathNameByHandleW(h, path, 1024, 0);
  std::wstring p(path, n < 1024 ? n : 0);
  return p.substr(p.find_last_of(L'\\') + 1);
}

template <class T>
std::vector<BYTE> bytes_of(const T& value) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&value);
  return std::vector<BYTE>(b, b + sizeof value);
}

// Windows's own calls, with the table's results in place of theirs; a directory's entries
// of a faked name get the attributes and reparse tag of its FileAttributeTagInfo.
class FakeCalls {
 public:
  explicit FakeCalls(std::vector<Faked> table)
      : table_(std::move(table)), real_(windows_handle_calls()) {
    HandleCalls calls;
    calls.get_information = [this](HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* into,
                                   DWORD size) {
      if (kind == FileFullDirectoryInfo || kind == FileFullDirectoryRestartInfo) {
        if (!real_.get_information(h, kind, into, size)) return FALSE;
        for (BYTE* at = static_cast<BYTE*>(into);;) {
          auto* e = reinterpret_cast<FILE_FULL_DIR_INFO*>(at);
          std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
          if (const Faked* f = find(name, FileAttributeTagInfo); f && !f->bytes.empty()) {
            auto* tag = reinterpret_cast<const FILE_ATTRIBUTE_TAG_INFO*>(f->bytes.data());
            e->FileAttributes = tag->FileAttributes;
            e->EaSize = tag->ReparseTag;
          }
          if (e->NextEntryOffset == 0) break;
          at += e->NextEntryOffset;
        }
        return TRUE;
      }
      return answer(h, kind, into, size, real_.get_information);
    };
    calls.set_information = [this](HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* from,
                                   DWORD size) {
      set_calls.push_back(kind);
      return answer(h, kind, from, size, real_.set_information);
    };
    override_.emplace(std::move(calls));
  }
  std::vector<FILE_INFO_BY_HANDLE_CLASS> set_calls;

 private:
  const Faked* find(const std::wstring& name, FILE_INFO_BY_HANDLE_CLASS kind) const {
    for (const auto& f : table_) {
      if (f.name == name && f.kind == kind) return &f;
    }
    return nullptr;
  }
  BOOL answer(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* data, DWORD size,
              const std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)>& real) {
    const Faked* f = find(name_of(h), kind);
    if (!f) return real(h, kind, data, size);
    if (f->bytes.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A set call that the table lets through is made for real.
    if (kind == FileDispositionInfo || kind == file_disposition_info_ex)
      return real(h, FileDispositionInfo, data, size);
    std::memcpy(data, f->bytes.data(), std::min<size_t>(size, f->bytes.size()));
    return TRUE;
  }

  std::vector<Faked> table_;
  HandleCalls real_;
  std::optional<HandleCallsOverride> override_;
};

FileIdInformation file_id(uint64_t low, uint64_t high) {
  FileIdInformation id{};
  id.volume_serial = 0x1234;
  std::memcpy(id.id, &low, 8);
  std::memcpy(id.id + 8, &high, 8);
  return id;
}

// A file is known by its 128-bit id (ReFS), by its 64-bit index where the file system has
// no such id, and not at all by an id of 0: two such files are never the same one.
TEST(WindowsVolume, FileIdentityFromTheWholeIdOrTheIndex) {
  Folder root;
  for (const wchar_t* name : {L"A.TXT", L"B.TXT", L"C.TXT", L"D.TXT", L"E.TXT", L"F.TXT"})
    ASSERT_TRUE(root.write(name, "x"));
  FakeCalls fake({
      {L"A.TXT", file_id_info, bytes_of(file_id(7, 1))},
      {L"B.TXT", file_id_info, bytes_of(file_id(7, 2))},
      {L"C.TXT", file_id_info, {}},
      {L"D.TXT", file_id_info, bytes_of(file_id(0, 0))},
      {L"E.TXT", file_id_info, bytes_of(file_id(0, 0))},
  });
  WindowsVolume volume(root.path());
  auto a = volume.identity({"A.TXT"}), b = volume.identity({"B.TXT"});
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "ids alike in their lower half are two files";
  EXPECT_EQ(a->inode, 7u);
  EXPECT_EQ(a->inode_high, 1u);
  HANDLE h = CreateFileW((root / L"C.TXT").c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                         0, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  CloseHandle(h);
  auto c = volume.identity({"C.TXT"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->inode, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  EXPECT_FALSE(volume.identity({"D.TXT"}));
  EXPECT_FALSE(volume.identity({"E.TXT"}));
  EXPECT_TRUE(volume.identity({"F.TXT"}));
}

// Reparse points that lead elsewhere are never followed nor shown; those of other tags
// (cloud placeholders, deduplicated files) are the files and folders DOS sees.
TEST(WindowsVolume, OnlyReparsePointsThatLeadElsewhereAreRefused) {
  struct Case {
    const char* what;
    DWORD tag;
    bool seen;
  };
  const Case cases[] = {
      {"symbolic link", 0xA000000C, false},
      {"junction or mount point", 0xA0000003, false},
      {"no tag given", 0, false},
      {"OneDrive placeholder", 0x9000601A, true},
      {"deduplicated file", 0x80000013, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder root;
    ASSERT_TRUE(root.write(L"TAGGED.TXT", "data\r\n"));
    ASSERT_TRUE(root.make_directory(L"TAGGED"));
    ASSERT_TRUE(root.write(L"TAGGED\\IN.TXT", "in"));
    FILE_ATTRIBUTE_TAG_INFO file{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, c.tag};
    FILE_ATTRIBUTE_TAG_INFO folder{FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, c.tag};
    FakeCalls fake({{L"TAGGED.TXT", FileAttributeTagInfo, bytes_of(file)},
                    {L"TAGGED", FileAttributeTagInfo, bytes_of(folder)}});
    WindowsVolume volume(root.path());
    auto listed = volume.list({});
    ASSERT_EQ(listed.error, Error::none);
    EXPECT_EQ(names_of(listed.value), c.seen ? (std::vector<std::string>{"TAGGED", "TAGGED.TXT"})
                                             : std::vector<std::string>{});
    auto opened = volume.open({"TAGGED.TXT"}, Access::read);
    EXPECT_EQ(opened.error == Error::none, c.seen);
    if (opened.error == Error::none) {
      std::vector<uint8_t> back(6);
      EXPECT_EQ(opened.value->read(0, back).value, 6u);
    }
    EXPECT_EQ(volume.list({"TAGGED"}).error == Error::none, c.seen);
  }
}

// A delete is asked with POSIX semantics, so that the name goes at once even while another
// program holds the file; where the file system has none, as a plain delete.
TEST(WindowsVolume, DeleteWithPosixSemanticsWhereTheFileSystemHasThem) {
  for (bool posix : {true, false}) {
    SCOPED_TRACE(posix ? "POSIX semantics" : "none");
    Folder root;
    ASSERT_TRUE(root.write(L"DWORK.TMP", "listing"));
    std::vector<Faked> table;
    if (posix) {
      table.push_back({L"DWORK.TMP", file_disposition_info_ex, {1}});
    } else {
      table.push_back({L"DWORK.TMP", file_disposition_info_ex, {}});
    }
    FakeCalls fake(table);
    WindowsVolume volume(root.path());
    EXPECT_EQ(volume.remove({"DWORK.TMP"}), Error::none);
    EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
    std::vector<FILE_INFO_BY_HANDLE_CLASS> expected = {file_disposition_info_ex};
    if (!posix) expected.push_back(FileDispositionInfo);
    EXPECT_EQ(fake.set_calls, expected);
  }
}

// One call of NtCreateFile as the volume made it: the folder and the name, whether no
// reparse point on the way was to be followed, whether one at the name was to be opened
// as itself.
struct Create {
  HANDLE folder;
  std::wstring name;
  bool dont_reparse, reparse_point_itself;
};

// NtCreateFile below the volume, seen and answered by a test: each call is kept, and
// answer says what it gives (a status and a handle of its own making), or nothing for
// Windows's own answer. The kind of thing a handle reaches is Windows's own unless
// file_type says another for the last component of its path.
class FakeCreate {
 public:
  using Answer = std::function<std::optional<NTSTATUS>(const Create&, HANDLE&)>;
  explicit FakeCreate(Answer answer, std::function<DWORD(const std::wstring&)> file_type = {})
      : answer_(std::move(answer)),
        file_type_(std::move(file_type)),
        real_(windows_handle_calls()) {
    HandleCalls calls;
    calls.create = [this](HANDLE* h, ACCESS_MASK access, OBJECT_ATTRIBUTES* object,
                          IO_STATUS_BLOCK* io, ULONG attributes, ULONG share, ULONG disposition,
                          ULONG options) -> NTSTATUS {
      Create c{
          object->RootDirectory,
          std::wstring(object->ObjectName->Buffer, object->ObjectName->Length / sizeof(wchar_t)),
          (object->Attributes & OBJ_DONT_REPARSE) != 0, (options & FILE_OPEN_REPARSE_POINT) != 0};
      calls_made.push_back(c);
      if (auto status = answer_(c, *h)) return *status;
      return real_.create(h, access, object, io, attributes, share, disposition, options);
    };
    calls.file_type = [this](HANDLE h) {
      DWORD type = file_type_ ? file_type_(name_of(h)) : FILE_TYPE_UNKNOWN;
      return type != FILE_TYPE_UNKNOWN ? type : real_.file_type(h);
    };
    override_.emplace(std::move(calls));
  }
  std::vector<Create> calls_made;

 private:
  Answer answer_;
  std::function<DWORD(const std::wstring&)> file_type_;
  HandleCalls real_;
  std::optional<HandleCallsOverride> override_;
};

constexpr NTSTATUS status_invalid_parameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS status_reparse_point_encountered = static_cast<NTSTATUS>(0xC000050B);

// Every name is opened beneath its folder's handle, one component at a time, with no
// reparse point on the way followed (OBJ_DONT_REPARSE, from Windows 10 1803 on) and one at
// the name opened as itself. Older Windows refuses OBJ_DONT_REPARSE as an invalid
// parameter: the name is opened without it, and the handle's proof still holds.
TEST(WindowsVolume, NamesOpenedBeneathTheirFolderWithNoReparsePointFollowed) {
  for (bool older_windows : {false, true}) {
    SCOPED_TRACE(older_windows ? "Windows before 1803" : "Windows 10 1803 and later");
    Folder root;
    ASSERT_TRUE(root.make_directory(L"ALPHA"));
    ASSERT_TRUE(root.write(L"ALPHA\\IN.TXT", "in"));
    FakeCreate fake([&](const Create& c, HANDLE&) -> std::optional<NTSTATUS> {
      if (older_windows && c.dont_reparse) return status_invalid_parameter;
      return std::nullopt;
    });
    WindowsVolume volume(root.path());
    auto opened = volume.open({"ALPHA", "IN.TXT"}, Access::read);
    ASSERT_EQ(opened.error, Error::none);
    opened.value.reset();
    auto made = volume.create({"ALPHA", "NEW.TXT"}, 0);
    ASSERT_EQ(made.error, Error::none);
    made.value.reset();
    EXPECT_EQ(volume.remove({"ALPHA", "NEW.TXT"}), Error::none);
    ASSERT_FALSE(fake.calls_made.empty());
    std::vector<std::wstring> names;
    for (size_t i = 0; i < fake.calls_made.size(); ++i) {
      const Create& c = fake.calls_made[i];
      names.push_back(c.name);
      EXPECT_NE(c.folder, nullptr) << "a name opened by itself";
      EXPECT_EQ(c.name.find(L'\\'), std::wstring::npos) << "more than one component";
      EXPECT_TRUE(c.reparse_point_itself);
      // On older Windows each call with the flag is followed by the same call without.
      EXPECT_EQ(c.dont_reparse, !older_windows || i % 2 == 0);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), L"ALPHA"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"IN.TXT"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"NEW.TXT"), names.end());
  }
}

// Where a reparse point stands on the way (a link swapped in for a listed name), Windows
// fails the open itself: nothing is followed and the request is refused.
TEST(WindowsVolume, ReparsePointOnTheWayFailsTheOpen) {
  for (const wchar_t* at : {L"ALPHA", L"IN.TXT"}) {
    SCOPED_TRACE(std::string(at, at + wcslen(at)));
    Folder root;
    ASSERT_TRUE(root.make_directory(L"ALPHA"));
    ASSERT_TRUE(root.write(L"ALPHA\\IN.TXT", "in"));
    FakeCreate fake([&](const Create& c, HANDLE&) -> std::optional<NTSTATUS> {
      if (c.name == at) return status_reparse_point_encountered;
      return std::nullopt;
    });
    WindowsVolume volume(root.path());
    auto opened = volume.open({"ALPHA", "IN.TXT"}, Access::read_write);
    EXPECT_NE(opened.error, Error::none);
    EXPECT_NE(opened.error, Error::file_not_found);
    EXPECT_EQ(root.read(L"ALPHA\\IN.TXT"), "in");
  }
}

// The handle's own proof, for what the open itself does not refuse: a handle that reaches
// another file than its name in its folder (a link followed all the same, as Wine follows
// one, or a name swapped between the open and the check), or one that is no disk file (a
// device, a pipe), is closed unused and the request refused; what it reached keeps its
// bytes and is free again at once.
TEST(WindowsVolume, HandleThatIsNotItsNameOrNoDiskFileIsClosedUnused) {
  struct Case {
    const char* what;
    bool swapped;      // the open reaches the file outside the drive
    DWORD faked_type;  // the kind of thing the handle reaches, or Windows's own
    bool create;       // the list made or emptied rather than opened
  };
  const Case cases[] = {
      {"opened: a name swapped for a link out", true, FILE_TYPE_UNKNOWN, false},
      {"emptied: a name swapped for a link out", true, FILE_TYPE_UNKNOWN, true},
      {"opened: a character device", false, FILE_TYPE_CHAR, false},
      {"emptied: a character device", false, FILE_TYPE_CHAR, true},
      {"opened: a pipe", false, FILE_TYPE_PIPE, false},
      {"emptied: a pipe", false, FILE_TYPE_PIPE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder root, outside;
    ASSERT_TRUE(root.write(L"OUT.LST", "old\r\n"));
    ASSERT_TRUE(outside.write(L"KEEP.TXT", "kept\r\n"));
    FakeCreate fake(
        [&](const Create& call, HANDLE& h) -> std::optional<NTSTATUS> {
          if (!c.swapped || call.name != L"OUT.LST") return std::nullopt;
          h = CreateFileW((outside / L"KEEP.TXT").c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
          return h == INVALID_HANDLE_VALUE ? status_invalid_parameter : 0;
        },
        [&](const std::wstring& name) {
          return name == L"OUT.LST" ? c.faked_type : FILE_TYPE_UNKNOWN;
        });
    WindowsVolume volume(root.path());
    auto file = c.create ? volume.create({"OUT.LST"}, 0) : volume.open({"OUT.LST"}, Access::write);
    EXPECT_EQ(file.error, Error::access_denied);
    EXPECT_EQ(root.read(L"OUT.LST"), "old\r\n");
    EXPECT_EQ(outside.read(L"KEEP.TXT"), "kept\r\n");
    // Closed: nothing else holds either file, so each opens with no sharing at all.
    for (const std::wstring& path : {root / L"OUT.LST", outside / L"KEEP.TXT"}) {
      HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "still held";
      if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    }
  }
}

// Roots past 260 characters are opened through their \\?\ forms, and shown without.
TEST(WindowsVolume, RootsPastTwoHundredSixtyCharacters) {
  struct Form {
    const wchar_t *plain, *long_form;
  };
  const Form forms[] = {
      {L"C:\\BBS", L"\\\\?\\C:\\BBS"},
      {L"\\\\server\\share\\BBS", L"\\\\?\\UNC\\server\\share\\BBS"},
  };
  for (const auto& f : forms) {
    EXPECT_EQ(long_path_form(f.plain), f.long_form);
    EXPECT_EQ(plain_path_form(f.long_form), f.plain);
  }
  EXPECT_EQ(long_path_form(L"\\\\?\\D:\\X"), L"\\\\?\\D:\\X");
  // Wine gives no final path past 260 characters (ERROR_MORE_DATA), which the check of
  // every opened handle needs, so a root that long is refused there; real Windows gives it.
}

TEST(WindowsVolume, FreeSpaceFiguresFitDosFields) {
  struct Case {
    uint64_t free_bytes, total_bytes;
    uint16_t sectors, free_clusters, total_clusters;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0},
      {512 * 1000, 512 * 2000, 1, 1000, 2000},
      {512ull * 0x10000, 512ull * 0x20000, 2, 0x8000, 0xFFFF},
      {1ull << 40, 1ull << 41, 64, 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    dos::FreeSpace s = dos_free_space(c.free_bytes, c.total_bytes);
    EXPECT_EQ(s.bytes_per_sector, 512);
    EXPECT_EQ(s.sectors_per_cluster, c.sectors) << c.free_bytes;
    EXPECT_EQ(s.free_clusters, c.free_clusters) << c.free_bytes;
    EXPECT_EQ(s.total_clusters, c.total_clusters) << c.free_bytes;
  }
}

}  // namespace
}  // namespace troven::host::windows
