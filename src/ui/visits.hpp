#pragma once

// What the user has seen of each pane: an activity signature per pane, kept per session, so
// that the home page can mark panes with activity since the last visit.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ui {

struct App;

// Session id -> (pane id -> activity signature).
using VisitRecord = std::map<std::string, std::string>;
using VisitHistory = std::map<std::string, VisitRecord>;

namespace visits {

// "{state}|{process}|{task id}|{proven}|{exit code}|{request ids}": the pane's task state and
// process status as capitalised words, its task's id and proven count (empty and 0 without a
// task), its exit code as None or Some(n), and the ids of its pending requests, sorted and
// joined with ",". Equal signatures mean nothing new happened.
std::string activity_signature(const App& app, const proto::Pane& pane);
// The signature of every pane of the session.
VisitRecord current_signatures(const App& app);

// Marks the pane seen and opens it: its signature is stored for the current session, the home
// page is left, the pane is focused and the status emptied. The result is `focus_pane` for it;
// nothing when the pane does not exist.
std::optional<proto::Command> mark_seen(App& app, std::string_view pane_id);

}  // namespace visits
}  // namespace tolvo::ui
