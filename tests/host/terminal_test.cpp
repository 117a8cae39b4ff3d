// The built troven on real terminals: tmux windows of several sizes, with
// type-ahead, resizing, job control and signals, and a pseudo-terminal that
// keeps every byte sent for each kind of TERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "rig/temp_tree.h"
#include "rig/terminal_driver.h"

namespace troven::host {
namespace {

namespace fs = std::filesystem;
using rig::shell_quote;
using rig::Tmux;

const std::string prompt = "Enter file name you wish to save as -- >";

// A temporary tree with C:\PCB\FILES, removed at the end.
class Tree {
 public:
  Tree() { fs::create_directories(path / "PCB" / "FILES"); }
  // Every path below the tree, for "nothing else appeared".
  std::vector<std::string> listing() const {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(path))
      paths.push_back(fs::relative(entry.path(), path).string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

 private:
  rig::TempTree temp_{"troven-terminal"};

 public:
  fs::path path = temp_.path();
};

std::string troven(const std::string& argument) {
  return shell_quote(TROVEN_BINARY) + (argument.empty() ? "" : " " + shell_quote(argument));
}

void expect_sane(const std::string& modes) {
  std::set<std::string> words;
  std::istringstream in(modes);
  for (std::string w; in >> w;) words.insert(w);
  for (const char* mode : {"icanon", "echo", "isig", "icrnl", "opost", "ixon"})
    EXPECT_TRUE(words.count(mode)) << mode << " in " << modes;
}

bool has_row(const std::vector<std::string>& rows, const std::string& text) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const std::string& r) { return r.find(text) != std::string::npos; });
}

int row_of(const std::vector<std::string>& rows, const std::string& text) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r + "\n";
  return s;
}

TEST(Terminal, TheUsageScreenStaysAndTheShellGoesOnBelowIt) {
  Tree tree;
  Tmux term(tree.path, troven("") + "; echo rc=$?");
  ASSERT_TRUE(term.wait_for_text("rc=2"));
  auto rows = term.screen();
  int rc_row = row_of(rows, "rc=2"), last_text_row = -1;
  for (int i = 0; i < rc_row; ++i)
    if (rows[i].find_first_not_of(' ') != std::string::npos) last_text_row = i;
  EXPECT_EQ(rows[0].rfind("┌", 0), 0u) << joined(rows);  // the banner box on row 1
  EXPECT_EQ(rc_row, last_text_row + 1) << joined(rows);
  ASSERT_EQ(term.wait_for_exit(), 0);
  expect_sane(term.terminal_modes());
  EXPECT_TRUE(term.cursor_shown());
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run the normal way and then by the
// signal; SIGUSR1, SIGALRM and SIGABRT end it at once by their own action. Each time: the
// terminal's modes and cursor are back, the shell's next line starts below the screen, no stray
// file is left.
TEST(Terminal, ASignalGivesTheTerminalBack) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT}) {
    SCOPED_TRACE(signal);
    Tree tree;
    const auto before = tree.listing();
    Tmux term(tree.path, troven("C:\\PCB\\") + "; s=$?; echo after the run; (exit $s)");
    ASSERT_TRUE(term.wait_for_text(prompt));
    term.text("abc");
    ASSERT_TRUE(term.wait_for_text(prompt + " abc"));
    pid_t pid = term.program();
    ASSERT_GT(pid, 0);
    kill(pid, signal);
    EXPECT_EQ(term.wait_for_exit(), 128 + signal);
    ASSERT_TRUE(term.wait_for_text("after the run"));
    auto rows = term.screen();
    int prompt_row = row_of(rows, prompt + " abc"), after_row = row_of(rows, "after the run");
    EXPECT_GE(prompt_row, 0) << joined(rows);  // not written over
    EXPECT_GT(after_row, prompt_row) << joined(rows);
    EXPECT_EQ(rows[after_row].rfind("after the run", 0), 0u) << joined(rows);
    expect_sane(term.terminal_modes());
    EXPECT_TRUE(term.cursor_shown());
    EXPECT_EQ(tree.listing(), before);
  }
}

// A directory check whose listing scrolls a thousand rows past is drawn at most once a frame:
// the prompt's screen is then exactly the banner and the prompt, nothing of the listing
// left on any row.
TEST(Terminal, AListingThatScrollsLeavesExactlyThePromptScreen) {
  Tree tree;
  for (int i = 0; i < 4000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%07d", i);
    fs::create_directory(tree.path / "PCB" / name);
  }
  Tmux term(tree.path, troven("C:\\PCB\\"));
  ASSERT_TRUE(term.wait_for_text(prompt));
  auto rows = term.screen();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0].rfind("┌", 0), 0u) << joined(rows);
  EXPECT_NE(rows[1].find("TROVEN"), std::string::npos) << joined(rows);
  EXPECT_EQ(rows[2].rfind("└", 0), 0u) << joined(rows);
  EXPECT_EQ(rows[3], "") << joined(rows);
  EXPECT_EQ(rows[4], prompt) << joined(rows);
  for (size_t i = 5; i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << i << "\n" << joined(rows);
  term.text("out.lst");
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for_text("Process complete, file saved as -->")) << joined(term.screen());
  ASSERT_EQ(term.wait_for_exit(), 0);
  std::string list = rig::file_bytes(tree.path / "OUT.LST");
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4001);
}

