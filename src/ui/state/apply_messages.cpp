// Applying the daemon's messages to the client state.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/digest.hpp"
#include "base/json/codec.hpp"
#include "proto/server_message_json.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/key_target.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/spawn_budget.hpp"
#include "ui/state/text.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui {

namespace {

constexpr std::size_t kAttentionKept = 256;
constexpr std::string_view kReconnectKo = i18n::kReconnecting.ko;
constexpr std::string_view kReconnectEn = i18n::kReconnecting.en;
constexpr base::Text kRequestGoneWithDaemon = {.ko = "답하던 요청은 이전 supervisor와 함께 사라짐",
                                               .en =
                                                   "the request being answered went with the "
                                                   "previous supervisor"};
constexpr base::Text kSupervisorConnected = {.ko = "supervisor 연결됨",
                                             .en = "Supervisor connected"};

// The Korean or the English text, by the client's language.
using i18n::pick;

bool snapshot_has_pane(const proto::SessionSnapshot& snapshot, std::string_view pane_id) {
  return ui_state::find_pane(snapshot.session.workspaces, pane_id) != nullptr;
}

// Forgets the selection's outstanding history read.
void clear_history_wait(App& app) {
  app.text_request_pane.reset();
  if (app.selection) {
    app.selection->pending_scroll = 0;
    app.selection->waiting = false;
  }
}

// Every pane with the id; the daemon never repeats one, but a damaged snapshot must not make
// the client treat the copies differently.
template <class F>
void for_each_pane_with_id(App& app, std::string_view pane_id, F&& f) {
  ui_state::for_each_pane(app.snapshot.session.workspaces, [&](proto::Pane& pane) {
    if (pane.id == pane_id) f(pane);
  });
}

// Requests do not outlive their daemon, and the next one numbers its own from 1 again: what the
// last snapshot listed is dropped, so that no key meant for one of them reaches a new request of
// the same id, and the Done Gate on one of them closes. A reply prompt stays with its text; it
// holds the daemon it was opened under and sends nothing now. True when the user was answering
// one of them.
bool forget_requests(App& app) {
  app.snapshot.requests.clear();
  app.pages.inbox_selection = 0;
  app.pages.inbox_answered.reset();
  app.done_gate_request.reset();
  const bool answering = app.reply_prompt.has_value() || app.done_gate.has_value();
  app.done_gate.reset();
  return answering;
}

class MessageApplier {
 public:
  explicit MessageApplier(App& app) : app_(app), korean_(app.look.language_korean) {}

  void operator()(proto::server::Hello& m) {
    clear_history_wait(app_);
    // Replies to reads sent on the old connection never come; one sent on the new connection
    // before this greeting was taken still may.
    for (auto& [pane_id, poll] : app_.text_polls) {
      poll.reply_may_be_late = poll.reply_may_be_late || poll.awaiting_reply;
      poll.awaiting_reply = false;
    }
    // Likewise the answers to viewport requests sent on the old connection.
    app_.viewport_requests.clear();
    if (app_.completion_marks) app_.completion_marks->last_status.clear();
    app_.connected = true;
    app_.greeted = true;
    app_.capabilities = std::move(m.capabilities);
    // A daemon that does not name itself is taken for a new one at every greeting.
    std::string instance = m.daemon_identity && m.daemon_identity->instance_id
                               ? *m.daemon_identity->instance_id
                               : "unnamed-" + base::uuid_v4();
    const bool another_daemon = instance != app_.daemon_instance;
    const bool gate_open = app_.done_gate.has_value();
    app_.daemon_instance = std::move(instance);
    const bool answer_gone = another_daemon && forget_requests(app_);
    if (!app_.notices.expected_daemon_digest) {
      app_.status = i18n::pick(korean_, kSupervisorConnected);
    } else if (!m.daemon_identity) {
      app_.status = i18n::pick(
          korean_,
          {.ko = "⚠ daemon 빌드 확인 불가 · 기존 daemon 종료 후 tolvo 재실행",
           .en = "⚠ Cannot verify daemon build · stop the existing daemon then restart tolvo"});
    } else if (m.daemon_identity->executable_sha256 == *app_.notices.expected_daemon_digest) {
      app_.status = i18n::pick(korean_, kSupervisorConnected);
    } else {
      app_.status = i18n::format(korean_,
                                 {.ko = "⚠ daemon 업데이트 대기 · PID {} 종료 후 tolvo 재실행",
                                  .en = "⚠ Daemon update pending · stop PID {} then restart tolvo"},
                                 m.daemon_identity->pid);
    }
    if (answer_gone) {
      app_.status += " · ";
      app_.status += i18n::pick(korean_, kRequestGoneWithDaemon);
      // The gate closed under the user's keys.
      if (gate_open) key_guard::note(app_, app_.status);
    }
    // A pane asked of the connection before never comes on this one.
    app_.drop_pane_hold(app_.status);
  }

