/*
 * Opens the Done Gate overlay for a review request once its task's verification contract belongs
 * to that request. Otherwise it sets a status saying why and returns false. When the contract is
 * missing or belongs to another request, it records the request id in done_gate_request.
 */
#include "ui/done_gate.hpp"

#include <algorithm>

#include "ui/app.hpp"
#include "ui/i18n.hpp"

namespace tolvo::ui::done_gate {

namespace {

const proto::TaskRecord* task_of(const App& app, const proto::RequestRecord& request) {
  const auto& tasks = app.snapshot.tasks;
  // The request's own task_id is tried first. If it is absent or matches no task, the first task
  // on the request's pane is used.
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
  if (!app.has_capability(proto::Capability::AdaptiveVerificationV1)) {
    app.status = i18n::tr("Done Gate는 tolvod v9에서 사용할 수 있습니다");
    return false;
  }
  const proto::TaskRecord* task = task_of(app, request);
  if (task == nullptr) {
    app.status = i18n::tr("review 요청에 연결된 task가 없습니다");
    return false;
  }
  // A contract for an older request counts the same as no contract.
  if (!task->verification || task->verification->request_id != request.id) {
    app.done_gate_request = request.id;
    app.status = i18n::tr("Done Gate 준비 중 · 검증 계약을 불러옵니다");
    return false;
  }
  DoneGateState gate;
  gate.request_id = request.id;
  gate.task_id = task->id;
  // The gate starts with the checks that the contract already marks as selected.
  for (const auto& check : task->verification->checks)
    if (check.selected) gate.selected_checks.insert(check.id);
  app.done_gate = std::move(gate);
  // Opening the gate clears any wait recorded by an earlier call that returned false.
  app.done_gate_request.reset();
  app.status = i18n::tr("Done Gate · Space 선택 · Enter 검증 · v 현재 증거 판정");
  return true;
}

}  // namespace tolvo::ui::done_gate
