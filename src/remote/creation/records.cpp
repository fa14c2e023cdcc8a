/*
 * Converts an Intent to and from its JSON record text through the strict record codec declared
 * beside Intent.
 */
#include "remote/creation/records.hpp"

namespace tolvo::remote::wire {

std::string serialize_intent(const creation::Intent& intent) {
  return json::to_json(intent);
}

creation::Intent parse_intent(std::string_view text) {
  return json::from_json<creation::Intent>(text);
}

}  // namespace tolvo::remote::wire
