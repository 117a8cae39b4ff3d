// Make full name: a plain name in the current directory, and a path with a
// drive, "." and ".." to resolve.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/dos/memory_volume.h"
#include "platform/machine.h"
#include "runtime/files.h"

namespace troven {
namespace {

void BM_MakeFullName(benchmark::State& state, const char* name) {
  platform::Machine machine;
  auto c = std::make_shared<dos::MemoryVolume>();
  c->add_directory("PCB");
  c->add_directory("PCB\\UPLOADS");
  machine.dos.mount('C', c);
  machine.dos.set_current_drive(2);
  machine.dos.set_current_directory("\\PCB");
  runtime::Runtime rt(machine);
  for (auto _ : state) {
    runtime::FullName full = runtime::make_full_name(rt, name);
    benchmark::DoNotOptimize(full.name.data());
  }
}
BENCHMARK_CAPTURE(BM_MakeFullName, plain, "paths.lst");
BENCHMARK_CAPTURE(BM_MakeFullName, dots, "c:.\\uploads\\..\\..\\pcb\\uploads\\list.text");

}  // namespace
}  // namespace troven
