// The terminal renderer: the bytes written for a full 80x25 frame and for a
// change of one row, against the cells that changed.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/bios/video.h"
#include "platform/host/linux/renderer.h"

namespace troven {
namespace {

// A screen as TROVEN leaves it: a banner in 14 on 1, text in 7 on 0 and in 10 on 0.
void fill_screen(bios::Video& v) {
  for (uint8_t row = 0; row < 25; ++row) {
    uint8_t attribute = row < 3 ? 0x1E : (row % 2 ? 0x07 : 0x0A);
    for (uint8_t column = 0; column < 80; ++column) {
      uint8_t* cell = v.cell(0, row, column);
      cell[0] = static_cast<uint8_t>('!' + (row * 80 + column) % 90);
      cell[1] = attribute;
    }
  }
}

struct Terminal {
  bios::Video video;
  uint64_t bytes = 0;
  uint64_t writes = 0;
  host::Renderer renderer{video,
                          [this](std::string_view out) {
                            bytes += out.size();
                            ++writes;
                          },
                          25, 80};
  Terminal() {
    bios::set_video_mode(video, 3);
    bios::set_cursor_shape(video, 0x20, 0x07);  // hidden, as while TROVEN writes
    fill_screen(video);
  }
};

void BM_RendererFullFrame(benchmark::State& state) {
  Terminal t;
  t.renderer.update();
  t.bytes = 0;
  for (auto _ : state) {
    t.renderer.set_terminal_size(25, 80);  // the next update draws every cell
    t.renderer.update();
  }
  double frames = static_cast<double>(state.iterations());
  state.counters["bytes_per_frame"] = static_cast<double>(t.bytes) / frames;
  state.counters["bytes_per_cell"] = static_cast<double>(t.bytes) / frames / (80 * 25);
}
BENCHMARK(BM_RendererFullFrame);

void BM_RendererOneRowChanged(benchmark::State& state) {
  Terminal t;
  t.renderer.update();
  t.bytes = 0;
  uint8_t glyph = 'a';
  for (auto _ : state) {
    // Row 12 gets new text in the colours it had; nothing else changes.
    for (uint8_t column = 0; column < 80; ++column) t.video.cell(0, 11, column)[0] = glyph;
    glyph = glyph == 'z' ? 'a' : static_cast<uint8_t>(glyph + 1);
    t.renderer.update();
  }
  double frames = static_cast<double>(state.iterations());
  state.counters["bytes_per_update"] = static_cast<double>(t.bytes) / frames;
  state.counters["bytes_per_changed_cell"] = static_cast<double>(t.bytes) / frames / 80;
}
BENCHMARK(BM_RendererOneRowChanged);

void BM_RendererOneCellChanged(benchmark::State& state) {
  Terminal t;
  t.renderer.update();
  t.bytes = 0;
  uint8_t glyph = 'a';
  for (auto _ : state) {
    t.video.cell(0, 11, 40)[0] = glyph;
    glyph = glyph == 'z' ? 'a' : static_cast<uint8_t>(glyph + 1);
    t.renderer.update();
  }
  state.counters["bytes_per_update"] =
      static_cast<double>(t.bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RendererOneCellChanged);

}  // namespace
}  // namespace troven
