/*
 * Opens the Done Gate on a review request after three checks in order: that the daemon supports
 * adaptive verification, that the request has a task, and that this task's proposal names this
 * request. Each failed check leaves done_gate untouched and writes a status in the app's language.
 * Only the third failure records the request id in done_gate_request as waiting. On success the
 * gate starts on its first page with the proposal's preselected checks.
 */
#include "ui/state/done_gate_state.hpp"

#include <algorithm>
#include <vector>

#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui::done_gate {

namespace {

// The task the request is for: the one it names, else the one bound to its pane.
const proto::TaskRecord* task_of(const std::vector<proto::TaskRecord>& tasks,
                                 const proto::RequestRecord& request) {
  // The named task is tried first. A named task that is missing falls through to matching by pane.
  if (request.task_id) {
    auto it = std::find_if(tasks.begin(), tasks.end(),
                           [&](const proto::TaskRecord& t) { return t.id == *request.task_id; });
    if (it != tasks.end()) return &*it;
  }
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const proto::TaskRecord& t) {
    return t.pane_id && *t.pane_id == request.pane_id;
  });
  return it != tasks.end() ? &*it : nullptr;
}

}  // namespace

bool open(App& app, const proto::RequestRecord& request) {
  const bool korean = app.look.language_korean;
  if (!app.has_capability(proto::Capability::AdaptiveVerificationV1)) {
    app.status = i18n::pick(korean, {.ko = "Done Gate는 tolvod v9에서 사용할 수 있습니다",
                                     .en = "Done Gate requires tolvod v9"});
    return false;
  }
  const proto::TaskRecord* task = task_of(app.snapshot.tasks, request);
  if (task == nullptr) {
    app.status = i18n::pick(korean, {.ko = "review 요청에 연결된 task가 없습니다",
                                     .en = "No task is linked to this review request"});
    return false;
  }
  // A task without a proposal, or with a proposal for another request, is treated as not ready yet
  // instead of as an error.
  if (!task->verification || task->verification->request_id != request.id) {
    app.done_gate_request = request.id;
    app.status = i18n::pick(korean, {.ko = "Done Gate 준비 중 · 검증 계약을 불러옵니다",
                                     .en = "Preparing Done Gate · loading verification contract"});
    return false;
  }
  DoneGateState gate;
  gate.request_id = request.id;
  gate.task_id = task->id;
  // Only preselected checks enter the set; unselected ones, such as manual checks still awaiting
  // evidence, start out.
  for (const auto& check : task->verification->checks)
    if (check.selected) gate.selected_checks.insert(check.id);
  app.done_gate = std::move(gate);
  // The waiting marker is cleared, since the gate is now open on this request.
  app.done_gate_request.reset();
  app.status =
      i18n::pick(korean, {.ko = "Done Gate · Space 선택 · Enter 검증 · v 현재 증거 판정",
                          .en = "Done Gate · Space Select · Enter Verify · v Review evidence"});
  return true;
}

}  // namespace tolvo::ui::done_gate
