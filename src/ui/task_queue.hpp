#pragma once

// The launch queue: agent spawns that wait for a free slot of the spawn budget.

#include <string>

namespace tolvo::ui {

struct App;

namespace task_queue {

// The launch-queue page text built from the snapshot's spawn budget and queue: the state line
// (paused, or when launches resume), the counts and limits, one line per queued spawn with its
// workspace's name, and the scroll hint. In the thread's language.
std::string spawn_budget_notice(const App& app);

}  // namespace task_queue
}  // namespace tolvo::ui
