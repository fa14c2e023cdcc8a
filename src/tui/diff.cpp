/*
 * Turns a drawn frame into terminal bytes. Display keeps a front buffer, what the terminal shows,
 * and a back buffer, what is being drawn. finish() compares them, or compares the back buffer with
 * blank rows after a full clear, and write_changed_rows() hands each differing row to a RowWriter.
 * RowWriter walks the row in units, moves the cursor with CUF or CUP or by rewriting short gaps,
 * and ends a row with ESC[K when that is shorter. TerminalState is forgotten at each frame's start
 * and tracks the pen and cursor, so Pen::set() and append_move() send only what changes; begin()
 * must precede each finish(), which swaps the buffers.
 */
#include "tui/diff.hpp"

#include <charconv>
#include <cstring>

#include "tui/escapes.hpp"

namespace tolvo::tui {

namespace {

// ESC[?2026h and ESC[?2026l bracket every frame; together they are the 16 bytes of an unchanged
// frame.
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kEraseLine = "\x1b[K";
// Rewriting unchanged cells to cross a gap pays only for short gaps.
constexpr std::size_t kMaxGapRewrite = 4;

// The numbers written here are at most 65536 (a coordinate plus one), five digits, so eight bytes
// hold them.
void append_number(std::string& out, unsigned n) {
  char buf[8];
  const auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(result.ptr - buf));
}

// Counts 0 as one digit; it sizes the CUF parameter in go_to().
std::size_t digits(unsigned n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// Parameters of one SGR sequence, separated by ';'.
class SgrParams {
 public:
  explicit SgrParams(std::string& out) : out_(out) {}
  // The first add() opens the sequence with ESC[ and later ones add ';', so add(0) then add(1)
  // gives ESC[0;1, which finish() closes with 'm'; with no add() nothing is written.
  void add(unsigned n) {
    out_ += empty_ ? "\x1b[" : ";";
    empty_ = false;
    append_number(out_, n);
  }
  void finish() {
    if (!empty_) out_ += 'm';
  }

 private:
  std::string& out_;
  bool empty_ = true;
};

// base is 30 for the foreground, 40 for the background.
void add_color(SgrParams& p, Color c, unsigned base) {
  // Picks the shortest form: foreground index 12 is bright, 30 + 60 + 4 = 94; index 200 takes
  // 38;5;200; RGB takes 38;2;r;g;b; the default is 39 or 49.
  switch (c.kind()) {
    case Color::Kind::kDefault:
      p.add(base + 9);
      break;
    case Color::Kind::kIndexed:
      if (c.index() < 8) {
        p.add(base + c.index());
      } else if (c.index() < 16) {
        p.add(base + 60 + c.index() - 8);
      } else {
        p.add(base + 8);
        p.add(5);
        p.add(c.index());
      }
      break;
    case Color::Kind::kRgb:
      p.add(base + 8);
      p.add(2);
      p.add(c.r());
      p.add(c.g());
      p.add(c.b());
      break;
  }
}

struct Toggle {
  Modifier bit;
  unsigned on;
  unsigned off;
};
// Modifiers with their own off code; bold and dim share 22 and are handled apart in Pen::set().
constexpr Toggle kToggles[] = {
    {Modifier::kItalic, 3, 23},
    {Modifier::kUnderlined, 4, 24},
    {Modifier::kReversed, 7, 27},
};

bool has(Modifier set, Modifier bit) {
  return (set & bit) != Modifier::kNone;
}

bool same_cells(const Cell* a, const Cell* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(Cell)) == 0;
}

// Cells that ESC[K can produce: blanks without modifiers.
bool erasable(const Cell& c) {
  // ESC[K fills with the current background, which write() sets from the cell first, so only the
  // symbol and modifiers matter here.
  return c.modifiers() == Modifier::kNone && c.symbol() == " ";
}

class RowWriter {
 public:
  RowWriter(const Cell* front, const Cell* back, std::uint16_t width, std::uint16_t y,
            TerminalState& state, std::string& out)
      : front_(front), back_(back), width_(width), y_(y), state_(state), out_(out) {}

  void write() {
    const std::size_t tail = tail_start();
    std::size_t x = 0;
    while (x < width_) {
      const std::size_t unit = unit_width(x);
      // A unit is one cell, or a wide character with its continuation, so either half changed
      // rewrites both.
      if (same_cells(front_ + x, back_ + x, unit)) {
        x += unit;
        continue;
      }
      // Past the tail start every cell equals back_[x], so after ESC[K nothing more of this row is
      // written.
      if (x >= tail && erase_pays(x)) {
        go_to(x);
        state_.pen.set(back_[x].style(), out_);
        out_ += kEraseLine;
        return;
      }
      go_to(x);
      put(x, unit);
      x += unit;
    }
  }

 private:
  std::size_t unit_width(std::size_t x) const {
    return x + 1 < width_ && back_[x + 1].is_continuation() ? 2 : 1;
  }

