#pragma once

// Small sessions for the client state tests, written as data:
//
//   auto s = session("s1", {workspace("w1", {tab("t1", {pane("p1"), pane("p2")})})});

#include <string>
#include <utility>
#include <vector>

#include "proto/session_snapshot.hpp"

namespace tolvo::ui::fixture {

inline proto::Pane pane(std::string id, proto::AgentKind kind = proto::AgentKind::Shell,
                        std::string name = "shell") {
  proto::Pane p;
  p.id = std::move(id);
  p.title = "shell";
  p.agent = proto::Agent{std::move(name), kind};
  p.terminal.contents = "$ ";
  return p;
}

// A tab whose focused pane is its first.
inline proto::Tab tab(std::string id, std::vector<proto::Pane> panes,
                      proto::PaneLayout layout = proto::PaneLayout::Single) {
  proto::Tab t;
  t.id = id;
  t.name = std::move(id);
  t.layout = layout;
  if (!panes.empty()) t.focused_pane = panes.front().id;
  t.panes = std::move(panes);
  return t;
}

// A workspace whose active tab is its first.
inline proto::Workspace workspace(std::string id, std::vector<proto::Tab> tabs) {
  proto::Workspace w;
  w.id = id;
  w.name = std::move(id);
  if (!tabs.empty()) w.active_tab = tabs.front().id;
  w.tabs = std::move(tabs);
  return w;
}

inline proto::SessionSnapshot session(std::string id, std::vector<proto::Workspace> workspaces,
                                      std::uint64_t revision = 1) {
  proto::SessionSnapshot s;
  s.revision = revision;
  s.session.id = std::move(id);
  if (!workspaces.empty()) s.session.active_workspace = workspaces.front().id;
  s.session.workspaces = std::move(workspaces);
  return s;
}

inline proto::RequestRecord request(std::string id, std::string pane_id, proto::RequestKind kind,
                                    std::uint64_t created_at_ms = 0,
                                    proto::RequestState status = proto::RequestState::Pending) {
  proto::RequestRecord r;
  r.id = std::move(id);
  r.pane_id = std::move(pane_id);
  r.kind = kind;
  r.created_at_ms = created_at_ms;
  r.status = status;
  return r;
}

// A screen whose text is `contents`.
inline proto::TerminalSnapshot screen(std::string contents) {
  proto::TerminalSnapshot s;
  s.contents = std::move(contents);
  return s;
}

}  // namespace tolvo::ui::fixture
