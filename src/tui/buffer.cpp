#include "tui/buffer.hpp"

#include <algorithm>

#include "base/memory.hpp"
#include "base/text.hpp"
#include "base/width.hpp"
#include "tui/escapes.hpp"

namespace tolvo::tui {

namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

// The position after the escape sequence that starts with the ESC at `pos`: a control sequence
// (ESC [ parameters, intermediates, final), a string (ESC ] P X ^ _ up to BEL or ESC \), or
// ESC with intermediates and a final byte. A sequence cut short ends where it stops.
std::size_t skip_escape(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = pos + 1;
  if (i >= text.size()) return i;
  const unsigned char kind = byte(i);
  if (kind == '[') {
    ++i;
    while (i < text.size() && in(byte(i), 0x30, 0x3f))
      ++i;
    while (i < text.size() && in(byte(i), 0x20, 0x2f))
      ++i;
    if (i < text.size() && in(byte(i), 0x40, 0x7e)) ++i;
    return i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    for (++i; i < text.size(); ++i) {
      if (byte(i) == 0x07) return i + 1;
      if (byte(i) == kEsc) return i + 1 < text.size() && byte(i + 1) == '\\' ? i + 2 : i;
    }
    return i;
  }
  while (i < text.size() && in(byte(i), 0x20, 0x2f))
    ++i;
  if (i < text.size() && in(byte(i), 0x30, 0x7e)) ++i;
  return i;
}

}  // namespace

void Buffer::reset(Rect area) {
  area_ = area;
  const std::size_t count = area.area();
  if (count > cells_.capacity()) {
    // A new or larger screen: its cells' pages (some 80 for 200 x 50) are mapped in one call
    // before the fill below writes them, not faulted in one at a time. What the cells held is
    // overwritten anyway, so emptied first it is not copied.
    cells_.clear();
    cells_.reserve(count);
    base::prefault_for_writing(cells_.data(), count * sizeof(Cell));
  }
  // Every frame starts here: one plain 32-byte copy a cell.
  cells_.resize(count);
  const Cell blank = Cell::blank();
  for (Cell& cell : cells_)
    std::memcpy(static_cast<void*>(&cell), &blank, sizeof(Cell));
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint16_t max_width) {
  if (y < area_.y || y >= area_.bottom() || x < area_.x || x >= area_.right()) return x;
  const std::uint16_t limit = std::min(area_.right(), saturating_add(x, max_width));
  const std::size_t row_start = index(area_.x, y);
  const std::size_t row_end = row_start + area_.width;
  std::uint16_t col = x;
  std::size_t last = row_end;  // the cell written last, for marks; none yet
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Printable ASCII, the bulk of every screen, takes one narrow cell a byte and needs none of
    // the decoding below: the run is written in one go.
    if (byte >= 0x20 && byte < 0x7f) {
      std::size_t end = pos + 1;
      while (end < text.size() && text[end] >= 0x20 && text[end] < 0x7f)
        ++end;
      const std::size_t room = limit > col ? limit - col : 0;
      const std::size_t n = std::min(end - pos, room);
      if (n > 0) {
        const std::size_t first = row_start + (col - area_.x);
        put_ascii_run(first, row_end, text.substr(pos, n), style);
        last = first + n - 1;
        col = static_cast<std::uint16_t>(col + n);
      }
      pos += n;
      if (pos < end) return col;  // the room ran out inside the run
      if (pos == text.size()) return col;
      continue;
    }
    if (byte == kEsc) {
      pos = skip_escape(text, pos);
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(text, pos);
    const std::size_t length = step.length;
    if (!step.valid) {
      pos += length;
      continue;
    }
    char32_t cp = step.scalar;
    std::string_view utf8 = text.substr(pos, length);
    pos += length;
    if (cp == '\t') {
      cp = ' ';
      utf8 = " ";
    } else if (base::is_control_character(cp) || base::is_invisible_format_character(cp)) {
      continue;
    }
    const int width = cp < 0x7f ? 1 : base::char_width(cp);
    if (width == 0) {
      if (last == row_end) continue;
      Cell& cell = cells_[last];
      if (cell.length_ + utf8.size() <= Cell::kMaxSymbolBytes) {
        std::memcpy(cell.symbol_ + cell.length_, utf8.data(), utf8.size());
        cell.length_ = static_cast<std::uint8_t>(cell.length_ + utf8.size());
      }
      continue;
    }
    if (col >= limit) break;
    const std::size_t i = row_start + (col - area_.x);
    if (width == 2 && col + 1 >= limit) {
      put(i, row_end, " ", 1, style);
      ++col;
      break;
    }
    put(i, row_end, utf8, width, style);
    last = i;
    col = static_cast<std::uint16_t>(col + width);
  }
  return col;
}

