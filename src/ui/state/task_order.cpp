/*
 * Ranks task states and sorts task pointers by that rank, most urgent first.
 */
#include "ui/state/task_order.hpp"

#include <algorithm>

namespace tolvo::ui::task_order {

int priority(proto::TaskState state) {
  switch (state) {
    case proto::TaskState::AwaitingVerification:
    case proto::TaskState::NeedsReview:
      return 0;
    case proto::TaskState::Failed:
      return 1;
    case proto::TaskState::Blocked:
      return 2;
    case proto::TaskState::Working:
    case proto::TaskState::Verifying:
      return 3;
    case proto::TaskState::Idle:
      return 4;
    case proto::TaskState::AcceptedWithException:
      return 5;
    case proto::TaskState::Verified:
      return 6;
    // kCount and any value outside the listed states fall through to 7, so they sort after every
    // real state.
    case proto::TaskState::kCount:
      break;
  }
  return 7;
}

void sort_by_priority(std::vector<const proto::TaskRecord*>& tasks) {
  // The stable sort keeps the caller's order among tasks of equal rank and equal elapsed time.
  std::stable_sort(tasks.begin(), tasks.end(), [](const auto* a, const auto* b) {
    const int pa = priority(a->state);
    const int pb = priority(b->state);
    if (pa != pb) return pa < pb;
    return a->elapsed_secs > b->elapsed_secs;
  });
}

}  // namespace tolvo::ui::task_order
