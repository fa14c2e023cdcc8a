// The passes of the main loop: messages, bell, clipboard, timers, drawing and the input wait.

#include "ui/shell/event_loop.hpp"
#include "tui/widgets.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/pages/inbox.hpp"

#include <algorithm>
#include <utility>

#include "base/clock.hpp"
#include "tui/event_source.hpp"
#include "tui/terminal.hpp"
#include "ui/render/frame.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kBell = "\x07";

// A countdown of the timers: lowered by one; true when the thing it keeps is to go (the count
// was below 2).
bool count_down(std::uint8_t& countdown) {
  const bool expired = countdown < 2;
  if (countdown > 0) --countdown;
  return expired;
}

// Drops the decided requests the loop keeps for a moment after they were answered.
void prune_resolved(App& app, std::uint64_t now_ms) {
  std::erase_if(app.resolved_requests, [&](const ResolvedRequest& r) {
    return now_ms > r.seen_at_ms && now_ms - r.seen_at_ms >= kRecentChangeMs;
  });
}

// The tab that holds the tab id, with its workspace.
std::pair<proto::Workspace*, proto::Tab*> find_tab(App& app, std::string_view tab_id) {
  for (proto::Workspace& workspace : app.snapshot.session.workspaces)
    for (proto::Tab& tab : workspace.tabs)
      if (tab.id == tab_id) return {&workspace, &tab};
  return {nullptr, nullptr};
}

// The demos act on their own state for the two commands that only move the focus.
void apply_locally(App& app, const proto::Command& command) {
  if (const auto* activate = std::get_if<proto::command::ActivateTab>(&command)) {
    auto [workspace, tab] = find_tab(app, activate->tab_id);
    if (tab == nullptr) return;
    workspace->active_tab = tab->id;
    app.focused_pane = tab->focused_pane;
    app.snapshot.session.active_workspace = workspace->id;
  } else if (const auto* focus = std::get_if<proto::command::FocusPane>(&command)) {
    for (proto::Workspace& workspace : app.snapshot.session.workspaces) {
      for (proto::Tab& tab : workspace.tabs) {
        for (const proto::Pane& pane : tab.panes) {
          if (pane.id != focus->pane_id) continue;
          tab.focused_pane = pane.id;
          workspace.active_tab = tab.id;
          app.focused_pane = pane.id;
          app.snapshot.session.active_workspace = workspace.id;
          return;
        }
      }
    }
  }
}

// Draws one frame, with `before` (the bell) ahead of it in the same write; the end of the
// synchronized update is written even when drawing failed.
void draw(EventLoopContext& loop, tui::Terminal& terminal, std::string_view before) {
  try {
    terminal.draw(
        [&](tui::Frame& frame) {
          loop.last_area = frame.area();
          render::draw_frame(frame, loop.app);
        },
        before);
  } catch (...) {
    try {
      tui::write_all(loop.out_fd, kSyncEnd);
    } catch (const std::exception&) {
      // The drawing error is the one reported.
    }
    throw;
  }
  selection::cancel_if_moved(loop.app, loop.last_area);
  loop.app.loop.last_frame_width = loop.last_area.width;
  loop.app.layout.terminal_width = loop.last_area.width;
  loop.app.layout.terminal_height = loop.last_area.height;
  sync_pane_sizes(loop, pane_sizes(loop.app, loop.last_area));
}

// Step 2 of a pass: the remote settings screen's close request and its helper. True when the
// loop is to end (the standalone screen closed).
bool service_remote_settings(EventLoopContext& loop, Clock::time_point now) {
  App& app = loop.app;
  if (!app.remote_settings) return false;
  if (app.remote_settings->closing) {
    app.remote_settings.reset();
    remote_settings::release_helper(loop.setup_helper, loop.setup);
    return loop.standalone_remote;
  }
  remote_settings::service_setup_helper(loop.setup_helper, loop.setup, *app.remote_settings,
                                        app.look.language_korean, now);
  return false;
}

bool quit_signalled(const EventLoopContext& loop) {
  return loop.quit_signal != nullptr && loop.quit_signal->load() != 0;
}

