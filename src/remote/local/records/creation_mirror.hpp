#pragma once

// The task-creation bridge's mirror of the daemon lines it reads (creation::Frame with the
// snapshot's workspace tree, tasks and launch queue). It keeps only what the bridge uses and
// skips every other key with its value; it is never written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace tolvo::remote::creation {

struct PaneRuntime {
  std::string process_status;
  friend bool operator==(const PaneRuntime&, const PaneRuntime&) = default;
};
struct Pane {
  std::string id;
  std::filesystem::path working_dir;
  std::optional<PaneRuntime> runtime;
  friend bool operator==(const Pane&, const Pane&) = default;
};
struct Tab {
  std::vector<Pane> panes;
  friend bool operator==(const Tab&, const Tab&) = default;
};
struct Workspace {
  std::vector<Tab> tabs;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};
struct Session {
  std::vector<Workspace> workspaces;
  friend bool operator==(const Session&, const Session&) = default;
};
struct Task {
  std::string id;
  std::optional<std::string> pane_id;
  friend bool operator==(const Task&, const Task&) = default;
};
struct Queue {
  std::string name;
  friend bool operator==(const Queue&, const Queue&) = default;
};
struct Snapshot {
  Session session;
  std::vector<Task> tasks;
  std::vector<Queue> spawn_queue;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
// Any daemon line after the greeting.
struct Frame {
  std::string type;
  std::optional<Snapshot> snapshot;
  friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace tolvo::remote::creation

namespace tolvo::remote::wire {

// One daemon line (white space may follow). Throws json::Error.
creation::Frame deserialize_creation_frame(std::string_view line);

}  // namespace tolvo::remote::wire

namespace tolvo::remote::creation {

TOLVO_JSON_RECORD(remote::creation::PaneRuntime, "PaneRuntime",
                  field<&R::process_status>("process_status"));
TOLVO_JSON_RECORD(remote::creation::Pane, "Pane", field<&R::id>("id"),
                  field<&R::working_dir>("working_dir"),
                  field<&R::runtime>("runtime", Presence::OptionalDefault));
TOLVO_JSON_RECORD(remote::creation::Tab, "Tab", field<&R::panes>("panes"));
TOLVO_JSON_RECORD(remote::creation::Workspace, "Workspace", field<&R::tabs>("tabs"));
TOLVO_JSON_RECORD(remote::creation::Session, "Session", field<&R::workspaces>("workspaces"));
TOLVO_JSON_RECORD(remote::creation::Task, "Task", field<&R::id>("id"),
                  field<&R::pane_id>("pane_id", Presence::Optional));
TOLVO_JSON_RECORD(remote::creation::Queue, "Queue", field<&R::name>("name"));
TOLVO_JSON_RECORD(remote::creation::Snapshot, "Snapshot", field<&R::session>("session"),
                  field<&R::tasks>("tasks", Presence::Default),
                  field<&R::spawn_queue>("spawn_queue", Presence::Default));
TOLVO_JSON_RECORD(remote::creation::Frame, "Frame", field<&R::type>("type"),
                  field<&R::snapshot>("snapshot", Presence::Optional));

}  // namespace tolvo::remote::creation
