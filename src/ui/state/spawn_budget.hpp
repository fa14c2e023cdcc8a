#pragma once

// The launch queue as the text viewer shows it: the agent spawns that wait for a free slot of
// the spawn budget. The page follows the queue as snapshots come in.

#include <string>

#include "proto/session_snapshot.hpp"

namespace tolvo::ui::task_queue {

// The launch-queue page text built from the snapshot's spawn budget and queue: the state line
// (paused, or when launches resume), the counts and limits, one line per queued spawn with its
// workspace's name, and the scroll hint. In Korean when `korean` is set, else in English.
std::string spawn_budget_notice(bool korean, const proto::SessionSnapshot& snapshot);

}  // namespace tolvo::ui::task_queue
