#include "platform/host/stream_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace troven::host {

namespace {

// The gathering whose whole lines a signal that ends the process writes.
std::atomic<OutputGathering*> gathering_at_signal{nullptr};

}  // namespace

OutputGathering::OutputGathering() {
  gathering_at_signal.store(this);
}

OutputGathering::~OutputGathering() {
  OutputGathering* self = this;
  gathering_at_signal.compare_exchange_strong(self, nullptr);
}

void OutputGathering::flush() {
  if (also_) also_();
  send();
}

void OutputGathering::send() {
  if (size_ == 0) return;
  busy_.store(true);
  StreamDevice* owner = owner_;
  dos::Result<uint16_t> put = owner->write_through(std::span(bytes_.get(), size_));
  if (put.error != dos::Error::none) {
    owner->met_ = StreamDevice::Met::failure;
  } else if (put.value < size_) {
    owner->met_ = StreamDevice::Met::full_disk;
  }
  size_ = 0;
  whole_.store(0);
  busy_.store(false);
}

void OutputGathering::flush_lines() {
  size_t whole = whole_.load();
  if (whole == 0) return;
  size_t rest = size_ - whole;
  size_ = whole;
  send();
  busy_.store(true);
  std::memmove(bytes_.get(), bytes_.get() + whole, rest);
  size_ = rest;
  busy_.store(false);
}

void OutputGathering::flush_whole_lines() {
  if (busy_.load() || !owner_) return;
  size_t whole = whole_.load();
  for (size_t done = 0; done < whole;) {
    Transfer put = owner_->write_host(bytes_.get() + done, whole - done);
    if (put.outcome == Transfer::again) continue;
    if (put.outcome != Transfer::done || put.count == 0) break;
    done += put.count;
  }
  whole_.store(0);
  size_ = 0;
}

void flush_gathered_lines_at_signal() {
  if (OutputGathering* g = gathering_at_signal.load()) g->flush_whole_lines();
}

dos::Result<uint16_t> StreamDevice::read(std::span<uint8_t> out) {
  // What was written before the read is out before it waits.
  if (gathering_) gathering_->flush();
  size_t n = 0;
  uint8_t chunk[512];
  while (n < out.size()) {
    if (lf_pending_) {
      out[n++] = '\n';
      lf_pending_ = false;
      continue;
    }
    // A lone LF becomes two bytes: read no more than what fits then.
    size_t room = out.size() - n;
    if (unix_line_ends_ && room > 1) room /= 2;
    Transfer got = read_host(chunk, room < sizeof chunk ? room : sizeof chunk);
    if (got.outcome == Transfer::again) continue;
    if (got.outcome == Transfer::ended) break;
    if (got.outcome == Transfer::failed) {
      if (n > 0) break;
      return {0, dos::Error::access_denied};
    }
    if (got.count == 0) break;
    for (size_t i = 0; i < got.count; ++i) {
      uint8_t b = chunk[i];
      if (unix_line_ends_ && b == '\n' && !after_cr_) {
        // The CR goes now, its LF where there is room (or on the next read).
        out[n++] = '\r';
        if (n < out.size()) {
          out[n++] = '\n';
        } else {
          lf_pending_ = true;
        }
      } else {
        out[n++] = b;
      }
      after_cr_ = b == '\r';
    }
    if (!disk_file_) break;
  }
  return {static_cast<uint16_t>(n)};
}

dos::Result<uint16_t> StreamDevice::write(std::span<const uint8_t> data) {
  // What goes to the NUL device goes nowhere: no host write at all.
  if (information_ & dos::devinfo::null_device) return {static_cast<uint16_t>(data.size())};
  if (!gathering_) return write_through(data);
  if (met_ != Met::nothing) {
    // The host refused gathered bytes: this write tells it, as the host's own write would.
    Met met = std::exchange(met_, Met::nothing);
    return {0, met == Met::failure ? dos::Error::write_fault : dos::Error::none};
  }
  OutputGathering& g = *gathering_;
  // Bytes for another stream go out first, so that the order of both stays; a full piece
  // goes out up to its last line end, so that a signal after it finds only whole lines out.
  if (g.owner_ != this) g.send();
  if (data.size() > g.piece - g.size_) g.flush_lines();
  if (data.size() > g.piece - g.size_) g.send();
  if (data.size() >= g.piece) return write_through(data);
  if (!g.bytes_) g.bytes_ = std::make_unique_for_overwrite<uint8_t[]>(OutputGathering::piece);
  g.busy_.store(true);
  g.owner_ = this;
  std::memcpy(g.bytes_.get() + g.size_, data.data(), data.size());
  auto line_end = std::find(data.rbegin(), data.rend(), uint8_t{'\n'});
  g.size_ += data.size();
  if (line_end != data.rend())
    g.whole_.store(g.size_ - static_cast<size_t>(line_end - data.rbegin()));
  g.busy_.store(false);
  return {static_cast<uint16_t>(data.size())};
}

void StreamDevice::leave_gathering() {
  if (!gathering_ || gathering_->owner_ != this) return;
  gathering_->send();
  gathering_->owner_ = nullptr;
}

dos::Result<uint16_t> StreamDevice::write_through(std::span<const uint8_t> data) {
  size_t n = 0;
  while (n < data.size()) {
    Transfer put = write_host(data.data() + n, data.size() - n);
    if (put.outcome == Transfer::again) continue;
    if (put.outcome == Transfer::ended) break;  // the disk is full: a short count
    if (put.outcome == Transfer::failed) return {static_cast<uint16_t>(n), dos::Error::write_fault};
    if (put.count == 0) break;
    n += put.count;
  }
  return {static_cast<uint16_t>(n)};
}

}  // namespace troven::host
