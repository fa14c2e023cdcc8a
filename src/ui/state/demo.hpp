#pragma once

// The offline demo sessions: a complete, believable client state without a daemon, for trials,
// screenshots and tests of the drawing code. Nothing in them is sent to or read from a daemon.

#include <cstdint>
#include <vector>

#include "ui/state/app.hpp"

namespace tolvo::ui::demo {

// One workspace "tolvo" with a tab of two Codex panes, six tasks in every state that matters and
// one pending approval; status "연결됨 · evidence 4/4". Times count back from now; texts are in
// the language `korean` gives, which the state keeps as its own.
App snapshot(bool korean);

// The demo state as two zep conversations and a release-notes pane in a second tab, with one
// task awaiting review; status "오프라인 데모".
App tide_screen(bool korean);

// The demo state with a task that claims completion, its verification proposal of three checks
// and a pending review request, the Done Gate open on that request.
App done_gate_state(bool korean);

// The entries of the resolved-request log at most 1 499 ms old at `now_ms` (an entry stamped in
// the future counts as new), in log order.
std::vector<const ResolvedRequest*> timed_entries_recent(const std::vector<ResolvedRequest>& log,
                                                         std::uint64_t now_ms);

}  // namespace tolvo::ui::demo
