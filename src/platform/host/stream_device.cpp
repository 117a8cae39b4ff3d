#include "platform/host/stream_device.h"

namespace troven::host {

dos::Result<uint16_t> StreamDevice::read(std::span<uint8_t> out) {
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
