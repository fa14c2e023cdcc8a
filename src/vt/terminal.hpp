#pragma once

// tolvo::vt::Terminal — the terminal emulator of a pane: feed it what the pane's program
// writes, read back the screen.
//
//   Terminal term(24, 80);                 // rows, columns; 10000 rows of history
//   term.feed(bytes);                      // any piece; state is kept between pieces
//   std::string answer = term.take_replies();  // write these to the program's input
//   ScreenView view = term.view();         // what the active screen shows now
//   for (std::size_t r = 0; r < view.rows(); ++r)
//     view.row(r).for_each_run([](std::string_view text, const Style& style) { ... });
//
// The model:
// - A main screen with a history of rows scrolled off its top (10000 rows unless told
//   otherwise) and an alternate screen without history. Rows are never re-wrapped on resize.
// - Each cell holds a character with its combining marks, or nothing. A cell that was never
//   written or was erased holds nothing ("without text"); a space the program wrote is text.
//   A double-width character covers two cells, the second marked as its continuation.
// - Each cell has a foreground and a background Color (default, indexed 0-255, rgb) and the
//   attribute bits of vt::attr (bold 1, dim 2, italic 4, underline 8, inverse 16; bold and dim
//   exclusive).
// - Tab stops, shared by both screens: one every 8 columns at start, after a full reset and in
//   columns a resize adds; set (HTS) and cleared (TBC) by the program.
// - Modes: cursor hidden, bracketed paste, alternate screen, mouse reporting and its encoding.
// - Replies to status reports and device attributes queries are collected for take_replies().
//
// Sizes are clamped to kMaxRows x kMaxCols; 0 rows or columns is a valid, empty screen.
//
// Copying a Terminal is cheap: the visible grids are copied, the history is shared (its full
// blocks are immutable). A copy taken under the pane's lock can be read elsewhere while the
// original keeps being fed. A Terminal itself is not thread-safe.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vt/grid.hpp"
#include "vt/parser.hpp"
#include "vt/screen.hpp"
#include "vt/style.hpp"

namespace tolvo::vt {

struct Modes {
  bool cursor_hidden = false;     // DECTCEM reset (?25l)
  bool bracketed_paste = false;   // ?2004
  bool alternate_screen = false;  // ?47, ?1047, ?1049
  bool mouse_reporting = false;   // any of ?9, ?1000, ?1002, ?1003
  // The encoding asked for by ?1005 (utf8) or ?1006 (sgr); kept while reporting is off.
  MouseEncoding mouse_encoding = MouseEncoding::kDefault;

  friend bool operator==(const Modes&, const Modes&) = default;
};

// One cell as read through a view.
class CellView {
 public:
  // The character and its combining marks as UTF-8; empty for a cell without text and for
  // the right half of a double-width character.
  std::string_view text() const { return {text_, length_}; }
  const Style& style() const { return style_; }
  Color foreground() const { return style_.fg; }
  Color background() const { return style_.bg; }
  std::uint8_t attributes() const { return style_.attrs; }
  bool continuation() const { return continuation_; }

 private:
  friend class RowView;
  char text_[kMaxCellTextBytes + 2] = {};
  std::uint8_t length_ = 0;
  bool continuation_ = false;
  Style style_;
};

// One row of a view, exactly as wide as the screen. Valid while the ScreenView it came from
// lives.
class RowView {
 public:
  std::size_t size() const { return row_->cells.size(); }
  CellView cell(std::size_t col) const;

  // Calls f(std::string_view text, const Style& style) for each run of neighbouring cells with
  // equal styles, left to right, covering every column: a cell without text gives a space, the
  // right half of a double-width character gives nothing. The text and the style are only valid
  // during the call.
  template <class F>
  void for_each_run(F&& f) const;

  // The row's plain text: cells up to the last one with text, cells without text before it
  // as spaces, right halves of double-width characters as nothing.
  std::string text() const;
  void append_text(std::string& out) const;

 private:
  friend class ScreenView;
  RowView(const Row* row, std::string* scratch) : row_(row), scratch_(scratch) {}
  // Writes a cell's text (a space when it has none) and returns the end.
  static char* write_cell(const Row& row, std::size_t col, const Cell& cell, char* out);

