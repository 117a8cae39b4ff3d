#include "platform/shell/shell.h"

#include <algorithm>
#include <array>

#include "platform/dos/memory_volume.h"
#include "platform/dos/names.h"
#include "platform/shell/command_line.h"
#include "platform/shell/listing.h"

namespace troven::shell {

namespace {

// Open modes of function 3Dh and origins of function 42h.
constexpr uint8_t open_read = 0x00;
constexpr uint8_t open_read_write = 0x02;
constexpr uint8_t from_end = 2;
constexpr uint16_t standard_input = 0;
constexpr uint16_t standard_output = 1;

// Output leaves in blocks of this size: one DOS write per block rather than two a line, and
// a long listing redirected to a file in writes of nearly 64 kB (127 sectors, the most a DOS
// write of 16-bit length takes in whole sectors).
constexpr size_t output_block = size_t{127} * 512;

// One run of a command line: the DOS it talks to, its own transfer area and
// the output that waits to go through handle 1.
struct CommandRun {
  dos::Dos& dos;
  dos::FindData area;
  std::string waiting;
  // A write through handle 1 failed or was cut short: what follows it is dropped, as
  // it could only tear the output further, and the command line fails.
  bool output_cut = false;

  void write_text(std::string_view text) {
    waiting += text;
    if (waiting.size() >= output_block) {
      size_t whole = waiting.size() - waiting.size() % output_block;
      send(std::string_view(waiting).substr(0, whole));
      waiting.erase(0, whole);
    }
  }
  void write_line(std::string_view text) {
    write_text(text);
    write_text("\r\n");
  }
  // Everything goes through handle 1, so that a redirection catches it.
  void flush() {
    send(waiting);
    waiting.clear();
  }
  void send(std::string_view bytes) {
    if (bytes.empty() || output_cut) return;
    auto written = dos.write_file(standard_output,
                                  {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (!written.ok() || written.value < bytes.size()) output_cut = true;
  }
};

// What DIR says when a search fails for a reason other than finding nothing.
struct SearchFailure {
  dos::Error error;
  std::string_view message;
};
constexpr std::array search_failures{
    SearchFailure{dos::Error::not_ready, "Not ready error"},
    SearchFailure{dos::Error::unknown_media, "Unknown media type"},
    SearchFailure{dos::Error::general_failure, "General failure"},
    SearchFailure{dos::Error::read_fault, "Read fault"},
    SearchFailure{dos::Error::invalid_drive, "Invalid drive specification"},
};

std::string_view search_failure_message(dos::Error e) {
  for (const auto& f : search_failures) {
    if (f.error == e) return f.message;
  }
  return "File not found";
}

// The volume label as DIR shows it: the 11 characters of the label entry, no dot.
std::string volume_label(CommandRun& s, char drive) {
  std::string root{drive, ':', '\\', '*', '.', '*'};
  if (s.dos.find_first(root, dos::attr::volume_label) != dos::Error::none) return {};
  std::string label = s.area.name;
  if (auto dot = label.find('.'); dot != std::string::npos) label.erase(dot, 1);
  return label;
}

// The switches DIR knows, and ignores: its listing is the same with or without them.
constexpr std::array<std::string_view, 2> dir_switches{"/W", "/P"};

uint8_t dir(CommandRun& s, std::string_view arguments) {
  // The words: one path at most; known switches are taken and ignored. An unknown one
  // ("/PCB" from "/PCB\*.") is refused rather than listing some other directory.
  DirArguments words = parse_dir_arguments(arguments);
  if (!words.extra.empty()) {
    s.write_line("Too many parameters - " + words.extra.front());
    return exit_code::failure;
  }
  for (const auto& word : words.switches) {
    if (std::find(dir_switches.begin(), dir_switches.end(), word) == dir_switches.end()) {
      s.write_line("Invalid switch - " + word);
      return exit_code::failure;
    }
  }
  // The drive and the directory it stands in (19h, 47h).
  char current = static_cast<char>('A' + s.dos.current_drive());
  DrivePath where = split_drive(words.path.value_or(""), current);
  auto current_directory = s.dos.current_directory(static_cast<uint8_t>(where.drive - 'A' + 1));
  auto volume = s.dos.volume(where.drive);
  if (!current_directory.ok() || !volume) {
    s.write_line("Invalid drive specification");
    return exit_code::failure;
  }
  DirTarget target = resolve_dir_path(where.rest, current_directory.value);
  if (!target.valid) {
    s.write_line("Invalid directory");
    return exit_code::failure;
  }
  // A plain name that is a directory lists that directory's contents.
  if (target.may_be_directory &&
      s.dos.find_first(search_text(where.drive, target.directory, target.pattern),
                       dos::attr::directory) == dos::Error::none &&
      (s.area.attributes & dos::attr::directory)) {
    target.directory.push_back(target.pattern);
    target.pattern = "*.*";
  }
  // A name without a dot stands for every extension ("DIR A" lists A.*).
  if (target.pattern.find('.') == std::string::npos) target.pattern += ".*";

  // The header. The serial number is the volume's, as DOS's media ID call gives it.
  s.write_line(volume_line(where.drive, volume_label(s, where.drive)));
  s.write_line(serial_line(volume->serial_number()));
  s.write_line(directory_line(directory_text(where.drive, target.directory)));
  s.write_line("");

  // The entries, normal files and directories, in the order DOS finds them.
  uint64_t count = 0;
  uint64_t bytes = 0;
  dos::Error e = s.dos.find_first(search_text(where.drive, target.directory, target.pattern),
                                  dos::attr::directory);
  if (e != dos::Error::none) {
    s.write_line(search_failure_message(e));
    // A pattern that matched nothing is a whole listing of nothing; anything else failed.
    bool none_matched = e == dos::Error::file_not_found || e == dos::Error::no_more_files;
    return none_matched ? exit_code::success : exit_code::failure;
  }
  std::string line;
  for (; e == dos::Error::none; e = s.dos.find_next()) {
    entry_line(line, s.area.name, s.area.attributes, s.area.size, s.area.date, s.area.time);
    s.write_line(line);
    ++count;
    if (!(s.area.attributes & dos::attr::directory)) bytes += s.area.size;
  }
  // A search that failed before its end lists only part of the directory: DIR fails.
  if (e != dos::Error::no_more_files && e != dos::Error::file_not_found) {
    s.write_line(search_failure_message(e));
    return exit_code::failure;
  }

  // The summary and the free space (36h), which counts what has been written.
  s.write_line(files_line(count, bytes));
  s.flush();
  dos::FreeSpaceInfo space = s.dos.free_disk_space(static_cast<uint8_t>(where.drive - 'A' + 1));
  uint64_t free_bytes =
      space.sectors_per_cluster == 0xFFFF
          ? 0
          : uint64_t{space.sectors_per_cluster} * space.bytes_per_sector * space.free_clusters;
  s.write_line(free_line(free_bytes));
  return exit_code::success;
}

using CommandFunction = uint8_t (*)(CommandRun&, std::string_view);
struct BuiltIn {
  std::string_view name;
  CommandFunction run;
};
constexpr std::array built_ins{BuiltIn{"DIR", dir}};

uint8_t run_command(CommandRun& s, std::string_view text) {
  Command command = split_command(text);
  if (command.name.empty()) return exit_code::success;
  for (const auto& b : built_ins) {
    if (b.name == command.name) return b.run(s, command.arguments);
  }
  s.write_line("Bad command or file name");
  return exit_code::failure;
}

// Handle 1 on the output file of > (made afresh) or >> (appended to, over a
// trailing end-of-file mark); nothing when the file cannot be had.
dos::Result<uint16_t> open_output(dos::Dos& dos, const std::string& name, bool append) {
  if (!append) return dos.create_file(name, 0);
  // A missing file is made only while it is still missing (5Bh): one made meanwhile by
  // another program is appended to, never emptied.
  constexpr int attempts = 16;
  auto opened = dos.open_file(name, open_read_write);
  for (int attempt = 1; opened.error == dos::Error::file_not_found; ++attempt) {
    auto made = dos.create_new_file(name, 0);
    if (made.error != dos::Error::file_exists || attempt == attempts) return made;
    opened = dos.open_file(name, open_read_write);
  }
  if (!opened.ok()) return opened;
  auto end = dos.move_file_pointer(opened.value, 0, from_end);
  if (end.ok() && end.value > 0) {
    uint8_t last = 0;
    // A move that fails leaves the file at its end, where the read finds no mark.
    (void)dos.move_file_pointer(opened.value, -1, from_end);
    auto n = dos.read_file(opened.value, std::span(&last, 1));
    if (n.ok() && n.value == 1 && last == dos::end_of_file_mark) {
      // One that fails here leaves writing after the mark, which then stays.
      (void)dos.move_file_pointer(opened.value, -1, from_end);
    }
  }
  return opened;
}

// A standard handle pointed at a file for one command, and put back afterwards.
class Redirected {
 public:
  Redirected(dos::Dos& dos, uint16_t standard, uint16_t file) : dos_(dos), standard_(standard) {
    auto saved = dos.duplicate_handle(standard);
    if (saved.ok()) saved_ = saved.value;
    // Force duplicate fails only for a handle that is not open or a target past the
    // handle table: the file was just opened, and the target is handle 0 or 1.
    (void)dos.force_duplicate(file, standard);
    // The standard handle holds the file now; this closes only its first handle, which
    // never writes anything back.
    (void)dos.close_file(file);
  }
  ~Redirected() {
    // A handle that was closed before the command is closed again after it; the command
    // has ended, and a failure has no one left to tell.
    if (!saved_) {
      (void)dos_.close_file(standard_);
      return;
    }
    // The copy kept across the command is open, and the target a standard handle.
    (void)dos_.force_duplicate(*saved_, standard_);
    (void)dos_.close_file(*saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  dos::Dos& dos_;
  uint16_t standard_;
  std::optional<uint16_t> saved_;
};

uint8_t run_line(CommandRun& s, std::string_view line) {
  Redirections r = parse_redirections(line);
  if (r.syntax_error) {
    s.write_line("Syntax error");
    return exit_code::failure;
  }
  std::optional<Redirected> input;
  std::optional<Redirected> output;
  if (r.input) {
    auto opened = s.dos.open_file(*r.input, open_read);
    if (!opened.ok()) {
      s.write_line("File not found");
      return exit_code::failure;
    }
    input.emplace(s.dos, standard_input, opened.value);
  }
  if (r.output) {
    auto opened = open_output(s.dos, *r.output, r.append);
    if (!opened.ok()) {
      s.write_line("File creation error");
      return exit_code::failure;
    }
    output.emplace(s.dos, standard_output, opened.value);
  }
  // What waits goes before the redirections are undone. It is sent here, not from a
  // destructor: the write may fail by an exception (memory refused, a critical error), which
  // must reach the program's own handling. A command that ends by one has failed, and what
  // waits is dropped.
  uint8_t code = run_command(s, r.command);
  s.flush();
  return code;
}

// The program behind Z:\COMMAND.COM: "/C line" runs the line and ends.
uint8_t interpreter(dos::Dos& dos) {
  const std::string& tail = dos.process.command_tail;
  size_t length = tail.empty() ? 0 : static_cast<uint8_t>(tail[0]);
  std::string_view text = std::string_view(tail).substr(tail.empty() ? 0 : 1, length);
  text = text.substr(0, text.find('\r'));
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  // Without /C the interpreter would sit at its prompt; this one has none and ends.
  if (text.size() < 2 || text[0] != '/' || dos::upper(text[1]) != 'C') return 0;
  return run_command_line(dos, text.substr(2));
}

}  // namespace

void install_command_interpreter(dos::Dos& dos) {
  auto z = std::make_shared<dos::MemoryVolume>();
  z->add_file("COMMAND.COM", "The command interpreter is built into this layer.\r\n",
              dos::attr::read_only);
  // Nothing writes to the interpreter's drive; its start only reads it.
  z->set_condition(dos::Condition::write_protected);
  dos.mount('Z', z);
  dos.install_program(std::string(interpreter_name), interpreter);
}

uint8_t run_command_line(dos::Dos& dos, std::string_view line) {
  CommandRun s{dos, {}, {}, false};
  // Room for a whole block and the line that fills it, made once: grown a doubling at a
  // time, the output would be copied at each step on its way to a block.
  s.waiting.reserve(output_block + 256);
  // The session's area ends with it: DOS's own area again.
  dos::TransferArea area(dos, &s.area);
  uint8_t code = run_line(s, line);
  s.flush();  // a message written before any redirection took effect
  if (s.output_cut) code = exit_code::failure;
  return code;
}

}  // namespace troven::shell