  void operator()(proto::server::Snapshot& m) { app_.fold_snapshot(std::move(m.snapshot), false); }

  void operator()(proto::server::AgentSpawned& m) {
    const bool found = snapshot_has_pane(m.snapshot, m.pane_id);
    app_.fold_snapshot(std::move(m.snapshot), false);
    if (!app_.agent_launcher || !app_.agent_launcher->waiting_for_spawn) return;
    // The launcher's answer: this keyboard asked for the agent and the view it leads to.
    app_.key_guard.notes.answered = true;
    if (found) {
      app_.focused_pane = m.pane_id;
      app_.key_guard.notes.panes.insert(m.pane_id);
      if (app_.home.open) visits::mark_seen(app_, m.pane_id);
      app_.agent_launcher.reset();
      app_.status = i18n::pick(
          korean_, {.ko = "agent 실행됨 · 새 탭으로 이동", .en = "Agent started · opened new tab"});
    } else {
      app_.agent_launcher->waiting_for_spawn = false;
      app_.agent_launcher->error =
          std::string(i18n::pick(korean_, {.ko = "spawn 응답에 새 pane이 없습니다",
                                           .en = "Spawn response has no new pane"}));
      app_.status = i18n::pick(korean_, {.ko = "agent 생성 응답 오류 · 입력을 확인하세요",
                                         .en = "Agent creation response error · check your input"});
    }
  }

  void operator()(proto::server::AgentSpawnQueued& m) {
    app_.fold_snapshot(std::move(m.snapshot), false);
    if (app_.agent_launcher && app_.agent_launcher->waiting_for_spawn) {
      app_.key_guard.notes.answered = true;
      app_.agent_launcher.reset();
      text_viewer::open(app_, std::string(i18n::pick(korean_, task_queue::kLaunchQueue)),
                        task_queue::spawn_budget_notice(korean_, app_.snapshot));
    }
    app_.status = i18n::format(korean_,
                               {.ko = "agent 대기열 {}번 · {} · 기존 작업은 계속 실행",
                                .en = "Agent queued at {} · {} · existing tasks continue"},
                               m.position, m.queue_id);
  }

  void operator()(proto::server::AgentSpawnFailed& m) {
    std::string message = text::sanitize(m.message);
    if (app_.agent_launcher && app_.agent_launcher->waiting_for_spawn) {
      app_.agent_launcher->waiting_for_spawn = false;
      app_.agent_launcher->error = message;
    }
    app_.status = std::move(message);
  }

  void operator()(proto::server::WorkspaceCreated& m) {
    app_.fold_snapshot(std::move(m.snapshot), false);
    // The answer to this keyboard's new workspace: the focus goes to its pane.
    app_.focused_pane = m.pane_id;
    app_.key_guard.notes.panes.insert(m.pane_id);
    if (app_.home.open) visits::mark_seen(app_, m.pane_id);
    app_.status = i18n::pick(korean_, {.ko = "workspace 생성됨", .en = "Workspace created"});
  }

  void operator()(proto::server::HookRequestOpened& m) {
    app_.fold_snapshot(std::move(m.snapshot), false);
  }

  void operator()(proto::server::Proof& m) {
    std::string text;
    try {
      text = proof_text(m.bundle);
    } catch (const std::exception& e) {
      text = i18n::format(korean_,
                          {.ko = "proof 직렬화 실패: {}", .en = "Proof serialization failed: {}"},
                          e.what());
    }
    // The proof this keyboard asked for.
    app_.key_guard.notes.answered = true;
    text_viewer::open(app_,
                      std::string(i18n::pick(
                          korean_, {.ko = "검증 Proof Bundle", .en = "Verification Proof Bundle"})),
                      text);
  }

