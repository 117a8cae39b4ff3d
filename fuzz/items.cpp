// Gathering and shaping of items over arbitrary bytes: the bytes are the work
// file, read item by item until the end-of-data test says end; the same bytes
// are also shaped as a typed line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_machine.h"
#include "runtime/files.h"
#include "runtime/input.h"

namespace {

using namespace troven;

// Gathered text past this many bytes is error 5, and string space may run out first.
constexpr size_t longest_gathered_text = 32766;

bool string_limit_error(uint16_t number) {
  return number == runtime::err::illegal_function_call ||
         number == runtime::err::out_of_string_space;
}

void read_items(const std::string& bytes) {
  fuzz::Pc pc;
  pc.c->add_file("DWORK.TMP", bytes);
  runtime::Runtime rt(pc.machine);
  runtime::open_file(rt, "DWORK.TMP", 1, -1, runtime::mode::input);

  // Each read statement consumes at least one byte, so the items run out.
  size_t reads = 0, total = 0;
  bool past_end = false;
  while (!past_end) {
    bool at_end = runtime::end_of_data(rt, 1) != 0;
    std::string item;
    try {
      runtime::select_input_file(rt, 1);
      runtime::read_string_item(rt, item);
      runtime::end_read_statement(rt);
    } catch (const runtime::RaisedError& e) {
      runtime::file_table(rt).input_channel = 0;
      if (e.number != runtime::err::input_past_end) {
        fuzz::require(bytes.size() > longest_gathered_text && string_limit_error(e.number),
                      "a read raised an error other than 62");
        return;
      }
      past_end = true;
    }
    // The end of data, once met, stays: the read after it is error 62.
    if (at_end) fuzz::require(past_end, "a read after the end of data gave an item");
    if (past_end) break;
    ++reads;
    total += item.size();
    fuzz::require(item.find('\0') == std::string::npos, "an item holds NUL");
    fuzz::require(total <= bytes.size(), "the items hold more bytes than the file");
    fuzz::require(reads <= bytes.size(), "more items than bytes");
  }
  fuzz::require(runtime::end_of_data(rt, 1) != 0, "error 62 while not at the end of data");
  runtime::close_all_files(rt);
}

void shape_line(const std::string& bytes) {
  fuzz::Pc pc;
  runtime::Runtime rt(pc.machine);
  runtime::TypedLine shaped = runtime::shape_typed_line(rt, bytes);
  fuzz::require(!rt.diversion, "the diversion stays set after shaping");
  if (!shaped.accepted) return;
  fuzz::require(shaped.diverted_error == 0, "an accepted line carries a diverted error");
  // The value is one stretch of the line: nothing is added or moved.
  fuzz::require(bytes.find(shaped.value) != std::string::npos, "the value is not part of the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes = fuzz::bytes_of(data, size);
  read_items(bytes);
  shape_line(bytes);
  return 0;
}
