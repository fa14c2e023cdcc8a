/*
 * Builds the set-up snapshot a remote settings screen starts with, before any answer has come.
 */
#include "ui/state/remote_settings_state.hpp"

namespace tolvo::ui {

proto::setup::Snapshot RemoteSettingsState::initial_snapshot() {
  proto::setup::Snapshot snapshot;
  snapshot.stage = "unauthenticated";
  snapshot.connector = "unknown";
  return snapshot;
}

}  // namespace tolvo::ui
