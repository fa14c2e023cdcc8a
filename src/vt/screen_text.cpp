#include <algorithm>

#include "base/width.hpp"
#include "vt/screen.hpp"
#include "vt/unicode.hpp"

namespace tolvo::vt {

namespace {

// The DEC special graphics set: line drawing and a few symbols in place of 0x5F..0x7E.
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,  // _ ` a b c d e f
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,  // g h i j k l m n
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,  // o p q r s t u v
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,  // w x y z { | } ~
};

char32_t translate(Charset set, char c) {
  if (set == Charset::kDecGraphics && c >= 0x5F && c <= 0x7E) return kDecGraphics[c - 0x5F];
  return static_cast<unsigned char>(c);
}

}  // namespace

void Screen::wrap_line() {
  cursor_.pending_wrap = false;
  if (!autowrap_) return;
  cursor_.col = 0;
  index();
}

void Screen::print_ascii(std::string_view text) {
  if (text.empty()) return;
  last_char_ = static_cast<unsigned char>(text.back());
  last_width_ = 1;
  if (g_[gl_] != Charset::kAscii || insert_) {
    const Charset set = g_[gl_];
    for (const char c : text) {
      const char32_t cp = translate(set, c);
      put_cell(cp, cp < 0x80 ? 1 : base::char_width(cp));
    }
    if (set != Charset::kAscii) last_char_ = translate(set, text.back());
    return;
  }
  if (empty()) return;
  const Style style = pen_;
  std::size_t i = 0;
  while (i < text.size()) {
    if (cursor_.pending_wrap) wrap_line();
    Row& row = active().row(cursor_.row);
    const std::size_t col = cursor_.col;
    std::size_t n = std::min(text.size() - i, cols_ - col);
    if (!autowrap_ && n < text.size() - i) {
      // Without autowrap everything past the last column lands on the last column: only the
      // final character of the run survives there.
      n = cols_ - col;
      row.split_wide_edges(col, cols_);
      if (!row.combining.empty()) row.drop_marks(col, cols_);
      row.put_ascii(col, text.substr(i, n - 1), style);
      row.put_ascii(cols_ - 1, text.substr(text.size() - 1), style);
      row.touch(cols_);
      cursor_.col = cols_ - 1;
      return;
    }
    row.split_wide_edges(col, col + n);
    if (!row.combining.empty()) row.drop_marks(col, col + n);
    row.put_ascii(col, text.substr(i, n), style);
    row.touch(col + n);
    i += n;
    if (col + n >= cols_) {
      cursor_.col = cols_ - 1;
      cursor_.pending_wrap = autowrap_;
    } else {
      cursor_.col = col + n;
    }
  }
}

void Screen::print(char32_t cp) {
  const int width = base::char_width(cp);
  if (width > 0) {
    last_char_ = cp;
    last_width_ = width;
    put_cell(cp, width);
    return;
  }
  // Zero width: a combining mark (or joiner, selector) for the character before the cursor.
  if (empty()) return;
  std::size_t col;
  if (cursor_.pending_wrap)
    col = cursor_.col;
  else if (cursor_.col > 0)
    col = cursor_.col - 1;
  else
    return;
  Row& row = active().row(cursor_.row);
  if (row.cells[col].continuation() && col > 0) --col;
  const Cell& base = row.cells[col];
  if (!base.has_text()) return;
  char mark[4];
  const std::size_t n = encode_utf8(cp, mark);
  char base_utf8[4];
  row.add_mark(col, std::string_view(mark, n), encode_utf8(base.ch(), base_utf8));
}

void Screen::put_cell(char32_t cp, int width) {
  if (empty()) return;
  if (cursor_.pending_wrap) wrap_line();
  if (width == 2) {
    if (cols_ < 2) return;  // can never fit
    if (cursor_.col == cols_ - 1) {
      if (!autowrap_) return;
      cursor_.pending_wrap = true;
      wrap_line();
    }
  }
  Row& row = active().row(cursor_.row);
  const std::size_t col = cursor_.col;
  const auto w = static_cast<std::size_t>(width);
  if (insert_) row.insert_blanks(col, w, Cell::blank(Style{}));
  row.split_wide_edges(col, col + w);
  if (!row.combining.empty()) row.drop_marks(col, col + w);
  const Style style = pen_;
  if (width == 2) {
    row.cells[col] = Cell{static_cast<std::uint32_t>(cp) | Cell::kWide, style};
    row.cells[col + 1] = Cell{Cell::kContinuation, style};
  } else {
    row.cells[col] = Cell{static_cast<std::uint32_t>(cp), style};
  }
  row.touch(col + w);
  if (col + w >= cols_) {
    cursor_.col = cols_ - 1;
    cursor_.pending_wrap = autowrap_;
  } else {
    cursor_.col = col + w;
  }
}

void Screen::repeat_last(std::size_t n) {
  if (last_char_ == 0 || empty()) return;
  n = std::min(n, rows_ * cols_);
  for (std::size_t i = 0; i < n; ++i)
    put_cell(last_char_, last_width_);
}

void Screen::designate_charset(int slot, Charset set) {
  g_[slot & 1] = set;
}

}  // namespace tolvo::vt