TEST(Terminal, CtrlCIsAKeyNotASignal) {
  Tree tree;
  Tmux term(tree.path, troven("C:\\PCB\\"));
  ASSERT_TRUE(term.wait_for_text(prompt));
  term.text("abc");
  term.keys({"C-c"});
  ASSERT_TRUE(term.wait_for_text("Hit any key to return to system"));
  EXPECT_EQ(term.answer_key_wait(), 1);
  expect_sane(term.terminal_modes());
}

// The command's line and the name come in one burst: the name is typed before
// troven has taken the terminal, and still reaches the prompt.
TEST(Terminal, TypeAheadReachesThePrompt) {
  Tree tree;
  Tmux term(tree.path, "read go && " + troven("C:\\PCB\\"));
  term.keys({"go", "Enter", "ahead.lst", "Enter"});
  ASSERT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(rig::file_bytes(tree.path / "AHEAD.LST"), "C:\\PCB\\FILES\\\r\n");
  EXPECT_TRUE(has_row(term.screen(), "Process complete, file saved as --> ahead.lst"))
      << joined(term.screen());
  expect_sane(term.terminal_modes());
}

// On any terminal of at least 40 by 10 the line being edited and the outcome stay in
// view: after six refusals (more rows than the smaller terminals have) and a name.
TEST(Terminal, TheOutcomeIsInViewOnEverySize) {
  struct Size {
    int columns, rows;
  };
  for (Size size :
       {Size{80, 25}, Size{80, 24}, Size{80, 20}, Size{60, 20}, Size{132, 50}, Size{40, 10}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    Tree tree;
    Tmux term(tree.path, troven("C:\\PCB\\"), size.columns, size.rows);
    ASSERT_TRUE(term.wait_for_text("-- >"));
    for (int refusal = 0; refusal < 6; ++refusal) {
      term.text("a,b");
      term.keys({"Enter"});
      // The prompt after the refusal is in view, waiting on a fresh row.
      ASSERT_TRUE(term.wait_for([&](const std::vector<std::string>& rows) {
        int redo = 0;
        for (const auto& r : rows) redo += r == "Redo from start";
        return redo >= std::min(refusal + 1, 1) && rows.size() > 0 &&
               std::count_if(rows.begin(), rows.end(), [](const std::string& r) {
                 return r.find("a,b") != std::string::npos;
               }) >= 1;
      }));
    }
    term.text("out.lst");
    ASSERT_TRUE(term.wait_for_text("out.lst"));  // the line being typed is in view
    term.keys({"Enter"});
    // (On 40 columns the name goes on the next row.)
    const std::string done = "Process complete, file saved as -->";
    ASSERT_TRUE(term.wait_for_text(done)) << joined(term.screen());
    ASSERT_EQ(term.wait_for_exit(), 0);
    auto rows = term.screen();
    EXPECT_TRUE(has_row(rows, done)) << joined(rows);  // and after the end
    EXPECT_EQ(rig::file_bytes(tree.path / "OUT.LST"), "C:\\PCB\\FILES\\\r\n");
    if (size.columns < 80) {
      // 40-column mode: the prompt wraps after its 40th character.
      EXPECT_EQ(std::count(rows.begin(), rows.end(), " out.lst"), 1) << joined(rows);
    }
    expect_sane(term.terminal_modes());
  }
}

// Started at 80 by 25 and narrowed later, the screen stays 80 columns wide; the window
// pans sideways as well, so the name being typed, the cursor and the outcome's end show.
TEST(Terminal, ANarrowedWindowPansToTheCursorAndTheOutcome) {
  struct Size {
    int columns, rows;
  };
  for (Size size : {Size{60, 20}, Size{40, 10}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    Tree tree;
    Tmux term(tree.path, troven("C:\\PCB\\"));
    ASSERT_TRUE(term.wait_for_text(prompt));
    term.resize(size.columns, size.rows);
    term.text("outname.lst");
    auto ends_with = [](const std::string& row, const std::string& end) {
      return row.size() >= end.size() && row.compare(row.size() - end.size(), end.size(), end) == 0;
    };
    ASSERT_TRUE(term.wait_for([&](const std::vector<std::string>& rows) {
      return std::any_of(rows.begin(), rows.end(),
                         [&](const std::string& r) { return ends_with(r, "-- > outname.lst"); });
    })) << joined(term.screen());
    std::string x = term.tmux("display -p -t t '#{cursor_x}'");
    EXPECT_LT(std::stoi(x), size.columns) << x;
    EXPECT_TRUE(term.cursor_shown());
    term.keys({"Left", "Left", "Left", "Left"});  // the cursor inside the name: still in view
    ASSERT_TRUE(term.wait_for(
        [&](const std::vector<std::string>& rows) { return has_row(rows, "-- > outname.lst"); }));
    term.keys({"End", "Enter"});
    ASSERT_EQ(term.wait_for_exit(), 0);
    auto rows = term.screen();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const std::string& r) {
      return ends_with(r, "file saved as --> outname.lst");
    })) << joined(rows);
    EXPECT_EQ(rig::file_bytes(tree.path / "OUTNAME.LST"), "C:\\PCB\\FILES\\\r\n");
    expect_sane(term.terminal_modes());
  }
}