  const Row* row_;
  std::string* scratch_;
};

// The active screen as it shows now, or scrolled back into the main screen's history. It
// refers to the Terminal it came from, which must outlive it and not change meanwhile.
class ScreenView {
 public:
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  // The scrollback offset applied: rows of history shown above the screen's top.
  std::size_t offset() const { return offset_; }
  RowView row(std::size_t i) const;

 private:
  friend class Terminal;
  ScreenView(const Screen& screen, std::size_t requested_offset);

  const Screen* screen_;
  std::size_t rows_;
  std::size_t cols_;
  std::size_t offset_;
  std::vector<Row> history_rows_;  // the history rows shown at the top, decoded
  mutable std::string scratch_;    // kMaxCellTextBytes per column
};

class Terminal {
 public:
  static constexpr std::size_t kDefaultHistoryLimit = 10000;
  static constexpr std::size_t kMaxRows = 1000;
  static constexpr std::size_t kMaxCols = 2000;

  Terminal(std::size_t rows, std::size_t cols, std::size_t history_limit = kDefaultHistoryLimit);

  // Parses a piece of the program's output.
  void feed(std::string_view bytes);
  void feed(std::span<const std::uint8_t> bytes);

  // Bytes the terminal wants to send to the program (answers to queries), oldest first; the
  // buffer is emptied.
  std::string take_replies() { return screen_.take_replies(); }

  // Both screens take the new size.
  void resize(std::size_t rows, std::size_t cols);

  std::size_t rows() const { return screen_.rows(); }
  std::size_t cols() const { return screen_.cols(); }
  // 0-based position of the cursor on the active screen.
  std::size_t cursor_row() const { return screen_.cursor_row(); }
  std::size_t cursor_col() const { return screen_.cursor_col(); }
  Modes modes() const;

  // Rows of history behind the active screen: the main screen's history, 0 on the alternate.
  std::size_t history_size() const;

  // The active screen scrolled back by `scrollback_offset` rows (clamped to history_size()).
  ScreenView view(std::size_t scrollback_offset = 0) const;

  // Lines of the active screen for text reads: history rows (oldest first) then screen rows.
  std::size_t line_count() const { return history_size() + rows(); }
  // Line i's plain text (as RowView::text) over its first cols() columns: a history row wider
  // than the screen is cut.
  std::string line_text(std::size_t i) const;
  // The last n lines (fewer when there are fewer), oldest first.
  std::vector<std::string> last_lines(std::size_t n) const;

  const Screen& screen() const { return screen_; }

 private:
  Parser parser_;
  Screen screen_;
};

// ---------------------------------------------------------------------------------------------

template <class F>
void RowView::for_each_run(F&& f) const {
  const std::vector<Cell>& cells = row_->cells;
  if (cells.empty()) return;
  // The view's scratch holds kMaxCellTextBytes per column: enough for any row.
  char* const begin = scratch_->data();
  char* out = begin;
  Style style = cells.front().style;
  // Cells are compared as two words: the content and the foreground, then the rest of the
  // style. `run` holds the run's style in the same form, its content bits zero.
  using Words = std::array<std::uint64_t, 2>;
  Words run = std::bit_cast<Words>(Cell{0, style});
  for (std::size_t col = 0; col < cells.size(); ++col) {
    const Cell& cell = cells[col];
    const Words words = std::bit_cast<Words>(cell);
    const std::uint32_t content = cell.content;
    const bool same_style = (((words[0] ^ run[0]) >> 32) | (words[1] ^ run[1])) == 0;
    if (same_style && content - 1u < 0x7Fu) {  // plain ASCII in the same run
      *out++ = static_cast<char>(content);
      continue;
    }
    if (content & Cell::kContinuation) continue;
    if (!same_style) {
      if (out != begin)
        f(std::string_view(begin, static_cast<std::size_t>(out - begin)), std::as_const(style));
      out = begin;
      style = cell.style;
      run = Words{words[0] & ~std::uint64_t{0xFFFFFFFF}, words[1]};
    }
    if (content - 1u < 0x7Fu)  // plain ASCII, the common case
      *out++ = static_cast<char>(content);
    else if (content == 0)
      *out++ = ' ';
    else
      out = write_cell(*row_, col, cell, out);
  }
  f(std::string_view(begin, static_cast<std::size_t>(out - begin)), std::as_const(style));
}

}  // namespace tolvo::vt
