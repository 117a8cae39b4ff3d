// The output file-name prompt: the prompt, the line editor and the shaping of
// the typed line, asked again until a line is accepted.
#pragma once

#include <string>
#include <string_view>

#include "console/screen.h"
#include "runtime/error.h"

namespace troven::console {

constexpr std::string_view prompt_text = "Enter file name you wish to save as -- > ";

// The accepted value of the typed line. A break ends the program (ProgramEnd);
// standard input that ends before an Enter raises error 62.
std::string ask_for_output_file_name(runtime::Runtime& rt, Screen& screen);

}  // namespace troven::console
