/*
 * Implements the read side of the terminal model and the Terminal wrapper that feeds bytes through
 * the parser into the screen. A ScreenView decodes the history rows it shows once, when it is
 * built, and lends its one scratch buffer to every RowView it hands out. Row text is therefore
 * assembled without allocating per row, but text from one row must be copied out before the next
 * row is read. Line reads number history rows first, then screen rows.
 */
#include "vt/terminal.hpp"

#include <algorithm>

#include "vt/dispatch.hpp"
#include "vt/unicode.hpp"

namespace tolvo::vt {

namespace {
// Sizes above the limits are cut down; zero passes through and gives an empty screen.
std::size_t clamp_rows(std::size_t rows) {
  return std::min(rows, Terminal::kMaxRows);
}
std::size_t clamp_cols(std::size_t cols) {
  return std::min(cols, Terminal::kMaxCols);
}
}  // namespace

// --- RowView

char* RowView::write_cell(const Row& row, std::size_t col, const Cell& cell, char* out) {
  if (!cell.has_text()) {
    *out++ = ' ';
    return out;
  }
  // The caller must leave room: the scratch holds kMaxCellTextBytes per column. Marks are copied
  // only when the cell is flagged as having them and the row has an entry for that column.
  out += encode_utf8(cell.ch(), out);
  if (cell.combining())
    if (const std::string* marks = row.marks_at(col))
      out = std::copy(marks->begin(), marks->end(), out);
  return out;
}

CellView RowView::cell(std::size_t col) const {
  CellView view;
  const Cell& cell = row_->cells[col];
  view.style_ = cell.style;
  view.continuation_ = cell.continuation();
  if (cell.has_text()) {
    std::size_t n = encode_utf8(cell.ch(), view.text_);
    if (cell.combining()) {
      if (const std::string* marks = row_->marks_at(col)) {
        // Marks that do not fit the fixed text buffer are cut at its size.
        const std::size_t m = std::min(marks->size(), sizeof(view.text_) - n);
        marks->copy(view.text_ + n, m);
        n += m;
      }
    }
    view.length_ = static_cast<std::uint8_t>(n);
  }
  return view;
}

void RowView::append_text(std::string& out) const {
  const std::vector<Cell>& cells = row_->cells;
  char* const begin = scratch_->data();
  char* p = begin;
  char* text_end = begin;  // after the last cell with text
  // The min keeps the loop inside cells when extent is larger than the row.
  const std::size_t used = std::min(row_->extent, cells.size());
  for (std::size_t col = 0; col < used; ++col) {
    const Cell cell = cells[col];
    const std::uint32_t content = cell.content;
    // One unsigned compare selects contents 1 to 0x7F: a 0 wraps to 0xFFFFFFFF and fails, and 'A'
    // (0x41) gives 0x40 < 0x7F. Any value above 0x7F falls through.
    if (content - 1u < 0x7Fu) {
      *p++ = static_cast<char>(content);
      // text_end moves only past text, so trailing blank cells are dropped while blanks between
      // texts stay as spaces.
      text_end = p;
    } else if (!cell.has_text()) {
      // A continuation writes nothing because the wide character before it already stands for both
      // cells.
      if (!cell.continuation()) *p++ = ' ';
    } else {
      p = write_cell(*row_, col, cell, p);
      text_end = p;
    }
  }
  out.append(begin, static_cast<std::size_t>(text_end - begin));
}

std::string RowView::text() const {
  std::string out;
  append_text(out);
  return out;
}

// --- ScreenView

ScreenView::ScreenView(const Screen& screen, std::size_t requested_offset)
    : screen_(&screen), rows_(screen.rows()), cols_(screen.cols()) {
  scratch_.resize(cols_ * kMaxCellTextBytes + 1);
  // The alternate screen has no history, so the offset clamps to 0 there.
  const std::size_t history = screen.alternate_active() ? 0 : screen.history().size();
  offset_ = std::min(requested_offset, history);
  // Only the part of the offset that fits on the screen is decoded. Example: 24 rows, offset 30
  // and history 100 decode history rows 70 to 93, and the whole view is history.
  const std::size_t shown = std::min(offset_, rows_);
  history_rows_.resize(shown);
  for (std::size_t i = 0; i < shown; ++i)
    screen.history().decode(history - offset_ + i, cols_, history_rows_[i]);
}

RowView ScreenView::row(std::size_t i) const {
  // Later rows come from the live grid, shifted down by the number of history rows shown.
  if (i < history_rows_.size()) return RowView(&history_rows_[i], &scratch_);
  return RowView(&screen_->grid().row(i - history_rows_.size()), &scratch_);
}

// --- Terminal

Terminal::Terminal(std::size_t rows, std::size_t cols, std::size_t history_limit)
    : screen_(clamp_rows(rows), clamp_cols(cols), history_limit) {}

void Terminal::feed(std::string_view bytes) {
  // A receiver is made for each call, but parser_ keeps its state, so a sequence split across two
  // calls still completes.
  ScreenReceiver receiver(screen_);
  parser_.feed(bytes, receiver);
}

void Terminal::feed(std::span<const std::uint8_t> bytes) {
  feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Terminal::resize(std::size_t rows, std::size_t cols) {
  screen_.resize(clamp_rows(rows), clamp_cols(cols));
}

Modes Terminal::modes() const {
  return Modes{screen_.cursor_hidden(), screen_.bracketed_paste(), screen_.alternate_active(),
               screen_.mouse_reporting(), screen_.mouse_encoding()};
}

std::size_t Terminal::history_size() const {
  return screen_.alternate_active() ? 0 : screen_.history().size();
}

ScreenView Terminal::view(std::size_t scrollback_offset) const {
  return ScreenView(screen_, scrollback_offset);
}

std::string Terminal::line_text(std::size_t i) const {
  std::string out;
  const std::size_t history = history_size();
  // An index past line_count() yields an empty string.
  if (i < history) {
    screen_.history().append_text(i, cols(), out);
  } else if (i - history < rows()) {
    const ScreenView v = view(0);
    v.row(i - history).append_text(out);
  }
  return out;
}

std::vector<std::string> Terminal::last_lines(std::size_t n) const {
  const std::size_t history = history_size();
  const std::size_t total = history + rows();
  n = std::min(n, total);
  std::vector<std::string> lines(n);
  // The view is built once so its scratch serves every screen row.
  const ScreenView screen = view(0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = total - n + k;
    if (i < history)
      screen_.history().append_text(i, cols(), lines[k]);
    else
      screen.row(i - history).append_text(lines[k]);
  }
  return lines;
}

}  // namespace tolvo::vt
