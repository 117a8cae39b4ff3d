// Make full name over arbitrary names, on a machine whose drive C: is current
// with \PCB\FILES its current directory and whose drive D: is at its root.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "runtime/files.h"

namespace {

using namespace troven;

constexpr size_t longest_full_name = 129;

struct Made {
  bool raised = false;
  uint16_t error = 0;
  runtime::FullName full;
};

Made make(runtime::Runtime& rt, const std::string& name) {
  Made m;
  try {
    m.full = runtime::make_full_name(rt, name);
  } catch (const runtime::RaisedError& e) {
    m.raised = true;
    m.error = e.number;
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pc pc;
  pc.c->add_directory("PCB");
  pc.c->add_directory("PCB\\FILES");
  // The directory was just made.
  (void)pc.machine.dos.set_current_directory("\\PCB\\FILES");
  pc.machine.dos.mount('D', std::make_shared<dos::MemoryVolume>());
  runtime::Runtime rt(pc.machine);

  Made first = make(rt, fuzz::bytes_of(data, size));
  if (first.raised) {
    fuzz::require(first.error == runtime::err::bad_file_name ||
                      first.error == runtime::err::device_unavailable,
                  "make full name raised an error other than 64 and 68");
    return 0;
  }
  const std::string& full = first.full.name;
  // The drive is the given first byte, upper-cased, whatever it is: an absolute name
  // never asks DOS about the drive, so "$:\X" is a full name that DOS refuses later.
  fuzz::require(full.size() >= 3 && full[1] == ':', "the full name does not start with a drive");
  fuzz::require(full[0] < 'a' || full[0] > 'z', "the drive is not upper-cased");
  fuzz::require(full.size() <= longest_full_name, "the full name is longer than 129 bytes");
  for (char ch : full.substr(2))
    fuzz::require(static_cast<uint8_t>(ch) >= 0x20, "the full name holds a character below 20h");
  fuzz::require(full[2] == '\\' || full[2] == '/', "the full name is not from the root");

  // A full name is its own full name.
  Made again = make(rt, full);
  fuzz::require(!again.raised, "making the full name of a full name raised an error");
  fuzz::require(again.full.name == full, "making the full name of a full name changed it");
  // A wildcard left in the last component is flagged. (The flag may also speak of a
  // "*" that an extension's fourth character dropped: "LIST.TEX*" is flagged.)
  std::string last = full.substr(full.find_last_of("\\/") + 1);
  if (last.find_first_of("*?") != std::string::npos)
    fuzz::require(first.full.wildcard, "a wildcard in the last component is not flagged");
  return 0;
}
