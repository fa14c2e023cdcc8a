/*
 * Builds the text of the launch-queue page from a session snapshot. It writes a header with the
 * queue length, a state line and the concurrency limits, then one numbered line per queued spawn,
 * then a scroll hint, each in the chosen language.
 */
#include "ui/state/spawn_budget.hpp"

#include <fmt/format.h>

#include "ui/config/i18n_pick.hpp"

namespace tolvo::ui::task_queue {

std::string spawn_budget_notice(bool korean, const proto::SessionSnapshot& snapshot) {
  const auto& budget = snapshot.spawn_budget;
  const auto& queue = snapshot.spawn_queue;
  // A frozen budget shows the pause; otherwise the text explains that a slot frees only when an
  // agent pane closes.
  const std::string_view state =
      budget.frozen
          ? i18n::pick(korean, {.ko = "새 에이전트 실행이 일시 정지되어 있습니다.",
                                .en = "New agent launches are paused."})
          : i18n::pick(
                korean,
                {.ko =
                     "기존 에이전트 창을 닫아 자리가 생기면 자동으로 시작합니다.\n명령만 종료하고 "
                     "셸이 남아 있으면 한도를 계속 사용합니다.",
                 .en = "Launches resume when closing an agent pane frees a slot.\nAn idle shell "
                       "still uses a slot after its command exits."});
  // Counts read active/maximum in total, followed by the per-workspace limit.
  std::string out = i18n::format(
      korean,
      {.ko = "실행 대기 {}개\n{}\n동시 실행 한도: 전체 {}/{} · 작업 공간당 최대 {}개\n\n",
       .en = "{} queued\n{}\nConcurrency: {}/{} total · up to {} per workspace\n\n"},
      queue.size(), state, budget.active_agents, budget.max_active_agents,
      budget.max_agents_per_workspace);
  if (queue.empty()) {
    out += i18n::pick(korean, {.ko = "대기 중인 생성 요청이 없습니다.\n",
                               .en = "No queued creation requests.\n"});
  } else {
    out += i18n::pick(korean, {.ko = "아직 실행되지 않은 생성 요청입니다.\n",
                               .en = "Creation requests that have not started yet.\n"});
    const auto& workspaces = snapshot.session.workspaces;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      // Kept when no workspace in the session has the spawn's workspace id, i.e. it has been
      // closed.
      std::string workspace(i18n::pick(korean, {.ko = "닫힌 작업 공간", .en = "Closed workspace"}));
      for (const auto& w : workspaces) {
        if (w.id == queue[i].workspace_id) {
          workspace = w.name;
          break;
        }
      }
      // Numbered from 1 in queue order; e.g. the third entry reads "3. name · workspace".
      out += fmt::format("{}. {} · {}\n", i + 1, queue[i].name, workspace);
    }
  }
  out += i18n::pick(korean, {.ko = "\n휠/Shift+PageUp·PageDown 스크롤 · Esc 복귀",
                             .en = "\nWheel / Shift+PageUp·PageDown Scroll · Esc Back"});
  return out;
}

}  // namespace tolvo::ui::task_queue
