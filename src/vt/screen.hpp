#pragma once

// The screen: cursor, modes, pen, scrolling region, character sets and the two grids (main
// with its history, alternate without), and the operations escape sequences map onto. The
// operations are grouped by family in separate files:
//   screen.cpp          construction, shared helpers
//   screen_text.cpp     printing characters, character sets, repeat
//   screen_cursor.cpp   cursor movement, tabs, index and line feeds, save and restore
//   screen_erase.cpp    erase in display, in line, characters; the alignment fill
//   screen_edit.cpp     insert and delete characters and lines
//   screen_scroll.cpp   scrolling region, scroll up and down, history
//   screen_modes.cpp    ANSI and DEC private modes, alternate screen, resets
//   screen_sgr.cpp      select graphic rendition
//   screen_reports.cpp  status reports and device attributes
//   screen_resize.cpp   size changes
// Every operation keeps the screen consistent for any size, 0 rows or columns included.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vt/grid.hpp"
#include "vt/history.hpp"
#include "vt/parser.hpp"
#include "vt/style.hpp"

namespace tolvo::vt {

enum class MouseEncoding : std::uint8_t { kDefault = 0, kUtf8 = 1, kSgr = 2 };

// Character sets a G0/G1 slot can hold.
enum class Charset : std::uint8_t { kAscii, kDecGraphics };

class Screen {
 public:
  Screen(std::size_t rows, std::size_t cols, std::size_t history_limit);

  // --- what the screen shows
  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::size_t cursor_row() const { return cursor_.row; }
  std::size_t cursor_col() const { return cursor_.col; }
  bool cursor_hidden() const { return cursor_hidden_; }
  bool bracketed_paste() const { return bracketed_paste_; }
  bool alternate_active() const { return alt_active_; }
  bool mouse_reporting() const { return mouse_modes_ != 0; }
  MouseEncoding mouse_encoding() const { return mouse_encoding_; }
  bool autowrap() const { return autowrap_; }
  bool origin_mode() const { return origin_; }
  bool insert_mode() const { return insert_; }
  const Grid& grid() const { return alt_active_ ? alt_ : main_; }
  const Grid& main_grid() const { return main_; }
  const History& history() const { return history_; }
  const Style& pen() const { return pen_; }
  std::string take_replies() { return std::exchange(replies_, std::string()); }
  const std::string& pending_replies() const { return replies_; }

  // --- text (screen_text.cpp)
  void print_ascii(std::string_view text);
  void print(char32_t cp);
  void repeat_last(std::size_t n);
  // Anything but a printed character in between leaves REP nothing to repeat.
  void forget_last_char() { last_char_ = 0; }
  void designate_charset(int slot, Charset set);
  void shift_out() { gl_ = 1; }  // SO: G1 into GL
  void shift_in() { gl_ = 0; }   // SI: G0 into GL

  // --- cursor (screen_cursor.cpp); counts are already defaulted to at least 1
  void backspace();
  void carriage_return();
  void line_feed();  // LF, VT, FF: index
  void index();
  void reverse_index();
  void next_line();
  // TAB, CHT and CBT move by the tab stops; HTS sets one at the cursor's column, TBC 0 clears
  // that one and TBC 3 every one.
  void tab_forward(std::size_t n);
  void tab_backward(std::size_t n);
  void set_tab_stop();
  void clear_tab_stops(unsigned mode);
  void cursor_up(std::size_t n);
  void cursor_down(std::size_t n);
  void cursor_forward(std::size_t n);
  void cursor_backward(std::size_t n);
  void cursor_next_line(std::size_t n);
  void cursor_previous_line(std::size_t n);
  // 0-based; rows are relative to the scrolling region in origin mode.
  void set_column(std::size_t col);
  void set_row(std::size_t row);
  void set_position(std::size_t row, std::size_t col);
  void save_cursor();
  void restore_cursor();

