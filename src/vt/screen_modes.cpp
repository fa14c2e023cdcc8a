/*
 * Applies ANSI and DEC private mode changes and the two resets. The alternate grid is allocated on
 * the first switch to it and kept until clear_alternate runs while it is not shown. Modes 1047 and
 * 1049 build on switch_screen and clear_alternate, and their order decides whether the rows are
 * blanked or freed. Soft reset keeps the screen contents, the cursor position and the other
 * screen's saved cursor.
 */
#include "vt/screen.hpp"

namespace tolvo::vt {

namespace {
// Bits of the mouse reporting modes: any set bit means reporting is on.
constexpr std::uint8_t kMouseX10 = 1;           // 9
constexpr std::uint8_t kMouseNormal = 2;        // 1000
constexpr std::uint8_t kMouseButtonMotion = 4;  // 1002
constexpr std::uint8_t kMouseAnyMotion = 8;     // 1003
}  // namespace

void Screen::set_ansi_mode(unsigned mode, bool on) {
  if (mode == 4) insert_ = on;  // IRM
}

void Screen::switch_screen(bool alternate) {
  if (alt_active_ == alternate) return;
  if (alternate && !alt_held_) {
    // The grid is made at the current size, so resize never needs to touch an alternate grid not
    // yet held.
    alt_ = Grid(rows_, cols_);
    alt_held_ = true;
  }
  alt_active_ = alternate;
  cursor_.pending_wrap = false;
}

void Screen::clear_alternate() {
  if (alt_active_) {
    alt_.clear(Cell{});
  } else if (alt_held_) {
    alt_ = Grid(0, 0);
    alt_held_ = false;
  }
}

void Screen::set_private_mode(unsigned mode, bool on) {
  auto mouse = [&](std::uint8_t bit) {
    // Each of the four modes has its own bit, so turning one off leaves the others reporting.
    mouse_modes_ = on ? (mouse_modes_ | bit) : (mouse_modes_ & ~bit);
  };
  switch (mode) {
    case 6:  // DECOM: the cursor homes to the region's corner either way
      origin_ = on;
      set_position(0, 0);
      break;
    case 7:  // DECAWM
      autowrap_ = on;
      if (!on) cursor_.pending_wrap = false;
      break;
    case 9:
      mouse(kMouseX10);
      break;
    case 25:  // DECTCEM
      cursor_hidden_ = !on;
      break;
    case 47:
      switch_screen(on);
      break;
    case 1000:
      mouse(kMouseNormal);
      break;
    case 1002:
      mouse(kMouseButtonMotion);
      break;
    case 1003:
      mouse(kMouseAnyMotion);
      break;
    case 1005:
      // Turning off an encoding falls back to the default only if that encoding is the one in
      // force; 1005 off after 1006 on keeps SGR.
      if (on)
        mouse_encoding_ = MouseEncoding::kUtf8;
      else if (mouse_encoding_ == MouseEncoding::kUtf8)
        mouse_encoding_ = MouseEncoding::kDefault;
      break;
    case 1006:
      if (on)
        mouse_encoding_ = MouseEncoding::kSgr;
      else if (mouse_encoding_ == MouseEncoding::kSgr)
        mouse_encoding_ = MouseEncoding::kDefault;
      break;
    case 1047:
      // Leaving clears the alternate screen, so the next program starts on a blank one.
      if (!on && alt_active_) {
        // Switching back first makes clear_alternate free the alternate rows instead of blanking
        // them.
        switch_screen(false);
        clear_alternate();
      }
      switch_screen(on);
      break;
    case 1049:
      if (on) {
        save_cursor();
        switch_screen(true);
        // The screen is already alternate here, so clear_alternate blanks the held grid rather
        // than freeing it.
        clear_alternate();
      } else {
        switch_screen(false);
        restore_cursor();
      }
      break;
    case 2004:
      bracketed_paste_ = on;
      break;
    default:
      break;  // other modes are accepted and have no effect here
  }
}

void Screen::full_reset() {
  main_.clear(Cell{});
  // Cleared before clear_alternate so that it frees the alternate rows.
  alt_active_ = false;
  clear_alternate();
  cursor_ = Cursor{};
  pen_ = Style{};
  saved_[0] = SavedCursor{};
  saved_[1] = SavedCursor{};
  top_ = 0;
  bottom_ = rows_ > 0 ? rows_ - 1 : 0;
  autowrap_ = true;
  origin_ = false;
  insert_ = false;
  cursor_hidden_ = false;
  bracketed_paste_ = false;
  mouse_modes_ = 0;
  mouse_encoding_ = MouseEncoding::kDefault;
  g_[0] = g_[1] = Charset::kAscii;
  gl_ = 0;
  reset_tab_stops(0);
  last_char_ = 0;
}

void Screen::soft_reset() {
  cursor_hidden_ = false;
  insert_ = false;
  origin_ = false;
  autowrap_ = true;
  top_ = 0;
  bottom_ = rows_ > 0 ? rows_ - 1 : 0;
  g_[0] = g_[1] = Charset::kAscii;
  gl_ = 0;
  pen_ = Style{};
  saved_[alt_active_ ? 1 : 0] = SavedCursor{};
  cursor_.pending_wrap = false;
}

}  // namespace tolvo::vt