void Buffer::put(std::size_t i, std::size_t row_end, std::string_view utf8, int width,
                 const Style& style) {
  // The left half of a wide character whose right half is overwritten.
  if (cells_[i].is_continuation()) blank_keeping_style(i - 1);
  // The right half of a wide character whose left half is overwritten: right after the cells
  // this character takes.
  const std::size_t after = i + static_cast<std::size_t>(width);
  if (after < row_end && cells_[after].is_continuation()) blank_keeping_style(after);
  Cell cell;
  cell.set_style(style.apply(cells_[i].style()));
  std::memcpy(cell.symbol_, utf8.data(), utf8.size());
  cell.length_ = static_cast<std::uint8_t>(utf8.size());
  cells_[i] = cell;
  if (width == 2) {
    Cell continuation;
    continuation.set_style(cell.style());
    cells_[i + 1] = continuation;
  }
}

void Buffer::put_ascii_run(std::size_t i, std::size_t row_end, std::string_view bytes,
                           const Style& style) {
  // What put() does for each byte, one after the other: only the cells at the run's two edges
  // can be halves of a wide character that outlives it; those inside are all overwritten.
  if (cells_[i].is_continuation()) blank_keeping_style(i - 1);
  const std::size_t end = i + bytes.size();
  if (end < row_end && cells_[end].is_continuation()) blank_keeping_style(end);
  // Written field by field in place: a cell built aside and copied in costs a store-forwarding
  // stall per cell.
  const Modifier keep = ~style.sub_modifier;
  const Modifier add = style.add_modifier;
  auto each_byte = [&](auto&& set_colours) {
    Cell* cell = cells_.data() + i;
    for (const char byte : bytes) {
      set_colours(*cell);
      cell->modifiers_ = (cell->modifiers_ & keep) | add;
      std::memset(cell->symbol_, 0, sizeof cell->symbol_);
      cell->symbol_[0] = byte;
      cell->length_ = 1;
      ++cell;
    }
  };
  if (style.fg && style.bg) {
    const Color fg = *style.fg;
    const Color bg = *style.bg;
    each_byte([&](Cell& c) {
      c.fg_ = fg;
      c.bg_ = bg;
    });
  } else {
    each_byte([&](Cell& c) {
      if (style.fg) c.fg_ = *style.fg;
      if (style.bg) c.bg_ = *style.bg;
    });
  }
}

std::uint16_t Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span,
                               std::uint16_t max_width) {
  return set_string(x, y, span.text, span.style, max_width);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
  std::uint16_t col = x;
  const std::uint16_t limit = saturating_add(x, max_width);
  for (const Span& span : line.spans) {
    if (col >= limit) break;
    col = set_string(col, y, span.text, line.style.patch(span.style),
                     static_cast<std::uint16_t>(limit - col));
  }
  return col;
}

void Buffer::set_style(Rect rect, const Style& style) {
  // An empty style changes nothing: skip the pass over the cells.
  if (!style.fg && !style.bg && style.add_modifier == Modifier::kNone &&
      style.sub_modifier == Modifier::kNone) {
    return;
  }
  const Rect r = rect.intersection(area_);
  const Modifier keep = ~style.sub_modifier;
  const Modifier add = style.add_modifier;
  auto each_cell = [&](auto&& f) {
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
      Cell* cell = cells_.data() + index(r.x, y);
      for (Cell* end = cell + r.width; cell != end; ++cell)
        f(*cell);
    }
  };
  // Most patches name both colours; the tests stay out of the loop.
  if (style.fg && style.bg) {
    const Color fg = *style.fg;
    const Color bg = *style.bg;
    each_cell([&](Cell& c) {
      c.fg_ = fg;
      c.bg_ = bg;
      c.modifiers_ = (c.modifiers_ & keep) | add;
    });
  } else {
    each_cell([&](Cell& c) { c.set_style(style.apply(c.style())); });
  }
}

void Buffer::clear(Rect rect) {
  const Rect r = rect.intersection(area_);
  if (r.empty()) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    const std::size_t first = index(r.x, y);
    const std::size_t end = first + r.width;
    if (cells_[first].is_continuation()) blank_keeping_style(first - 1);
    if (r.right() < area_.right() && cells_[end].is_continuation()) blank_keeping_style(end);
    std::fill(cells_.begin() + static_cast<std::ptrdiff_t>(first),
              cells_.begin() + static_cast<std::ptrdiff_t>(end), Cell::blank());
  }
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  for (const Cell& cell : row(y))
    out += cell.symbol();
  return out;
}

}  // namespace tolvo::tui
