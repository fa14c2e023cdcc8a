#pragma once

// The launch queue as the text viewer shows it: the agent spawns that wait for a free slot of
// the spawn budget. The page follows the queue as snapshots come in.

#include <string>

#include "base/text.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ui::task_queue {

// The page's title and the sidebar section's heading. An open text viewer with this title in the
// language shown is the page, and follows the queue.
inline constexpr base::Text kLaunchQueue = {.ko = "실행 대기열", .en = "Launch queue"};

// The launch-queue page text built from the snapshot's spawn budget and queue: the state line
// (paused, or when launches resume), the counts and limits, one line per queued spawn with its
// workspace's name, and the scroll hint. In Korean when `korean` is set, else in English.
std::string spawn_budget_notice(bool korean, const proto::SessionSnapshot& snapshot);

}  // namespace tolvo::ui::task_queue
