#include <string>

#include "vt/screen.hpp"

namespace tolvo::vt {

// Programs that ask and wait must get an answer, so the screen answers the way xterm does when
// it presents itself as a VT100 with advanced video.
void Screen::device_status_report(unsigned what) {
  if (what == 5) {
    reply("\x1b[0n");  // terminal OK
  } else if (what == 6) {
    // In origin mode rows count from the region's top (a restored cursor may sit above it).
    const std::size_t row = origin_ && cursor_.row >= top_ ? cursor_.row - top_ : cursor_.row;
    reply("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(cursor_.col + 1) + "R");
  }
}

void Screen::primary_device_attributes() {
  reply("\x1b[?1;2c");
}

void Screen::secondary_device_attributes() {
  reply("\x1b[>0;276;0c");
}

}  // namespace tolvo::vt
