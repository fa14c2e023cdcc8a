/*
 * Derives an activity signature for each pane from the snapshot and compares it with the
 * signatures stored per session in app.home.visits, to tell whether a pane changed since it was
 * last looked at. It also opens panes and records them as seen. mark_seen stores the current
 * signature before switching to the canvas, so has_new_activity reports false for that pane until
 * its signature changes.
 */
#include "ui/state/visits.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::visits {

namespace {

// Indexed by the integer value of pane.state; the word at each index is the one the signature
// shows for that value.
constexpr std::array<std::string_view, 9> kStateWords = {
    "Idle",      "Working",     "Blocked",  "AwaitingVerification",
    "Verifying", "NeedsReview", "Verified", "AcceptedWithException",
    "Failed"};
constexpr std::array<std::string_view, 3> kProcessWords = {"Running", "Exited", "Unknown"};

}  // namespace

std::string activity_signature(const proto::SessionSnapshot& snapshot, const proto::Pane& pane) {
  std::string out(kStateWords[static_cast<std::size_t>(pane.state)]);
  out += '|';
  out += kProcessWords[static_cast<std::size_t>(pane.runtime.process_status)];
  out += '|';
  const auto& tasks = snapshot.tasks;
  auto task = std::find_if(tasks.begin(), tasks.end(), [&](const proto::TaskRecord& t) {
    return t.pane_id && *t.pane_id == pane.id;
  });
  if (task != tasks.end()) out += task->id;
  out += '|';
  // Without a task, the task fields read empty and 0, so a pane with no task, no exit code and no
  // requests gives "Idle|Running||0|None|".
  out += std::to_string(task != tasks.end() ? task->verify.proven : 0);
  out += '|';
  out += pane.runtime.exit_code ? "Some(" + std::to_string(*pane.runtime.exit_code) + ")"
                                : std::string("None");
  out += '|';
  std::vector<std::string_view> requests;
  for (const auto& request : snapshot.requests)
    if (request.pane_id == pane.id && request.status == proto::RequestState::Pending)
      requests.push_back(request.id);
  // Sorted so that the signature does not depend on the order in which requests appear in the
  // snapshot.
  std::sort(requests.begin(), requests.end());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (i > 0) out += ',';
    out += requests[i];
  }
  return out;
}

VisitRecord current_signatures(const proto::SessionSnapshot& snapshot) {
  VisitRecord record;
  ui_state::for_each_pane(snapshot.session.workspaces, [&](const proto::Pane& pane) {
    record[pane.id] = activity_signature(snapshot, pane);
  });
  return record;
}

bool has_new_activity(const VisitHistory& visits, const proto::SessionSnapshot& snapshot,
                      const proto::Pane& pane) {
  const auto record = visits.find(snapshot.session.id);
  // A session with no record yields false, so no pane of that session is marked new until a record
  // for it exists.
  if (record == visits.end()) return false;
  const auto stored = record->second.find(pane.id);
  // A pane missing from an existing record counts as new.
  return stored == record->second.end() || stored->second != activity_signature(snapshot, pane);
}

std::optional<proto::Command> mark_seen(App& app, std::string_view pane_id) {
  const proto::Pane* pane = ui_state::find_pane(app.snapshot.session.workspaces, pane_id);
  if (pane == nullptr) return std::nullopt;
  app.home.visits[app.snapshot.session.id][pane->id] = activity_signature(app.snapshot, *pane);
  app.home.selected_card = pane->id;
  app.home.open = false;
  app.home.focus_mode = true;
  app.status.clear();
  app.home.review_panel_focus = false;
  app.home.search_active = false;
  app.focused_pane = pane->id;
  // At 64 columns or fewer, the compact pane view is opened, so the canvas draws the pane instead
  // of the narrow task list.
  if (app.layout.terminal_width <= 64) app.layout.compact_pane_open = true;
  app.view_mode = ViewMode::kCanvas;
  return proto::Command{proto::command::FocusPane{pane->id}};
}

std::optional<proto::Command> open_pane(App& app, std::string_view pane_id) {
  // Only from the home page is a signature stored. Otherwise compact_pane_open is set whatever the
  // width.
  if (app.home.open) return mark_seen(app, pane_id);
  app.focused_pane = std::string(pane_id);
  app.view_mode = ViewMode::kCanvas;
  app.layout.compact_pane_open = true;
  return proto::Command{proto::command::FocusPane{std::string(pane_id)}};
}

}  // namespace tolvo::ui::visits
