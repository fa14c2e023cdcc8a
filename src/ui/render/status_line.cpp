/*
 * Builds three texts for the status row from the session snapshot and the client's settings.
 * hint_text picks one hint by a fixed priority: a pending prefix first, then the view mode, then
 * home and focused-pane state. Every key in a hint is read from the user's keymap through
 * key_label_of and the helpers that join its labels. workspace_tab_badge resolves the focused
 * pane's workspace and its active tab, falling back to the first of each. counters tallies pending
 * requests by kind, then tasks by state, and skips each task that a pending request already stands
 * for, so one waiting item is not counted twice.
 */
#include "ui/render/status_line.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/lowercase.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/pages/task_queue.hpp"
#include "ui/render/task_rows.hpp"
#include "ui/state/app.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::status_line {

namespace {

// Uses keymap::binding_label with the client's language, while key_label_of below formats the
// binding's key and modifiers directly.
std::string label(const App& app, KeyAction action) {
  return keymap::binding_label(app.look.language_korean, app.settings.keymap, action);
}

// When the task has a pane, a request with no task id also matches if it names that pane. For
// example, task "t1" on pane "p2" owns {task none, pane p2} but not {task "t9", pane p2}.
bool belongs_to(const proto::RequestRecord& r, const proto::TaskRecord& task) {
  if (!task.pane_id) return r.task_id == task.id;
  return r.task_id == task.id || (!r.task_id && r.pane_id == *task.pane_id);
}

}  // namespace

std::string key_label_of(const keymap::Keymap& keymap, KeyAction action) {
  const auto& binding = keymap.binding(action);
  if (!binding) return "—";
  return keymap::key_label(binding->key, binding->modifiers);
}

// The four labels are joined with no separator, so bindings h, j, k and l give "hjkl".
std::string move_keys(const keymap::Keymap& keymap) {
  return key_label_of(keymap, KeyAction::kPaneLeft) + key_label_of(keymap, KeyAction::kPaneDown) +
         key_label_of(keymap, KeyAction::kPaneUp) + key_label_of(keymap, KeyAction::kPaneRight);
}

std::string split_keys(const keymap::Keymap& keymap) {
  return key_label_of(keymap, KeyAction::kSplitVertical) + "/" +
         key_label_of(keymap, KeyAction::kSplitHorizontal);
}

std::string sidebar_keys(const keymap::Keymap& keymap) {
  return key_label_of(keymap, KeyAction::kSidebarPrevious) + "/" +
         key_label_of(keymap, KeyAction::kSidebarNext);
}

std::string top_tab_keys(const keymap::Keymap& keymap) {
  return key_label_of(keymap, KeyAction::kTopTabPrevious) + "/" +
         key_label_of(keymap, KeyAction::kTopTabNext);
}

std::string hint_text(const App& app, bool narrow) {
  const bool korean = app.look.language_korean;
  // A pending prefix outranks every view and pane state, so its hint shows even over the inbox or
  // the task queue.
  if (app.prefix_pending) {
    if (narrow) {
      return i18n::format(korean,
                          {.ko = "다음 키·{} {}:분할 {}:닫기 Esc:취소",
                           .en = "Next key·{} {}:Split {}:Close Esc:Cancel"},
                          move_keys(app.settings.keymap), split_keys(app.settings.keymap),
                          key_label_of(app.settings.keymap, KeyAction::kClosePane));
    }
    return i18n::format(
        korean,
        {.ko = "다음 키·{} {}:분할 {}:닫기 {}:side {}:위탭 {}:새탭 {}:agent ?:help Esc:취소",
         .en = "Next key·{} {}:Split {}:Close {}:Side {}:Top tab {}:New tab {}:Agent ?:Help "
               "Esc:Cancel"},
        move_keys(app.settings.keymap), split_keys(app.settings.keymap),
        key_label_of(app.settings.keymap, KeyAction::kClosePane), sidebar_keys(app.settings.keymap),
        top_tab_keys(app.settings.keymap), key_label_of(app.settings.keymap, KeyAction::kNewTab),
        key_label_of(app.settings.keymap, KeyAction::kAgentLauncher));
  }
  // Only the canvas falls through to the pane and home hints below; every other view returns its
  // own fixed hint.
  switch (app.view_mode) {
    case ViewMode::kCanvas:
      break;
    case ViewMode::kInbox:
      return std::string(i18n::pick(
          korean, {.ko = "j/k:이동 y/n/r:응답 Esc:닫기", .en = "j/k:Move y/n/r:Reply Esc:Close"}));
    case ViewMode::kTaskQueue:
      // Reuses the task queue page's own short form, so this hint changes with the row under the
      // queue's cursor.
      return task_queue::draw_hints(app).short_form;
    case ViewMode::kTextViewer:
      return std::string(i18n::pick(korean, {.ko = "Esc:복귀", .en = "Esc:Back"}));
  }
  if (!app.home.open) {
    const proto::Pane* pane =
        ui_state::find_pane(app.snapshot.session.workspaces, app.focused_pane);
    // An exited pane gets the relaunch hint only while home is closed. A missing or live pane
    // falls through to the focus-mode and split hints.
    if (pane != nullptr && pane->runtime.process_status == proto::ProcessStatus::Exited) {
      return std::string(
          i18n::pick(korean, {.ko = "Enter 새 터미널 · a 실행 · Esc 전체 보기",
                              .en = "Enter New terminal · a Launch · Esc Overview"}));
    }
  } else {
    return std::string(
        i18n::pick(korean, {.ko = "a 새 작업 · i 요청함", .en = "a New task · i Inbox"}));
  }
  // This is reached only with home closed, because the open-home branch above has already
  // returned.
  if (app.home.focus_mode) {
    return i18n::format(korean, {.ko = "{} 전체 보기 · {} 명령", .en = "{} Overview · {} Commands"},
                        label(app, KeyAction::kOverview), label(app, KeyAction::kCommandPalette));
  }
  if (narrow) {
    // A narrow row with no compact pane open shows no hint at all.
    if (!app.layout.compact_pane_open) return {};
    return i18n::format(korean, {.ko = "{} 검색 · q 목록", .en = "{} Search · q List"},
                        label(app, KeyAction::kCommandPalette));
  }
  return i18n::format(korean,
                      {.ko = "{} 검색 · {} 좌우분할 · {} 상하분할 · {} 닫기",
                       .en = "{} Search · {} Split L/R · {} Split T/B · {} Close"},
                      label(app, KeyAction::kCommandPalette), label(app, KeyAction::kSplitVertical),
                      label(app, KeyAction::kSplitHorizontal), label(app, KeyAction::kClosePane));
}

