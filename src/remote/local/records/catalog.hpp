#pragma once

// The pane catalog's mirror of the daemon's snapshot message: of every workspace, tab and pane
// the names, ids and texts a listing shows. Every listed key is required and none takes null;
// every other key is skipped with its value. Read, never written.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace tolvo::remote::catalog {

struct Pane {
  std::string id;
  std::string title;
  std::string state;        // the task state as the daemon words it
  std::string working_dir;  // as text
  friend bool operator==(const Pane&, const Pane&) = default;
};
struct Tab {
  std::string name;
  std::vector<Pane> panes;
  friend bool operator==(const Tab&, const Tab&) = default;
};
struct Workspace {
  std::string name;
  std::vector<Tab> tabs;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};
struct Session {
  std::vector<Workspace> workspaces;
  friend bool operator==(const Session&, const Session&) = default;
};
struct Snapshot {
  Session session;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Envelope {
  std::string type;
  Snapshot snapshot;
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

}  // namespace tolvo::remote::catalog

namespace tolvo::remote::wire {

// The daemon line that carries the snapshot (white space may follow). Throws json::Error.
catalog::Envelope deserialize_catalog_envelope(std::string_view line);

}  // namespace tolvo::remote::wire

namespace tolvo::remote::catalog {

TOLVO_JSON_RECORD(remote::catalog::Pane, "Pane", field<&R::id>("id"), field<&R::title>("title"),
                  field<&R::state>("state"), field<&R::working_dir>("working_dir"));
TOLVO_JSON_RECORD(remote::catalog::Tab, "Tab", field<&R::name>("name"), field<&R::panes>("panes"));
TOLVO_JSON_RECORD(remote::catalog::Workspace, "Workspace", field<&R::name>("name"),
                  field<&R::tabs>("tabs"));
TOLVO_JSON_RECORD(remote::catalog::Session, "Session", field<&R::workspaces>("workspaces"));
TOLVO_JSON_RECORD(remote::catalog::Snapshot, "Snapshot", field<&R::session>("session"));
TOLVO_JSON_RECORD(remote::catalog::Envelope, "Envelope", field<&R::type>("type"),
                  field<&R::snapshot>("snapshot"));

}  // namespace tolvo::remote::catalog
