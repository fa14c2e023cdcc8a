/*
 * Finds session entries, held as generic JSON values, by daemon instance and pane, and moves a
 * Target between its typed and JSON forms. The creation lookup scans in order and returns the
 * first match; the local one only reports whether any entry matched, and it needs an instance id.
 */
#include "remote/records/session_command.hpp"

namespace tolvo::remote {

namespace {

// All checks must hold: a missing target or key, or a non-string value such as paneId given as the
// number 7, fails the entry instead of throwing.
bool entry_matches(const json::Value& entry, std::string_view daemon_instance_id,
                   std::string_view pane_id) {
  const json::Value* target = entry.find("target");
  if (!target) return false;
  const json::Value* instance = target->find("daemonInstanceId");
  const json::Value* pane = target->find("paneId");
  return instance && instance->is_string() && instance->as_string() == daemon_instance_id && pane &&
         pane->is_string() && pane->as_string() == pane_id;
}

}  // namespace

const json::Value* creation::find_entry_for_target(std::string_view daemon_instance_id,
                                                   std::string_view pane_id,
                                                   const std::vector<json::Value>& entries) {
  for (const json::Value& entry : entries) {
    if (entry_matches(entry, daemon_instance_id, pane_id)) return &entry;
  }
  return nullptr;
}

bool local::find_entry_for_target(const std::optional<std::string>& daemon_instance_id,
                                  std::string_view pane_id,
                                  const std::vector<json::Value>& entries) {
  // With no instance id the scan is skipped and the answer is false.
  return daemon_instance_id &&
         creation::find_entry_for_target(*daemon_instance_id, pane_id, entries) != nullptr;
}

Target wire::deserialize_target(std::string_view text) {
  return json::from_json<Target>(text);
}

Target wire::deserialize_target(json::ValueRef value) {
  return json::Codec<Target>::decode(value);
}

void wire::write_target_field(json::Writer& w, const Target& target) {
  w.key("target");
  json::Codec<Target>::encode(w, target);
}

json::Value wire::target_to_value(const Target& target) {
  json::Value v = json::Value::empty_object();
  v.set("daemonInstanceId", target.daemon_instance_id);
  v.set("paneId", target.pane_id);
  v.set("zepRunId", target.zep_run_id);
  v.set("sessionEpoch", target.session_epoch);
  return v;
}

}  // namespace tolvo::remote