  // Where the row's run of identical erasable cells up to its end begins (width_: none).
  std::size_t tail_start() const {
    // Example: width 10 with cells 6 to 9 equal blanks without modifiers gives 6; a last cell with
    // another symbol or a modifier gives width_.
    const Cell& last = back_[width_ - 1];
    if (!erasable(last)) return width_;
    std::size_t start = width_ - 1;
    while (start > 0 && back_[start - 1] == last)
      --start;
    return start;
  }

  // ESC[K against writing the changed cells from x to the end, with a cursor move for every
  // further group of changed cells.
  bool erase_pays(std::size_t x) const {
    // Each changed cell counts about one byte and each group after the first a move of about four.
    // Two changed cells in one group: 3 < 2 fails, so they are written; four give 3 < 4 and ESC[K.
    // groups is at least one, as the unit at x differs.
    std::size_t changed = 0;
    std::size_t groups = 0;
    bool in_group = false;
    for (std::size_t i = x; i < width_; ++i) {
      const bool differs = !(front_[i] == back_[i]);
      if (differs) {
        ++changed;
        if (!in_group) ++groups;
      }
      in_group = differs;
    }
    return kEraseLine.size() < changed + 4 * (groups - 1);
  }

  void go_to(std::size_t x) {
    const Position to{static_cast<std::uint16_t>(x), y_};
    const std::optional<Position>& at = state_.cursor;
    // CUF only moves right on the cursor's own row; going left, to another row or from an unknown
    // position takes CUP.
    if (at && at->y == y_ && at->x < to.x) {
      const std::size_t gap = to.x - at->x;
      // Gap 3 costs 4 bytes of CUF against 3 bytes to rewrite three ASCII cells, so the rewrite
      // wins.
      const std::size_t cuf = gap == 1 ? 3 : 3 + digits(static_cast<unsigned>(gap));
      if (gap <= kMaxGapRewrite && rewrite_gap(at->x, to.x, cuf)) return;
      out_ += "\x1b[";
      if (gap > 1) append_number(out_, static_cast<unsigned>(gap));
      out_ += 'C';
      state_.cursor = to;
      return;
    }
    append_move(state_, to, out_);
  }

  // Writes the unchanged cells [from, to) again when they are narrow, in the pen's style and
  // shorter than `limit` bytes.
  bool rewrite_gap(std::size_t from, std::size_t to, std::size_t limit) {
    // A rewrite sends no SGR, so the pen must be known and every gap cell already in its style.
    const std::optional<CellStyle>& pen = state_.pen.current();
    if (!pen) return false;
    std::size_t bytes = 0;
    for (std::size_t i = from; i < to; ++i) {
      const Cell& c = back_[i];
      // A continuation or the left half of a wide character moves the cursor two columns, so such
      // gaps are crossed by moving.
      if (c.is_continuation() || (i + 1 < width_ && back_[i + 1].is_continuation()) ||
          !(c.style() == *pen))
        return false;
      bytes += c.symbol().size();
    }
    if (bytes >= limit) return false;
    for (std::size_t i = from; i < to; ++i)
      out_ += back_[i].symbol();
    state_.cursor = Position{static_cast<std::uint16_t>(to), y_};
    return true;
  }

  void put(std::size_t x, std::size_t unit) {
    state_.pen.set(back_[x].style(), out_);
    out_ += back_[x].symbol();
    const std::size_t next = x + unit;
    if (next >= width_) {
      state_.cursor.reset();  // pending wrap: where the next character goes depends on it
    } else {
      state_.cursor = Position{static_cast<std::uint16_t>(next), y_};
    }
  }

  const Cell* front_;
  const Cell* back_;
  std::uint16_t width_;
  std::uint16_t y_;
  TerminalState& state_;
  std::string& out_;
};

}  // namespace

void Pen::set(const CellStyle& target, std::string& out) {
  if (current_ && *current_ == target) return;
  SgrParams p(out);
  const Modifier intensity = Modifier::kBold | Modifier::kDim;
  // An unknown pen starts with 0, which resets everything, so only what differs from the default
  // is added.
  if (!current_) {
    p.add(0);
    if (has(target.modifiers, Modifier::kBold)) p.add(1);
    if (has(target.modifiers, Modifier::kDim)) p.add(2);
    for (const Toggle& t : kToggles)
      if (has(target.modifiers, t.bit)) p.add(t.on);
    if (!target.fg.is_default()) add_color(p, target.fg, 30);
    if (!target.bg.is_default()) add_color(p, target.bg, 40);
  } else {
    const CellStyle& from = *current_;
    const Modifier old_intensity = from.modifiers & intensity;
    const Modifier new_intensity = target.modifiers & intensity;
    // 22 clears both bold and dim; what should stay is set again after it.
    const bool clear = (old_intensity & ~new_intensity) != Modifier::kNone;
    if (clear) p.add(22);
    // Example: bold and dim going to dim alone sends 22 then 2; bold going to bold and dim sends
    // only 2.
    const Modifier to_set = clear ? new_intensity : new_intensity & ~old_intensity;
    if (has(to_set, Modifier::kBold)) p.add(1);
    if (has(to_set, Modifier::kDim)) p.add(2);
    for (const Toggle& t : kToggles) {
      const bool was = has(from.modifiers, t.bit);
      const bool is = has(target.modifiers, t.bit);
      if (was != is) p.add(is ? t.on : t.off);
    }
    if (from.fg != target.fg) add_color(p, target.fg, 30);
    if (from.bg != target.bg) add_color(p, target.bg, 40);
  }
  p.finish();
  current_ = target;
}

