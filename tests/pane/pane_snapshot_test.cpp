// The rendered screen: spans, text, cursor and modes, from the emulator fed as a program would,
// and from a real program on a pane.

#include "base/json/codec.hpp"
#include "pane_fixture.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::supervisor::pane::testing {
namespace {

using proto::TerminalColor;
using proto::TerminalSpan;
using proto::TerminalStyle;

proto::TerminalSnapshot render(std::size_t rows, std::size_t cols, std::string_view output) {
  vt::Terminal t(rows, cols);
  t.feed(output);
  return vt::terminal_snapshot(t);
}

TerminalStyle plain() {
  return {};
}

TEST(TerminalSnapshotTest, BlankScreenIsOneSpanOfSpacesPerRow) {
  auto s = render(3, 7, "");
  EXPECT_EQ(s.contents, "\n\n");
  ASSERT_EQ(s.lines.size(), 3u);
  for (const auto& line : s.lines) {
    ASSERT_EQ(line.spans.size(), 1u);
    EXPECT_EQ(line.spans[0], (TerminalSpan{"       ", plain()}));
  }
  EXPECT_EQ(s.cursor_row, 0);
  EXPECT_EQ(s.cursor_col, 0);
  // The optional keys are left out, never written false; the object ends with cursor_hidden.
  EXPECT_EQ(json::to_json(render(1, 2, "")),
            R"({"contents":"","lines":[{"spans":[{"text":"  ","style":{"foreground":"default",)"
            R"("background":"default","attributes":0}}]}],"cursor_row":0,"cursor_col":0,)"
            R"("cursor_hidden":false})");
}

TEST(TerminalSnapshotTest, EmptySizes) {
  auto no_cols = render(2, 0, "abc");
  ASSERT_EQ(no_cols.lines.size(), 2u);
  EXPECT_TRUE(no_cols.lines[0].spans.empty());
  EXPECT_EQ(no_cols.contents, "\n");
  auto no_rows = render(0, 5, "abc");
  EXPECT_TRUE(no_rows.lines.empty());
  EXPECT_EQ(no_rows.contents, "");
}

TEST(TerminalSnapshotTest, WideCharacterIsWrittenOnce) {
  auto s = render(1, 8, "abc\xe4\xb8\xad");  // U+4E2D at columns 3 and 4
  EXPECT_EQ(s.contents, "abc\xe4\xb8\xad");
  ASSERT_EQ(s.lines[0].spans.size(), 1u);
  EXPECT_EQ(s.lines[0].spans[0].text, "abc\xe4\xb8\xad   ");
  EXPECT_EQ(s.cursor_col, 5);
}

TEST(TerminalSnapshotTest, StylesMakeSpans) {
  auto s = render(2, 10, "\x1b[1;31mred\x1b[0m rest\r\n\x1b[2mdim\x1b[1mbold\x1b[22mx");
  ASSERT_EQ(s.lines[0].spans.size(), 2u);
  EXPECT_EQ(s.lines[0].spans[0],
            (TerminalSpan{"red", {TerminalColor::indexed(1), TerminalColor::default_color(), 1}}));
  // The rest of the row, blanks included, joins the default span.
  EXPECT_EQ(s.lines[0].spans[1], (TerminalSpan{" rest  ", plain()}));
  // SGR 2 then 1 leaves bold only; 1 then 2 leaves dim only; never both.
  ASSERT_EQ(s.lines[1].spans.size(), 3u);
  EXPECT_EQ(s.lines[1].spans[0].text, "dim");
  EXPECT_EQ(s.lines[1].spans[0].style.attributes, 2);
  EXPECT_EQ(s.lines[1].spans[1].text, "bold");
  EXPECT_EQ(s.lines[1].spans[1].style.attributes, 1);
  EXPECT_EQ(s.lines[1].spans[2], (TerminalSpan{"x  ", plain()}));

  auto bold_then_dim = render(1, 4, "\x1b[1m\x1b[2mab");
  EXPECT_EQ(bold_then_dim.lines[0].spans[0].style.attributes, 2);
  auto all = render(1, 4, "\x1b[3;4;7ma");
  EXPECT_EQ(all.lines[0].spans[0].style.attributes, 4 | 8 | 16);
  EXPECT_EQ(s.contents, "red rest\ndimboldx");
}

TEST(TerminalSnapshotTest, RgbAndIndexedColours) {
  auto s = render(1, 6, "\x1b[38;2;1;2;3;48;5;200mA\x1b[94;41mB\x1b[39;49mC");
  ASSERT_EQ(s.lines[0].spans.size(), 3u);
  EXPECT_EQ(s.lines[0].spans[0].style,
            (TerminalStyle{TerminalColor::rgb(1, 2, 3), TerminalColor::indexed(200), 0}));
  EXPECT_EQ(s.lines[0].spans[1].style,
            (TerminalStyle{TerminalColor::indexed(12), TerminalColor::indexed(1), 0}));
  EXPECT_EQ(s.lines[0].spans[2], (TerminalSpan{"C   ", plain()}));
  std::string json = json::to_json(s);
  EXPECT_NE(json.find(R"("foreground":{"rgb":[1,2,3]},"background":{"indexed":200})"),
            std::string::npos)
      << json;
}

TEST(TerminalSnapshotTest, WrittenSpacesCountInContentsErasedCellsDoNot) {
  auto s = render(2, 10, "a  b  \r\nxyz\x1b[2D\x1b[K");
  EXPECT_EQ(s.contents, "a  b  \nx");
  EXPECT_EQ(s.lines[1].spans[0].text, "x         ");
}

TEST(TerminalSnapshotTest, ModesAndOptionalKeys) {
  vt::Terminal t(2, 10);
  t.feed("\x1b[?25l\x1b[?2004h\x1b[?1000h\x1b[?1006h");
  auto s = vt::terminal_snapshot(t);
  EXPECT_TRUE(s.cursor_hidden);
  EXPECT_TRUE(s.bracketed_paste);
  EXPECT_EQ(s.mouse_reporting, proto::MouseEncoding::Sgr);
  EXPECT_FALSE(s.alternate_screen);
  std::string json = json::to_json(s);
  EXPECT_NE(json.find(R"("cursor_hidden":true,"bracketed_paste":true,"mouse_reporting":"sgr"})"),
            std::string::npos)
      << json;

  t.feed("\x1b[?1000l");
  EXPECT_EQ(vt::terminal_snapshot(t).mouse_reporting, std::nullopt);
  EXPECT_EQ(json::to_json(vt::terminal_snapshot(t)).find("mouse_reporting"), std::string::npos);
  // The encoding is kept and comes back with the next reporting mode.
  t.feed("\x1b[?1002h");
  EXPECT_EQ(vt::terminal_snapshot(t).mouse_reporting, proto::MouseEncoding::Sgr);
  t.feed("\x1b[?1002l\x1b[?1006l\x1b[?1005h\x1b[?9h");
  EXPECT_EQ(vt::terminal_snapshot(t).mouse_reporting, proto::MouseEncoding::Utf8);
}

TEST(TerminalSnapshotTest, AlternateScreenIsShownWhileActive) {
  vt::Terminal t(3, 10);
  t.feed("shell$ vi");
  t.feed("\x1b[?1049h\x1b[H\x1b[2Jfull screen");
  auto alt = vt::terminal_snapshot(t);
  EXPECT_TRUE(alt.alternate_screen);
  EXPECT_EQ(alt.contents, "full scree\nn\n");
  t.feed("\x1b[?1049l");
  auto main = vt::terminal_snapshot(t);
  EXPECT_FALSE(main.alternate_screen);
  EXPECT_EQ(main.contents, "shell$ vi\n\n");
  EXPECT_EQ(main.cursor_col, 9);
}

TEST(TerminalSnapshotTest, ScrolledBackViewShowsHistoryRows) {
  vt::Terminal t(3, 10);
  for (int i = 0; i < 6; ++i)
    t.feed("line" + std::to_string(i) + "\r\n");
  // Screen: line4, line5, empty; history: line0..line3.
  auto s = vt::terminal_snapshot(t, 2);
  EXPECT_EQ(s.contents, "line2\nline3\nline4");
  ASSERT_EQ(s.lines.size(), 3u);
  EXPECT_EQ(s.lines[0].spans[0].text, "line2     ");
  // The cursor stays where the emulator has it.
  EXPECT_EQ(s.cursor_row, 2);
}

// The JSON written straight from the emulator is the record's own JSON, byte for byte, however
// the screen came to be: every step of each history is compared.
TEST(TerminalSnapshotTest, JsonFromTheScreenIsTheRecordsJson) {
  struct Step {
    std::string output;
    std::size_t rows = 0, cols = 0;  // a resize first when non-zero
  };
  struct Case {
    const char* name;
    std::size_t rows, cols;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"blank and empty sizes", 2, 0, {{"abc"}, {"", 0, 5}, {"x", 3, 4}}},
      {"styles, joined and split",
       3,
       12,
       {{"\x1b[1;31mred\x1b[0m rest\r\n\x1b[2mdim\x1b[1mbold\x1b[22mx"},
        // Blink and strike-through are not kept: text in them joins its neighbours.
        {"\r\n\x1b[5mab\x1b[25;9mcd\x1b[29;3;4;7mef\x1b[0m"}}},
      {"colours", 1, 8, {{"\x1b[38;2;1;2;3;48;5;200mA\x1b[94;41mB\x1b[39;49mC\x1b[7mD"}}},
      {"text that needs escaping",
       2,
       16,
       {{"\"q\" \\b\\ /"},
        {"\r\n\x7f\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"
         "e\xcc\x81\xff\xfe"}}},
      {"modes",
       2,
       10,
       {{"\x1b[?25l\x1b[?2004h"},
        {"\x1b[?1000h\x1b[?1006h"},
        {"\x1b[?1006l\x1b[?1005h"},
        {"\x1b[?1000l\x1b[?25h\x1b[?2004l"}}},
      {"alternate screen and title",
       3,
       10,
       {{"shell$ vi"},
        {"\x1b]0;a \"title\"\x07\x1b]2;other\x1b\\"},
        {"\x1b[?1049h\x1b[H\x1b[2Jfull screen"},
        {"\x1b[?1049l"}}},
      {"scrolling and resizes",
       3,
       10,
       {{"line0\r\nline1\r\nline2\r\nline3\r\n\x1b[44mline4\r\n"},
        {"\x1b[2;3r\x1b[2;1H\x1b[S\x1b[T\x1b[r"},
        {"", 5, 4},
        {"wraps past the edge\r\n", 2, 30},
        {"\x1b[H\x1b[3L", 1000, 2000}}},
  };
  for (const auto& c : cases) {
    vt::Terminal t(c.rows, c.cols);
    std::size_t i = 0;
    for (const auto& step : c.steps) {
      if (step.rows != 0) t.resize(step.rows, step.cols);
      t.feed(step.output);
      auto written = vt::terminal_snapshot_json(t);
      ASSERT_TRUE(written) << c.name;
      EXPECT_EQ(*written, json::to_json(vt::terminal_snapshot(t))) << c.name << ", step " << i;
      // The size hint is room only, never content.
      EXPECT_EQ(*vt::terminal_snapshot_json(t, 1), *written) << c.name << ", step " << i;
      ++i;
    }
  }
}