std::chrono::milliseconds input_wait(std::chrono::milliseconds refresh) {
  return std::clamp(refresh, kShortestWait, kLongestWait);
}

}  // namespace

std::size_t apply_server_messages(App& app, SupervisorClient& link, Clock::time_point start) {
  using Status = Receiver<proto::ServerMessage>::Status;
  std::size_t applied = 0;
  while (applied < kMessagesPerPass) {
    if (applied > 0 && Clock::now() - start >= kPassBudget) break;
    auto received = link.messages.try_receive();
    if (received.status != Status::kValue) break;
    app.apply_server_message(std::move(*received.value));
    ++applied;
  }
  return applied;
}

void run_tick(App& app, std::uint64_t now_ms) {
  key_guard::upkeep(app);
  if (app.notices.attention_flash > 0) --app.notices.attention_flash;
  if (app.loop.transient_label && count_down(app.loop.transient_label_countdown)) {
    app.loop.transient_label.reset();
  }
  if (app.sidebar.peek && count_down(app.sidebar.peek_countdown)) app.sidebar.peek.reset();
  std::erase_if(app.loop.recent_changes, [&](const RecentChange& change) {
    const std::uint64_t age = now_ms > change.at_ms ? now_ms - change.at_ms : 0;
    return age >= kRecentChangeMs;
  });
  app.loop.spinner_subtick = static_cast<std::uint8_t>((app.loop.spinner_subtick + 1) % 3);
  if (app.loop.spinner_subtick == 0) {
    app.loop.spinner_phase = static_cast<std::uint8_t>((app.loop.spinner_phase + 1) % 4);
  }
}

PaneSize pane_size(std::string pane_id, tui::Rect rect) {
  const std::uint16_t header = rect.height >= 12 ? 3 : rect.height >= 1 ? 1 : 0;
  const std::uint16_t rows =
      std::max<std::uint16_t>(1, tui::saturating_sub(rect.height, header + 1));
  const std::uint16_t cols = std::max<std::uint16_t>(1, tui::saturating_sub(rect.width, 4));
  return PaneSize{std::move(pane_id), rows, cols};
}

std::vector<PaneSize> pane_sizes(const App& app, tui::Rect area) {
  if (app.home.open && app.view_mode == ViewMode::kCanvas) return {};
  const std::optional<work_canvas::CanvasArea> canvas = work_canvas::canvas_area(area, app);
  if (!canvas) return {};
  std::vector<PaneSize> sizes;
  for (const work_canvas::PaneRectEntry& entry : work_canvas::pane_rects(canvas->panes, app))
    sizes.push_back(pane_size(entry.pane->id, entry.rect));
  return sizes;
}

void sync_pane_sizes(EventLoopContext& loop, std::vector<PaneSize> sizes) {
  // A new connection starts from nothing: a restarted daemon's panes have their default size
  // until they are told the one they are drawn at.
  if (loop.sizes_connection != loop.app.connections) {
    loop.sent_pane_sizes.clear();
    loop.sizes_connection = loop.app.connections;
  }
  if (sizes == loop.sent_pane_sizes) return;
  if (loop.link != nullptr) {
    // As with every command: nothing before the new connection's greeting is taken.
    if (!loop.app.connected) return;
    for (const PaneSize& size : sizes) {
      const proto::Command resize = proto::command::Resize{size.pane_id, size.rows, size.cols};
      loop.app.note_command_sent(resize);
      if (auto refused = client::send_request(*loop.link, resize)) {
        loop.app.status = std::string(client::message(*refused));
        return;  // all of them again after the next frame
      }
    }
  }
  loop.sent_pane_sizes = std::move(sizes);
}

