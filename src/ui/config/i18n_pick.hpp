#pragma once

// Texts that are chosen inline by the language flag rather than looked up in the table.

#include <string_view>

#include "ui/config/i18n.hpp"

namespace tolvo::ui::i18n {

// The Korean text under the drawing thread's Korean flag, else the English one.
inline std::string_view pick(std::string_view korean, std::string_view english) {
  return thread_korean() ? korean : english;
}

// The Korean text when `korean` is set (a client's own flag), else the English one.
inline std::string_view pick(bool korean, std::string_view korean_text,
                             std::string_view english_text) {
  return korean ? korean_text : english_text;
}

}  // namespace tolvo::ui::i18n
