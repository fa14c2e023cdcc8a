// The frame output checked against two real terminals: random frame sequences are drawn, and the
// bytes, fed into our own emulator and into a tmux pane, must leave both screens equal to the
// back buffer in text and colours.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testing.hpp"
#include "tmux.hpp"
#include "tui/diff.hpp"
#include "vt/terminal.hpp"

namespace tolvo::tui {
namespace {

// Screen size and frames per seed, shared by the generator, both terminals and the comparison
// loops.
constexpr std::uint16_t kCols = 40;
constexpr std::uint16_t kRows = 12;
constexpr int kFrames = 25;

// ---- Random frames ---------------------------------------------------------------------------

struct Op {
  // Text ops use rect.x and rect.y as position and rect.width as width limit; style and clear ops
  // use the whole rectangle.
  enum class Kind { kText, kStyle, kClear } kind;
  Rect rect;  // the text's position (x, y) and width limit, or the rectangle
  std::string text;
  Style style;
};

// A whole frame as an ordered list of ops plus an optional cursor, so it can be edited a little
// and redrawn for the next frame.
struct Scene {
  std::vector<Op> ops;
  std::optional<Position> cursor;

  // Ops are replayed in order, so later ones overwrite earlier ones; the cursor is set only when
  // present, otherwise the frame has none.
  void draw(Frame& frame) const {
    Buffer& buf = frame.buffer();
    for (const Op& op : ops) {
      switch (op.kind) {
        case Op::Kind::kText:
          buf.set_string(op.rect.x, op.rect.y, op.text, op.style, op.rect.width);
          break;
        case Op::Kind::kStyle:
          buf.set_style(op.rect, op.style);
          break;
        case Op::Kind::kClear:
          buf.clear(op.rect);
          break;
      }
    }
    if (cursor) frame.set_cursor(cursor->x, cursor->y);
  }
};

// Seeded with a fixed number, so each seed gives the same frame sequence on every run.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Starting from the previous scene makes consecutive frames differ by a few edits, which is what
  // the display diffs. With no ops, or in 10% of frames, the list restarts empty; then 0 to 4
  // edits each remove an op (30%), else restyle and sometimes retext one (30% of the rest), else
  // append one.
  Scene next(const Scene& previous) {
    Scene scene = previous;
    if (scene.ops.empty() || chance(10)) scene.ops.clear();
    const int changes = pick(0, 4);
    for (int i = 0; i < changes; ++i) {
      if (!scene.ops.empty() && chance(30)) {
        scene.ops.erase(scene.ops.begin() + pick(0, static_cast<int>(scene.ops.size()) - 1));
      } else if (!scene.ops.empty() && chance(30)) {
        Op& op =
            scene.ops[static_cast<std::size_t>(pick(0, static_cast<int>(scene.ops.size()) - 1))];
        if (op.kind == Op::Kind::kText && chance(50)) op.text = text();
        op.style = style();
      } else {
        scene.ops.push_back(op());
      }
    }
    // In 30% of frames the cursor is redrawn: 60% of those place it at a random on-screen
    // position, the others remove it.
    if (chance(30)) {
      scene.cursor.reset();
      if (chance(60))
        scene.cursor = Position{static_cast<std::uint16_t>(pick(0, kCols - 1)),
                                static_cast<std::uint16_t>(pick(0, kRows - 1))};
    }
    return scene;
  }

 private:
  // Both bounds are inclusive, so pick(0, 99) < percent holds with probability percent/100.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(0, 99) < percent; }

  Color color() {
    switch (pick(0, 3)) {
      case 0:
        return Color::default_color();
      case 1:
        return Color::indexed(static_cast<std::uint8_t>(pick(0, 15)));
      case 2:
        return Color::indexed(static_cast<std::uint8_t>(pick(16, 255)));
      default:
        return Color::rgb(static_cast<std::uint8_t>(pick(0, 255)),
                          static_cast<std::uint8_t>(pick(0, 255)),
                          static_cast<std::uint8_t>(pick(0, 255)));
    }
  }