// On a terminal one row short, the function-key line (Ctrl-T) takes the terminal's
// last row while it shows, and the prompt stays in view above it.
TEST(Terminal, TheFunctionKeyLineShowsOnAShortTerminal) {
  Tree tree;
  Tmux term(tree.path, troven("C:\\PCB\\"), 80, 24);
  ASSERT_TRUE(term.wait_for_text(prompt));
  term.keys({"C-t"});
  ASSERT_TRUE(term.wait_for([](const std::vector<std::string>& rows) {
    return rows.size() == 24 && rows[23].rfind("1       2       3", 0) == 0;
  })) << joined(term.screen());
  EXPECT_TRUE(has_row(term.screen(), prompt));
  term.keys({"C-t"});
  ASSERT_TRUE(term.wait_for([](const std::vector<std::string>& rows) {
    return rows.size() < 24 || rows[23].find('1') == std::string::npos;
  })) << joined(term.screen());
  term.text("f.lst");
  term.keys({"Enter"});
  ASSERT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(rig::file_bytes(tree.path / "F.LST"), "C:\\PCB\\FILES\\\r\n");
}

// Smaller than 40 by 10: one line on standard error says so, and the run goes on as
// plain text, typed in the terminal's own line mode.
TEST(Terminal, ATerminalTooSmallGetsPlainText) {
  Tree tree;
  Tmux term(tree.path, troven("C:\\PCB\\"), 30, 8);
  ASSERT_TRUE(term.wait_for_text("-- >"));
  std::string all = term.tmux("capture-pane -p -J -S - -t t");  // the history too
  EXPECT_NE(all.find("troven: the terminal is smaller than 40 columns by 10 rows"),
            std::string::npos)
      << all;
  term.text("small.lst");
  term.keys({"Enter"});
  ASSERT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(rig::file_bytes(tree.path / "SMALL.LST"), "C:\\PCB\\FILES\\\r\n");
  expect_sane(term.terminal_modes());
}

// Plain lines (TERM=dumb, or no TERM): edits on a name that has wrapped (Home and a key,
// Esc) show on the current line only; the banner and the rows above stay written once.
TEST(Terminal, PlainLinesWriteEachFinishedRowOnceThroughEdits) {
  for (const char* term_setting : {"TERM=dumb", "-TERM"}) {
    SCOPED_TRACE(term_setting);
    Tree tree;
    Tmux term(tree.path, troven("C:\\PCB\\"), 80, 25, {term_setting});
    ASSERT_TRUE(term.wait_for_text("-- >"));
    term.text(std::string(45, 'a'));
    ASSERT_TRUE(term.wait_for_text("aaaaaa"));
    // Home and a key in one burst: no wait for a key comes between them.
    term.tmux("send-keys -t t -H 1b 5b 48 62");
    ASSERT_TRUE(term.wait_for_text(prompt + " baaa")) << joined(term.screen());
    term.keys({"End"});
    term.text("c");
    ASSERT_TRUE(term.wait_for_text("aaaaaac")) << joined(term.screen());
    term.keys({"Escape"});
    ASSERT_TRUE(term.wait_for([](const std::vector<std::string>& rows) {
      return std::find(rows.begin(), rows.end(), prompt) != rows.end();
    })) << joined(term.screen());
    term.text("x.lst");
    term.keys({"Enter"});
    ASSERT_EQ(term.wait_for_exit(), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "X.LST"), "C:\\PCB\\FILES\\\r\n");
    std::string all = term.tmux("capture-pane -p -S - -t t");  // the history too
    auto count = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("PcBoard - TROVEN 1.2  Quintabel"), 1u) << all;
    EXPECT_EQ(count("┌"), 1u) << all;
    EXPECT_EQ(count("└"), 1u) << all;
    EXPECT_EQ(count("Process complete, file saved as --> x.lst"), 1u) << all;
    EXPECT_EQ(count(prompt + " x.lst\n"), 1u) << all;  // the line as accepted stays
    expect_sane(term.terminal_modes());
  }
}

// Below the minimum (30 by 8, and 80 by 9) the screen comes as plain lines in the
// terminal's own glyphs: the box as box glyphs, the listing the screen hides left out,
// the name shown once (the program's echo, not the terminal's too).
TEST(Terminal, ATerminalTooSmallGetsThePlainLinesOfTheScreen) {
  struct Size {
    int columns, rows;
  };
  for (Size size : {Size{30, 8}, Size{80, 9}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    Tree tree;
    Tmux term(tree.path, troven("C:\\PCB\\"), size.columns, size.rows);
    ASSERT_TRUE(term.wait_for_text("-- >"));
    term.text("small.lst");
    term.keys({"Enter"});
    ASSERT_EQ(term.wait_for_exit(), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "SMALL.LST"), "C:\\PCB\\FILES\\\r\n");
    std::string all = term.tmux("capture-pane -p -S - -t t");  // the history too
    auto count = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("┌"), 1u) << all;
    EXPECT_EQ(count("│   PcBoard - TROVEN 1.2"), 1u) << all;
    EXPECT_EQ(count("Ŀ") + count("\xEF\xBF\xBD"), 0u) << all;  // no raw code page 437 byte
    EXPECT_EQ(count("<DIR>") + count("Bytes free"), 0u) << all;
    EXPECT_EQ(count("small.lst") - count("--> small.lst"), 1u) << all;
    expect_sane(term.terminal_modes());
  }
}