void dispatch_command(App& app, SupervisorClient* link, std::optional<proto::Command> command) {
  if (!command) return;
  if (link == nullptr) {
    apply_locally(app, *command);
    return;
  }
  const bool spawn = std::holds_alternative<proto::command::SpawnAgent>(*command);
  // A decision is kept until the link has taken it: a reply it refuses goes back to its prompt.
  std::optional<proto::Command> decision;
  if (std::holds_alternative<proto::command::RequestDecision>(*command)) decision = *command;
  app.note_command_sent(*command);
  // Until the client has taken the greeting of a new connection, what it shows is the last
  // daemon's: a command made from that goes nowhere, even if the link is already up again.
  std::optional<client::SendError> refused = client::SendError::kDisconnected;
  if (app.connected) refused = client::send_request(*link, std::move(*command));
  if (refused) {
    app.pending_focus.clear();
    std::string message(client::message(*refused));
    if (decision && inbox::take_back_reply(app, *decision)) {
      // back in its prompt, which says so
    } else if (spawn) {
      app.apply_server_message(proto::server::AgentSpawnFailed{message});
    } else {
      app.status = message;
    }
    // A pane asked for on a link that refuses commands never comes.
    app.drop_pane_hold(message);
  }
}

std::vector<proto::Command> pty_input_commands(std::string_view pane_id, std::string_view bytes) {
  std::vector<proto::Command> commands;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kPtyInputChunk) {
    const std::string_view piece = bytes.substr(pos, kPtyInputChunk);
    commands.emplace_back(proto::command::PtyInput{
        std::string(pane_id), std::vector<std::uint8_t>(piece.begin(), piece.end())});
  }
  return commands;
}

void run_event_loop(EventLoopContext& loop, tui::Terminal& terminal, tui::EventSource& events) {
  App& app = loop.app;
  const int wake_fd = loop.wake_fd >= 0      ? loop.wake_fd
                      : loop.link != nullptr ? loop.link->messages.wake_fd()
                                             : -1;
  bool frame_needed = true;
  for (;;) {
    if (quit_signalled(loop)) return;
    const Clock::time_point pass_start = Clock::now();

    if (service_remote_settings(loop, pass_start)) return;
    if (app.remote_settings) frame_needed = true;

    if (loop.link != nullptr && apply_server_messages(app, *loop.link, Clock::now()) > 0) {
      frame_needed = true;
    }
    // Input typed for a pane that has now come goes to it before anything read later; input
    // whose pane did not come in time goes nowhere.
    app.expire_pane_hold();
    if (!app.released_input.empty()) {
      const EventOutcome replayed = replay_released_input(loop);
      if (replayed.quit) return;
      frame_needed = true;
    }
    // The bell goes out with this pass's frame, in its write, or alone when no frame is drawn.
    const bool bell = std::exchange(app.notices.bell_pending, false);
    if (loop.clipboard_job &&
        clipboard::poll_clipboard_copy(app.status, app.look.language_korean, loop.clipboard_job,
                                       loop.clipboard, Clock::now())) {
      frame_needed = true;
    }
    const std::uint64_t now_ms = base::now_ms();
    prune_resolved(app, now_ms);

    bool ticked = false;
    const Clock::time_point now = Clock::now();
    if (now - loop.last_tick >= kTickInterval) {
      dispatch_command(app, loop.link, agent_screen::text_poll_due(app));
      run_tick(app, now_ms);
      agent_screen::completion_upkeep(app);
      loop.last_tick = now;
      ticked = true;
    }
    if (ticked || frame_needed) {
      draw(loop, terminal, bell ? kBell : std::string_view());
    } else if (bell) {
      tui::write_all(loop.out_fd, kBell);
    }

    frame_needed = false;
    if (events.wait(input_wait(loop.refresh), wake_fd) != tui::EventSource::Wait::kReady) {
      continue;
    }
    const Clock::time_point burst_start = Clock::now();
    for (std::size_t handled = 0; handled < kEventsPerBurst; ++handled) {
      std::optional<tui::Event> event = events.poll();
      if (!event) break;
      const EventOutcome outcome = handle_event(loop, *event);
      frame_needed = frame_needed || outcome.frame_needed;
      if (outcome.quit) return;
      if (Clock::now() - burst_start >= kPassBudget) break;
    }
  }
}

}  // namespace tolvo::ui
