#pragma once

// Shared pieces of the session tests: a supervisor on real panes running /bin/sh in a
// temporary workspace folder, and small readers of its state and events.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_testing/daemon_log.hpp"
#include "session/event_items.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/names.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/session/requests.hpp"
#include "supervisor/session/restore.hpp"
#include "supervisor/session/shell_pane.hpp"
#include "supervisor/session/shutdown.hpp"
#include "supervisor/session/tasks.hpp"
#include "testing/testing.hpp"

namespace tolvo::session_test {

using supervisor::Supervisor;
using supervisor::SupervisorConfig;

inline SupervisorConfig make_config(const std::filesystem::path& workspace,
                                    std::optional<std::filesystem::path> manifest) {
  SupervisorConfig config;
  config.socket_path = workspace / "tolvo.sock";
  config.workspace = workspace.native();
  config.shell_pane_template.pane_id = "pane-1";
  config.shell_pane_template.program = "/bin/sh";
  config.shell_pane_template.cwd = workspace.native();
  config.manifest_path = std::move(manifest);
  return config;
}

// A temporary folder with a workspace folder "ws" in it.
struct Sandbox {
  testing::TempDir tmp;
  std::filesystem::path workspace = tmp / "ws";
  std::filesystem::path manifest = tmp / "state" / "session-v1.json";

  Sandbox() { std::filesystem::create_directories(workspace); }

  std::unique_ptr<Supervisor> start(bool persist = false) {
    return supervisor::persistence::restore_session(
        make_config(workspace, persist ? std::optional(manifest) : std::nullopt));
  }
};

inline proto::SessionSnapshot state_of(Supervisor& sup) {
  return sup.session.copy();
}

inline const proto::Workspace& workspace_at(const proto::SessionSnapshot& s, std::size_t i) {
  return s.session.workspaces.at(i);
}

inline std::vector<std::string> tab_ids(const proto::Workspace& w) {
  std::vector<std::string> ids;
  for (const auto& t : w.tabs)
    ids.push_back(t.id);
  return ids;
}

inline std::vector<std::string> pane_ids(const proto::Tab& t) {
  std::vector<std::string> ids;
  for (const auto& p : t.panes)
    ids.push_back(p.id);
  return ids;
}

inline std::vector<std::string> task_ids(const proto::SessionSnapshot& s) {
  std::vector<std::string> ids;
  for (const auto& t : s.tasks)
    ids.push_back(t.id);
  return ids;
}

// Every event received so far.
inline std::vector<proto::Event> drain(supervisor::EventChannel::Receiver& receiver) {
  std::vector<proto::Event> events;
  for (;;) {
    auto r = receiver.receive();
    if (r.kind == supervisor::EventChannel::Received::Kind::Item) {
      events.push_back(tolvo::testing::event_of(*r.item));
    } else if (r.kind != supervisor::EventChannel::Received::Kind::Lagged) {
      return events;
    }
  }
}

// The same without pane_output: a pane's shell may print (its prompt) at any time.
inline std::vector<proto::Event> drain_without_output(
    supervisor::EventChannel::Receiver& receiver) {
  std::vector<proto::Event> events = drain(receiver);
  std::erase_if(events, [](const proto::Event& e) {
    return std::holds_alternative<proto::event::PaneOutput>(e);
  });
  return events;
}

template <class T>
std::vector<T> events_of(const std::vector<proto::Event>& events) {
  std::vector<T> out;
  for (const auto& e : events) {
    if (const auto* x = std::get_if<T>(&e)) out.push_back(*x);
  }
  return out;
}

using testing::read_text;

using testing::write_text;

// Types a line into a pane's shell.
void type_line(Supervisor& sup, const std::string& pane_id, const std::string& line);

// Runs `git init` with the branch `branch` in `dir`.
void git_init(const std::filesystem::path& dir, const std::string& branch);

// The message of an exception thrown by `f`, "" when it throws none.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tolvo::session_test
