#pragma once

// Task creation's records: the Intent the creations store keeps per creation, beside the mirror
// of the daemon lines the task-creation bridge reads (local/records/creation_mirror.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "remote/local/records/creation_mirror.hpp"

namespace tolvo::remote::creation {

// One recorded creation. Refuses keys it does not list.
struct Intent {
  std::string creation_id;
  std::string project_id;
  std::string instance;  // the daemon instance the creation was sent to
  bool rejected = false;
  friend bool operator==(const Intent&, const Intent&) = default;
};

}  // namespace tolvo::remote::creation

namespace tolvo::remote::wire {

// Compact, keys in declaration order, `rejected` always written; no line end.
std::string serialize_intent(const creation::Intent& intent);
// The whole content of a record file. Throws json::Error.
creation::Intent parse_intent(std::string_view text);

}  // namespace tolvo::remote::wire

namespace tolvo::remote::creation {

TOLVO_JSON_STRICT_RECORD(remote::creation::Intent, "Intent", field<&R::creation_id>("creationId"),
                         field<&R::project_id>("projectId"), field<&R::instance>("instance"),
                         field<&R::rejected>("rejected", Presence::Default));

}  // namespace tolvo::remote::creation
