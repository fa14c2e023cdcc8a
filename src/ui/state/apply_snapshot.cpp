// Folding a session snapshot into the client state.

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>
#include <utility>

#include "ui/config/i18n_pick.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/done_gate_state.hpp"
#include "ui/state/home_cards.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/key_target.hpp"
#include "ui/state/spawn_budget.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {

namespace {

// The focus after a snapshot: the daemon's view of the workspace that holds the client's focus,
// else of the active workspace, else of the first workspace whose active tab exists, else the
// first pane anywhere. None when the session has no pane.
const proto::Pane* resolve_focus(const proto::Session& session, bool focus_exists,
                                 std::string_view focused) {
  if (focus_exists) {
    if (const auto* w = ui_state::find_workspace_of_pane(session.workspaces, focused)) {
      if (const auto* pane = ui_state::shown_pane(*w)) return pane;
    }
  }
  if (session.active_workspace) {
    for (const auto& w : session.workspaces) {
      if (w.id != *session.active_workspace) continue;
      if (const auto* pane = ui_state::shown_pane(w)) return pane;
      break;
    }
  }
  for (const auto& w : session.workspaces) {
    if (!w.active_tab) continue;
    auto tab = std::find_if(w.tabs.begin(), w.tabs.end(),
                            [&](const proto::Tab& t) { return t.id == *w.active_tab; });
    if (tab == w.tabs.end()) continue;
    // A tab without panes ends this rule.
    if (const auto* pane = ui_state::shown_pane(*tab)) return pane;
    break;
  }
  for (const auto& w : session.workspaces)
    for (const auto& t : w.tabs)
      if (!t.panes.empty()) return &t.panes.front();
  return nullptr;
}

bool has_workspace(const proto::Session& session, std::string_view id) {
  return std::any_of(session.workspaces.begin(), session.workspaces.end(),
                     [&](const proto::Workspace& w) { return w.id == id; });
}

bool has_tab(const proto::Session& session, std::string_view id) {
  return ui_state::find_tab(session.workspaces, id) != nullptr;
}

const proto::RequestRecord* find_request(const std::vector<proto::RequestRecord>& requests,
                                         std::string_view id) {
  for (const auto& r : requests)
    if (r.id == id) return &r;
  return nullptr;
}

// The oldest review request that is pending in `next` and unknown to `previous`; on equal times
// the one listed first.
std::optional<proto::RequestRecord> new_review_request(const proto::SessionSnapshot& previous,
                                                       const proto::SessionSnapshot& next) {
  std::unordered_set<std::string_view> known;
  for (const auto& r : previous.requests)
    known.insert(r.id);
  const proto::RequestRecord* best = nullptr;
  for (const auto& r : next.requests) {
    if (r.kind != proto::RequestKind::Review || r.status != proto::RequestState::Pending) continue;
    if (known.count(r.id) != 0) continue;
    if (best == nullptr || r.created_at_ms < best->created_at_ms) best = &r;
  }
  return best ? std::optional(*best) : std::nullopt;
}

constexpr base::Text kGateOpened = {.ko = "review 요청의 Done Gate가 열렸습니다",
                                    .en = "Done Gate opened for a review request"};

template <class Map, class Keep>
void erase_unless(Map& map, Keep keep) {
  for (auto it = map.begin(); it != map.end();) {
    if (keep(*it)) {
      ++it;
    } else {
      it = map.erase(it);
    }
  }
}

}  // namespace

