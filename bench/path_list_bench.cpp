// Write line to the path list (file number 2, opened for append): the lines
// the scan writes, and the DOS writes they cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/dos/memory_volume.h"
#include "platform/machine.h"
#include "runtime/files.h"

namespace troven {
namespace {

void BM_PathListWriteLine(benchmark::State& state) {
  platform::Machine machine;
  auto c = std::make_shared<dos::MemoryVolume>();
  machine.dos.mount('C', c);
  machine.dos.set_current_drive(2);
  runtime::Runtime rt(machine);
  const std::string line = "C:\\PCB\\UPLOADS\\";
  uint64_t bytes = 0;
  uint64_t writes = 0;
  for (auto _ : state) {
    // 1000 lines a round, as from a full scan; the file starts empty each time.
    state.PauseTiming();
    c->add_file("PATHS.LST", "");
    c->set_space_left(1 << 20);  // an emptied file gives nothing back to the volume
    state.ResumeTiming();
    uint64_t before = machine.dos.writes;
    runtime::open_file(rt, "PATHS.LST", 2, -1, runtime::mode::append);
    for (int i = 0; i < 1000; ++i) runtime::write_line(rt, 2, line);
    runtime::close_file(rt, 2);
    writes += machine.dos.writes - before;
    bytes += 1000 * (line.size() + 2);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // One DOS write per 512 bytes (the last, short one at close included).
  state.counters["dos_writes_per_512_bytes"] =
      static_cast<double>(writes) / (static_cast<double>(bytes) / 512);
}
BENCHMARK(BM_PathListWriteLine)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace troven