// ---- From a real program ---------------------------------------------------------------------

TEST_F(PaneTest, OutputEventsCarryTheRenderedScreen) {
  auto receiver = events.subscribe();
  spawn(sh_spec("pane-1",
                "printf '\\033[1;31mred\\033[0m \\033[?1000h\\033[?1006h'; read x; "
                "printf '\\033[?1000l'; echo done; exec sleep 1000",
                5, 20));
  auto latest = [&]() -> std::optional<proto::TerminalSnapshot> {
    std::optional<proto::TerminalSnapshot> last;
    for (;;) {
      auto got = receiver->receive();
      if (got.kind != supervisor::EventChannel::Received::Kind::Item) return last;
      last = tolvo::testing::pane_output_of(*got.item).screen;
    }
  };
  std::optional<proto::TerminalSnapshot> screen;
  ASSERT_TRUE(tolvo::testing::wait_until([&] {
    if (auto s = latest()) screen = s;
    return screen && screen->mouse_reporting.has_value();
  }));
  EXPECT_EQ(screen->mouse_reporting, proto::MouseEncoding::Sgr);
  ASSERT_EQ(screen->lines.size(), 5u);
  EXPECT_EQ(screen->lines[0].spans[0],
            (TerminalSpan{"red", {TerminalColor::indexed(1), TerminalColor::default_color(), 1}}));
  EXPECT_EQ(screen->lines[0].spans[1].text, std::string(17, ' '));

  type("pane-1", "\n");
  ASSERT_TRUE(tolvo::testing::wait_until([&] {
    if (auto s = latest()) screen = s;
    return screen->contents.find("done") != std::string::npos;
  }));
  EXPECT_EQ(screen->mouse_reporting, std::nullopt);
}

