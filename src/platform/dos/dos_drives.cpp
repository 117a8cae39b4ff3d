// The DOS services on drives and disks: the current drive, disk reset and free space.
#include "platform/dos/dos.h"
#include "platform/dos/dos_state.h"

namespace troven::dos {

void Dos::set_current_drive(uint8_t drive) {
  if (drive < drive_count && state_->drives[drive]) state_->drive = drive;
}

void Dos::disk_reset() {}

uint8_t Dos::current_drive() {
  return state_->drive;
}

FreeSpaceInfo Dos::free_disk_space(uint8_t drive) {
  auto& s = *state_;
  uint8_t d = drive == 0 ? s.drive : static_cast<uint8_t>(drive - 1);
  if (d >= drive_count || !s.drives[d]) {
    s.fail(Error::invalid_drive);
    return FreeSpaceInfo{};
  }
  if (s.check(*s.drives[d], d, Access::read, {})) return FreeSpaceInfo{};
  FreeSpace f = s.drives[d]->free_space();
  return FreeSpaceInfo{f.sectors_per_cluster, f.free_clusters, f.bytes_per_sector,
                       f.total_clusters};
}

}  // namespace troven::dos
