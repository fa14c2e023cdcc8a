// The toolkit's hot paths: a full client frame drawn and diffed, an unchanged frame, the bytes
// of one changed pane line against a full redraw, and decoding a large paste.
//
// Goals: a 200x50 frame with three panes of styled text and the sidebar drawn and diffed in
// under 1 ms; an unchanged frame diffed in under 50 us; one changed pane line costs at most that
// line's cells plus 32 bytes; a 4 MiB paste decoded at 200 MB/s or more.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/diff.hpp"
#include "tui/input.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"

namespace {

using namespace tolvo::tui;

constexpr Size kScreen{200, 50};

const Style kDim = Style{}.with_fg(Color::indexed(8));
const Style kAccent = Style{}.with_fg(Color::rgb(0x7a, 0xa2, 0xf7)).with(Modifier::kBold);
const Style kGreen = Style{}.with_fg(Color::indexed(2));
const Style kRedBg = Style{}.with_bg(Color::indexed(52));

// A pane's screen line as a snapshot carries it: a few styled runs, filling the width.
Line pane_line(int pane, int row, int variant, std::uint16_t width) {
  std::vector<Span> spans;
  spans.emplace_back(std::to_string(variant * 1000 + row) + " ", kDim);
  spans.emplace_back("drwxr-xr-x ", kGreen);
  spans.emplace_back("agent-" + std::to_string(pane) + " ", kAccent);
  spans.emplace_back("src/tui/buffer.cpp ", Style{});
  spans.emplace_back("한글 日本語 ", row % 3 == 0 ? kRedBg : Style{});
  std::string tail;
  while (tail.size() + 60 < width)
    tail += "lorem ipsum dolor sit amet ";
  spans.emplace_back(tail, row % 2 ? kDim : Style{});
  return Line(std::move(spans));
}

// The client's frame: sidebar, tab strip, three panes of text, a status line. `variant` changes
// every pane line; `changed_line`, when not negative, changes only that line of the first pane.
void draw_client(Frame& frame, int variant, int changed_line = -1) {
  const Rect area = frame.area();
  const auto rows = split(area, Axis::kVertical,
                          {Constraint::length(2), Constraint::fill(), Constraint::length(1)});
  frame.render(Paragraph(Text(Line({Span(" tolvo ", kAccent), Span(" 3 agents", kDim)}))), rows[0]);
  const auto columns =
      split(rows[1], Axis::kHorizontal, {Constraint::length(30), Constraint::fill()});
  std::vector<Line> sidebar;
  for (int i = 0; i < 40; ++i)
    sidebar.emplace_back(std::vector<Span>{Span(i % 5 == 0 ? "▸ " : "  ", kAccent),
                                           Span("workspace task " + std::to_string(i), kDim)});
  frame.render(Paragraph(Text(std::move(sidebar))).with_block(Block::bordered()), columns[0]);
  const auto halves = split(columns[1], Axis::kHorizontal,
                            {Constraint::percentage(50), Constraint::percentage(50)}, 1);
  const auto right = split(halves[1], Axis::kVertical,
                           {Constraint::percentage(50), Constraint::percentage(50)}, 1);
  const Rect panes[] = {halves[0], right[0], right[1]};
  for (int p = 0; p < 3; ++p) {
    const Rect r = panes[p];
    std::vector<Line> lines;
    for (int row = 0; row < r.height; ++row) {
      int v = changed_line < 0 ? variant : 0;
      if (p == 0 && row == changed_line) v = variant;
      lines.push_back(pane_line(p, row, v, r.width));
    }
    frame.render(Paragraph(Text(std::move(lines)))
                     .with_block(Block::bordered(BorderSet::kRounded)
                                     .with_title(Line(" pane " + std::to_string(p) + " "))
                                     .with_border_style(kDim)),
                 r);
  }
  frame.render(Paragraph(Text(Line("Ctrl-b ? help · 2 requests", kDim))), rows[2]);
}

// Every cell changes from one frame to the next.
void BM_FullFrameDrawnAndDiffed(benchmark::State& state) {
  Display display;
  int variant = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string& out = display.frame(kScreen, [&](Frame& f) { draw_client(f, variant); });
    bytes = out.size();
    variant ^= 1;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullFrameDrawnAndDiffed)->Unit(benchmark::kMicrosecond);

// The diff alone of two equal 200x50 buffers.
void BM_UnchangedFrameDiffed(benchmark::State& state) {
  Display display;
  display.frame(kScreen, [&](Frame& f) { draw_client(f, 0); });
  Buffer back(Rect{0, 0, kScreen.width, kScreen.height});
  Frame frame(back);
  draw_client(frame, 0);
  std::string out;
  for (auto _ : state) {
    out.clear();
    TerminalState terminal;
    append_diff(display.front(), back, terminal, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_UnchangedFrameDiffed)->Unit(benchmark::kMicrosecond);

// A whole pass with nothing changed: reset, draw, diff, the 16 bytes of the markers.
void BM_UnchangedFrameDrawnAndDiffed(benchmark::State& state) {
  Display display;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = display.frame(kScreen, [&](Frame& f) { draw_client(f, 0); }).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_UnchangedFrameDrawnAndDiffed)->Unit(benchmark::kMicrosecond);

// One line of the first pane changes; the counters compare its bytes with the line's cells, with
// what drawing that line alone costs (its symbols and style changes), and with a full redraw of
// the same frame.
void BM_OnePaneLineChanged(benchmark::State& state) {
  Display display;
  display.frame(kScreen, [&](Frame& f) { draw_client(f, 0, 10); });
  int variant = 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = display.frame(kScreen, [&](Frame& f) { draw_client(f, variant, 10); }).size();
    variant ^= 1;
  }
  Display full;
  const std::size_t redraw = full.frame(kScreen, [&](Frame& f) { draw_client(f, 0, 10); }).size();

  // The changed line on its own: the pane's inner width, its text written into one blank row.
  Buffer probe(Rect{0, 0, kScreen.width, kScreen.height});
  Frame frame(probe);
  const auto rows = split(frame.area(), Axis::kVertical,
                          {Constraint::length(2), Constraint::fill(), Constraint::length(1)});
  const auto columns =
      split(rows[1], Axis::kHorizontal, {Constraint::length(30), Constraint::fill()});
  const auto halves = split(columns[1], Axis::kHorizontal,
                            {Constraint::percentage(50), Constraint::percentage(50)}, 1);
  const auto width = static_cast<std::uint16_t>(halves[0].width - 2);
  const Buffer blank(Rect{0, 0, width, 1});
  Buffer line(Rect{0, 0, width, 1});
  line.set_line(0, 0, pane_line(0, 10, 1, width));
  std::string alone;
  TerminalState terminal;
  terminal.cursor = Position{0, 0};
  append_diff(blank, line, terminal, alone);

  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["line_cells"] = width;
  state.counters["line_bytes"] = static_cast<double>(alone.size());
  state.counters["over_cells"] = static_cast<double>(bytes) - width;
  state.counters["over_line_bytes"] = static_cast<double>(bytes - alone.size());
  state.counters["full_redraw_bytes"] = static_cast<double>(redraw);
}
BENCHMARK(BM_OnePaneLineChanged)->Unit(benchmark::kMicrosecond);

void BM_PasteDecoded(benchmark::State& state) {
  const std::size_t size = 4 * 1024 * 1024;
  std::string text;
  while (text.size() < size)
    text += "let value = compute(input, 42); // 한글 comment\n";
  text.erase(text.rfind('\n', size) + 1);  // whole lines, so that the text stays valid UTF-8
  text.append(size - text.size(), 'x');
  const std::size_t chunk = 64 * 1024;
  for (auto _ : state) {
    Decoder decoder;
    const auto now = Decoder::Clock::now();
    decoder.feed("\x1b[200~", now);
    for (std::size_t pos = 0; pos < text.size(); pos += chunk)
      decoder.feed(std::string_view(text).substr(pos, chunk), now);
    decoder.feed("\x1b[201~", now);
    auto event = decoder.next();
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PasteDecoded)->Unit(benchmark::kMillisecond);

}  // namespace
