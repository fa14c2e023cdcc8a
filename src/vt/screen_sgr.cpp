#include "vt/screen.hpp"

namespace tolvo::vt {

namespace {

// Reads an extended colour (the parameters after 38 or 48) starting at index i, which points
// at the 38/48 itself. Returns the index of the last parameter consumed. `out` is left alone
// when the colour is malformed or out of range.
std::size_t extended_color(const Sequence& seq, std::size_t i, Color& out) {
  if (seq.is_sub(i + 1)) {
    // Colon form: 38:5:n, 38:2:r:g:b or 38:2:space:r:g:b; all of it is one parameter.
    std::size_t end = i + 1;
    while (seq.is_sub(end))
      ++end;
    const std::size_t subs = end - (i + 1);  // sub-parameters, the kind included
    const unsigned kind = seq.params[i + 1];
    if (kind == 5 && subs >= 2) {
      if (seq.params[i + 2] <= 255)
        out = Color::indexed(static_cast<std::uint8_t>(seq.params[i + 2]));
    } else if (kind == 2 && subs >= 4) {
      const std::size_t first = subs >= 5 ? i + 3 : i + 2;  // skip the colour space id
      const unsigned r = seq.params[first], g = seq.params[first + 1], b = seq.params[first + 2];
      if (r <= 255 && g <= 255 && b <= 255)
        out = Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                         static_cast<std::uint8_t>(b));
    }
    return end - 1;
  }
  // Semicolon form: 38;5;n or 38;2;r;g;b.
  if (i + 1 >= seq.count) return i;
  const unsigned kind = seq.params[i + 1];
  if (kind == 5) {
    if (i + 2 >= seq.count) return seq.count - 1;
    if (seq.params[i + 2] <= 255)
      out = Color::indexed(static_cast<std::uint8_t>(seq.params[i + 2]));
    return i + 2;
  }
  if (kind == 2) {
    if (i + 4 >= seq.count) return seq.count - 1;
    const unsigned r = seq.params[i + 2], g = seq.params[i + 3], b = seq.params[i + 4];
    if (r <= 255 && g <= 255 && b <= 255)
      out = Color::rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                       static_cast<std::uint8_t>(b));
    return i + 4;
  }
  return i + 1;  // an unknown kind: skip it and go on with the next parameter
}

}  // namespace

void Screen::select_graphic_rendition(const Sequence& seq) {
  Style s = pen_;
  if (seq.count == 0) s = Style{};
  for (std::size_t i = 0; i < seq.count; ++i) {
    const unsigned p = seq.params[i];
    // A sub-parameter attached to something we do not interpret (4:3 curly underline...):
    // the group's head decides, the rest is skipped.
    if (seq.is_sub(i)) continue;
    switch (p) {
      case 0:
        s = Style{};
        break;
      case 1:
        s.attrs = static_cast<std::uint8_t>((s.attrs & ~attr::kIntensity) | attr::kBold);
        break;
      case 2:
        s.attrs = static_cast<std::uint8_t>((s.attrs & ~attr::kIntensity) | attr::kDim);
        break;
      case 3:
        s.attrs |= attr::kItalic;
        break;
      case 4:
        // 4:0 is "no underline"; other styles (4:1..4:5) are underlines.
        if (seq.is_sub(i + 1) && seq.params[i + 1] == 0)
          s.attrs &= static_cast<std::uint8_t>(~attr::kUnderline);
        else
          s.attrs |= attr::kUnderline;
        break;
      case 7:
        s.attrs |= attr::kInverse;
        break;
      case 21:
        // Double underline; the model has one kind of underline.
        s.attrs |= attr::kUnderline;
        break;
      case 22:
        s.attrs &= static_cast<std::uint8_t>(~attr::kIntensity);
        break;
      case 23:
        s.attrs &= static_cast<std::uint8_t>(~attr::kItalic);
        break;
      case 24:
        s.attrs &= static_cast<std::uint8_t>(~attr::kUnderline);
        break;
      case 27:
        s.attrs &= static_cast<std::uint8_t>(~attr::kInverse);
        break;
      case 38:
        i = extended_color(seq, i, s.fg);
        break;
      case 39:
        s.fg = Color::default_color();
        break;
      case 48:
        i = extended_color(seq, i, s.bg);
        break;
      case 49:
        s.bg = Color::default_color();
        break;
      default:
        if (p >= 30 && p <= 37)
          s.fg = Color::indexed(static_cast<std::uint8_t>(p - 30));
        else if (p >= 40 && p <= 47)
          s.bg = Color::indexed(static_cast<std::uint8_t>(p - 40));
        else if (p >= 90 && p <= 97)
          s.fg = Color::indexed(static_cast<std::uint8_t>(p - 90 + 8));
        else if (p >= 100 && p <= 107)
          s.bg = Color::indexed(static_cast<std::uint8_t>(p - 100 + 8));
        else if (p == 58) {
          // Underline colour: its parameters are skipped like those of 38 and 48.
          Color unused;
          i = extended_color(seq, i, unused);
        }
        break;  // everything else (blink, conceal, strike-through...) leaves no trace
    }
  }
  pen_ = s;
}

}  // namespace tolvo::vt