  Modifier modifiers() {
    Modifier m = Modifier::kNone;
    // Bold and dim each come one time in six and never together from one call; the other three
    // flags are independent.
    const int intensity = pick(0, 5);
    if (intensity == 0) m |= Modifier::kBold;
    if (intensity == 1) m |= Modifier::kDim;
    if (chance(20)) m |= Modifier::kItalic;
    if (chance(20)) m |= Modifier::kUnderlined;
    if (chance(15)) m |= Modifier::kReversed;
    return m;
  }

  Style style() {
    Style s;
    if (chance(60)) s.fg = color();
    if (chance(50)) s.bg = color();
    s.add_modifier = modifiers();
    // Removed modifiers exclude the added ones, so one style never both adds and removes a flag.
    if (chance(30)) s.sub_modifier = modifiers() & ~s.add_modifier;
    return s;
  }

  std::string text() {
    static const char* const kPieces[] = {"a",  "Z",  "7",  " ", "-", "~", "ok", "한",
                                          "글", "日", "本", "─", "│", "é", "ß",  "\t"};
    std::string out;
    const int n = pick(1, 14);
    for (int i = 0; i < n; ++i)
      out += kPieces[pick(0, static_cast<int>(std::size(kPieces)) - 1)];
    return out;
  }

  // Width is drawn from 1 to kCols - x and height from 1 to kRows - y, so the rectangle stays on
  // screen; at x = 39 the width is always 1.
  Rect rect() {
    const int x = pick(0, kCols - 1);
    const int y = pick(0, kRows - 1);
    return Rect{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                static_cast<std::uint16_t>(pick(1, kCols - x)),
                static_cast<std::uint16_t>(pick(1, kRows - y))};
  }

  Op op() {
    switch (pick(0, 9)) {
      case 0:
      case 1:
        return {Op::Kind::kStyle, rect(), {}, style()};
      case 2:
        return {Op::Kind::kClear, rect(), {}, {}};
      default: {
        Rect r = rect();
        // A text's width limit ignores x, so it may reach past the right edge of the screen.
        r.width = static_cast<std::uint16_t>(pick(1, kCols));
        return {Op::Kind::kText, r, text(), style()};
      }
    }
  }

  std::mt19937 rng_;
};

// ---- Comparing a screen with the back buffer -------------------------------------------------

vt::Color to_vt(Color c) {
  // The return after the switch covers a kind value outside the listed enumerators.
  switch (c.kind()) {
    case Color::Kind::kDefault:
      return vt::Color::default_color();
    case Color::Kind::kIndexed:
      return vt::Color::indexed(c.index());
    case Color::Kind::kRgb:
      return vt::Color::rgb(c.r(), c.g(), c.b());
  }
  return {};
}

// Every difference between what the terminal shows and the buffer, one line each. A blank
// without modifiers shows no foreground, so only its background counts.
std::string differences(const vt::Terminal& term, const Buffer& expected) {
  std::ostringstream out;
  const vt::ScreenView view = term.view();
  for (std::uint16_t y = 0; y < kRows; ++y) {
    const vt::RowView row = view.row(y);
    for (std::uint16_t x = 0; x < kCols; ++x) {
      const Cell& want = expected.cell(x, y);
      const vt::CellView got = row.cell(x);
      const std::string where = "(" + std::to_string(x) + "," + std::to_string(y) + ") ";
      // For the right half of a wide character only the emulator's continuation mark is checked.
      if (want.is_continuation()) {
        if (!got.continuation()) out << where << "not the right half of a wide character\n";
        continue;
      }
      // A cell the emulator never wrote has empty text and is compared as a space.
      const std::string text = got.text().empty() ? " " : std::string(got.text());
      if (text != want.symbol()) out << where << "'" << text << "' for '" << want.symbol() << "'\n";
      const bool plain_blank = want.symbol() == " " && want.modifiers() == Modifier::kNone;
      if (got.background() != to_vt(want.bg())) out << where << "background\n";
      if (!plain_blank && got.foreground() != to_vt(want.fg())) out << where << "foreground\n";
      // The emulator keeps one intensity (as most terminals show one): with both bold and dim
      // asked for, either counts.
      std::uint8_t wanted = static_cast<std::uint8_t>(want.modifiers());
      const std::uint8_t both = vt::attr::kBold | vt::attr::kDim;
      // With bold and dim both wanted, the emulator's own intensity replaces them: got bold makes
      // wanted bold and passes, while got neither leaves both wanted and reports a difference.
      if ((wanted & both) == both && (got.attributes() & both) != 0)
        wanted = (wanted & ~both) | (got.attributes() & both);
      if (got.attributes() != wanted)
        out << where << "modifiers " << int(got.attributes()) << " for "
            << int(static_cast<std::uint8_t>(want.modifiers())) << "\n";
    }
  }
  return out.str();
}

// Returns empty when the terminal agrees: hidden if the scene has no cursor, otherwise shown at
// exactly its position.
std::string cursor_difference(const vt::Terminal& term, const std::optional<Position>& cursor) {
  if (!cursor) return term.modes().cursor_hidden ? "" : "cursor shown\n";
  if (term.modes().cursor_hidden) return "cursor hidden\n";
  if (term.cursor_col() != cursor->x || term.cursor_row() != cursor->y) return "cursor moved\n";
  return "";
}

// Each seed feeds 25 frames into one persistent emulator, as a real terminal would receive them;
// ASSERT ends the seed at its first bad frame, since the later diffs would build on a wrong
// screen.
TEST(FramesTest, RandomSequencesThroughOurEmulator) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    Display display;
    vt::Terminal term(kRows, kCols);
    Scene scene;
    for (int frame = 0; frame < kFrames; ++frame) {
      scene = gen.next(scene);
      term.feed(display.frame({kCols, kRows}, [&](Frame& f) { scene.draw(f); }));
      const std::string diff =
          differences(term, display.front()) + cursor_difference(term, scene.cursor);
      ASSERT_EQ(diff, "") << "frame " << frame;
    }
  }
}

