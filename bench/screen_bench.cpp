// Write line to the screen: 80-character lines, each filling a row, so that
// every line after the 25th scrolls the text window.
#include <benchmark/benchmark.h>

#include <string>

#include "console/screen.h"
#include "platform/machine.h"
#include "runtime/error.h"

namespace troven {
namespace {

void BM_ScreenWriteLine(benchmark::State& state) {
  platform::Machine machine;
  bios::set_video_mode(machine.video, 3);
  runtime::Runtime rt(machine);
  console::Screen screen(rt);
  screen.clear_screen();
  std::string line;
  for (int i = 0; i < 80; ++i) line += static_cast<char>('A' + i % 26);
  for (auto _ : state) {
    screen.write_line(line);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["cells_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * line.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScreenWriteLine);

}  // namespace
}  // namespace troven
