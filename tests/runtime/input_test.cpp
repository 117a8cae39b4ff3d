// Input items: gathering and shaping of file items, the end-of-data test,
// the string limits, and the shaping of a typed line.
#include "runtime/input.h"

#include <gtest/gtest.h>

#include <functional>

#include "rig/rig.h"
#include "runtime/error_of.h"
#include "runtime/files.h"

namespace troven::runtime {
namespace {

// One step of a case: an end-of-data answer, an item read, or a read that fails.
struct Step {
  enum Kind { at_end, not_at_end, item, past_end } kind;
  // Compared only for an item step; the other three helpers leave it empty and the runner never
  // looks at it there.
  std::string value;
};
Step at_end() {
  return {Step::at_end, {}};
}
Step not_at_end() {
  return {Step::not_at_end, {}};
}
Step item(std::string value) {
  return {Step::item, std::move(value)};
}
Step past_end() {
  return {Step::past_end, {}};
}

// Member order matters here: c, dos and rt are all built from rig, so rig has to be declared
// first. Everything lives in memory and belongs to one Pc, which lets a case start from an
// untouched file and a fresh Runtime.
struct Pc {
  rig::Rig rig;
  dos::MemoryVolume& c = *rig.c;
  dos::Dos& dos = rig.machine.dos;
  Runtime rt{rig.machine};

  // The work file holds `bytes` and is open as file number 1.
  explicit Pc(const std::string& bytes = {}) {
    // The file is added before it is opened, since open_file here is asked to read existing data.
    c.add_file("DWORK.TMP", bytes);
    open_file(rt, "DWORK.TMP", 1, -1, mode::input);
  }

  // One read statement.
  std::string read_item() {
    std::string value;
    // Select, read and end form one statement. If the read raises, end_read_statement is skipped
    // and the input channel stays on file 1, which is why a failing read should go through
    // error_of below.
    select_input_file(rt, 1);
    read_string_item(rt, value);
    end_read_statement(rt);
    return value;
  }

