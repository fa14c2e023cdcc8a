#include "proto/session_snapshot.hpp"

namespace tolvo::proto {

void serialize_session_snapshot(json::Writer& w, const SessionSnapshot& snapshot) {
  json::encode_record(w, snapshot);
}

}  // namespace tolvo::proto
