#pragma once

// Golden screens: a drawn buffer as text rows, then one row of style letters per text row and a
// legend naming each letter's colours and modifiers. Compared with tests/ui/golden/<name>.txt;
// TOLVO_UPDATE_GOLDEN=1 rewrites the file instead, for the diff to be reviewed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/widgets.hpp"

namespace tolvo::ui::golden {

inline std::string color_name(tui::Color c) {
  char buf[16];
  switch (c.kind()) {
    case tui::Color::Kind::kDefault:
      return "default";
    case tui::Color::Kind::kIndexed:
      std::snprintf(buf, sizeof buf, "%u", unsigned{c.index()});
      return buf;
    case tui::Color::Kind::kRgb:
      std::snprintf(buf, sizeof buf, "#%02x%02x%02x", unsigned{c.r()}, unsigned{c.g()},
                    unsigned{c.b()});
      return buf;
  }
  return "?";
}

inline std::string modifier_names(tui::Modifier m) {
  static constexpr std::pair<tui::Modifier, const char*> kNames[] = {
      {tui::Modifier::kBold, "bold"},
      {tui::Modifier::kDim, "dim"},
      {tui::Modifier::kItalic, "italic"},
      {tui::Modifier::kUnderlined, "underlined"},
      {tui::Modifier::kReversed, "reversed"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!tui::contains(m, bit)) continue;
    if (!out.empty()) out += ',';
    out += name;
  }
  return out.empty() ? "-" : out;
}

// The text rows, a blank line, the style rows, a blank line, the legend; the cursor last.
inline std::string dump(const tui::Buffer& buf, std::optional<tui::Position> cursor = {}) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const tui::Rect area = buf.area();
  std::ostringstream out;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y)
    out << buf.row_text(y) << "\n";
  out << "\n";
  std::vector<tui::CellStyle> styles;
  auto letter = [&](const tui::CellStyle& s) {
    for (std::size_t i = 0; i < styles.size(); ++i)
      if (styles[i] == s) return i < kLetters.size() ? kLetters[i] : '?';
    styles.push_back(s);
    return styles.size() - 1 < kLetters.size() ? kLetters[styles.size() - 1] : '?';
  };
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    for (const tui::Cell& cell : buf.row(y))
      out << letter(cell.style());
    out << "\n";
  }
  out << "\n";
  for (std::size_t i = 0; i < styles.size(); ++i) {
    out << (i < kLetters.size() ? kLetters[i] : '?') << " fg=" << color_name(styles[i].fg)
        << " bg=" << color_name(styles[i].bg) << " " << modifier_names(styles[i].modifiers) << "\n";
  }
  if (cursor) out << "cursor " << cursor->x << "," << cursor->y << "\n";
  return out.str();
}

inline std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/ui/golden" / (name + ".txt");
}

// Compares the frame with its golden file (or rewrites the file under TOLVO_UPDATE_GOLDEN=1).
inline void expect_matches(const std::string& name, const tui::Buffer& buf,
                           std::optional<tui::Position> cursor = {}) {
  const std::string actual = dump(buf, cursor);
  const std::filesystem::path path = golden_path(name);
  const char* update = std::getenv("TOLVO_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path << " (run with TOLVO_UPDATE_GOLDEN=1)";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return;
  // Point at the first differing line.
  std::istringstream a(actual);
  std::istringstream e(expected.str());
  std::string al;
  std::string el;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, al));
    const bool more_e = static_cast<bool>(std::getline(e, el));
    if (!more_a && !more_e) break;
    if (al != el || more_a != more_e) {
      ADD_FAILURE() << name << " differs from " << path << " at line " << line
                    << "\nexpected: " << el << "\nactual:   " << al;
      return;
    }
  }
}

}  // namespace tolvo::ui::golden
