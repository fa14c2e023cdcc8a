// The rendered screen of a pane, built after every output batch: keep it to one pass over the
// rows for the text and one over the runs of equal style for the spans.

#include <algorithm>
#include <limits>

#include "supervisor/pane/pane.hpp"

namespace tolvo::pane {

namespace {

proto::TerminalColor to_wire(vt::Color c) {
  switch (c.kind()) {
    case vt::Color::Kind::kIndexed:
      return proto::TerminalColor::indexed(c.index());
    case vt::Color::Kind::kRgb:
      return proto::TerminalColor::rgb(c.r(), c.g(), c.b());
    case vt::Color::Kind::kDefault:
      break;
  }
  return proto::TerminalColor::default_color();
}

proto::TerminalStyle to_wire(const vt::Style& s) {
  // Only the five attributes the clients know travel; bold and dim are never both set.
  std::uint8_t attrs = s.attrs & 0x1F;
  if ((attrs & vt::attr::kIntensity) == vt::attr::kIntensity) attrs &= ~vt::attr::kBold;
  return proto::TerminalStyle{to_wire(s.fg), to_wire(s.bg), attrs};
}

std::uint16_t clamp16(std::size_t v) {
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(v, std::numeric_limits<std::uint16_t>::max()));
}

proto::MouseEncoding to_wire(vt::MouseEncoding e) {
  switch (e) {
    case vt::MouseEncoding::kUtf8:
      return proto::MouseEncoding::Utf8;
    case vt::MouseEncoding::kSgr:
      return proto::MouseEncoding::Sgr;
    case vt::MouseEncoding::kDefault:
      break;
  }
  return proto::MouseEncoding::Default;
}

}  // namespace

proto::TerminalSnapshot terminal_snapshot(const vt::Terminal& screen,
                                          std::size_t scrollback_offset) {
  proto::TerminalSnapshot snap;
  const vt::ScreenView view = screen.view(scrollback_offset);
  const std::size_t rows = view.rows();

  snap.contents.reserve(rows * (view.cols() + 1));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) snap.contents.push_back('\n');
    view.row(r).append_text(snap.contents);
  }

  snap.lines.resize(rows);
  // Neighbouring rows tend to have as many runs as each other: reserving the previous row's
  // count saves most of the regrowing.
  std::size_t expected_spans = 1;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<proto::TerminalSpan>& spans = snap.lines[r].spans;
    spans.reserve(expected_spans);
    // Runs come from interned styles, so neighbouring runs differ; joining equal ones anyway
    // keeps the rule independent of how the screen stores styles.
    const vt::Style* last = nullptr;
    view.row(r).for_each_run([&](std::string_view text, const vt::Style& style) {
      if (text.empty()) return;
      if (last != nullptr && *last == style) {
        spans.back().text.append(text);
        return;
      }
      proto::TerminalSpan& span = spans.emplace_back();
      span.text.assign(text);
      span.style = to_wire(style);
      last = &style;
    });
    expected_spans = std::max<std::size_t>(spans.size(), 1);
  }

  snap.cursor_row = clamp16(screen.cursor_row());
  snap.cursor_col = clamp16(screen.cursor_col());
  const vt::Modes modes = screen.modes();
  snap.cursor_hidden = modes.cursor_hidden;
  snap.bracketed_paste = modes.bracketed_paste;
  snap.alternate_screen = modes.alternate_screen;
  if (modes.mouse_reporting) snap.mouse_reporting = to_wire(modes.mouse_encoding);
  return snap;
}

}  // namespace tolvo::pane
