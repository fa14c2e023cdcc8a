#pragma once

// Texts that are chosen inline by the language flag rather than looked up in the table.

#include <string_view>

#include "base/text.hpp"
#include "ui/config/i18n.hpp"

namespace tolvo::ui::i18n {

// The Korean text when `korean` is set, else the English one.
inline std::string_view pick(bool korean, base::Text text) {
  return korean ? text.ko : text.en;
}

}  // namespace tolvo::ui::i18n
