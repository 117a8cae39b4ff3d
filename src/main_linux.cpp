// The process entry of troven on Linux: a machine over the host's directories, the
// terminal and the standard streams.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/troven.h"
#include "host_main.h"
#include "platform/host/linux/drives.h"
#include "platform/host/linux/stream.h"
#include "platform/host/linux/terminal.h"
#include "platform/host/linux/volume.h"
#include "platform/host/start.h"
#include "platform/host/stream_device.h"

extern char** environ;

namespace troven::host {

namespace {

using StandardDescriptors = std::array<linux::StandardDescriptor, 3>;

// A terminal stays the console device the machine starts with; a file or a
// pipe becomes a host stream, and so does every standard stream when the
// terminal is not used. What they write is gathered into large writes. Standard input's
// host stream, if it is one, is given.
std::shared_ptr<linux::HostStream> attach_standard_streams(
    platform::Machine& machine, bool use_terminal,
    const std::shared_ptr<OutputGathering>& gathering, const StandardDescriptors& standard) {
  std::shared_ptr<linux::HostStream> input;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const linux::StandardDescriptor& d = standard[static_cast<size_t>(fd)];
    if (!use_terminal || !d.terminal) {
      auto stream = linux::make_host_stream(fd, &machine.stop_requested, gathering, &d.facts);
      if (fd == STDIN_FILENO) input = stream;
      machine.dos.set_standard_device(static_cast<uint16_t>(fd), std::move(stream));
    }
  }
  return input;
}

// The keys of the terminal, with what was written to the standard streams shown before
// every wait for one.
class KeysAfterOutput : public bios::KeySource {
 public:
  KeysAfterOutput(bios::KeySource& keys, OutputGathering& gathering)
      : keys_(keys), gathering_(gathering) {}
  std::optional<uint16_t> next_key(bool wait) override {
    if (wait) gathering_.flush();
    return keys_.next_key(wait);
  }
  void discard_typeahead() override { keys_.discard_typeahead(); }
  void asking_over() override { keys_.asking_over(); }

 private:
  bios::KeySource& keys_;
  OutputGathering& gathering_;
};

// A terminal too small to show the screen on gets it as plain lines, its keys read as
// on any other terminal.
bool too_small(const TerminalChoice& choice) {
  if (choice.display_fd < 0) return false;
  return terminal_rows(choice.display_fd) < smallest_rows ||
         terminal_columns(choice.display_fd) < smallest_columns;
}

// What each standard descriptor is, asked once. One the process was started without is
// opened on /dev/null, so that no descriptor opened later (the signals' pipe, a drive's root)
// takes its number and is then read or written as standard input or output: closed input
// ends at once, closed output goes nowhere.
StandardDescriptors take_standard_descriptors() {
  StandardDescriptors standard;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    linux::StandardDescriptor& d = standard[static_cast<size_t>(fd)];
    d = linux::standard_descriptor(fd);
    if (d.open || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // The lowest free number is this one, as the ones below it are open.
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    d = linux::standard_descriptor(fd);
  }
  return standard;
}

}  // namespace

int host_main(int argc, char** argv) {
  // Before anything else opens a descriptor.
  const StandardDescriptors standard = take_standard_descriptors();
  // A closed pipe on standard output is a failed write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A file grown past the host's size limit is a failed write (EFBIG), which cuts the list
  // back to its last whole line, not the end of the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  platform::Machine machine;
  set_up_machine(machine, environment, arguments);
  // Drive C: is held from "." itself: a current directory that getcwd cannot name
  // (deleted, or deeper than PATH_MAX) is never taken for another.
  linux::mount_host_drives(machine.dos, environment, ".");
  TerminalChoice choice =
      choose_terminal(standard[STDIN_FILENO].terminal, standard[STDOUT_FILENO].terminal);
  if (too_small(choice)) {
    std::fprintf(stderr,
                 "troven: the terminal is smaller than %d columns by %d rows; "
                 "the run goes on as plain text\n",
                 smallest_columns, smallest_rows);
    choice.plain_lines = true;
  }
  auto gathering = std::make_shared<OutputGathering>();
  // The files' gathered writes reach the disk where the standard output does.
  gathering->send_also(linux::send_gathered_writes);
  auto input = attach_standard_streams(machine, true, gathering, standard);
  return run_session([&] {
    int code = 0;
    int stop_signal = 0;
    {
      TerminalSession session(machine, choice);
      // The screen is up to date whenever the run waits on a pipe or a file.
      if (input) input->set_before_wait([&session] { session.refresh(); });
      std::optional<KeysAfterOutput> keys;
      if (machine.keyboard.source)
        machine.keyboard.source = &keys.emplace(*machine.keyboard.source, *gathering);
      code = app::troven_main(machine);
      gathering->flush();
      if (input) input->set_before_wait(nullptr);
      session.finish();
      stop_signal = session.stop_signal();
    }
    // A run stopped by a signal ends by it, now that the files are whole and
    // the terminal is given back, so that the exit status tells which.
    if (stop_signal) {
      std::signal(stop_signal, SIG_DFL);
      std::raise(stop_signal);
    }
    return code;
  });
}

}  // namespace troven::host
