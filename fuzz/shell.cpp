// The interpreter's command line and DIR patterns over arbitrary bytes, on a
// machine whose C: holds a few directories and files. Nothing may change on
// any volume except a file that an output redirection names.
#include "platform/shell/shell.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_machine.h"

namespace {

using namespace troven;

using Snapshot = std::map<std::string, std::string>;

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

// A file the line may have made or emptied: one whose base name stands after a ">".
bool named_by_redirection(std::string_view path, const std::string& line) {
  size_t sign = line.find('>');
  if (sign == std::string::npos) return false;
  std::string_view name = path.substr(path.rfind('\\') + 1);
  std::string_view base = name.substr(0, name.find('.'));
  return upper_case(line.substr(sign)).find(base) != std::string::npos;
}

// A snapshot entry is "[AA] " with the attributes in hex, then the bytes or "<DIR>".
bool is_directory(const std::string& entry) {
  return std::stoul(entry.substr(1, 2), nullptr, 16) & dos::attr::directory;
}

void check_volume(const Snapshot& before, const Snapshot& after, const std::string& line) {
  for (const auto& [path, was] : before)
    fuzz::require(after.count(path) == 1, "an entry disappeared from a volume");
  for (const auto& [path, now] : after) {
    auto it = before.find(path);
    if (it != before.end() && it->second == now) continue;
    fuzz::require(!is_directory(now), "a directory was made or changed");
    fuzz::require(named_by_redirection(path, line),
                  "a file changed that no output redirection names");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pc pc;
  dos::MemoryVolume& c = *pc.c;
  c.set_label("BOARD");
  c.add_directory("PCB");
  c.add_directory("PCB\\UPLOADS");
  c.add_directory("PCB\\FILES");
  c.add_directory("PCB\\HIDDEN", dos::attr::directory | dos::attr::hidden);
  c.add_file("PCB\\PCBOARD.DAT", "board data\r\n");
  c.add_file("PCB\\README", "no extension\r\n");
  c.add_file("PCB\\PATHS.LST", "C:\\PCB\\UPLOADS\\\r\n\x1A");
  c.add_file("PCB\\FILES\\A.ZIP", std::string(600, 'z'));
  c.add_file("PCB\\SECRET.SYS", "hidden", dos::attr::hidden | dos::attr::system);
  c.add_file("PCB\\LOCKED.TXT", "read only", dos::attr::read_only);
  c.add_file("AUTOEXEC.BAT", "@ECHO OFF\r\n");
  auto d = std::make_shared<dos::MemoryVolume>();
  d->add_directory("DL");
  d->add_file("DL\\GAME.ARC", "arc");
  pc.machine.dos.mount('D', d);
  // The directory was made above.
  (void)pc.machine.dos.set_current_directory("\\PCB");

  std::vector<std::pair<std::shared_ptr<dos::MemoryVolume>, Snapshot>> volumes;
  for (char letter : {'C', 'D', 'Z'}) {
    auto v = std::dynamic_pointer_cast<dos::MemoryVolume>(pc.machine.dos.volume(letter));
    if (v) volumes.emplace_back(v, v->snapshot());
  }

  std::string line = fuzz::bytes_of(data, size);
  shell::run_command_line(pc.machine.dos, line);

  for (const auto& [volume, before] : volumes) check_volume(before, volume->snapshot(), line);
  return 0;
}
