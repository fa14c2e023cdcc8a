// The visit history file: loaded once at start-up, saved once at a connected quit.

#include <cstdlib>

#include "base/env_paths.hpp"
#include "base/files.hpp"
#include "base/json/codec.hpp"
#include "platform/durable_file.hpp"
#include "ui/state/app.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::visits {

std::optional<std::filesystem::path> history_path() {
  if (auto state = base::user_state_folder()) return *state / "canvas-visits.json";
  return std::nullopt;
}

VisitHistory load_history(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  try {
    const std::string text = base::read_file(*path, {.limit = kHistoryFileLimit});
    return json::from_json<VisitHistory>(text);
  } catch (const std::exception&) {
    return {};
  }
}

VisitHistory history_to_save(const VisitHistory& visits, const proto::SessionSnapshot& snapshot) {
  VisitHistory history = visits;
  const std::string& current = snapshot.session.id;
  history[current] = current_signatures(snapshot);
  while (history.size() > kHistorySessionsKept) {
    auto oldest = history.begin();
    if (oldest->first == current) ++oldest;
    history.erase(oldest);
  }
  return history;
}

void save_history(const App& app) {
  if (!app.home.visit_history_path || !app.connected || app.snapshot.session.workspaces.empty()) {
    return;
  }
  try {
    const std::filesystem::path& path = *app.home.visit_history_path;
    base::create_folders(path.parent_path(), 0700);
    platform::replace_file(path, json::to_json(history_to_save(app.home.visits, app.snapshot)),
                           {.mode = 0600, .durable = false});
  } catch (const std::exception&) {
    // Losing the marks of one run costs the user a few "new activity" dots, nothing more.
  }
}

}  // namespace tolvo::ui::visits
