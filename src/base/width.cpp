#include "base/width.hpp"

#include <utf8proc.h>

#include "base/text.hpp"

namespace tolvo::base {

int char_width(char32_t cp) {
  if (is_control_character(cp)) return 0;
  if (cp < 0x300) return 1;  // Latin-1 and friends: no combining marks, nothing wide
  const int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return width < 0 ? 0 : (width > 2 ? 2 : width);
}

}  // namespace tolvo::base
