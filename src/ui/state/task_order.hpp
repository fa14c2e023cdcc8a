#pragma once

// The order in which tasks are shown wherever several views list them: what waits for the
// user's review first, then failures, blocked tasks, running work, idle tasks, and finished
// work last.

#include <vector>

#include "proto/records.hpp"

namespace tolvo::ui::task_order {

// The rank of a state: awaiting_verification and needs_review 0, failed 1, blocked 2, working
// and verifying 3, idle 4, accepted_with_exception 5, verified 6.
int priority(proto::TaskState state);

// Stable sort by rank, and within a rank by elapsed_secs, larger first.
void sort_by_priority(std::vector<const proto::TaskRecord*>& tasks);

}  // namespace tolvo::ui::task_order