void update_completion_marks(
    std::optional<CompletionMarks>& marks, const std::string& session_id,
    const std::map<std::string, std::tuple<bool, AgentStatusClass, proto::TaskState>>& statuses,
    std::uint64_t now_ms) {
  if (!marks || marks->session_id != session_id) marks = CompletionMarks{session_id, {}, {}};
  erase_unless(marks->notices, [&](const auto& entry) { return statuses.count(entry.first) != 0; });
  for (const auto& [pane_id, status] : statuses) {
    const auto& [inferred, cls, state] = status;
    auto previous = marks->last_status.find(pane_id);
    const bool known = previous != marks->last_status.end();
    bool record = false;
    if (cls == AgentStatusClass::kVerified) {
      record = known && previous->second.second != proto::TaskState::Verified && !inferred;
    } else if (cls == AgentStatusClass::kReportedComplete) {
      const AgentStatusClass was = known ? previous->second.first : AgentStatusClass::kWorking;
      record = known && !inferred &&
               (was == AgentStatusClass::kWorking || was == AgentStatusClass::kVerifying ||
                was == AgentStatusClass::kRunning);
    } else {
      marks->notices.erase(pane_id);
      continue;
    }
    if (record) {
      marks->notices[pane_id] = CompletionNotice{now_ms, true, cls == AgentStatusClass::kVerified};
    }
  }
  marks->last_status.clear();
  for (const auto& [pane_id, status] : statuses)
    marks->last_status.emplace(pane_id, std::pair(std::get<1>(status), std::get<2>(status)));
}

void App::apply_snapshot(proto::SessionSnapshot next, bool event) {
  const key_target::KeyWatch before = key_target::watch(*this);
  fold_snapshot(std::move(next), event);
  key_target::check(*this, before);
}

