// Input items: string items read from a text file, the end-of-data test, and
// the shaping of a line typed at the keyboard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/error.h"

namespace troven::runtime {

// A read statement: select input file, read string item, end read statement.
void select_input_file(Runtime& rt, uint16_t number);
void read_string_item(Runtime& rt, std::string& destination);
void end_read_statement(Runtime& rt);

// -1 when the file is at the end of its data, else 0.
int16_t end_of_data(Runtime& rt, uint16_t number);

struct TypedLine {
  bool accepted = false;
  std::string value;
  // An error taken by the diversion while the value was made (its message is shown).
  uint16_t diverted_error = 0;
};

// Shapes a typed line (without its line end) into a value, or refuses it.
TypedLine shape_typed_line(Runtime& rt, std::string_view line);

}  // namespace troven::runtime
