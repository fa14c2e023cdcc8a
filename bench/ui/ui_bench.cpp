// The client configuration's hot paths: loading the built-in configuration at start-up, and
// dimming a whole frame behind an overlay.

#include <benchmark/benchmark.h>

#include "ui/config/config.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui {
namespace {

void BM_LoadDefaultConfig(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(config::load_settings(config::kDefaultConfig));
}
BENCHMARK(BM_LoadDefaultConfig)->Unit(benchmark::kMicrosecond);

void BM_DimCells200x60(benchmark::State& state) {
  tui::Buffer buffer(tui::Rect{0, 0, 200, 60});
  for (std::uint16_t y = 0; y < 60; ++y) {
    buffer.set_string(0, y, std::string(200, 'x'),
                      tui::Style{}.with_fg(tui::Color::rgb(200, 100, 50)));
  }
  theme::ThemePalette palette = theme::builtin_palette(theme::ThemeName::kTokyoNight);
  for (auto _ : state) {
    theme::dim_cells(palette, buffer, buffer.area());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DimCells200x60)->Unit(benchmark::kMicrosecond);

// The worst case: no two neighbouring cells share a colour. The buffer is rebuilt outside the
// timing each round, so every round dims fresh colours.
void BM_DimCells200x60Varied(benchmark::State& state) {
  tui::Buffer fresh(tui::Rect{0, 0, 200, 60});
  for (std::uint16_t y = 0; y < 60; ++y) {
    for (std::uint16_t x = 0; x < 200; ++x) {
      auto v = static_cast<std::uint8_t>(x * 7 + y * 13);
      fresh.set_string(x, y, "x",
                       tui::Style{}
                           .with_fg(tui::Color::rgb(v, static_cast<std::uint8_t>(v + 1), 9))
                           .with_bg(tui::Color::rgb(9, v, static_cast<std::uint8_t>(v + 2))));
    }
  }
  theme::ThemePalette palette = theme::builtin_palette(theme::ThemeName::kTokyoNight);
  tui::Buffer buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer = fresh;
    state.ResumeTiming();
    theme::dim_cells(palette, buffer, buffer.area());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DimCells200x60Varied)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvo::ui
