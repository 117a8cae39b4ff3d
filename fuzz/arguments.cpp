// The directory argument formed from arbitrary command tails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/troven_app.h"
#include "fuzz_machine.h"

namespace {

using namespace troven;

// DOS keeps at most 126 bytes of the tail.
constexpr size_t longest_tail = 126;

// The rule itself: blanks skipped, up to the first CR or NUL, a to z upper-cased.
std::string expected_argument(std::string_view text) {
  text = text.substr(0, std::min(text.size(), longest_tail));
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  std::string argument;
  for (char ch : text.substr(start)) {
    if (ch == '\r' || ch == '\0') break;
    argument += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  return argument;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Pc pc;
  std::string text = fuzz::bytes_of(data, size);
  pc.machine.set_command_tail(text);
  runtime::Runtime rt(pc.machine);
  auto t = std::make_shared<app::Troven>(rt);

  std::string argument = app::directory_argument(*t);
  fuzz::require(argument.size() <= longest_tail, "the argument is longer than the tail");
  for (char ch : argument) {
    fuzz::require(ch != '\r' && ch != '\0', "the argument holds CR or NUL");
    fuzz::require(ch < 'a' || ch > 'z', "the argument holds a lower-case letter");
  }
  fuzz::require(argument.empty() || argument.front() != ' ', "the argument starts with a blank");

  fuzz::require(argument == expected_argument(text), "the argument is not the tail's argument");

  // Formed afresh at every use from an unchanging tail: the same every time.
  fuzz::require(app::directory_argument(*t) == argument, "the argument changed between uses");
  return 0;
}
