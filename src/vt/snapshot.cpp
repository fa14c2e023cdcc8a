// The rendered screen of a pane, built after every output batch: keep it to one pass over the
// rows for the text and one over the runs of equal style for the spans. The JSON form is written
// straight from the screen, without the record in between, and must stay byte for byte what
// the record's own writer makes of terminal_snapshot.

#include <algorithm>
#include <limits>
#include <optional>

#include "base/json/writer.hpp"
#include "proto/terminal_snapshot_json.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::vt {

namespace {

proto::TerminalStyle to_wire(const vt::Style& s) {
  // Only the five attributes the clients know travel; bold and dim are never both set.
  std::uint8_t attrs = s.attrs & 0x1F;
  if ((attrs & vt::attr::kIntensity) == vt::attr::kIntensity) attrs &= ~vt::attr::kBold;
  return proto::TerminalStyle{s.fg, s.bg, attrs};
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

// The cursor and modes of a snapshot.
void fill_tail(proto::TerminalSnapshot& snap, const vt::Terminal& screen) {
  snap.cursor_row = clamp16(screen.cursor_row());
  snap.cursor_col = clamp16(screen.cursor_col());
  const vt::Modes modes = screen.modes();
  snap.cursor_hidden = modes.cursor_hidden;
  snap.bracketed_paste = modes.bracketed_paste;
  snap.alternate_screen = modes.alternate_screen;
  if (modes.mouse_reporting) snap.mouse_reporting = to_wire(modes.mouse_encoding);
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
    // Neighbouring runs differ in style; joining equal ones anyway keeps the rule independent
    // of how the screen stores styles. A run's style is only valid during the call: keep a copy.
    std::optional<vt::Style> last;
    view.row(r).for_each_run([&](std::string_view text, const vt::Style& style) {
      if (text.empty()) return;
      if (last && *last == style) {
        spans.back().text.append(text);
        return;
      }
      proto::TerminalSpan& span = spans.emplace_back();
      span.text.assign(text);
      span.style = to_wire(style);
      last = style;
    });
    expected_spans = std::max<std::size_t>(spans.size(), 1);
  }

  fill_tail(snap, screen);
  return snap;
}

std::shared_ptr<const std::string> terminal_snapshot_json(const vt::Terminal& screen,
                                                          std::size_t size_hint) {
  const vt::ScreenView view = screen.view(0);
  const std::size_t rows = view.rows();
  json::Writer w(false, std::max<std::size_t>(size_hint, 256));

  std::string text;
  text.reserve(rows * (view.cols() + 1));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) text.push_back('\n');
    view.row(r).append_text(text);
  }
  w.begin_object();
  w.key_literal("contents");
  w.string(text);

  w.key_literal("lines");
  w.begin_array();
  for (std::size_t r = 0; r < rows; ++r) {
    w.begin_object();
    w.key_literal("spans");
    w.begin_array();
    // A span is written once the next run's style differs: equal neighbours join, as in the
    // record.
    std::optional<vt::Style> last;
    text.clear();
    view.row(r).for_each_run([&](std::string_view run, const vt::Style& style) {
      if (run.empty()) return;
      if (last && *last == style) {
        text.append(run);
        return;
      }
      if (last) proto::encode_terminal_span(w, text, to_wire(*last));
      text.assign(run);
      last = style;
    });
    if (last) proto::encode_terminal_span(w, text, to_wire(*last));
    w.end_array();
    w.end_object();
  }
  w.end_array();

  proto::TerminalSnapshot tail;
  fill_tail(tail, screen);
  proto::encode_terminal_tail(w, tail);
  w.end_object();
  return std::make_shared<const std::string>(w.view());
}

}  // namespace tolvo::vt
