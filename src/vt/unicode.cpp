#include "vt/unicode.hpp"

#include <utf8proc.h>

namespace tolvo::vt {

int char_width(char32_t cp) {
  if (cp < 0x300) return 1;  // Latin-1 and friends: no combining marks, nothing wide
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return width < 0 ? 0 : (width > 2 ? 2 : width);
}

}  // namespace tolvo::vt