  void operator()(proto::server::PaneViewport& m) {
    const auto offset = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(m.scrollback_offset, std::numeric_limits<std::uint16_t>::max()));
    // An answer to a request older than the newest is for an offset the user has since left:
    // showing it would move the view back, and taking its offset would make the next key step
    // from there. One nobody counted on (asked on a new connection before its greeting came)
    // is shown.
    if (auto waiting = app_.viewport_requests.find(m.pane_id);
        waiting != app_.viewport_requests.end()) {
      if (waiting->second > 1) {
        --waiting->second;
        return;
      }
      app_.viewport_requests.erase(waiting);
    }
    if (app_.history_views.count(m.pane_id) != 0) return;
    proto::Pane* pane = ui_state::find_pane(app_.snapshot.session.workspaces, m.pane_id);
    if (pane == nullptr) return;
    // The daemon's offset: the one asked for, within the history the pane has.
    app_.scrollback_offsets[m.pane_id] = offset;
    if (m.scrollback_offset != 0) {
      app_.held_screens.try_emplace(m.pane_id, pane->terminal);
      pane->terminal = std::move(m.screen);
      app_.shown_offsets[m.pane_id] = offset;
      ui_state::show_scroll_notice(app_, offset);
    } else {
      // The live screen: said only when it replaces history the pane showed (output that came
      // after the key may have brought the live screen back already), not when a scroll found
      // no history to show.
      app_.held_screens.erase(m.pane_id);
      const bool showed_history = app_.shown_offsets.erase(m.pane_id) != 0;
      pane->terminal = std::move(m.screen);
      if (showed_history) ui_state::show_live_notice(app_);
    }
  }

  void operator()(proto::server::PaneText& m) {
    // The periodic screen-text read answers here, not in the text viewer.
    if (agent_screen::take_poll_reply(app_, m.pane_id, std::move(m.contents))) return;
    if (app_.text_request_pane && *app_.text_request_pane == m.pane_id) {
      app_.text_request_pane.reset();
      if (app_.selection && app_.selection->pane_id == m.pane_id && app_.selection->waiting) {
        app_.selection->waiting = false;
        app_.status = selection::fit_history(*app_.selection, korean_, m.contents, m.truncated);
      }
      return;
    }
    // The text this keyboard asked for.
    app_.key_guard.notes.answered = true;
    std::string title = fmt::format(
        "pane {} · {}/{} lines{}", m.pane_id, m.returned_lines, m.available_lines,
        m.truncated ? i18n::pick(korean_, {.ko = " · 일부만 표시", .en = " · partial view"})
                    : std::string_view());
    text_viewer::open(app_, text::sanitize(title), m.contents);
  }

  void operator()(proto::server::EventMessage& m) { std::visit(*this, m.event); }

  void operator()(proto::server::Error& m) {
    // A poll's error is no command of the user's.
    if (agent_screen::take_poll_error(app_, m.message)) return;
    std::string message = text::sanitize(m.message);
    // The link wrote the notice in the language it was started in; the user may have switched.
    std::string_view rest;
    bool renotice = false;
    if (std::string_view(m.message).starts_with(kReconnectKo)) {
      rest = std::string_view(m.message).substr(kReconnectKo.size());
      renotice = true;
    } else if (std::string_view(m.message).starts_with(kReconnectEn)) {
      rest = std::string_view(m.message).substr(kReconnectEn.size());
      renotice = true;
    }
    if (renotice) {
      message = text::sanitize(std::string(pick(korean_, i18n::kReconnecting)) + std::string(rest));
    }
    const bool lost_link =
        message.size() >= 9 && (message.starts_with("재연결") || message.starts_with("Reconnect"));
    if (lost_link ||
        (app_.text_request_pane &&
         m.message.find("unknown pane: " + *app_.text_request_pane) != std::string::npos)) {
      clear_history_wait(app_);
    }
    if (lost_link) {
      app_.connected = false;
      if (app_.agent_launcher && app_.agent_launcher->waiting_for_spawn) {
        app_.agent_launcher->waiting_for_spawn = false;
        app_.agent_launcher->error = message;
      }
    }
    if (app_.done_gate) app_.done_gate->error = message;
    app_.status = std::move(message);
    // The refusal of a new tab or split (or the connection going): its pane will not come.
    app_.drop_pane_hold(app_.status);
  }

  // ---- Events ----

  void operator()(proto::event::PaneOutput& e) {
    const std::uint64_t now = app_.now_ms();
    auto offset = app_.scrollback_offsets.find(e.pane_id);
    const bool scrolled_back = offset != app_.scrollback_offsets.end() && offset->second != 0;
    std::vector<proto::Pane*> panes;
    for_each_pane_with_id(app_, e.pane_id, [&](proto::Pane& pane) { panes.push_back(&pane); });
    if (panes.empty()) return;
    if (scrolled_back) {
      // The user reads history: the live screen waits aside.
      app_.held_screens.insert_or_assign(e.pane_id, std::move(e.screen));
    } else {
      app_.held_screens.erase(e.pane_id);
      for (std::size_t i = 0; i + 1 < panes.size(); ++i)
        panes[i]->terminal = e.screen;
      panes.back()->terminal = std::move(e.screen);
      // Asked back to its live screen, the pane shows it with this output, ahead of the answer.
      if (app_.shown_offsets.erase(e.pane_id) != 0) ui_state::show_live_notice(app_);
    }
    for (proto::Pane* pane : panes)
      pane->runtime.last_output_at_ms = now;
    agent_screen::note_output(app_.text_polls, e.pane_id);
  }

