#include "platform/language.hpp"

namespace tolvo::platform {

std::optional<std::string> system_language_default() {
  return std::nullopt;
}

}  // namespace tolvo::platform
