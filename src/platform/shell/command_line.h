// The interpreter's reading of a command line: redirections, the command's
// name and its words, and where DIR is to look. No DOS calls here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace troven::shell {

// A command line with its redirections taken out; the last of each kind counts.
struct Redirections {
  std::string command;                // the line without its redirections
  std::optional<std::string> input;   // < file
  std::optional<std::string> output;  // > file, or >> file
  bool append = false;                // the output redirection was >>
  bool syntax_error = false;          // a redirection sign with no file name after it
};
Redirections parse_redirections(std::string_view line);

// The command's name, upper-cased, and the rest of the line from where the name ends
// ("DIR\" gives DIR and "\", "DIR/W" gives DIR and "/W").
struct Command {
  std::string name;
  std::string arguments;
};
Command split_command(std::string_view text);

// DIR's words: at most one path; switches ("/W") are read and ignored. A "/" starts a
// switch only at the start of a word; inside a path it is a separator like "\\".
struct DirArguments {
  std::optional<std::string> path;
  std::vector<std::string> switches;
  std::vector<std::string> extra;  // words past the first path: too many parameters
};
DirArguments parse_dir_arguments(std::string_view arguments);

// A path's drive letter ("C:PCB" -> 'C', "PCB"), or the current drive.
struct DrivePath {
  char drive = 'C';
  std::string rest;
};
DrivePath split_drive(std::string_view path, char current_drive);

// Where DIR looks: a directory as components below the root and a pattern in it.
struct DirTarget {
  bool valid = true;  // false for ".." above the root
  std::vector<std::string> directory;
  std::string pattern;            // the last component as given, upper case; "*.*" for none
  bool may_be_directory = false;  // a plain name: DIR lists it when it is a directory
};
// rest: the path without its drive; current_directory: as function 47h gives it ("PCB\\SUB").
DirTarget resolve_dir_path(std::string_view rest, std::string_view current_directory);

// "C:\PCB" for the header; "C:\" for the root.
std::string directory_text(char drive, const std::vector<std::string>& directory);
// "C:\PCB\*." for find first.
std::string search_text(char drive, const std::vector<std::string>& directory,
                        std::string_view pattern);

}  // namespace troven::shell
