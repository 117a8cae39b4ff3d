// What both hosts' standard streams do above the host's own read and write: a
// lone LF read as CR LF (a host text on standard input), a file or pipe read
// until the buffer is full as DOS reads a disk file, every byte written (gathered
// into large writes where asked), and nothing written to the NUL device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/dos/dos.h"

namespace troven::host {

// What one read or write of the host did.
struct Transfer {
  enum Outcome : uint8_t {
    done,    // `count` bytes (a read of 0: the end of the data)
    again,   // interrupted before any byte: to be asked again
    ended,   // a read: the data has ended (the writer of a pipe gone); a write: the disk is full
    failed,  // anything else
  };
  Outcome outcome = done;
  size_t count = 0;
};

class StreamDevice;

// What the redirected standard streams write, gathered so that the host gets it in a few
// large writes instead of one a text fragment: the same bytes in the same order, written
// when a piece is full, before any read of a standard stream that shares it, before a wait
// for a key, and at the end. A host write that fails is told to the next write through DOS.
class OutputGathering {
 public:
  static constexpr size_t piece = size_t{64} * 1024;
  OutputGathering();
  ~OutputGathering();
  OutputGathering(const OutputGathering&) = delete;
  OutputGathering& operator=(const OutputGathering&) = delete;

  // Everything gathered goes to its stream now, and what `send_also` names with it. The
  // streams send theirs when they go, before the gathering; the host flushes it at the end of
  // the run.
  void flush();
  // What else the host holds back for the disk (its files' gathered writes) goes out wherever
  // this does: before a read of a standard stream, before a wait for a key, and at the end.
  void send_also(void (*send)()) { also_ = send; }
  // The whole lines gathered, for a signal that ends the process at once; only
  // async-signal-safe calls, and nothing while a write through DOS is under way.
  void flush_whole_lines();

 private:
  friend class StreamDevice;
  // Everything gathered goes to its stream now.
  void send();
  // The gathered bytes up to the last line end go out; the rest stays gathered.
  void flush_lines();

  // Made at the first write, and never cleared: a run that writes nothing pays nothing.
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  std::atomic<size_t> whole_{0};  // the gathered bytes up to the last line feed
  std::atomic<bool> busy_{false};
  StreamDevice* owner_ = nullptr;  // the stream the gathered bytes go to
  void (*also_)() = nullptr;
};

// The whole lines the last gathering made holds, written at a signal that ends the
// process at once (async-signal-safe).
void flush_gathered_lines_at_signal();

class StreamDevice : public dos::Device {
 public:
  // From a file or pipe, reads until the buffer is full or the data ends, as
  // DOS reads a disk file; from a device, what one read gives.
  dos::Result<uint16_t> read(std::span<uint8_t> out) override;
  // Writes every byte; a full disk gives a short count, a closed pipe a failure.
  dos::Result<uint16_t> write(std::span<const uint8_t> data) override;
  uint16_t information() override { return information_; }
  // From now on what is written is gathered in `gathering` (shared by the standard streams,
  // so that their order stays), and a read first flushes it.
  void gather_in(std::shared_ptr<OutputGathering> gathering) { gathering_ = std::move(gathering); }

 protected:
  // With unix_line_ends, a lone LF read is given as CR LF.
  explicit StreamDevice(bool unix_line_ends) : unix_line_ends_(unix_line_ends) {}
  // The device information word, and whether the stream is read as a disk file is.
  void describe(uint16_t information, bool disk_file) {
    information_ = information;
    disk_file_ = disk_file;
  }

  // What this stream has gathered goes out; its destructor calls it, while the host's part
  // of the stream is still there.
  void leave_gathering();

  // One read of at most `size` bytes from the host.
  virtual Transfer read_host(uint8_t* into, size_t size) = 0;
  // One write of at most `size` bytes to the host.
  virtual Transfer write_host(const uint8_t* data, size_t size) = 0;

 private:
  friend class OutputGathering;
  // Every byte to the host now; a short count for a full disk, a failure for the rest.
  dos::Result<uint16_t> write_through(std::span<const uint8_t> data);

  bool unix_line_ends_;
  std::shared_ptr<OutputGathering> gathering_;
  // What a gathered write met on the host, told to the next write through DOS.
  enum class Met : uint8_t { nothing, full_disk, failure };
  Met met_ = Met::nothing;
  bool disk_file_ = false;
  uint16_t information_ = 0;
  bool after_cr_ = false;
  bool lf_pending_ = false;  // the LF of a CR LF made from a lone LF
};

}  // namespace troven::host