// Standard input a pipe, standard output the terminal: the screen is drawn before the
// run waits on the pipe, the terminal does not echo what is typed into it meanwhile, and
// that stays for the shell afterwards.
TEST(Terminal, ATerminalThatIsNotTheInputIsDrawnAndLeftQuiet) {
  Tree tree;
  fs::path fifo = tree.path / "in.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Tmux term(tree.path,
            "cat in.fifo | " + troven("C:\\PCB\\") + "; read line; echo \"shell got $line\"");
  ASSERT_TRUE(term.wait_for_text(prompt)) << joined(term.screen());
  std::string tty = term.tmux("display -p -t t '#{pane_tty}'");
  tty.erase(tty.find_last_not_of('\n') + 1);
  std::string modes = rig::capture_command("stty -a -F " + shell_quote(tty));
  EXPECT_NE(modes.find("-echo "), std::string::npos) << modes;
  EXPECT_NE(modes.find("-icanon"), std::string::npos) << modes;
  term.text("typed");
  term.keys({"Enter"});
  // The keys wait in the terminal's input queue before the pipe gives the name.
  int slave = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  int queued = 0;
  rig::wait_until([&] { return ioctl(slave, FIONREAD, &queued) == 0 && queued >= 6; });
  close(slave);
  EXPECT_EQ(queued, 6);
  {
    std::ofstream in(fifo, std::ios::binary);
    in << "p.lst\r";
  }
  ASSERT_TRUE(term.wait_for_text("shell got typed")) << joined(term.screen());
  EXPECT_EQ(rig::file_bytes(tree.path / "P.LST"), "C:\\PCB\\FILES\\\r\n");
  // Nothing typed showed on the screen: its top row is the banner's, and "typed" shows
  // only in the shell's line.
  auto rows = term.screen();
  EXPECT_EQ(rows[0].rfind("┌", 0), 0u) << joined(rows);
  EXPECT_TRUE(has_row(rows, "Process complete, file saved as --> p.lst")) << joined(rows);
  EXPECT_EQ(
      std::count_if(rows.begin(), rows.end(),
                    [](const std::string& r) { return r.find("typed") != std::string::npos; }),
      1)
      << joined(rows);
  expect_sane(term.terminal_modes());
}

// Every key of the prompt's table, as the xterm, linux, rxvt-unicode and screen encodings
// send it (the console has no Ctrl arrows nor Ctrl-End: their Ctrl-letter twins serve).
TEST(Terminal, ThePromptsKeysInEachTerminalsEncoding) {
  struct Encoding {
    const char* term;
    const char *left, *right, *home, *end, *word_left, *word_right, *erase_to_end;
  };
  const Encoding encodings[] = {
      {"xterm", "\x1b[D", "\x1b[C", "\x1b[H", "\x1b[F", "\x1b[1;5D", "\x1b[1;5C", "\x1b[1;5F"},
      {"linux", "\x1b[D", "\x1b[C", "\x1b[1~", "\x1b[4~", "\x02", "\x06", "\x05"},
      {"rxvt-unicode", "\x1b[D", "\x1b[C", "\x1b[7~", "\x1b[8~", "\x1bOd", "\x1bOc", "\x1b[8^"},
      {"screen", "\x1bOD", "\x1bOC", "\x1b[1~", "\x1b[4~", "\x1b[1;5D", "\x1b[1;5C", "\x1b[1;5F"},
  };
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.term);
    Tree tree;
    Tmux term(tree.path, troven("C:\\PCB\\"), 80, 25, {std::string("TERM=") + e.term});
    ASSERT_TRUE(term.wait_for_text(prompt));
    auto send = [&](const std::string& bytes) {
      std::string hex;
      for (unsigned char c : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02x ", c);
        hex += h;
      }
      term.tmux("send-keys -t t -H " + hex);
    };
    // Typing overwrites until Ins; each step's line as the prompt's row shows it.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"ab cd", "ab cd"},
        {std::string(e.left) + "x", "ab cx"},
        {std::string(e.home) + "y", "yb cx"},
        {std::string(e.end) + "z", "yb cxz"},
        {std::string(e.word_left) + "w", "yb wxz"},
        {std::string(e.word_right) + "v", "yb wxzv"},
        {std::string(e.right) + "u", "yb wxzv u"},
        {"\x7f", "yb wxzv"},
        {std::string(e.home) + "\x1b[3~", "b wxzv"},
        {"\x1b[2~Q", "Qb wxzv"},
        {"\x1b[2~" + std::string(e.right) + e.erase_to_end, "Qb"},
        {"\tt", "Qb      t"},
        {"\x1b", ""},
    };
    for (const auto& [bytes, line] : steps) {
      send(bytes);
      std::string want = line.empty() ? prompt : prompt + " " + line;
      ASSERT_TRUE(term.wait_for([&](const std::vector<std::string>& rows) {
        return std::find(rows.begin(), rows.end(), want) != rows.end();
      })) << ::testing::PrintToString(bytes)
          << "\n"
          << joined(term.screen());
    }
    send("k.lst\r");
    ASSERT_EQ(term.wait_for_exit(), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "K.LST"), "C:\\PCB\\FILES\\\r\n");
  }
}