std::string workspace_tab_badge(const proto::SessionSnapshot& snapshot,
                                std::string_view focused_pane) {
  const auto& workspaces = snapshot.session.workspaces;
  const proto::Workspace* w = ui_state::find_workspace_of_pane(workspaces, focused_pane);
  // If the focused pane is in no workspace, the first workspace stands in for it.
  if (w == nullptr && !workspaces.empty()) w = &workspaces.front();
  if (w == nullptr) return "—/—";
  const proto::Tab* tab = nullptr;
  // Takes the tab whose id equals active_tab. With no active tab or no match, tab stays null and
  // the first tab is used below.
  for (const auto& t : w->tabs)
    if (w->active_tab && t.id == *w->active_tab) tab = &t;
  if (tab == nullptr && !w->tabs.empty()) tab = &w->tabs.front();
  // For example, workspace "api" with no tabs gives "api/—".
  return fmt::format("{}/{}", w->name, tab ? std::string_view(tab->name) : "—");
}

StatusCounters counters(const proto::SessionSnapshot& snapshot, std::uint64_t now_ms) {
  StatusCounters c;
  const auto entries = inbox::pending_requests(snapshot.requests, now_ms);
  for (const auto& e : entries) {
    // Approval and Question count as replies, and Review and Evidence as reviews. The kCount
    // sentinel counts as nothing.
    switch (e.request->kind) {
      case proto::RequestKind::Approval:
      case proto::RequestKind::Question:
        ++c.reply;
        break;
      case proto::RequestKind::Review:
      case proto::RequestKind::Evidence:
        ++c.review;
        break;
      case proto::RequestKind::kCount:
        break;
    }
  }
  for (const auto& task : snapshot.tasks) {
    // The match ignores case and needs the trailing space, so "Interactive Shell 2" is skipped,
    // but a title of exactly "interactive shell" is counted. A task with a dax_slug is always
    // counted.
    if (!task.dax_slug && base::to_lowercase(task.title).starts_with("interactive shell ")) {
      continue;
    }
    // A task that a pending request belongs to is skipped. A blocked task with a pending approval
    // therefore adds one reply, not two.
    if (std::any_of(entries.begin(), entries.end(),
                    [&](const inbox::InboxEntry& e) { return belongs_to(*e.request, task); })) {
      continue;
    }
    // Blocked counts with replies, the same as approval and question requests. Idle tasks count
    // nowhere.
    switch (task.state) {
      case proto::TaskState::Idle:
        break;
      case proto::TaskState::Blocked:
        ++c.reply;
        break;
      case proto::TaskState::AwaitingVerification:
      case proto::TaskState::NeedsReview:
        ++c.review;
        break;
      case proto::TaskState::Working:
      case proto::TaskState::Verifying:
        ++c.working;
        break;
      case proto::TaskState::Verified:
      case proto::TaskState::AcceptedWithException:
        ++c.done;
        break;
      case proto::TaskState::Failed:
        ++c.failed;
        break;
      case proto::TaskState::kCount:
        break;
    }
  }
  return c;
}

}  // namespace tolvo::ui::status_line
