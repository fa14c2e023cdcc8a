#pragma once

// The language of the connector's texts, English or Korean. The command line settles it once
// at start-up (main/language.hpp says how) and hands it to every piece that writes a text in it:
// the terminal dialogues, the saved-conversation scan's titles, the tasks that task creation
// names. Nothing keeps it for the process.

#include <string_view>

#include "base/text.hpp"

namespace tolvo::remote {

enum class DisplayLanguage { kEnglish, kKorean };

// The Korean text in Korean, the English one otherwise.
inline std::string_view pick(DisplayLanguage language, base::Text text) {
  return language == DisplayLanguage::kKorean ? text.ko : text.en;
}

}  // namespace tolvo::remote