// All frames' bytes are concatenated and played into a tmux pane at once; only the final screen
// and cursor are compared.
TEST(FramesTest, RandomSequencesThroughTmux) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  for (unsigned seed = 100; seed < 104; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator gen(seed);
    Display display;
    Scene scene;
    std::string bytes;
    for (int frame = 0; frame < kFrames; ++frame) {
      scene = gen.next(scene);
      bytes += display.frame({kCols, kRows}, [&](Frame& f) { scene.draw(f); });
    }
    tolvo::testing::TempDir dir;
    const std::filesystem::path stream = dir / "frames";
    std::ofstream(stream, std::ios::binary) << bytes;

    testing::Tmux tmux({"set -g status off"});
    // The pane puts its tty into raw mode without echo so the bytes arrive untranslated, plays the
    // file ($0 is the path passed after the script), sets its title as a done signal and then
    // sleeps so the pane stays open.
    tmux.start(kCols, kRows,
               {"sh", "-c",
                "stty raw -echo; cat \"$0\"; printf '\\033]2;frames-done\\007'; exec sleep 3600",
                stream.string()});
    ASSERT_TRUE(tmux.wait_for("#{pane_title}", "frames-done"));

    // What tmux shows, read back through an emulator of the same size.
    const std::string captured = tmux.capture({"-e", "-N"});
    // Captured rows are joined with CR LF and replayed into a fresh emulator of the same size,
    // turning tmux's screen back into cells; the loop stops after kRows rows or when the capture
    // runs out of newlines.
    std::string replay;
    std::size_t start = 0;
    for (std::uint16_t row = 0; row < kRows; ++row) {
      const std::size_t end = captured.find('\n', start);
      if (row > 0) replay += "\r\n";
      replay += captured.substr(start, end - start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    vt::Terminal shown(kRows, kCols);
    shown.feed(replay);
    EXPECT_EQ(differences(shown, display.front()), "");

    // A cursor flag of 1 means shown; with no cursor in the scene only the flag is checked, since
    // the position then does not matter.
    const std::string cursor = tmux.display("#{cursor_flag} #{cursor_x} #{cursor_y}");
    if (scene.cursor) {
      EXPECT_EQ(cursor,
                "1 " + std::to_string(scene.cursor->x) + " " + std::to_string(scene.cursor->y));
    } else {
      EXPECT_EQ(cursor.substr(0, 1), "0");
    }
  }
}

}  // namespace
}  // namespace tolvo::tui