// A resize redraws at once from the screen, with no key pressed.
TEST(Terminal, AResizeRedrawsWithoutAKey) {
  Tree tree;
  Tmux term(tree.path, troven("C:\\PCB\\"));
  ASSERT_TRUE(term.wait_for_text(prompt));
  term.text("abc");
  ASSERT_TRUE(term.wait_for_text(prompt + " abc"));
  term.tmux("send-keys -t t -X clear-history");  // nothing of the old screen to bring back
  term.resize(60, 12);
  ASSERT_TRUE(term.wait_for([](const std::vector<std::string>& rows) {
    // The screen cut to 60 columns: the box's top edge and the prompt's start.
    return !rows.empty() && rows[0] == "┌" + [] {
      std::string s;
      for (int i = 0; i < 59; ++i) s += "─";
      return s;
    }() && has_row(rows, "Enter file name you wish to save as -- > a");
  })) << joined(term.screen());
  term.resize(80, 25);
  ASSERT_TRUE(term.wait_for_text(prompt + " abc")) << joined(term.screen());
  term.keys({"Enter"});
  ASSERT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(rig::file_bytes(tree.path / "ABC"), "C:\\PCB\\FILES\\\r\n");
}

char process_state(pid_t pid) {
  std::string stat = rig::file_bytes("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

bool wait_for_state(pid_t pid, char state) {
  return rig::wait_until([&] { return process_state(pid) == state; });
}

// The terminal's modes as `stty -a` gives them now.
std::string modes_now(const Tmux& term) {
  std::string tty = term.tmux("display -p -t t '#{pane_tty}'");
  tty.erase(tty.find_last_not_of('\n') + 1);
  return rig::capture_command("stty -a -F " + shell_quote(tty));
}

// Waits until the run has taken the terminal again after a stop (its modes raw once more):
// the screen it drew before the stop is still there, so no text on it tells.
bool wait_for_raw_modes(const Tmux& term) {
  return rig::wait_until([&] { return modes_now(term).find("-icanon") != std::string::npos; });
}

// Stopped at the prompt (the terminal given back meanwhile), continued, then a name.
TEST(Terminal, StopAndContinueAtThePrompt) {
  Tree tree;
  Tmux term(tree.path, troven("C:\\PCB\\"));
  ASSERT_TRUE(term.wait_for_text(prompt));
  term.text("sus");
  ASSERT_TRUE(term.wait_for_text(prompt + " sus"));
  pid_t pid = term.program();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTSTP);
  ASSERT_TRUE(wait_for_state(pid, 'T'));
  // Given back while stopped: the terminal's own modes, the cursor shown.
  expect_sane(modes_now(term));
  EXPECT_TRUE(term.cursor_shown());
  term.tmux("send-keys -t t -X clear-history");
  term.tmux("clear-history -t t");
  kill(pid, SIGCONT);
  ASSERT_TRUE(wait_for_raw_modes(term));
  // Everything drawn again; the edit line goes on where it was.
  ASSERT_TRUE(term.wait_for_text(prompt + " sus"));
  ASSERT_TRUE(term.wait_for([](const std::vector<std::string>& rows) {
    return !rows.empty() && rows[0].rfind("┌", 0) == 0;
  }));
  term.text("p.lst");
  term.keys({"Enter"});
  ASSERT_EQ(term.wait_for_exit(), 0);
  EXPECT_EQ(rig::file_bytes(tree.path / "SUSP.LST"), "C:\\PCB\\FILES\\\r\n");
  EXPECT_TRUE(has_row(term.screen(), "Process complete, file saved as --> susp.lst"));
  expect_sane(term.terminal_modes());
}

// A typed character costs its glyph alone: no cursor hidden and shown again, no cursor
// shape, the cursor's blinking left as the terminal has it (xterm's cnorm would stop it);
// where clearing fills with the background colour the first frame clears black.
TEST(Terminal, ATypedCharacterCostsItsGlyphAlone) {
  const std::pair<const char*, const char*> terms[] = {{"xterm-256color", "\x1b[40m\x1b[H\x1b[2J"},
                                                       {"linux", "\x1b[40m\x1b[H\x1b[J"}};
  for (const auto& [term, black_clear] : terms) {
    SCOPED_TRACE(term);
    Tree tree;
    rig::PtyRun run = rig::type_on_pty(
        {TROVEN_BINARY, "C:\\PCB\\"}, {"PATH=/usr/bin:/bin", std::string("TERM=") + term},
        tree.path.string(), "-- >", {"a", "b", "c", "\r"}, {"a", "b", "c", "Process complete"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "ABC"), "C:\\PCB\\FILES\\\r\n");
    ASSERT_EQ(run.answers.size(), 4u);
    EXPECT_EQ(run.answers[0], "a");
    EXPECT_EQ(run.answers[1], "b");
    EXPECT_EQ(run.answers[2], "c");
    EXPECT_EQ(run.output.find("\x1b[?12l"), std::string::npos);
    EXPECT_NE(run.output.find(black_clear), std::string::npos)
        << ::testing::PrintToString(run.output.substr(0, 80));
  }
}

// A window that grows shows as many of the rows in use as now fit, the prompt being typed
// on still in view: after five refusals at 80 by 12 (the banner gone above), grown to 80 by
// 20 the banner shows again on the top row; shrunk to 3 rows and grown to 10, the prompt is
// on the last row, not above blank ones.
TEST(Terminal, AGrownWindowShowsWhatNowFits) {
  struct Grow {
    std::vector<int> rows;  // the window's rows, one after the other
    const char* top;        // what the window's top row then starts with
    int prompt_row;         // the window row of the prompt being typed on
  };
  const Grow cases[] = {
      {{20}, "┌", 19},
      {{3, 10}, "Enter file name you wish to save as -- > a,b", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.back());
    Tree tree;
    Tmux term(tree.path, troven("C:\\PCB\\"), 80, 12);
    ASSERT_TRUE(term.wait_for_text(prompt));
    for (int i = 0; i < 5; ++i) {
      term.keys({"a,b", "Enter"});
      // Each refusal waits for its prompt again, so that no key is typed ahead.
      ASSERT_TRUE(term.wait_for([&](const std::vector<std::string>& rows) {
        int redo = 0, last = static_cast<int>(rows.size()) - 1;
        for (const auto& r : rows) redo += r == "Redo from start";
        while (last > 0 && rows[last].empty()) --last;
        return redo >= std::min(i + 1, 3) && rows[last] == prompt;
      })) << joined(term.screen());
    }
    term.tmux("send-keys -t t -X clear-history");
    for (int rows : c.rows) {
      term.resize(80, rows);
      ASSERT_TRUE(term.wait_for([&](const std::vector<std::string>& shown) {
        return static_cast<int>(shown.size()) == rows && shown.back() == prompt;
      })) << joined(term.screen());
    }
    auto rows = term.screen();
    EXPECT_EQ(rows[0].rfind(c.top, 0), 0u) << joined(rows);
    EXPECT_EQ(static_cast<int>(rows.size()) - 1, c.prompt_row) << joined(rows);
    term.keys({"g.lst", "Enter"});
    ASSERT_EQ(term.wait_for_exit(), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "G.LST"), "C:\\PCB\\FILES\\\r\n");
  }
}

