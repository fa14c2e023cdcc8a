#pragma once

// A pane's status as the views draw it: the model's label (agent_screen::status_label) in the
// colour of the client's palette.
//
//   PaneStatus status = render::status_for_pane(app, pane, app.now_ms());
//   // status.text: "~ Awaiting input · 1m ago"

#include <cstdint>
#include <string>

#include "proto/session_snapshot.hpp"
#include "tui/style.hpp"
#include "ui/state/agent_status.hpp"

namespace tolvo::ui {

struct App;

struct PaneStatus {
  std::string text;  // the label with its age, "~ " first when inferred
  tui::Color color;  // from the client's palette
  bool inferred = false;
  AgentStatusClass status_class = AgentStatusClass::kStatusUnknown;
};

namespace render {

// The pane's status at `now_ms`, in the client's language and palette.
PaneStatus status_for_pane(const App& app, const proto::Pane& pane, std::uint64_t now_ms);

}  // namespace render
}  // namespace tolvo::ui
