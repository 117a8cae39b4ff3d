// The interpreter's reading of a command line, without a machine.
#include "platform/shell/command_line.h"

#include <gtest/gtest.h>

namespace troven::shell {
namespace {

using Strings = std::vector<std::string>;

// A redirection is cut out together with the blanks between its sign and its name, while the
// blanks around it stay in the command. So "SORT <IN.TXT >OUT.TXT" leaves "SORT" and two blanks.
// In "DIR > |" the bar ends the still empty name and stays in the command.
TEST(Redirections, TakenOutOfTheLine) {
  struct Case {
    const char* line;
    const char* command;
    const char* input;   // nullptr: none
    const char* output;  // nullptr: none
    bool append;
    bool syntax_error;
  };
  const Case cases[] = {
      {"DIR C:\\PCB\\*. >DWORK.TMP", "DIR C:\\PCB\\*. ", nullptr, "DWORK.TMP", false, false},
      {"DIR>OUT", "DIR", nullptr, "OUT", false, false},
      {"DIR >> LOG.TXT", "DIR ", nullptr, "LOG.TXT", true, false},
      {"DIR>>LOG.TXT /W", "DIR /W", nullptr, "LOG.TXT", true, false},
      {"SORT <IN.TXT >OUT.TXT", "SORT  ", "IN.TXT", "OUT.TXT", false, false},
      {"SORT<IN>OUT", "SORT", "IN", "OUT", false, false},
      {"DIR >A >>B", "DIR  ", nullptr, "B", true, false},  // the last one counts
      {"DIR >", "DIR ", nullptr, "", false, true},
      {"DIR <   ", "DIR ", "", nullptr, false, true},
      {"DIR > |", "DIR |", nullptr, "", false, true},
      {"DIR", "DIR", nullptr, nullptr, false, false},
      {"", "", nullptr, nullptr, false, false},
  };
  for (const auto& c : cases) {
    Redirections r = parse_redirections(c.line);
    EXPECT_EQ(r.command, c.command) << c.line;
    // A missing redirection and one without a name must stay apart: "DIR" gives nullopt, but "DIR
    // <   " gives an empty string together with the syntax error.
    EXPECT_EQ(r.input, c.input ? std::optional<std::string>(c.input) : std::nullopt) << c.line;
    EXPECT_EQ(r.output, c.output ? std::optional<std::string>(c.output) : std::nullopt) << c.line;
    // The flag belongs to the last output redirection, so ">A >>B" appends to B.
    EXPECT_EQ(r.append, c.append) << c.line;
    EXPECT_EQ(r.syntax_error, c.syntax_error) << c.line;
  }
}

// Leading blanks and tabs are dropped, and the name ends at a blank, slash, backslash, dot or
// comma. That character is not lost but starts the arguments: "Dir/w" splits into "DIR" and "/w".
// The arguments keep their case and their trailing blanks.
TEST(Commands, NameUpperCasedAndEndedLikeDos) {
  struct Case {
    const char* text;
    const char* name;
    const char* arguments;
  };
  const Case cases[] = {
      {"DIR C:\\PCB\\*. ", "DIR", " C:\\PCB\\*. "},
      {"  dir", "DIR", ""},
      {"Dir/w", "DIR", "/w"},
      {"dir\\", "DIR", "\\"},
      {"dir..", "DIR", ".."},
      {"dir,a", "DIR", ",a"},
      {"\tFORMAT C:", "FORMAT", " C:"},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Command command = split_command(c.text);
    EXPECT_EQ(command.name, c.name) << c.text;
    EXPECT_EQ(command.arguments, c.arguments) << c.text;
  }
}

// Blanks, commas, semicolons and equals signs separate words. The first word that is no switch
// becomes the path and later ones go to extra in their order, so " A B,C" gives A, then B and C.
TEST(DirWords, OnePathAndSwitches) {
  struct Case {
    const char* arguments;
    const char* path;  // nullptr: none
    // Switches keep their slash and are upper-cased; "/W/p" without a blank still counts as two.
    Strings switches;
    Strings extra;
  };
  const Case cases[] = {
      {" C:\\PCB\\*. ", "C:\\PCB\\*.", {}, {}},
      {"", nullptr, {}, {}},
      {"/w", nullptr, {"/W"}, {}},
      // "/" starts a switch only at the start of a word; inside a path it separates.
      {" C:\\PCB /W/p", "C:\\PCB", {"/W", "/P"}, {}},
      {" C:\\PCB/FILES\\*. /w", "C:\\PCB/FILES\\*.", {"/W"}, {}},
      {" C:/*.", "C:/*.", {}, {}},
      {" C:\\PCB \\..\\PCB\\*.", "C:\\PCB", {}, {"\\..\\PCB\\*."}},
      {" /P *.TXT", "*.TXT", {"/P"}, {}},
      {" A B,C", "A", {}, {"B", "C"}},
      {"..", "..", {}, {}},
      {";=,", nullptr, {}, {}},
  };
  for (const auto& c : cases) {
    DirArguments a = parse_dir_arguments(c.arguments);
    // Separators alone must give nullopt and not an empty path, as ";=," shows.
    EXPECT_EQ(a.path, c.path ? std::optional<std::string>(c.path) : std::nullopt) << c.arguments;
    EXPECT_EQ(a.switches, c.switches) << c.arguments;
    EXPECT_EQ(a.extra, c.extra) << c.arguments;
  }
}

// Each path goes through split_drive and then resolve_dir_path, whose directory and pattern are
// joined again for the search and the header. From PCB\SUB, "..\..\A*" climbs two levels to the
// root and searches C:\A*. A path that ends in a separator, a dot name or nothing gets the pattern
// *.*.
TEST(DirPaths, DriveDirectoryAndPattern) {
  struct Case {
    const char* path;
    const char* current_directory;  // of the path's drive
    const char* search;             // as find first gets it on drive C
    const char* header;
    // True when the last part is a plain name, which the text alone cannot tell to be a file or a
    // directory. Until that is known the name is the pattern and its parent the header: "uploads"
    // in PCB searches C:\PCB\UPLOADS under C:\PCB.
    bool may_be_directory;
    // Only the row that climbs above the root sets this to false.
    bool valid = true;
  };
  const Case cases[] = {
      {"C:\\PCB\\*.", "", "C:\\PCB\\*.", "C:\\PCB", false},
      {"C:\\PCB\\", "DOCS", "C:\\PCB\\*.*", "C:\\PCB", false},
      {"", "", "C:\\*.*", "C:\\", false},
      {"", "PCB\\SUB", "C:\\PCB\\SUB\\*.*", "C:\\PCB\\SUB", false},
      {"C:", "PCB", "C:\\PCB\\*.*", "C:\\PCB", false},
      {"\\", "PCB", "C:\\*.*", "C:\\", false},
      {"pcb\\*.txt", "", "C:\\PCB\\*.TXT", "C:\\PCB", false},
      {"uploads", "PCB", "C:\\PCB\\UPLOADS", "C:\\PCB", true},
      {"c:\\pcb", "", "C:\\PCB", "C:\\", true},
      {".", "PCB", "C:\\PCB\\*.*", "C:\\PCB", false},
      {"..", "PCB\\SUB", "C:\\PCB\\*.*", "C:\\PCB", false},
      {"..\\..\\A*", "PCB\\SUB", "C:\\A*", "C:\\", false},
      {"\\PCB\\.\\SUB\\..\\*.", "X", "C:\\PCB\\*.", "C:\\PCB", false},
      {"\\PCB\\\\F?LE", "", "C:\\PCB\\F?LE", "C:\\PCB", false},
      {"\\PCB/FILES\\*.", "", "C:\\PCB\\FILES\\*.", "C:\\PCB\\FILES", false},
      {"/pcb/", "X", "C:\\PCB\\*.*", "C:\\PCB", false},
      {"pcb/./files/..\\*.", "", "C:\\PCB\\*.", "C:\\PCB", false},
      {"..", "", "C:\\*.*", "C:\\", false, false},
  };
  for (const auto& c : cases) {
    DrivePath where = split_drive(c.path, 'C');
    EXPECT_EQ(where.drive, 'C') << c.path;
    DirTarget t = resolve_dir_path(where.rest, c.current_directory);
    EXPECT_EQ(t.valid, c.valid) << c.path;
    // An invalid target has no directory or pattern worth comparing, so that row's other values
    // are mere filling.
    if (!c.valid) continue;
    EXPECT_EQ(search_text(where.drive, t.directory, t.pattern), c.search) << c.path;
    EXPECT_EQ(directory_text(where.drive, t.directory), c.header) << c.path;
    EXPECT_EQ(t.may_be_directory, c.may_be_directory) << c.path;
  }
}

// The letter is upper-cased and removed with its colon, while the rest keeps its case. A colon
// with no letter before it names no drive, so ":" stays whole and the current drive is used.
TEST(DirPaths, DriveLetterOrTheCurrentDrive) {
  struct Case {
    const char* path;
    char drive;
    const char* rest;
  };
  const Case cases[] = {
      {"d:\\files", 'D', "\\files"},
      {"Z:", 'Z', ""},
      {"PCB", 'C', "PCB"},
      {"", 'C', ""},
      {"a:b", 'A', "b"},
      {":", 'C', ":"},
  };
  for (const auto& c : cases) {
    DrivePath where = split_drive(c.path, 'C');
    EXPECT_EQ(where.drive, c.drive) << c.path;
    EXPECT_EQ(where.rest, c.rest) << c.path;
  }
}

}  // namespace
}  // namespace troven::shell
