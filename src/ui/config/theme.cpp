/*
 * Turns the built-in colour tables into palettes and uses a palette to dim a screen area and to
 * style bordered blocks. builtin_palette reads one row of kPalettes, whose column order is the
 * ThemeColorKey order. dim_cells takes the backdrop and text colours from the palette, precomputes
 * every blended channel value, and rewrites each cell's colours through a one-entry cache per
 * side. The inbox frame is built from the titled frame, with its block style then set again.
 */
#include "ui/config/theme.hpp"

#include <cstdint>
#include <cstdlib>

#include "ui/config/i18n_pick.hpp"

namespace tolvo::ui::theme {

namespace {

// 0xRRGGBB, or kTerminal for the terminal's own colour.
constexpr std::uint32_t kTerminal = 0xff000000;

// One row per theme in ThemeName order, one column per slot in ThemeColorKey order; an entry out
// of place shifts the meaning of every later slot.
constexpr std::uint32_t kPalettes[6][kColorKeyCount] = {
    // tokyo-night
    {0x1a1b26, 0x1a1b26, 0x16161e, 0x292e42, 0x283457, 0x7aa2f7, 0xc0caf5,
     0xc0caf5, 0xa9b1d6, 0x3b4261, 0x1a1b26, 0x7aa2f7, 0x283457, 0x7dcfff,
     0xe0af68, 0xff9e64, 0xbb9af7, 0x9ece6a, 0xf7768e, 0xe0af68},
    // nocturne
    {0x181e30, 0x181e30, 0x20283b, 0x283249, 0x34405b, 0x8193b5, 0xd6deef,
     0xf5eddf, 0xa8b5cf, 0x414f6a, 0x181e30, 0xf2bc94, 0x363446, 0xabc1ef,
     0xe6ca94, 0xefa999, 0xc7b3ea, 0xb0d2b0, 0xf2a1ad, 0xe8c59a},
    // porcelain
    {0xf2f4f7, 0xe5eaf0, 0xe6eaf0, 0xffffff, 0xd7e3f2, 0x6b809a, 0x273449,
     0x172740, 0x55657a, 0xb8c4d3, 0xffffff, 0x244f84, 0xdbe7f6, 0x6a4d81,
     0x7f591b, 0x9a4736, 0x775496, 0x3a6c55, 0xa64359, 0x7f591b},
    // tide
    {0x15181c, 0x15181c, 0x1c2127, 0x242b33, 0x303c46, 0x78909c, 0xd3d6db,
     0xf0ece3, 0xa0abb5, 0x39434e, 0x15181c, 0xb1d0dc, 0x303c46, 0xb1d0dc,
     0xedc48d, 0xeea491, 0xc5b9e8, 0xafd1b0, 0xf198a2, 0xdcc08d},
    // ember
    {kTerminal, 0x1a1310, 0x241b17, 0x30231e, 0x48352c, 0xac927f, 0xe5d4c3,
     0xfff1df,  0xc7af9b, 0x594537, 0x211611, 0xedbe91, 0x48352c, 0xe5d4c3,
     0xf2ca83,  0xf1ad91, 0xd8b4d6, 0xb9d4a7, 0xf2a0a0, 0xe6c28d},
    // paper
    {0xf6f3ed, 0xeee8de, 0xece6dc, 0xfffaf2, 0xd4dedb, 0x556969, 0x344547,
     0x152e32, 0x53625e, 0xb2bdb5, 0xffffff, 0x245a57, 0xd4dedb, 0x245a57,
     0x755015, 0x934028, 0x624382, 0x2e633d, 0x982f3e, 0x795619},
};

struct Channels {
  int r;
  int g;
  int b;
};

constexpr Channels channels(tui::Color c) {
  return {c.r(), c.g(), c.b()};
}

// Each channel 22 % of `own` and 78 % of `backdrop`, rounded down.
constexpr tui::Color blend(Channels own, Channels backdrop) {
  // Integer division rounds down: own 200 over backdrop 0 gives 4400 / 100 = 44.
  auto mix = [](int a, int b) { return static_cast<std::uint8_t>((22 * a + 78 * b) / 100); };
  return tui::Color::rgb(mix(own.r, backdrop.r), mix(own.g, backdrop.g), mix(own.b, backdrop.b));
}

bool is_rgb(tui::Color c) {
  return c.kind() == tui::Color::Kind::kRgb;
}

}  // namespace

// Splits each 0xRRGGBB entry with shifts, the casts keeping the low byte: 0x123456 gives r 0x12, g
// 0x34, b 0x56. kTerminal lies above 24 bits, so no real colour equals it, and it becomes the
// terminal default.
ThemePalette builtin_palette(ThemeName name) {
  ThemePalette palette{};
  const auto& column = kPalettes[static_cast<std::size_t>(name)];
  for (std::size_t i = 0; i < kColorKeyCount; ++i) {
    std::uint32_t v = column[i];
    palette[i] = v == kTerminal ? tui::Color::default_color()
                                : tui::Color::rgb(static_cast<std::uint8_t>(v >> 16),
                                                  static_cast<std::uint8_t>(v >> 8),
                                                  static_cast<std::uint8_t>(v));
  }
  return palette;
}

void dim_cells(const ThemePalette& palette, tui::Buffer& buffer, tui::Rect area) {
  tui::Color backdrop = color_of(palette, ThemeColorKey::kBackdrop);
  tui::Color text = color_of(palette, ThemeColorKey::kText);
  // A backdrop that is not RGB is blended as black; a text colour that is not RGB falls back to
  // the backdrop, so the default foreground then equals the backdrop.
  const Channels b = is_rgb(backdrop) ? channels(backdrop) : Channels{0, 0, 0};
  const tui::Color default_fg = blend(is_rgb(text) ? channels(text) : b, b);
  // Blending the backdrop with itself returns it unchanged, since 22 + 78 = 100, so default
  // backgrounds become exactly the backdrop.
  const tui::Color default_bg = blend(b, b);
  // Every channel value blended once, so a cell costs three lookups per colour.
  std::array<std::array<std::uint8_t, 256>, 3> mixed{};
  // Each entry is at most (22 * 255 + 78 * 255) / 100 = 255, so the cast never truncates.
  for (int v = 0; v < 256; ++v) {
    mixed[0][v] = static_cast<std::uint8_t>((22 * v + 78 * b.r) / 100);
    mixed[1][v] = static_cast<std::uint8_t>((22 * v + 78 * b.g) / 100);
    mixed[2][v] = static_cast<std::uint8_t>((22 * v + 78 * b.b) / 100);
  }
  // Neighbouring cells mostly share their colours: the last result of each side is kept.
  struct Memo {
    tui::Color in;
    tui::Color out;
  };
  // Seeded with the default colour so cells left at the terminal default hit the cache from the
  // first cell.
  Memo fg_memo{tui::Color::default_color(), default_fg};
  Memo bg_memo{tui::Color::default_color(), default_bg};
  auto dimmed = [&](tui::Color c, tui::Color otherwise, Memo& memo) {
    if (c == memo.in) return memo.out;
    // Any colour that is not RGB, such as the default, maps to the precomputed default for its
    // side.
    tui::Color out =
        is_rgb(c) ? tui::Color::rgb(mixed[0][c.r()], mixed[1][c.g()], mixed[2][c.b()]) : otherwise;
    memo = {c, out};
    return out;
  };
  buffer.restyle(area, [&](tui::CellStyle& cell) {
    cell.fg = dimmed(cell.fg, default_fg, fg_memo);
    cell.bg = dimmed(cell.bg, default_bg, bg_memo);
    // The dim modifier is added on top of the colour change, not instead of it.
    cell.modifiers |= tui::Modifier::kDim;
  });
}

tui::Block themed_bordered_paragraph(const ThemePalette& palette, tui::Line title) {
  return tui::Block::bordered(tui::BorderSet::kRounded)
      .with_title(std::move(title))
      .with_title_style(tui::Style{}
                            .with_fg(color_of(palette, ThemeColorKey::kTextStrong))
                            .with(tui::Modifier::kBold))
      .with_border_style(tui::Style{}.with_fg(color_of(palette, ThemeColorKey::kAccent)))
      .with_style(tui::Style{}
                      .with_fg(color_of(palette, ThemeColorKey::kText))
                      .with_bg(color_of(palette, ThemeColorKey::kPanel)));
}

tui::Block themed_bordered_block(const ThemePalette& palette, bool korean) {
  return themed_bordered_paragraph(
             palette, tui::Line(std::string(
                          i18n::pick(korean, {.ko = " 승인 인박스 ", .en = " Approval inbox "}))))
      .with_style(tui::Style{}.with_bg(color_of(palette, ThemeColorKey::kPanel)));
}

}  // namespace tolvo::ui::theme
