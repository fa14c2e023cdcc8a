#pragma once

// What the user has seen of each pane: an activity signature per pane, kept per session, so
// that the home page can mark panes with activity since the last visit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"
#include "ui/state/visit_history.hpp"

namespace tolvo::ui {

struct App;

namespace visits {

// "{state}|{process}|{task id}|{proven}|{exit code}|{request ids}": the pane's task state and
// process status as capitalised words, its task's id and proven count (empty and 0 without a
// task), its exit code as None or Some(n), and the ids of its pending requests, sorted and
// joined with ",". Equal signatures mean nothing new happened.
std::string activity_signature(const proto::SessionSnapshot& snapshot, const proto::Pane& pane);
// The signature of every pane of the session.
VisitRecord current_signatures(const proto::SessionSnapshot& snapshot);

// True when `visits` has a record of the session and the pane's signature differs from the one
// stored there (or none is stored): something happened since the user last looked at it.
bool has_new_activity(const VisitHistory& visits, const proto::SessionSnapshot& snapshot,
                      const proto::Pane& pane);

// Marks the pane seen and opens it: its signature is stored for the current session, the home
// page is left, the pane is focused and the status emptied. The result is `focus_pane` for it;
// nothing when the pane does not exist.
std::optional<proto::Command> mark_seen(App& app, std::string_view pane_id);

// Opens a pane that exists from a list (inbox, task queue): from the home page through
// mark_seen; otherwise the pane is focused in the narrow pane view of the canvas. The result is
// `focus_pane` for it.
std::optional<proto::Command> open_pane(App& app, std::string_view pane_id);

// ---- The visit history file, canvas-visits.json ----

inline constexpr std::size_t kHistoryFileLimit = 512 * 1024;
inline constexpr std::size_t kHistorySessionsKept = 16;

// $XDG_STATE_HOME/tolvo/canvas-visits.json, else $HOME/.local/state/tolvo/canvas-visits.json,
// else none. An empty or relative XDG_STATE_HOME is ignored, so nothing lands in the current
// folder.
std::optional<std::filesystem::path> history_path();

// The history in the file: empty when there is no path, no file, a file over 512 KiB, or
// anything but one object of objects of strings (a repeated key keeps its later value).
VisitHistory load_history(const std::optional<std::filesystem::path>& path);

// The history as saved: `visits` with the current session's map rebuilt from the snapshot (every
// pane counts as seen), then the smallest other session ids dropped until 16 remain.
VisitHistory history_to_save(const VisitHistory& visits, const proto::SessionSnapshot& snapshot);

// Writes history_to_save as compact JSON over the file when there is a path, the client is
// connected and the session has a workspace; the folder is created 0700, the file 0600 and
// replaced atomically. Any failure is silent: the history is a convenience.
void save_history(const App& app);

}  // namespace visits
}  // namespace tolvo::ui