  void operator()(proto::event::SnapshotChanged& e) {
    if (e.snapshot.revision > app_.snapshot.revision) {
      app_.fold_snapshot(std::move(e.snapshot), true);
    }
  }

  void operator()(proto::event::Bell&) {
    app_.status = i18n::pick(korean_, {.ko = "새 요청 · ^b i", .en = "New request · ^b i"});
    app_.notices.bell_pending = true;
    app_.notices.attention_flash = 4;
  }

  void operator()(proto::event::ProcessExited& e) {
    for_each_pane_with_id(app_, e.pane_id, [&](proto::Pane& pane) {
      pane.runtime.process_status = proto::ProcessStatus::Exited;
      pane.runtime.exited_at_ms = e.exited_at_ms;
      pane.runtime.exit_code = e.exit_code;
    });
    app_.status = i18n::pick(korean_, {.ko = "pane 프로세스 종료", .en = "Pane process exited"});
  }

  void operator()(proto::event::Attention& e) {
    auto& list = app_.snapshot.attention;
    const auto kind = e.attention.kind;
    if (std::none_of(list.begin(), list.end(),
                     [&](const proto::AttentionEvent& a) { return a.id == e.attention.id; })) {
      list.push_back(std::move(e.attention));
      if (list.size() > kAttentionKept) {
        list.erase(list.begin(),
                   list.begin() + static_cast<std::ptrdiff_t>(list.size() - kAttentionKept));
      }
    }
    switch (kind) {
      case proto::AttentionKind::RequestOpened:
        app_.status =
            i18n::pick(korean_, {.ko = "새 agent 요청 · ^b i", .en = "New agent request · ^b i"});
        break;
      case proto::AttentionKind::NeedsReview:
        app_.status = i18n::pick(korean_, {.ko = "Done Gate 판정 필요 · ^b i",
                                           .en = "Done Gate decision needed · ^b i"});
        break;
      case proto::AttentionKind::Failed:
        app_.status = i18n::pick(korean_, {.ko = "agent 작업 실패 · 확인 필요",
                                           .en = "Agent task failed · needs attention"});
        break;
      case proto::AttentionKind::ProcessExited:
        app_.status = i18n::pick(korean_, {.ko = "agent 프로세스 종료 · 확인 필요",
                                           .en = "Agent process exited · needs attention"});
        break;
      case proto::AttentionKind::kCount:
        break;
    }
    app_.notices.attention_flash = 4;
  }

  void operator()(proto::event::QueuedAgentStarted& e) {
    app_.fold_snapshot(std::move(e.snapshot), false);
    app_.status = text::sanitize(i18n::format(
        korean_, {.ko = "대기 중이던 agent 실행됨 · {}", .en = "Queued agent started · {}"},
        e.queue_id));
  }

  void operator()(proto::event::QueuedAgentFailed& e) {
    app_.status = text::sanitize(i18n::format(
        korean_, {.ko = "대기 agent 실행 실패 · {} · {}", .en = "Queued agent failed · {} · {}"},
        e.queue_id, e.message));
    app_.notices.attention_flash = 4;
  }

 private:
  App& app_;
  bool korean_;  // the language of the notices this message leaves
};

}  // namespace

void App::apply_server_message(proto::ServerMessage message) {
  const key_target::KeyWatch before = key_target::watch(*this);
  // The daemon answers each line with one message, never an event; counted before it is
  // applied, so that what waited for it sees it answered. A greeting while no connection is up
  // opens a new one: the daemon follows it with a snapshot nobody asked for (counted like an
  // answer), then answers the link's own hello and snapshot request, and then our commands.
  if (std::holds_alternative<proto::server::Hello>(message) && !connected) {
    commands_sent = kLinesBeforeCommands;
    answers_taken = 0;
  } else if (!std::holds_alternative<proto::server::EventMessage>(message)) {
    ++answers_taken;
  }
  std::visit(MessageApplier(*this), message);
  key_target::check(*this, before);
}

std::string proof_text(const proto::ProofBundle& bundle) {
  return json::to_json(bundle, true);
}

}  // namespace tolvo::ui
