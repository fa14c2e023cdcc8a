#pragma once

// Drawing the client's frame in tests: an App at a fixed time, drawn into a buffer, and pane
// screens made by the daemon's own emulator from recorded program output.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tui/buffer.hpp"
#include "tui/widgets.hpp"
#include "ui/config/theme.hpp"
#include "ui/golden.hpp"
#include "ui/render/frame.hpp"
#include "ui/state/app.hpp"
#include "vt/snapshot.hpp"
#include "vt/terminal.hpp"

namespace tolvo::ui::fixture {

// 2023-11-14 22:13:20 UTC: every age in a frame is measured from here.
inline constexpr std::uint64_t kNow = 1'700'000'000'000;

// The start-up state in English, connected, at kNow.
inline App fixed_app() {
  App app = App::make(false);
  app.wall_clock = [] { return kNow; };
  app.look.language_korean = false;
  app.connected = true;
  app.status.clear();
  return app;
}

struct Drawn {
  tui::Buffer buffer;
  std::optional<tui::Position> cursor;

  std::string row(std::uint16_t y) const { return buffer.row_text(y); }
  const tui::Cell& cell(std::uint16_t x, std::uint16_t y) const { return buffer.cell(x, y); }
  // Whether some row holds the text.
  bool shows(std::string_view text) const {
    for (std::uint16_t y = 0; y < buffer.area().height; ++y)
      if (row(y).find(text) != std::string::npos) return true;
    return false;
  }
  // The first cell of the first row that holds the text.
  std::optional<tui::Position> find(std::string_view text) const {
    for (std::uint16_t y = 0; y < buffer.area().height; ++y) {
      const std::string r = row(y);
      const std::size_t at = r.find(text);
      if (at == std::string::npos) continue;
      return tui::Position{static_cast<std::uint16_t>(tui::display_width(r.substr(0, at))), y};
    }
    return std::nullopt;
  }
};

inline Drawn draw(const App& app, std::uint16_t width, std::uint16_t height) {
  Drawn d{tui::Buffer(tui::Rect{0, 0, width, height}), std::nullopt};
  tui::Frame frame(d.buffer);
  render::draw_frame(frame, app);
  d.cursor = frame.cursor();
  return d;
}

// The App drawn at w x h, compared with the golden screen `name`.
inline void expect_golden(const std::string& name, const App& app, std::uint16_t w,
                          std::uint16_t h) {
  const Drawn d = draw(app, w, h);
  golden::expect_matches(name, d.buffer, d.cursor);
}

// A palette colour of the App.
inline tui::Color palette_color(const App& app, theme::ThemeColorKey key) {
  return theme::color_of(app.look.theme_colors, key);
}

// The screen a program's recorded output leaves on a terminal of this size, as the daemon
// sends it.
inline proto::TerminalSnapshot recorded_screen(const std::string& name, std::size_t rows,
                                               std::size_t cols) {
  const auto path =
      std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures/vt" / (name + ".stream");
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  vt::Terminal terminal(rows, cols);
  terminal.feed(bytes.str());
  return vt::terminal_snapshot(terminal);
}

// The screen that these bytes leave.
inline proto::TerminalSnapshot screen_of(std::string_view bytes, std::size_t rows = 10,
                                         std::size_t cols = 40) {
  vt::Terminal terminal(rows, cols);
  terminal.feed(bytes);
  return vt::terminal_snapshot(terminal);
}

}  // namespace tolvo::ui::fixture
