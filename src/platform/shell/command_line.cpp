/*
 * Reads a command line by scanning its text, with no state kept between calls. Redirections come
 * out first, then the command's name; DIR's arguments are split into words, and the path among
 * them into a drive, directory components and a pattern. The last two functions go the other way
 * and build text from a drive and components. Bad input is reported in the returned fields, so a
 * caller checks syntax_error, extra and valid before using the rest.
 */
#include "platform/shell/command_line.h"

#include "platform/dos/names.h"

namespace troven::shell {

namespace {

constexpr std::string_view blanks = " \t";
// Where a redirection's file name ends.
constexpr std::string_view name_ends = " \t<>|";
// Where a command's name ends; the sign itself starts the arguments.
constexpr std::string_view command_ends = " \t/\\.,;=+<>|";
// What separates DIR's words; "/" starts a switch.
constexpr std::string_view word_separators = " \t,;=";

bool is_one_of(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// The result has at least one part, so resolve_dir_path may take back() unchecked: "" gives one
// empty part, and "PCB\" gives "PCB" and "".
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find_first_of(dos::separators, start);
    parts.emplace_back(path.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

Redirections parse_redirections(std::string_view line) {
  Redirections r;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '<' && c != '>') {
      r.command += c;
      ++i;
      continue;
    }
    // Only adjacent signs make ">>"; in "> >X" the first sign finds no name and sets syntax_error.
    bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < line.size() && is_one_of(line[i], blanks)) ++i;
    size_t start = i;
    while (i < line.size() && !is_one_of(line[i], name_ends)) ++i;
    std::string name(line.substr(start, i - start));
    if (name.empty()) r.syntax_error = true;
    if (c == '<') {
      r.input = name;
    } else {
      // Both fields are replaced together, so ">>A >B" ends as B with append false.
      r.output = name;
      r.append = append;
    }
  }
  return r;
}

// Text that starts with an ending sign, such as "/W", gives an empty name, which run_command takes
// as nothing to do.
Command split_command(std::string_view text) {
  size_t start = text.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  size_t end = start;
  while (end < text.size() && !is_one_of(text[end], command_ends)) ++end;
  return {dos::upper_text(text.substr(start, end - start)), std::string(text.substr(end))};
}

DirArguments parse_dir_arguments(std::string_view arguments) {
  DirArguments a;
  size_t i = 0;
  while (i < arguments.size()) {
    if (is_one_of(arguments[i], word_separators)) {
      ++i;
      continue;
    }
    // A "/" that starts a word starts a switch, and each "/" in it another ("/W/P");
    // inside a path it separates components, as in every DOS name ("C:\\PCB/FILES").
    bool is_switch = arguments[i] == '/';
    // Stepping past the first character keeps a switch's own "/" from ending it at once and makes
    // every word at least one character long, as front() below needs.
    size_t start = i++;
    while (i < arguments.size() && !is_one_of(arguments[i], word_separators) &&
           !(is_switch && arguments[i] == '/')) {
      ++i;
    }
    std::string word(arguments.substr(start, i - start));
    if (word.front() == '/') {
      a.switches.push_back(dos::upper_text(word));
    } else if (!a.path) {
      a.path = word;
    } else {
      a.extra.push_back(word);
    }
  }
  return a;
}

DrivePath split_drive(std::string_view path, char current_drive) {
  if (path.size() >= 2 && path[1] == ':') {
    return {dos::upper(path.front()), std::string(path.substr(2))};
  }
  return {current_drive, std::string(path)};
}

// With "PCB\FILES" current, "..\SUB\*.TXT" drops FILES and adds SUB: the directory is PCB, SUB and
// the pattern "*.TXT".
DirTarget resolve_dir_path(std::string_view rest, std::string_view current_directory) {
  DirTarget t;
  std::string path = dos::upper_text(rest);
  if (path.empty() || !dos::is_separator(path.front())) {
    // Splitting an empty current directory (the root) would add an empty component.
    if (!current_directory.empty())
      t.directory = split_components(dos::upper_text(current_directory));
  } else {
    path.erase(0, 1);
  }
  std::vector<std::string> parts = split_components(path);
  std::string last = parts.back();
  parts.pop_back();
  // "." and ".." as the last component name directories, not patterns.
  if (last == "." || last == "..") {
    parts.push_back(last);
    last.clear();
  }
  for (const auto& part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Once false, valid stays false, even if later components lead down again.
      if (t.directory.empty()) t.valid = false;
      if (!t.directory.empty()) t.directory.pop_back();
      continue;
    }
    t.directory.push_back(part);
  }
  t.pattern = last.empty() ? "*.*" : last;
  t.may_be_directory = !last.empty() && last.find_first_of("*?") == std::string::npos;
  return t;
}

std::string directory_text(char drive, const std::vector<std::string>& directory) {
  std::string text{drive, ':'};
  // The root needs its backslash, since a bare "C:" means the drive's current directory.
  if (directory.empty()) return text + "\\";
  for (const auto& part : directory) text += "\\" + part;
  return text;
}

std::string search_text(char drive, const std::vector<std::string>& directory,
                        std::string_view pattern) {
  std::string text = directory_text(drive, directory);
  // The root's text already ends in a backslash; "C:\PCB" still needs one.
  if (text.back() != '\\') text += '\\';
  return text + std::string(pattern);
}

}  // namespace troven::shell