// Whether the bytes write a glyph in the bottom-right cell of a terminal of `rows` by
// `columns` that moves its cursor on at once from the last column (am without xenl), which
// scrolls it: the cursor followed through cursor addressing, carriage returns, line feeds and
// glyphs.
bool write_bottom_right(const std::string& bytes, int rows, int columns) {
  int row = 1, column = 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1b) {
      size_t end = i + 1;
      if (end < bytes.size() && bytes[end] == '[') {
        ++end;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x40 ||
                                      static_cast<unsigned char>(bytes[end]) > 0x7E))
          ++end;
        if (end < bytes.size() && bytes[end] == 'H') {
          std::string p = bytes.substr(i + 2, end - i - 2);
          size_t semicolon = p.find(';');
          row = p.empty() ? 1 : std::stoi(p.substr(0, semicolon));
          column = semicolon == std::string::npos ? 1 : std::stoi(p.substr(semicolon + 1));
        }
      } else if (end < bytes.size() && (bytes[end] == '(' || bytes[end] == ')')) {
        ++end;
      }
      i = end;
    } else if (c == '\r') {
      column = 1;
    } else if (c == '\n') {
      row = std::min(row + 1, rows);
    } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
      if (row == rows && column == columns) return true;
      if (++column > columns) {
        column = 1;
        row = std::min(row + 1, rows);
      }
    }
  }
  return false;
}