// The screen a pane keeps for snapshots is its JSON, written once per render: it must be the
// screen as it is now after output, a title, a resize and a scroll, and a change must make a new
// text while the one handed out before stays as it was.
TEST_F(PaneTest, KeptScreenJsonFollowsEveryChange) {
  auto h = spawn(sh_spec(
      "pane-1", "read -r x; printf \"$x\"; read -r y; printf \"$y\"; exec sleep 1000", 4, 20));
  auto fresh = [&] {
    return h->with_screen(
        [](const vt::Terminal& t) { return json::to_json(vt::terminal_snapshot(t)); });
  };
  auto settles_on = [&](std::string_view needle) {
    return tolvo::testing::wait_until([&] {
      auto kept = h->rendered_screen_json();
      return kept->find(needle) != std::string::npos && *kept == fresh();
    });
  };
  auto before = h->rendered_screen_json();
  ASSERT_TRUE(before);
  const std::string before_text = *before;
  EXPECT_EQ(before_text, fresh());

  type("pane-1", "\\033]2;named\\007\\033[32mgreen\\033[0m\n");
  ASSERT_TRUE(settles_on("green"));
  auto after_output = h->rendered_screen_json();
  EXPECT_NE(after_output, before);
  EXPECT_EQ(*before, before_text);  // what was handed out never changes

  resize(table, "pane-1", 6, 30);
  auto after_resize = h->rendered_screen_json();
  EXPECT_NE(after_resize, after_output);
  EXPECT_EQ(*after_resize, fresh());
  EXPECT_EQ(h->rendered_screen()->lines.size(), 6u);

  // Enough lines to scroll the screen: the first row leaves it.
  type("pane-1", "1\\n2\\n3\\n4\\n5\\n6\\n7\\nlast\n");
  ASSERT_TRUE(settles_on("last"));
  EXPECT_EQ(h->rendered_screen()->contents.find("green"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::supervisor::pane::testing
