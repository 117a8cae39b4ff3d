// The byte reader with gathering over a 1 MB work file, item by item, beside
// std::getline over the same bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "platform/dos/memory_volume.h"
#include "platform/machine.h"
#include "platform/shell/shell.h"
#include "runtime/files.h"
#include "runtime/input.h"

namespace troven {
namespace {

constexpr size_t work_file_size = 1 << 20;

// A DIR listing of a directory with 500 subdirectories and 500 files, as the
// command interpreter writes it, repeated to 1 MB.
const std::string& work_file_bytes() {
  static const std::string bytes = [] {
    platform::Machine machine;
    auto c = std::make_shared<dos::MemoryVolume>();
    machine.dos.mount('C', c);
    machine.dos.set_current_drive(2);
    c->add_directory("TREE");
    for (int i = 0; i < 500; ++i) {
      c->add_directory("TREE\\SUB" + std::to_string(i));
      c->add_file("TREE\\FILE" + std::to_string(i) + ".TXT", std::string(i * 37 % 5000, 'x'));
    }
    shell::run_command_line(machine.dos, " DIR C:\\TREE\\*.* >LIST.TMP");
    std::string listing = c->contents("LIST.TMP");
    std::string out;
    while (out.size() < work_file_size) out += listing;
    out.resize(work_file_size);
    return out;
  }();
  return bytes;
}

void BM_ReaderGathering(benchmark::State& state) {
  const std::string& bytes = work_file_bytes();
  platform::Machine machine;
  auto c = std::make_shared<dos::MemoryVolume>();
  machine.dos.mount('C', c);
  machine.dos.set_current_drive(2);
  c->add_file("DWORK.TMP", bytes);
  runtime::Runtime rt(machine);

  uint64_t items = 0;
  uint64_t reads_before = machine.dos.reads;
  for (auto _ : state) {
    runtime::open_file(rt, "DWORK.TMP", 1, -1, runtime::mode::input);
    std::string item;
    do {
      runtime::select_input_file(rt, 1);
      runtime::read_string_item(rt, item);
      runtime::end_read_statement(rt);
      benchmark::DoNotOptimize(item.data());
      ++items;
    } while (runtime::end_of_data(rt, 1) == 0);
    runtime::close_file(rt, 1);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["items"] = static_cast<double>(items) / static_cast<double>(state.iterations());
  // One DOS read per 512 bytes: 2048 for 1 MB, and one more that meets the end.
  state.counters["dos_reads"] = static_cast<double>(machine.dos.reads - reads_before) /
                                static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReaderGathering)->Unit(benchmark::kMillisecond);

void BM_ReaderGetlineBaseline(benchmark::State& state) {
  const std::string& bytes = work_file_bytes();
  for (auto _ : state) {
    std::istringstream in(bytes);
    std::string line;
    while (std::getline(in, line)) benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReaderGetlineBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace troven
