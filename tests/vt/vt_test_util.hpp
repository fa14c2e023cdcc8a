#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "vt/terminal.hpp"

namespace tolvo::vt::testing {

// Piece sizes every stream is fed in: whole, a byte at a time, and a few odd splits.
inline const std::vector<std::size_t> kPieceSizes = {0, 1, 2, 3, 5, 7, 64};

// Feeds bytes in pieces of `piece` bytes (0: all at once).
inline void feed_in_pieces(Terminal& term, std::string_view bytes, std::size_t piece) {
  if (piece == 0) {
    term.feed(bytes);
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); i += piece)
    term.feed(bytes.substr(i, piece));
}

// Text of every row of the view, top to bottom (the plain-text row rule).
inline std::vector<std::string> row_texts(const ScreenView& view) {
  std::vector<std::string> rows;
  for (std::size_t r = 0; r < view.rows(); ++r)
    rows.push_back(view.row(r).text());
  return rows;
}

inline std::vector<std::string> row_texts(const Terminal& term) {
  return row_texts(term.view());
}

// Row texts with trailing empty rows removed: the part of a screen a test cares about.
inline std::vector<std::string> used_rows(const Terminal& term) {
  std::vector<std::string> rows = row_texts(term);
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

struct Span {
  std::string text;
  Style style;
  friend bool operator==(const Span&, const Span&) = default;
};

inline std::vector<Span> spans(const RowView& row) {
  std::vector<Span> out;
  row.for_each_run([&](std::string_view text, const Style& style) {
    out.push_back(Span{std::string(text), style});
  });
  return out;
}

inline std::string describe(const Color& c) {
  switch (c.kind()) {
    case Color::Kind::kDefault:
      return "default";
    case Color::Kind::kIndexed:
      return "indexed(" + std::to_string(c.index()) + ")";
    case Color::Kind::kRgb:
      return "rgb(" + std::to_string(c.r()) + "," + std::to_string(c.g()) + "," +
             std::to_string(c.b()) + ")";
  }
  return "?";
}

inline void PrintTo(const Style& s, std::ostream* os) {
  *os << "{fg " << describe(s.fg) << ", bg " << describe(s.bg) << ", attrs "
      << static_cast<int>(s.attrs) << "}";
}

inline void PrintTo(const Span& s, std::ostream* os) {
  *os << "\"" << s.text << "\" ";
  PrintTo(s.style, os);
}

}  // namespace tolvo::vt::testing

namespace tolvo::vt {
// Found by argument-dependent lookup when gtest prints a Style or Color.
inline void PrintTo(const Style& s, std::ostream* os) {
  testing::PrintTo(s, os);
}
inline void PrintTo(const Color& c, std::ostream* os) {
  *os << testing::describe(c);
}
}  // namespace tolvo::vt
