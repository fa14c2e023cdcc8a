// Differential test against tmux: recorded output of real programs (ls, git log, vim, less,
// top, ...) and a few small printf streams for edge cases is fed to the emulator, and the
// screen text and cursor must match what tmux shows for the same stream. The expected screens
// were rendered by tmux when the streams were recorded (tests/fixtures/vt/record.sh); when tmux
// is installed the streams are also rendered by it again now, text and cell styles.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vt/terminal.hpp"
#include "vt_test_util.hpp"

namespace tolvo::vt {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TOLVO_SOURCE_DIR) / "tests" / "fixtures" / "vt";

struct Rendered {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t cursor_col = 0;
  std::size_t cursor_row = 0;
  std::vector<std::string> lines;
};

Rendered parse_rendered(std::istream& in) {
  Rendered r;
  std::string header;
  std::getline(in, header);
  std::istringstream(header) >> r.rows >> r.cols >> r.cursor_col >> r.cursor_row;
  for (std::string line; std::getline(in, line);)
    r.lines.push_back(line);
  return r;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().extension() == ".stream") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  while (!out.empty() && out.back() == U' ')
    out.pop_back();
  return out;
}

// tmux keeps a DEC special graphics cell as its ASCII letter plus a charset attribute, and
// capture-pane prints the letter; the emulator stores the glyph itself, which is what a client
// must draw. A letter from tmux against its glyph from us is a match.
bool same_row(std::string_view tmux, std::string_view ours) {
  static constexpr char32_t kDecGraphics[32] = {
      0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
      0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
      0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
  const std::u32string a = decode(tmux);
  const std::u32string b = decode(ours);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] >= 0x5F && a[i] <= 0x7E && kDecGraphics[a[i] - 0x5F] == b[i]) continue;
    return false;
  }
  return true;
}

void expect_same_screen(const Terminal& term, const Rendered& expected) {
  const ScreenView view = term.view();
  ASSERT_EQ(view.rows(), expected.rows);
  ASSERT_EQ(expected.lines.size(), expected.rows);
  for (std::size_t r = 0; r < view.rows(); ++r) {
    const std::string ours = view.row(r).text();
    EXPECT_TRUE(same_row(expected.lines[r], ours))
        << "row " << r << "\n  tmux: [" << expected.lines[r] << "]\n  ours: [" << ours << "]";
  }
  EXPECT_EQ(term.cursor_row(), expected.cursor_row);
  EXPECT_EQ(term.cursor_col(), expected.cursor_col);
}

class TmuxDiff : public ::testing::TestWithParam<std::string> {};

TEST_P(TmuxDiff, MatchesTheRecordedTmuxScreen) {
  const std::string stream = read_file(kFixtures / (GetParam() + ".stream"));
  std::ifstream screen_file(kFixtures / (GetParam() + ".screen"));
  ASSERT_TRUE(screen_file) << "no expected screen for " << GetParam();
  const Rendered expected = parse_rendered(screen_file);
  ASSERT_FALSE(stream.empty());

  // Whole, a byte at a time, and random pieces.
  std::mt19937 rng(42);
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE("feeding mode " + std::to_string(mode));
    Terminal term(expected.rows, expected.cols);
    if (mode == 0) {
      term.feed(stream);
    } else if (mode == 1) {
      testing::feed_in_pieces(term, stream, 1);
    } else {
      for (std::size_t i = 0; i < stream.size();) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 300)(rng);
        term.feed(std::string_view(stream).substr(i, n));
        i += n;
      }
    }
    expect_same_screen(term, expected);
  }
}

bool tmux_available() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// Renders the fixture's stream with tmux now, at the recorded size; `flags` go to
// tmux_render.sh.
std::string render_with_tmux(const std::string& name, const std::string& flags) {
  std::ifstream screen_file(kFixtures / (name + ".screen"));
  const Rendered recorded = parse_rendered(screen_file);
  const std::string command =
      (kFixtures / "tmux_render.sh").string() + " '" + (kFixtures / (name + ".stream")).string() +
      "' " + std::to_string(recorded.rows) + " " + std::to_string(recorded.cols) + " " + flags;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string output;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0;)
    output.append(buf.data(), n);
  EXPECT_EQ(pclose(pipe.release()), 0) << output;
  return output;
}

TEST_P(TmuxDiff, MatchesWhatTmuxRendersNow) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  std::istringstream in(render_with_tmux(GetParam(), ""));
  const Rendered live = parse_rendered(in);
  ASSERT_GT(live.rows, 0u);

  Terminal term(live.rows, live.cols);
  term.feed(read_file(kFixtures / (GetParam() + ".stream")));
  expect_same_screen(term, live);
}

// tmux prints each row with SGR sequences for its cells' styles (capture-pane -e); the
// emulator reads those rows back into a screen of the same size, and every cell tmux shows
// with text must have the same colours and attributes on ours. (tmux leaves out blanks at the
// end of a row, so their styles are not compared.)
TEST_P(TmuxDiff, StylesMatchWhatTmuxRendersNow) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  std::istringstream in(render_with_tmux(GetParam(), "-e"));
  const Rendered live = parse_rendered(in);
  ASSERT_GT(live.rows, 0u);
  ASSERT_EQ(live.lines.size(), live.rows);
  Terminal from_tmux(live.rows, live.cols);
  // The style carries over from one row to the next, as tmux prints it; tmux marks line
  // drawing with SO and SI, so G1 holds the DEC graphics.
  from_tmux.feed("\x1b)0");
  for (std::size_t r = 0; r < live.rows; ++r)
    from_tmux.feed("\x1b[" + std::to_string(r + 1) + "H" + live.lines[r]);

  Terminal term(live.rows, live.cols);
  term.feed(read_file(kFixtures / (GetParam() + ".stream")));
  const ScreenView theirs = from_tmux.view();
  const ScreenView ours = term.view();
  std::size_t compared = 0;
  for (std::size_t r = 0; r < theirs.rows(); ++r) {
    for (std::size_t c = 0; c < theirs.cols(); ++c) {
      const CellView cell = theirs.row(r).cell(c);
      if (cell.text().empty()) continue;
      ++compared;
      EXPECT_EQ(ours.row(r).cell(c).style(), cell.style())
          << "row " << r << " column " << c << " [" << cell.text() << "]";
    }
  }
  EXPECT_GT(compared, 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, TmuxDiff, ::testing::ValuesIn(fixture_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tolvo::vt
