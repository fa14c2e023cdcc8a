#include "proto/session_snapshot_json.hpp"

namespace tolvo::proto {

void serialize_session_snapshot(json::Writer& w, const SessionSnapshot& snapshot) {
  json::encode_record(w, snapshot);
}

}  // namespace tolvo::proto