void append_move(TerminalState& state, Position to, std::string& out) {
  // An unknown cursor never equals a position, so it always gets a CUP.
  if (state.cursor == to) return;
  out += "\x1b[";
  // CUP is 1-based with defaults of 1: (0, 0) is ESC[H, (0, 4) is ESC[5H, (3, 4) is ESC[5;4H.
  if (to.x != 0 || to.y != 0) {
    append_number(out, to.y + 1u);
    if (to.x != 0) {
      out += ';';
      append_number(out, to.x + 1u);
    }
  }
  out += 'H';
  state.cursor = to;
}

namespace {

// Writes the rows of `back` that differ from what `front_row(y)` says the terminal shows there.
template <class FrontRow>
void write_changed_rows(const Buffer& back, FrontRow front_row, TerminalState& state,
                        std::string& out) {
  const Rect area = back.area();
  if (area.empty()) return;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    const Cell* f = front_row(y);
    const Cell* b = back.row(y).data();
    // Rows equal byte for byte get no RowWriter; y is passed relative to the area.
    if (same_cells(f, b, area.width)) continue;
    RowWriter(f, b, area.width, static_cast<std::uint16_t>(y - area.y), state, out).write();
  }
}

}  // namespace

void append_diff(const Buffer& front, const Buffer& back, TerminalState& state, std::string& out) {
  // front.row(y) is indexed with back's rows, so both buffers need the same area.
  write_changed_rows(
      back, [&](std::uint16_t y) { return front.row(y).data(); }, state, out);
}

Frame Display::begin(Size size) {
  const Rect rect{0, 0, size.width, size.height};
  // A new size leaves nothing to compare against, so finish() repaints.
  if (front_.area() != rect) front_valid_ = false;
  back_.reset(rect);
  return Frame(back_);
}

const std::string& Display::finish(const Frame& frame) {
  out_.assign(kSyncBegin);
  state_.pen.forget();
  state_.cursor.reset();
  const Rect rect = back_.area();
  const bool repaint = !front_valid_;
  // On repaint front_ is not compared; otherwise both areas match, so the cell counts do.
  const bool changed =
      repaint || !same_cells(front_.cells().data(), back_.cells().data(), back_.cells().size());
  if (changed && cursor_visible_ != false) {
    out_ += kHideCursor;
    cursor_visible_ = false;
  }
  if (repaint) {
    // With the pen unknown this writes ESC[0m, so ESC[2J leaves default blanks, equal to
    // Cell::blank(), which the blank-row comparison below relies on.
    state_.pen.set(CellStyle{}, out_);
    out_ += "\x1b[H\x1b[2J";
    state_.cursor = Position{0, 0};
  }
  if (repaint) {
    // The cleared screen is blank in every row: each row is compared with one blank row, so a
    // repaint (the first frame among them) neither fills nor even touches a second screen's
    // worth of cells.
    const std::vector<Cell> blank(rect.width, Cell::blank());
    write_changed_rows(
        back_, [&](std::uint16_t) { return blank.data(); }, state_, out_);
  } else if (changed) {
    append_diff(front_, back_, state_, out_);
  }

  std::optional<Position> target = frame.cursor();
  // A cursor outside the screen counts as none and stays hidden.
  if (target && !rect.contains(target->x, target->y)) target.reset();
  if (target) {
    // Drawing moves the cursor, so after any change it is placed again even at the same target.
    if (changed || cursor_placed_ != target || cursor_visible_ != true) {
      append_move(state_, *target, out_);
      if (cursor_visible_ != true) out_ += kShowCursor;
    }
    cursor_visible_ = true;
    cursor_placed_ = target;
  } else {
    if (cursor_visible_ != false) out_ += kHideCursor;
    cursor_visible_ = false;
    cursor_placed_.reset();
  }
  out_ += kSyncEnd;
  // The old front becomes the back, which the next begin() resets.
  std::swap(front_, back_);
  front_valid_ = true;
  return out_;
}

void Display::invalidate() {
  front_valid_ = false;
  // With visibility unknown, the next finish() sends hide or show whatever it last sent.
  cursor_visible_.reset();
  cursor_placed_.reset();
}

}  // namespace tolvo::tui