void App::fold_snapshot(proto::SessionSnapshot next, bool event) {
  const bool korean = look.language_korean;
  const std::uint64_t now = now_ms();

  // 1. A review request that this event brought.
  std::optional<proto::RequestRecord> new_review;
  if (event) new_review = new_review_request(snapshot, next);

  // 2. Does the client's focus still exist?
  const bool focus_exists = ui_state::find_pane(next.session.workspaces, focused_pane) != nullptr;

  // 3. Requests decided since the last snapshot.
  if (!snapshot.requests.empty() && !next.requests.empty()) {
    for (const auto& old : snapshot.requests) {
      if (old.status != proto::RequestState::Pending) continue;
      const auto* now_request = find_request(next.requests, old.id);
      if (now_request != nullptr && now_request->status != proto::RequestState::Pending) {
        resolved_requests.push_back(ResolvedRequest{old, now});
      }
    }
  }

  // 4. The daemon's idea of the focus wins; ours only picks the workspace to follow. Focus
  // moves asked for are kept until the daemon shows it has taken them, the oldest first (or
  // cannot: the pane is gone, the connection is new, the move's command was answered without
  // it); meanwhile the latest holds. However long a busy daemon takes to come to a move, the
  // move waits for its answer: its own answer, when it comes, shows it.
  if (greeted) pending_focus.clear();
  while (!pending_focus.empty()) {
    const PendingFocus& asked = pending_focus.front();
    const bool exists = ui_state::find_pane(next.session.workspaces, asked.pane_id) != nullptr;
    const proto::Pane* shown = exists ? resolve_focus(next.session, true, asked.pane_id) : nullptr;
    const bool taken = !exists || (shown != nullptr && shown->id == asked.pane_id);
    if (!taken && !answered_or_late(asked.sent)) break;
    pending_focus.pop_front();
  }
  if (!pending_focus.empty()) {
    focused_pane = pending_focus.back().pane_id;
  } else if (const auto* pane = resolve_focus(next.session, focus_exists, focused_pane)) {
    focused_pane = pane->id;
  }

  // A pane asked for has come (in the workspace it was asked in, the one the daemon shows when
  // several did): the focus goes to it, ahead of any move asked for before it, which the daemon
  // took first; the input typed for it follows.
  if (pane_hold && !greeted) {
    std::vector<const proto::Pane*> fresh;
    for (const auto& w : next.session.workspaces) {
      if (pane_hold->workspace && w.id != *pane_hold->workspace) continue;
      for (const auto& t : w.tabs)
        for (const auto& pane : t.panes)
          if (pane_hold->known_panes.count(pane.id) == 0) fresh.push_back(&pane);
    }
    if (!fresh.empty()) {
      const proto::Pane* shown = resolve_focus(next.session, false, {});
      const proto::Pane* made = fresh.front();
      for (const proto::Pane* pane : fresh)
        if (shown != nullptr && pane->id == shown->id) made = pane;
      focused_pane = made->id;
      key_guard.notes.panes.insert(made->id);
      pending_focus.clear();
      if (pane_hold->overflowed) {
        status = i18n::pick(korean, {.ko = "새 pane이 열리기 전에 입력한 키가 너무 많아 보내지 "
                                           "않았습니다",
                                     .en = "Too many keys typed before the new pane came · none "
                                           "were sent"});
        key_guard::start(*this, status);
      } else {
        for (tui::Event& event : pane_hold->held)
          released_input.push_back(std::move(event));
      }
      pane_hold.reset();
    }
  }

  // 5. Prompts whose target is gone. The user is told why; what they type on was meant for the
  // prompt (the check after this message holds it back).
  const auto close_prompt = [&](auto& prompt, base::Text why) {
    prompt.reset();
    status = i18n::pick(korean, why);
    key_guard::note(*this, status);
  };
  if (prompts.rename_workspace && !has_workspace(next.session, prompts.rename_workspace->target)) {
    close_prompt(prompts.rename_workspace, {.ko = "이름을 바꾸던 workspace가 닫혔습니다",
                                            .en = "The workspace being renamed was closed"});
  }
  if (prompts.rename_tab && !has_tab(next.session, prompts.rename_tab->target)) {
    close_prompt(prompts.rename_tab,
                 {.ko = "이름을 바꾸던 탭이 닫혔습니다", .en = "The tab being renamed was closed"});
  }
  if (prompts.close_tab_confirm && !has_tab(next.session, prompts.close_tab_confirm->tab_id)) {
    close_prompt(prompts.close_tab_confirm, {.ko = "닫으려던 탭이 이미 닫혔습니다",
                                             .en = "The tab to close was already closed"});
  }

  // 6. Another session: nothing per pane carries over. Nor does a scrolled-back view into the
  // first snapshot of a new connection: the daemon may have restarted, and its restored panes
  // run new programs without the history that view showed.
  if (next.session.id != snapshot.session.id || greeted) {
    text_request_pane.reset();
    if (selection) {
      selection->pending_scroll = 0;
      selection->waiting = false;
    }
    scrollback_offsets.clear();
    viewport_requests.clear();
    held_screens.clear();
    shown_offsets.clear();
    history_views.clear();
  }

  // 7. Per-pane state of panes that are gone.
  std::set<std::string_view> live;
  ui_state::for_each_pane(next.session.workspaces,
                          [&](const proto::Pane& pane) { live.insert(pane.id); });
  erase_unless(scrollback_offsets, [&](const auto& e) { return live.count(e.first) != 0; });
  erase_unless(viewport_requests, [&](const auto& e) { return live.count(e.first) != 0; });
  erase_unless(history_views, [&](const std::string& id) { return live.count(id) != 0; });
  // A pane's poll record goes with it, unless a read of it is still on its way: its answer (the
  // text, or "unknown pane") is the poll's, and must not reach the user as their own.
  erase_unless(text_polls,
               [&](const auto& e) { return live.count(e.first) != 0 || e.second.awaiting_reply; });
  const auto scrolled = [&](const std::string& id) {
    auto offset = scrollback_offsets.find(id);
    return offset != scrollback_offsets.end() && offset->second != 0;
  };
  erase_unless(held_screens, [&](const auto& e) { return scrolled(e.first); });
  // A pane shown its history and asked back to offset 0 now shows this snapshot's live screen,
  // ahead of the answer: it has left its history.
  bool left_history = false;
  erase_unless(shown_offsets, [&](const auto& e) {
    if (live.count(e.first) == 0) return false;
    const bool stays = scrolled(e.first);
    left_history = left_history || !stays;
    return stays;
  });
  if (left_history) ui_state::show_live_notice(*this);

  // 8. A scrolled-back pane keeps showing its viewport; the live screen waits aside.
  ui_state::for_each_pane(next.session.workspaces, [&](proto::Pane& pane) {
    auto offset = scrollback_offsets.find(pane.id);
    if (offset == scrollback_offsets.end() || offset->second == 0) return;
    const proto::Pane* old = ui_state::find_pane(snapshot.session.workspaces, pane.id);
    if (old != nullptr) {
      held_screens.insert_or_assign(pane.id, std::exchange(pane.terminal, old->terminal));
    } else {
      held_screens.insert_or_assign(pane.id, pane.terminal);
    }
  });

  // The request the inbox selection is on, before the list changes.
  const std::optional<std::string> selected_request =
      inbox::selected_request(snapshot.requests, pages.inbox_selection, now);

  // 9.
  snapshot = std::move(next);

  // The inbox selection stays on the request the user selected, wherever the list now puts it.
  // When that request itself has left the list, the selection stays at its place, on the entry
  // now there, and the status says so while the inbox is shown, unless this client answered it.
  if (selected_request) {
    const std::vector<inbox::InboxEntry> entries = inbox::pending_requests(snapshot.requests, now);
    if (const auto at = inbox::entry_of(entries, snapshot.requests, *selected_request)) {
      pages.inbox_selection = *at;
    } else if (pages.inbox_answered == selected_request) {
      pages.inbox_answered.reset();
    } else if (!entries.empty() && view_mode == ViewMode::kInbox) {
      status = i18n::pick(korean, {.ko = "선택한 요청이 목록에서 빠져 선택이 옮겨졌습니다",
                                   .en = "The selected request left the list · selection moved"});
      // A decision typed for the request that left must not answer the one now selected.
      key_guard::note(*this, status);
    }
  }

  // 10 and 11. Completion notices from the agent panes' status classes.
  const std::uint64_t status_time = now_ms();
  std::map<std::string, std::tuple<bool, AgentStatusClass, proto::TaskState>> statuses;
  for (auto& s : agent_screen::refresh_pane_agents(*this, status_time)) {
    statuses.emplace(std::move(s.pane_id), std::tuple(s.inferred, s.status_class, s.state));
  }
  update_completion_marks(completion_marks, snapshot.session.id, statuses, status_time);

  // 12.
  agent_screen::completion_upkeep(*this);

  // 13. The launch-queue page follows the queue.
  if (text_viewer && text_viewer->title == i18n::pick(korean, task_queue::kLaunchQueue)) {
    text_viewer->content = task_queue::spawn_budget_notice(korean, snapshot);
    const auto breaks = static_cast<std::size_t>(
        std::count(text_viewer->content.begin(), text_viewer->content.end(), '\n'));
    const auto bound = static_cast<std::uint16_t>(
        std::min<std::size_t>(breaks, std::numeric_limits<std::uint16_t>::max()));
    text_viewer->scroll = snapshot.spawn_queue.empty() ? 0 : std::min(text_viewer->scroll, bound);
  }

  // 14.
  home::refresh(home, snapshot, focused_pane, look.language_korean);
  connected = true;
  if (std::exchange(greeted, false)) ++connections;

  // 15. A Done Gate waiting for its proposal.
  if (done_gate_request) {
    const auto* request = find_request(snapshot.requests, *done_gate_request);
    if (request == nullptr || request->status != proto::RequestState::Pending) {
      done_gate_request.reset();
    } else if (done_gate::open(*this, proto::RequestRecord(*request))) {
      // It opens when the proposal comes, at a moment the user did not choose.
      key_guard::note(*this, std::string(i18n::pick(korean, kGateOpened)));
    }
  }

  // 16. A review that just arrived opens the gate by itself; what the user is typing was meant
  // for the screen before it.
  if (!done_gate && !done_gate_request && new_review && done_gate::open(*this, *new_review)) {
    key_guard::note(*this, std::string(i18n::pick(korean, kGateOpened)));
  }

  // 17. A review decided elsewhere closes the gate; what was being typed into it goes nowhere.
  if (done_gate) {
    const auto* request = find_request(snapshot.requests, done_gate->request_id);
    if (request == nullptr || request->status != proto::RequestState::Pending) {
      done_gate.reset();
      status = i18n::pick(
          korean, {.ko = "검증 검토가 처리되었습니다", .en = "Verification review processed"});
      key_guard::note(*this, status);
    }
  }
}

}  // namespace tolvo::ui