  // A raised error also ends the read statement, as the program's error handler does.
  uint16_t error_of(const std::function<void()>& step) {
    // Two layers of catching: the inner one tidies the channel and rethrows, so that
    // testing::error_of still sees the error and can hand back its number. A step that raises
    // nothing gives 0, which the tables below use for success.
    return testing::error_of([&] {
      try {
        step();
      } catch (const RaisedError&) {
        // Without this, a step after a failed read would begin with file 1 still selected, and a
        // missing select_input_file would go unnoticed.
        file_table(rt).input_channel = 0;
        throw;
      }
    });
  }
};

// These are std::string objects so that chains such as SP + SP + "12" concatenate; two bare
// literals cannot be added. Keeping the mark apart also matters: written in one literal, "\x1Acd"
// would take c and d as further hex digits of the escape instead of as text.
const std::string CR = "\r", LF = "\n", TAB = "\t", SP = " ", Q = "\"", EOF_MARK = "\x1A";

// The steps run in order against one open file, so each starts where the one before it stopped.
struct Case {
  std::string_view title;
  std::string bytes;
  std::vector<Step> steps;
};

// Some pairs of cases differ by a single byte. A quote at the very start runs past CR LF to the
// end of the file, but after a leading LF the open quote stops at the CR. Text after a closing
// quote is normally the next item, yet with a leading tab "cd" is dropped and "x" comes next.
// Spaces after the last line count as data for the end test, so it answers 0, although the read
// that follows skips them and finds nothing.
TEST(Gathering, ItemsAndTheEndOfDataBetweenThem) {
  const std::string x300(300, 'x');
  const Case cases[] = {
      {"comma and line end",
       "ab,cd" + CR + LF,
       {not_at_end(), item("ab"), not_at_end(), item("cd"), at_end()}},
      {"leading spaces and an inner space",
       SP + SP + SP + "12,345" + SP + "bytes" + CR + LF,
       {item("12"), item("345 bytes"), at_end()}},
      {"trailing spaces go", "ab" + SP + SP + SP + CR + LF, {item("ab"), at_end()}},
      {"tabs are no spaces", TAB + "ab" + TAB + CR + LF, {item("ab\t"), at_end()}},
      {"a line of spaces", SP + SP + SP + CR + LF, {not_at_end(), item(""), at_end()}},
      {"an LF is dropped", "ab" + LF + "cd" + CR + LF, {item("abcd"), at_end()}},
      {"LF CR is dropped", "ab" + LF + CR + "cd" + CR + LF, {item("abcd"), at_end()}},
      {"a run of LFs and a CR",
       "ab" + LF + LF + LF + CR + "cd" + CR + LF,
       {item("abcd"), at_end()}},
      {"LF CR LF", "ab" + LF + CR + LF + "cd" + CR + LF, {item("abcd"), at_end()}},
      {"a lone CR ends an item",
       "ab" + CR + "cd" + CR + LF,
       {item("ab"), not_at_end(), item("cd"), at_end()}},
      {"CR CR LF", "ab" + CR + CR + LF, {item("ab"), not_at_end(), item(""), at_end()}},
      {"quoted: blanks and comma stay",
       Q + "a,b" + SP + SP + Q + SP + SP + ",x" + CR + LF,
       {item("a,b  "), item("x"), at_end()}},
      {"text after a closing quote is the next item",
       Q + "ab" + Q + "cd" + CR + LF,
       {item("ab"), not_at_end(), item("cd"), at_end()}},
      {"an open quote runs to the end", Q + "ab" + CR + LF + "cd", {item("ab\r\ncd"), at_end()}},
      {"a closing quote, blanks and a lone CR",
       Q + "ab" + Q + SP + SP + CR + "cd" + CR + LF,
       {item("ab"), item("cd"), at_end()}},
      {"the mark ends the data",
       "ab" + EOF_MARK + "cd",
       {not_at_end(), item("ab"), at_end(), past_end(), at_end()}},
      {"no line end", "ab", {item("ab"), at_end()}},
      {"an empty file", "", {at_end(), past_end(), at_end()}},
      {"only a mark", EOF_MARK + "ab", {at_end(), past_end()}},
      {"spaces after the last line",
       "ab" + CR + LF + SP + SP + SP,
       {item("ab"), not_at_end(), past_end(), at_end()}},
      {"an empty line after the last",
       "ab" + CR + LF + CR + LF,
       {item("ab"), not_at_end(), item(""), at_end()}},
      {"a CR before the mark", "ab" + CR + EOF_MARK, {item("ab"), at_end()}},
      {"300 bytes between two line ends",
       "first" + CR + LF + x300 + CR + LF,
       {item("first"), item(x300), at_end()}},
      {"300 bytes quoted", Q + x300 + Q + CR + LF, {item(x300), at_end()}},
      // The gather area holds 255 bytes: items at its size and one past it.
      {"items of exactly 255 and 256 bytes",
       std::string(255, 'e') + CR + LF + std::string(256, 's') + CR + LF,
       {item(std::string(255, 'e')), not_at_end(), item(std::string(256, 's')), at_end()}},
      {"quoted items of 255 and 256 bytes",
       Q + std::string(255, 'e') + Q + CR + LF + Q + std::string(256, 's') + Q,
       {item(std::string(255, 'e')), item(std::string(256, 's')), at_end()}},
      // The buffer is refilled every 512 bytes: items and line ends across a refill.
      {"an item across the refill",
       std::string(500, 'x') + CR + LF + std::string(20, 'y') + CR + LF,
       {item(std::string(500, 'x')), not_at_end(), item(std::string(20, 'y')), at_end()}},
      {"CR as byte 512, its LF the first of the next buffer",
       std::string(511, 'a') + CR + LF + "b" + CR + LF,
       {item(std::string(511, 'a')), not_at_end(), item("b"), at_end()}},
      {"a comma as byte 512",
       std::string(511, 'a') + ",b" + CR + LF,
       {item(std::string(511, 'a')), item("b"), at_end()}},
      {"the end of the data at a refill",
       std::string(510, 'a') + CR + LF,
       {item(std::string(510, 'a')), at_end(), past_end()}},
      {"a quoted item across the refill",
       std::string(505, 'a') + CR + LF + Q + "b,c d" + Q,
       {item(std::string(505, 'a')), item("b,c d"), at_end()}},
      {"NULs are dropped",
       "a" + std::string(1, '\0') + "b" + CR + LF + Q + "c" + std::string(1, '\0') + "d" + Q,
       {item("ab"), item("cd"), at_end()}},
      {"a quote inside an unquoted item", "ab" + Q + "c,d", {item("ab\"c"), item("d")}},
      {"a leading tab then a quote: the mixed form",
       TAB + Q + "ab" + Q + "cd,x" + CR + LF,
       {item("ab"), item("x"), at_end()}},
      {"a leading LF then an open quote", LF + Q + "ab" + CR + LF, {item("ab"), at_end()}},
      {"a comma first", ",ab", {item(""), item("ab"), at_end()}},
      {"spaces before a quote", SP + SP + Q + " ab" + Q, {item(" ab"), at_end()}},
  };
  for (const auto& k : cases) {
    // A new Pc per case keeps buffer position, open file and string counts from leaking into the
    // next one.
    Pc pc(k.bytes);
    size_t n = 0;
    for (const auto& step : k.steps) {
      // Counted before the switch, so failure messages number the steps from 1.
      ++n;
      switch (step.kind) {
        case Step::at_end:
          // The end test answers with numbers: -1 for true, 0 for false.
          EXPECT_EQ(end_of_data(pc.rt, 1), -1) << k.title << ", step " << n;
          break;
        case Step::not_at_end:
          EXPECT_EQ(end_of_data(pc.rt, 1), 0) << k.title << ", step " << n;
          break;
        case Step::item: {
          // Stays empty if the read raises, so a failure shows up both as a wrong error number
          // and, for a non-empty item, as a wrong value.
          std::string got;
          EXPECT_EQ(pc.error_of([&] { got = pc.read_item(); }), 0) << k.title << ", step " << n;
          EXPECT_EQ(got, step.value) << k.title << ", step " << n;
          break;
        }
        case Step::past_end:
          EXPECT_EQ(pc.error_of([&] { pc.read_item(); }), err::input_past_end)
              << k.title << ", step " << n;
          break;
      }
    }
  }
}

TEST(Gathering, TheReadStatementRestoresTheConsole) {
  Pc pc("ab,cd");
  // The Pc constructor does not do this, and it has to come before run_clean_up_steps below, which
  // is expected to set the input channel back to 0.
  register_files(pc.rt);
  pc.read_item();
  EXPECT_EQ(file_table(pc.rt).input_channel, 0);
  std::string v;
  // "cd" is still unread, so the error comes from having no file selected and not from running out
  // of data.
  EXPECT_EQ(pc.error_of([&] { read_string_item(pc.rt, v); }), err::bad_file_name_or_number);
  // A raised error ends the statement under way through the clean-up list.
  select_input_file(pc.rt, 1);
  pc.rt.run_clean_up_steps();
  EXPECT_EQ(file_table(pc.rt).input_channel, 0);
}

// One Pc serves the whole table: file 1 is open for input, file 2 for append, and 3 is never
// opened. Numbers outside the range, 0 and 256, give the same error as an unopened one, while a
// wrong mode has its own.
TEST(Gathering, BadNumbersAndModes) {
  Pc pc("x");
  open_file(pc.rt, "PATHS.LST", 2, -1, mode::append);
  struct Refusal {
    std::string_view title;
    std::function<void(Runtime&)> step;
    uint16_t error;
  };
  const Refusal cases[] = {
      {"select 0", [](Runtime& rt) { select_input_file(rt, 0); }, err::bad_file_name_or_number},
      {"select 256", [](Runtime& rt) { select_input_file(rt, 256); }, err::bad_file_name_or_number},
      {"select a number not open", [](Runtime& rt) { select_input_file(rt, 3); },
       err::bad_file_name_or_number},
      {"end of data of a number not open", [](Runtime& rt) { end_of_data(rt, 3); },
       err::bad_file_name_or_number},
      {"select a file opened for append", [](Runtime& rt) { select_input_file(rt, 2); },
       err::bad_file_mode},
      {"end of data of a file opened for append", [](Runtime& rt) { end_of_data(rt, 2); },
       err::bad_file_mode},
  };
  for (const auto& k : cases) EXPECT_EQ(pc.error_of([&] { k.step(pc.rt); }), k.error) << k.title;
}

// The limit applies to the bytes gathered, not to the finished value. A quote plus 32765 letters
// makes 32766 and passes with a value of 32765; a quote plus 32766 letters makes 32767 and is
// refused, though the value alone would fit.
TEST(Gathering, ALongItemIsJoinedUpTo32766Bytes) {
  struct Limit {
    std::string_view title;
    std::string bytes;
    uint16_t error;
    size_t length;
  };
  const Limit cases[] = {
      {"32766 bytes", std::string(32766, 'a') + "\r\n", 0, 32766},
      {"32767 bytes", std::string(32767, 'a') + "\r\n", err::illegal_function_call, 0},
      {"100000 bytes", std::string(100000, 'a') + "\r\n", err::illegal_function_call, 0},
      // The opening quote counts.
      {"quote and 32765", "\"" + std::string(32765, 'q') + "\"", 0, 32765},
      {"quote and 32766", "\"" + std::string(32766, 'q') + "\"", err::illegal_function_call, 0},
  };
  for (const auto& k : cases) {
    Pc pc(k.bytes);
    std::string got;
    EXPECT_EQ(pc.error_of([&] { got = pc.read_item(); }), k.error) << k.title;
    EXPECT_EQ(got.size(), k.length) << k.title;
    // After a refusal the expected length is 0, so this also checks that the pieces gathered
    // before the error were given back. On success, only the value itself stays counted.
    EXPECT_EQ(pc.rt.string_used, k.length) << k.title;
  }
}

TEST(Gathering, StringSpaceAccounting) {
  // Under 255 bytes the gather area alone holds the text: only the value takes room.
  {
    Pc pc(std::string(254, 'a') + "\r\n" + std::string(254, 'b'));
    // Room for exactly one of the two items: holding both would take 508 bytes.
    pc.rt.string_space = 254;
    std::string item = pc.read_item();
    EXPECT_EQ(item, std::string(254, 'a'));
    // The listing item gives up its old value when it takes the next.
    select_input_file(pc.rt, 1);
    // The three calls are spelled out instead of using read_item, which reads into a new empty
    // string. Here the variable that still holds the first value is passed in, so its 254 bytes
    // are released before the second 254 are charged.
    read_string_item(pc.rt, item);
    end_read_statement(pc.rt);
    EXPECT_EQ(item, std::string(254, 'b'));
    EXPECT_EQ(pc.rt.string_used, 254u);
  }
  // A longer item moves its pieces into string space while it is gathered.
  {
    Pc pc(std::string(300, 'a'));
    pc.rt.string_space = 254;
    EXPECT_EQ(pc.error_of([&] { pc.read_item(); }), err::out_of_string_space);
    // A failed read must leave nothing charged, including the pieces already moved.
    EXPECT_EQ(pc.rt.string_used, 0u);
  }
  // The value itself must fit beside what other strings take.
  for (size_t others : {4u, 5u}) {
    Pc pc("abcdef");
    pc.rt.string_space = 10;
    pc.rt.string_used = others;
    uint16_t expected = others + 6 > 10 ? err::out_of_string_space : 0;
    EXPECT_EQ(pc.error_of([&] { pc.read_item(); }), expected) << others;
    // On failure the count stays at what the other strings held, 5; on success it reaches the full
    // 10.
    EXPECT_EQ(pc.rt.string_used, expected ? others : 10u) << others;
  }
}

// A file read in sequence costs one DOS read per 512 bytes; the end-of-data
// test costs none while the buffer holds bytes.
TEST(Gathering, ReadsFollowTheBuffer) {
  std::string listing;
  for (int i = 0; i < 100; ++i) {
    // Starting at 1000 keeps the number at four digits, so each line is 5 + 4 + 11 = 20 bytes, or
    // 22 with its line end. No line end then falls on a multiple of 512 (23 lines make 506 bytes,
    // 24 make 528), so before the last item the buffer is never empty between items. A different
    // line length could break the check on left below.
    std::string line = "ENTRY" + std::to_string(1000 + i) + "   <DIR>   ";
    listing += line + "\r\n";
  }
  ASSERT_EQ(listing.size(), 2200u);
  Pc pc(listing);
  // Taken after the constructor has opened the file, so only reads made by the loop are counted.
  uint64_t before = pc.dos.reads;
  int items = 0;
  while (true) {
    pc.read_item();
    ++items;
    uint64_t reads = pc.dos.reads;
    // Repeated so that an end test which went to DOS on each call would show up in the count.
    for (int i = 0; i < 5; ++i) end_of_data(pc.rt, 1);
    // Bytes still unread in the buffer. It is zero after the last item, where a read to find the
    // end is allowed.
    size_t left = find_file(pc.rt, 1)->buffer_count - find_file(pc.rt, 1)->buffer_index;
    if (left > 0) {
      EXPECT_EQ(pc.dos.reads, reads) << items;
    }
    if (end_of_data(pc.rt, 1)) break;
  }
  EXPECT_EQ(items, 100);
  // Five reads of data (4 x 512 + 152), and one that finds nothing more.
  EXPECT_EQ(pc.dos.reads - before, 6u);
}

// Blanks and tabs are treated differently by position: a leading tab is skipped, a trailing one
// stays in unquoted text but is allowed after a closing quote. Anything else after that quote, or
// a comma outside quotes, refuses the line, with an empty value and no error number.
TEST(TypedLine, Shaping) {
  struct Typed {
    std::string line;
    bool accepted;
    std::string value;
  };
  const Typed cases[] = {
      {"paths.lst", true, "paths.lst"},
      {"  paths.lst  ", true, "paths.lst"},
      {"a,b", false, ""},
      {"a,", false, ""},
      {",", false, ""},
      {"\"my list\"", true, "my list"},
      {"\"my list\"  \t", true, "my list"},
      {"\"my list\" x", false, ""},
      {"\"my list\",", false, ""},
      {"", true, ""},
      {"   ", true, ""},
      {"\t \t", true, ""},
      {"\"open", true, "open"},
      {"\t\"x\"", true, "x"},
      {"a\t", true, "a\t"},
      {"a \"b\"", true, "a \"b\""},
      {"C:\\PCB\\PATHS.LST", true, "C:\\PCB\\PATHS.LST"},
  };
  rig::Rig r;
  // Shared by all the lines, so a diversion left on by one would still be set for the next; the
  // last check in the loop guards against that.
  Runtime rt(r.machine);
  for (const auto& k : cases) {
    TypedLine t = shape_typed_line(rt, k.line);
    EXPECT_EQ(t.accepted, k.accepted) << k.line;
    EXPECT_EQ(t.value, k.value) << k.line;
    EXPECT_EQ(t.diverted_error, 0) << k.line;
    EXPECT_FALSE(rt.diversion) << k.line;
  }
}

// The error comes back in diverted_error and not as a RaisedError, so the calls need no error_of
// around them. The name has nine bytes and 15 + 9 = 24 exceeds the 20 available.
TEST(TypedLine, AStringSpaceFailureIsTakenByTheDiversion) {
  rig::Rig r;
  Runtime rt(r.machine);
  rt.string_space = 20;
  rt.string_used = 15;
  TypedLine t = shape_typed_line(rt, "paths.lst");
  EXPECT_FALSE(t.accepted);
  EXPECT_EQ(t.diverted_error, err::out_of_string_space);
  EXPECT_FALSE(rt.diversion);
  // A refusal comes before the value is made: no error, only the redo.
  t = shape_typed_line(rt, "a,paths.lst");
  EXPECT_FALSE(t.accepted);
  EXPECT_EQ(t.diverted_error, 0);
  // With the space freed, nine bytes fit in 20, and the same Runtime accepts the line that failed
  // before.
  rt.string_used = 0;
  t = shape_typed_line(rt, "paths.lst");
  EXPECT_TRUE(t.accepted);
  EXPECT_EQ(t.value, "paths.lst");
}

}  // namespace
}  // namespace troven::runtime