  // --- erase (screen_erase.cpp)
  void erase_in_display(unsigned mode);
  void erase_in_line(unsigned mode);
  void erase_chars(std::size_t n);
  // DECALN: every cell an "E" in the default style, the scrolling region the whole screen,
  // the cursor home.
  void alignment_fill();

  // --- insert and delete (screen_edit.cpp)
  void insert_chars(std::size_t n);
  void delete_chars(std::size_t n);
  void insert_lines(std::size_t n);
  void delete_lines(std::size_t n);

  // --- scrolling (screen_scroll.cpp)
  // 1-based inclusive bounds as DECSTBM gives them; 0 means the default.
  void set_scroll_region(std::size_t top, std::size_t bottom);
  void scroll_up(std::size_t n);
  void scroll_down(std::size_t n);

  // --- modes and resets (screen_modes.cpp)
  void set_ansi_mode(unsigned mode, bool on);
  void set_private_mode(unsigned mode, bool on);
  void full_reset();
  void soft_reset();

  // --- rendition (screen_sgr.cpp)
  void select_graphic_rendition(const Sequence& seq);

  // --- reports (screen_reports.cpp)
  void device_status_report(unsigned what);
  void primary_device_attributes();
  void secondary_device_attributes();

  // --- size (screen_resize.cpp)
  void resize(std::size_t rows, std::size_t cols);

 private:
  struct Cursor {
    std::size_t row = 0;
    std::size_t col = 0;
    bool pending_wrap = false;  // the last column was written; the next character wraps
  };
  struct SavedCursor {
    Cursor cursor;
    Style pen;
    bool origin = false;
    Charset g[2] = {Charset::kAscii, Charset::kAscii};
    std::uint8_t gl = 0;
  };

  Grid& active() { return alt_active_ ? alt_ : main_; }
  bool empty() const { return rows_ == 0 || cols_ == 0; }
  // A blank as erasing leaves it: no text, the pen's background colour.
  Cell erase_blank() const { return Cell::blank(Style{Color::default_color(), pen_.bg, 0}); }
  // Rows that scroll off the top of the main screen go to the history.
  void scroll_region_up(std::size_t top, std::size_t bottom, std::size_t n);
  void put_cell(char32_t cp, int width);
  void wrap_line();
  void clamp_cursor();
  std::size_t region_top() const { return top_; }
  std::size_t region_bottom() const { return bottom_; }
  void switch_screen(bool alternate);
  // Blanks the alternate screen; one never shown again gives its rows back.
  void clear_alternate();
  void reply(std::string_view text);
  // The default stop every 8 columns, in columns `from` and after.
  void reset_tab_stops(std::size_t from);

  std::size_t rows_;
  std::size_t cols_;
  Grid main_;
  // Holds rows only while it is in use or may show something when switched to again: most
  // programs never use it, and for the largest size it is 16 MB of cells.
  Grid alt_;
  bool alt_held_ = false;
  bool alt_active_ = false;
  History history_;

  Cursor cursor_;
  Style pen_;
  SavedCursor saved_[2];  // DECSC slots of the main and the alternate screen
  std::size_t top_ = 0;   // scrolling region, inclusive
  std::size_t bottom_ = 0;

  bool autowrap_ = true;
  bool origin_ = false;
  bool insert_ = false;
  bool cursor_hidden_ = false;
  bool bracketed_paste_ = false;
  std::uint8_t mouse_modes_ = 0;  // bits for modes 9, 1000, 1002, 1003
  MouseEncoding mouse_encoding_ = MouseEncoding::kDefault;

  Charset g_[2] = {Charset::kAscii, Charset::kAscii};
  std::uint8_t gl_ = 0;

  std::vector<bool> tab_stops_;  // one per column; both screens share them

  char32_t last_char_ = 0;  // for REP; 0 when nothing printable came last
  int last_width_ = 1;

  std::string replies_;
};

}  // namespace tolvo::vt
