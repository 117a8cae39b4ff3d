/*
 * These tests drive the Linux host stream through real descriptors: pipes, a temporary file and
 * device nodes. Most put bytes into a Pipe, wrap one end in a HostStream and compare what comes
 * out with the bytes expected. The stream's second constructor argument turns on the change from
 * LF to CR LF for reads. Where a test reads to the end, the pipe's write end has to be closed
 * first, or the last read would wait forever.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/linux/stream.h"
#include "rig/rig.h"

namespace troven::dos {
namespace {

using host::linux::HostStream;
using host::linux::make_host_stream;

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // Setting the field to -1 makes a second close harmless: a test may close an end early, and the
  // destructor then skips it rather than closing a number that may have been reused.
  void close_read() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// Everything the device reads, in pieces of the given size.
std::string read_all(Device& device, size_t piece) {
  std::string got;
  std::vector<uint8_t> buffer(piece);
  for (;;) {
    auto r = device.read(buffer);
    EXPECT_EQ(r.error, Error::none);
    // A read of zero bytes without an error is the end of input.
    if (r.value == 0) return got;
    got.append(buffer.begin(), buffer.begin() + r.value);
  }
}

TEST(HostStream, UnixLineEndsOnStandardInputReadAsCrLf) {
  struct Case {
    std::string sent, read;
  };
  const Case cases[] = {
      {"NAME\n", "NAME\r\n"},
      {"NAME\r", "NAME\r"},
      {"A\r\nB\r\n", "A\r\nB\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"A\n\rB\r\r\n", "A\r\n\rB\r\r\n"},
      {"no line end", "no line end"},
  };
  for (const auto& c : cases) {
    // With pieces of 1, the CR and the LF made from a single "\n" fall into separate reads, so the
    // device must carry the LF over to the next call.
    for (size_t piece : {1, 2, 3, 512}) {
      Pipe p;
      p.send(c.sent);
      p.close_write();
      HostStream device(p.read_end, true);
      EXPECT_EQ(read_all(device, piece), c.read) << c.sent << " in pieces of " << piece;
    }
  }
}

TEST(HostStream, OutputHandlesKeepTheirBytes) {
  Pipe p;
  p.send("A\nB");
  p.close_write();
  HostStream device(p.read_end, false);
  EXPECT_EQ(read_all(device, 16), "A\nB");
}

TEST(HostStream, APipeIsReadLikeADiskFileUntilTheBufferIsFull) {
  Pipe p;
  // The second part is sent once the first has been read, so that one read of the host
  // never gives all four bytes.
  std::thread writer([&] {
    p.send("ab");
    // FIONREAD gives the bytes still unread in the pipe; zero means that "ab" has been taken.
    rig::wait_until([&] {
      int unread = -1;
      return ioctl(p.read_end, FIONREAD, &unread) == 0 && unread == 0;
    });
    p.send("cd");
  });
  HostStream device(p.read_end, true);
  std::vector<uint8_t> buffer(4);
  auto r = device.read(buffer);
  writer.join();
  EXPECT_EQ(r.value, 4);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "abcd");
}

TEST(HostStream, DeviceInformationTellsFilesFromDevices) {
  char name[] = "/tmp/troven-stream-XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file usable after its name is gone, so nothing is left behind in
  // /tmp.
  unlink(name);
  Pipe p;
  int null = open("/dev/null", O_RDWR);
  int zero = open("/dev/zero", O_RDONLY);
  struct Case {
    const char* name;
    int fd;
    uint16_t information;
  };
  // Bit 7 marks a device and bit 2 the NUL device; for a disk file the low bits are the drive, 2
  // being C:.
  const Case cases[] = {
      {"a regular file is a disk file on C:", file, 0x0002},
      {"a pipe is a disk file on C:", p.read_end, 0x0002},
      {"/dev/null is the NUL device", null, 0x8084},
      {"another character device is no console", zero, 0x8080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostStream(c.fd, false).information(), c.information) << c.name;
  }
  close(file);
  close(null);
  close(zero);
}

TEST(HostStream, WritesGoOutWhole) {
  Pipe p;
  std::string data(300000, 'x');
  std::string received;
  // The 300000 bytes exceed a pipe's usual capacity, so without a concurrent reader the writes
  // would block.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(p.read_end, buffer, sizeof buffer)) > 0) received.append(buffer, n);
  });
  HostStream device(p.write_end, false);
  for (size_t at = 0; at < data.size(); at += 60000) {
    auto r = device.write(std::span(reinterpret_cast<const uint8_t*>(data.data()) + at, 60000));
    EXPECT_EQ(r.error, Error::none);
    EXPECT_EQ(r.value, 60000);
  }
  // Closing the write end ends the reader's loop; joining before this would hang.
  p.close_write();
  reader.join();
  EXPECT_EQ(received, data);
}

TEST(HostStream, AClosedPipeIsAFailedWrite) {
  auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the host program runs
  Pipe p;
  p.close_read();
  HostStream device(p.write_end, false);
  const uint8_t line[] = {'h', 'i', '\r', '\n'};
  auto r = device.write(line);
  EXPECT_NE(r.error, Error::none);
  std::signal(SIGPIPE, previous);
}

TEST(HostStream, AFullDiskIsAShortWrite) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  HostStream device(full, false);
  const uint8_t line[] = {'h', 'i'};
  // Each write to /dev/full fails with ENOSPC, which the device reports as zero bytes written and
  // no error.
  auto r = device.write(line);
  EXPECT_EQ(r.error, Error::none);
  EXPECT_EQ(r.value, 0);
  close(full);
}

TEST(HostStream, StandardInputIsTheHandleThatReadsHostText) {
  Pipe p;
  p.send("x\n");
  p.close_write();
  int saved = dup(STDIN_FILENO);
  dup2(p.read_end, STDIN_FILENO);
  auto device = make_host_stream(STDIN_FILENO);
  std::string got = read_all(*device, 8);
  // Standard input is put back before the check, so later tests get the real one.
  dup2(saved, STDIN_FILENO);
  close(saved);
  EXPECT_EQ(got, "x\r\n");
}

}  // namespace
}  // namespace troven::dos