// TERM=ansi: automatic margins without the newline glitch. The bottom-right cell is put in
// by inserting before it, so that the screen never scrolls; on the same terminal a line of 80
// glyphs on the last row (the function-key line) is whole.
TEST(Terminal, TheBottomRightCellNeverScrolls) {
  Tree tree;
  rig::PtyRun run =
      rig::type_on_pty({TROVEN_BINARY, "C:\\PCB\\"}, {"PATH=/usr/bin:/bin", "TERM=ansi"},
                       tree.path.string(), "-- >", {"\x14", "b.lst\r"}, {"1", "Process complete"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(rig::file_bytes(tree.path / "B.LST"), "C:\\PCB\\FILES\\\r\n");
  EXPECT_FALSE(write_bottom_right(run.output, 25, 80)) << ::testing::PrintToString(run.output);
  EXPECT_NE(run.output.find("\x1b[1@"), std::string::npos);  // ich of 1, as ansi has it
}

// SIGTSTP stops the run by its own action, so that a shell with job control reports 148
// (128 + SIGTSTP), not 147 (SIGSTOP); `fg` takes it on, and the prompt goes on.
TEST(Terminal, AStopIsByTheStopSignalItself) {
  Tree tree;
  Tmux term(tree.path, "set -m; " + troven("C:\\PCB\\") +
                           "; echo $? >stop.status; fg >/dev/null; echo after=$?");
  ASSERT_TRUE(term.wait_for_text(prompt));
  pid_t pid = term.program();
  ASSERT_GT(pid, 0);
  kill(pid, SIGTSTP);
  fs::path status = tree.path / "stop.status";
  ASSERT_TRUE(rig::wait_until([&] { return rig::file_bytes(status).ends_with("\n"); }));
  EXPECT_EQ(rig::file_bytes(status), "148\n");
  ASSERT_TRUE(wait_for_raw_modes(term));  // taken again after fg
  term.text("t.lst");
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for_text("after=0")) << joined(term.screen());
  EXPECT_EQ(rig::file_bytes(tree.path / "T.LST"), "C:\\PCB\\FILES\\\r\n");
  expect_sane(term.terminal_modes());
}

// The locale's encoding. Under LANG=C (ASCII) in an xterm the box comes through the
// terminal's line-drawing set, and with TERM=dumb as ASCII; under a Latin-1 locale (made
// from the system's definitions in the test's folder) a typed Latin-1 byte is the character
// it is there, echoed as that byte. No UTF-8 is sent in either.
TEST(Terminal, TheLocalesEncodingIsFollowed) {
  Tree tree;
  {
    rig::PtyRun run = rig::run_on_pty({TROVEN_BINARY, "C:\\PCB\\"},
                                      {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "LANG=C"},
                                      tree.path.string(), "-- >", "c.lst\r");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(std::count_if(run.output.begin(), run.output.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
              0);
    EXPECT_NE(run.output.find("\x1b(0lqqqq"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Process complete, file saved as --> c.lst"), std::string::npos);
  }
  {
    rig::PtyRun run = rig::run_on_pty({TROVEN_BINARY, "C:\\PCB\\"},
                                      {"PATH=/usr/bin:/bin", "TERM=dumb", "LC_ALL=C"},
                                      tree.path.string(), "-- >", "d.lst\r");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_NE(run.output.find("\r+------"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\r|   PcBoard - TROVEN 1.2"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  }
  fs::path locales = tree.path / "locales";
  fs::create_directories(locales);
  std::string made = rig::capture_command("localedef -i en_US -f ISO-8859-1 " +
                                          shell_quote((locales / "en_US.ISO-8859-1").string()) +
                                          " 2>&1 && echo made");
  ASSERT_NE(made.find("made"), std::string::npos) << "localedef (package locales): " << made;
  rig::PtyRun run = rig::type_on_pty({TROVEN_BINARY, "C:\\PCB\\"},
                                     {"PATH=/usr/bin:/bin", "TERM=xterm-256color",
                                      "LOCPATH=" + locales.string(), "LANG=en_US.ISO-8859-1"},
                                     tree.path.string(), "-- >", {"x", "\xe9", "\x7f", ".lst\r"},
                                     {"x", "\xe9", "\x1b[?25h", "Process"});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  ASSERT_EQ(run.answers.size(), 4u);
  EXPECT_EQ(run.answers[1], "\xe9");  // é is 82h in code page 437, shown as Latin-1's E9h
  EXPECT_EQ(rig::file_bytes(tree.path / "X.LST"), "C:\\PCB\\FILES\\\r\n");
  EXPECT_EQ(run.output.find("\xe2\x94"), std::string::npos);  // no UTF-8 box glyph
  EXPECT_NE(run.output.find("\x1b(0lqqqq"), std::string::npos);
}

// ---------------------------------------------------------------- what TERM says

// Every escape sequence in the bytes: ESC, then a CSI's parameters and final byte,
// or the one or two bytes of a shorter one.
std::vector<std::string> escapes(const std::string& bytes) {
  std::vector<std::string> found;
  for (size_t i = bytes.find('\x1b'); i != std::string::npos; i = bytes.find('\x1b', i + 1)) {
    size_t end = i + 1;
    if (end < bytes.size() && bytes[end] == '[') {
      ++end;
      while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x40 ||
                                    static_cast<unsigned char>(bytes[end]) > 0x7E))
        ++end;
    } else if (end < bytes.size() && (bytes[end] == '(' || bytes[end] == ')')) {
      ++end;
    }
    found.push_back(bytes.substr(i, end + 1 - i));
  }
  return found;
}

struct TermCase {
  const char* name;
  const char* term;  // nullptr: TERM unset
  // The sequences this terminal's description has (whole-sequence patterns).
  const char* allowed;
  // A sequence that must be there (colours as the description gives them); "" for none.
  const char* expected;
};

TEST(Terminal, OutputHoldsOnlyWhatTheTerminalsDescriptionHas) {
  const TermCase cases[] = {
      {"xterm-256color", "xterm-256color",
       R"(\x1b\[\d+;\d+H|\x1b\[H|\x1b\[2J|\x1b\(B|\x1b\[[0-9;]*m|\x1b\[\?25[lh]|\x1b\[\?12l|\x1b\[[0123] q)",
       "\x1b[93;44m"},
      // 8 colours: the bright half is bold; the cursor's shape by the console's cursor sizes,
      // shown and hidden by DECTCEM.
      {"linux", "linux",
       R"(\x1b\[\d+;\d+H|\x1b\[H|\x1b\[J|\x1b\[(0|1|5|3[0-7]|4[0-7])?(;(0|1|5|3[0-7]|4[0-7]))*m|\x1b\[\?25[lh]|\x1b\[\?[026]c)",
       "\x1b[1;33;44m"},
      // No colours, no cursor visibility.
      {"vt100", "vt100", R"(\x1b\[\d+;\d+H|\x1b\[H|\x1b\[J|\x1b\[m|\x1b\(B)", ""},
      {"dumb", "dumb", "", ""},
      {"unset", nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (c.term) env.push_back(std::string("TERM=") + c.term);
    rig::PtyRun run = rig::run_on_pty({TROVEN_BINARY, "C:\\PCB\\"}, env, tree.path.string(), "-- >",
                                      "term.lst\r");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "TERM.LST"), "C:\\PCB\\FILES\\\r\n");
    std::regex allowed(std::string(c.allowed).empty() ? "$^" : c.allowed);
    for (const auto& e : escapes(run.output))
      EXPECT_TRUE(std::regex_match(e, allowed)) << "sequence " << ::testing::PrintToString(e);
    if (*c.expected) {
      EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
    if (!*c.allowed) {
      // Plain lines: no escape byte; each finished row once; the prompt and the echo readable.
      EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
      const std::string banner = "│   PcBoard - TROVEN 1.2  Quintabel";
      size_t first = run.output.find(banner);
      EXPECT_NE(first, std::string::npos) << run.output;
      EXPECT_EQ(run.output.find(banner, first + 1), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(prompt + " term.lst\r\n"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("Process complete, file saved as --> term.lst\r\n"),
                std::string::npos)
          << run.output;
    }
  }
}

// The cursor's shape shows the editing mode on every terminal that has a way to show it, and
// the operator's own shape is given back at the end: the bytes sent per TERM, typed "a",
// Insert, "b" and Enter one at a time.
TEST(Terminal, TheCursorShowsTheModeAndTheOperatorsShapeComesBack) {
  struct ShapeCase {
    const char* term;
    const char* overwrite;
    const char* insert;
    const char* end;  // the operator's shape at the end
  };
  const ShapeCase cases[] = {
      // Ss with DECSCUSR: style 0 at the end is the shape the operator configured (xterm's
      // Se is a fixed block).
      {"xterm-256color", "\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
      {"tmux-256color", "\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
      // The Linux console's cursor sizes.
      {"linux", "\x1b[?2c", "\x1b[?6c", "\x1b[?0c"},
      // cvvis beside cnorm.
      {"screen", "\x1b[34h", "\x1b[34l", "\x1b[34h"},
      {"screen-256color", "\x1b[34h", "\x1b[34l", "\x1b[34h"},
      // Known to take DECSCUSR without Ss in the description.
      {"rxvt-unicode", "\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
      {"rxvt-unicode-256color", "\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
      {"vt220", "\x1b[3 q", "\x1b[1 q", "\x1b[0 q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    Tree tree;
    rig::PtyRun run = rig::type_on_pty({TROVEN_BINARY, "C:\\PCB\\"},
                                       {"PATH=/usr/bin:/bin", std::string("TERM=") + c.term},
                                       tree.path.string(), "-- >", {"a", "\x1b[2~", "b", "\r"},
                                       {"a", c.insert, "b", "Process complete"});
    ASSERT_TRUE(WIFEXITED(run.status)) << ::testing::PrintToString(run.output);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "AB"), "C:\\PCB\\FILES\\\r\n");
    size_t overwrite = run.output.find(c.overwrite);
    size_t insert = run.output.find(c.insert, overwrite);
    size_t end = run.output.find(c.end, run.output.find("Process complete"));
    EXPECT_NE(overwrite, std::string::npos) << ::testing::PrintToString(run.output);
    EXPECT_NE(insert, std::string::npos) << ::testing::PrintToString(run.output);
    EXPECT_NE(end, std::string::npos) << ::testing::PrintToString(run.output);
    EXPECT_EQ(run.output.find("\x1b[2 q"), std::string::npos);  // never a fixed block
  }
}

// A TERM with no description gets the ANSI screen and one line on standard error that says
// so, before the screen; a known one gets no such line.
TEST(Terminal, AnUnknownTerminalTypeIsSaid) {
  const std::string said =
      "troven: no description of the terminal type \"no-such-terminal\" (TERM) is found; "
      "the screen is drawn for an ANSI terminal\r\n";
  for (const char* term : {"no-such-terminal", "xterm-256color"}) {
    SCOPED_TRACE(term);
    Tree tree;
    rig::PtyRun run = rig::run_on_pty({TROVEN_BINARY, "C:\\PCB\\"},
                                      {"PATH=/usr/bin:/bin", std::string("TERM=") + term},
                                      tree.path.string(), "-- >", "t.lst\r");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / "T.LST"), "C:\\PCB\\FILES\\\r\n");
    EXPECT_NE(run.output.find("\x1b[93;44m"), std::string::npos);  // the screen in colour
    if (std::string(term) == "xterm-256color") {
      EXPECT_EQ(run.output.find("troven: "), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output.rfind(said, 0), 0u) << ::testing::PrintToString(run.output);
      EXPECT_EQ(run.output.find("troven: ", 1), std::string::npos);
    }
  }
}

// The bytes of one key that come apart, 80 ms after the program has read the first ones (a
// slow link): one key all the same. A Left arrow split after its ESC moves the cursor back
// over "b" for "c" to overwrite it (no Escape and letters); an é split between its two UTF-8
// bytes is typed.
TEST(Terminal, AKeyWhoseBytesComeApartIsOneKey) {
  struct Apart {
    const char* name;
    std::vector<std::string> pieces;
    const char* list;   // the list made
    const char* shown;  // what the screen shows on the way
  };
  const Apart cases[] = {
      {"Left", {"ab", "\x1b", "[D", "c\r"}, "AC", "saved as --> ac\x1b"},
      {"é", {"\xc3", "\xa9", "\b", "u.lst\r"}, "U.LST", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    rig::PtyRun run = rig::type_apart_on_pty(
        {TROVEN_BINARY, "C:\\PCB\\"}, {"PATH=/usr/bin:/bin", "TERM=xterm-256color"},
        tree.path.string(), "-- >", c.pieces, std::chrono::milliseconds(80));
    ASSERT_TRUE(WIFEXITED(run.status)) << ::testing::PrintToString(run.output);
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(rig::file_bytes(tree.path / c.list), "C:\\PCB\\FILES\\\r\n");
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << ::testing::PrintToString(run.output);
  }
}

}  // namespace
}  // namespace troven::host
