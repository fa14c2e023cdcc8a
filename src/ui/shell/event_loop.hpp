#pragma once

// The client's main loop: everything between setting the terminal up and giving it back, on
// the main thread. It runs in passes. A pass services the remote settings screen's helper,
// folds waiting daemon messages into the App (at most 64, and after the first only within
// 4 ms), rings the bell, looks at a running clipboard copy, runs the 50 ms timers, draws when
// something changed, and then waits up to the refresh interval for terminal input, handling a
// burst of at most 32 events (after the first only within 4 ms). Daemon output can therefore
// never starve input or drawing, nor input the daemon. The wait also ends as soon as a daemon
// message arrives (the link's wake descriptor), so a pane's output is drawn in the pass that
// follows its arrival rather than after the refresh interval. A pass writes to the terminal
// once: the bell travels in the frame's write.
//
//   EventLoopContext loop(app, link ? &*link : nullptr);
//   loop.refresh = std::chrono::milliseconds(args.refresh_ms);
//   run_event_loop(loop, terminal, events);   // returns when the user quits; throws on
//                                             // terminal errors

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/client_message.hpp"
#include "tui/event_source.hpp"
#include "tui/geometry.hpp"
#include "tui/input.hpp"
#include "tui/terminal.hpp"
#include "ui/link/client.hpp"
#include "ui/shell/clipboard.hpp"
#include "ui/shell/setup_helper.hpp"

namespace tolvo::ui {

struct App;

// The inner size of a pane as last sent to the daemon.
struct PaneSize {
  std::string pane_id;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  friend bool operator==(const PaneSize&, const PaneSize&) = default;
};

inline constexpr std::size_t kMessagesPerPass = 64;
inline constexpr std::size_t kEventsPerBurst = 32;
inline constexpr std::chrono::milliseconds kPassBudget{4};
inline constexpr std::chrono::milliseconds kTickInterval{50};
inline constexpr std::uint64_t kRecentChangeMs = 1500;
// The input wait is at least 1 ms (never a busy loop) and at most a minute (the refresh
// interval is any 64-bit number of milliseconds).
inline constexpr std::chrono::milliseconds kShortestWait{1};
inline constexpr std::chrono::milliseconds kLongestWait{60000};
// The largest pty_input a paste or a report makes; a longer input goes as several, in order,
// so that no line to the daemon outgrows its limit.
inline constexpr std::size_t kPtyInputChunk = 64 * 1024;

struct EventLoopContext {
  using Clock = std::chrono::steady_clock;

  EventLoopContext(App& app, SupervisorClient* link) : app(app), link(link) {}

  App& app;
  SupervisorClient* link;  // none in the demos and the standalone remote settings
  std::optional<RemoteSetupHelper> setup_helper;
  SetupLaunchOptions setup;
  std::vector<PaneSize> sent_pane_sizes;
  std::uint64_t sizes_connection = 0;  // the App's connection count when they were sent
  std::optional<clipboard::ClipboardJob> clipboard_job;
  clipboard::ClipboardSetup clipboard;
  std::chrono::milliseconds refresh{16};
  Clock::time_point last_tick = Clock::now();
  bool standalone_remote = false;  // closing the remote settings screen ends the loop
  int out_fd = 1;                  // the terminal's descriptor: a bell without a frame goes here
  tui::Rect last_area;             // the area of the last frame drawn
  // Set from a signal handler to the signal that asks the client to end (SIGTERM, SIGHUP,
  // SIGINT…); not 0: the loop ends as after a quit.
  const std::atomic<int>* quit_signal = nullptr;
  // Readable when the loop should look again at once (a daemon message, a quit signal); -1:
  // the link's message descriptor.
  int wake_fd = -1;
};

// ---- The pieces of a pass ----

// Applies waiting daemon messages: the first whatever the time, then more while fewer than 64
// were applied and less than 4 ms passed since `start`. Returns how many were applied.
std::size_t apply_server_messages(App& app, SupervisorClient& link,
                                  std::chrono::steady_clock::time_point start);

// The 50 ms timers: a key guard whose pause has come ends, the attention flash, the transient
// label and the sidebar peek count down, recent changes of 1500 ms and more are dropped, the
// spinner advances every third tick.
void run_tick(App& app, std::uint64_t now_ms);

// The inner size of a pane rectangle: rows = max(1, h - header - 1) with a header of 3 rows
// from a height of 12 (1 below, 0 at 0), cols = max(1, w - 4).
PaneSize pane_size(std::string pane_id, tui::Rect rect);

// The pane sizes of the frame: empty on the home page of the canvas view.
std::vector<PaneSize> pane_sizes(const App& app, tui::Rect area);

// Sends resize for every pane when the list differs from the one last sent, or when a new
// connection's snapshot has been applied since (its daemon knows nothing sent before). The
// first refused send shows its message and leaves the sent list as it was, so the next frame
// sends all again. Without a link the list is recorded and nothing is sent.
void sync_pane_sizes(EventLoopContext& loop, std::vector<PaneSize> sizes);

// Sends a command. A refusal shows the link's message (for spawn_agent, in the agent launcher).
// Without a link, activate_tab and focus_pane act on the App itself and others are dropped.
void dispatch_command(App& app, SupervisorClient* link, std::optional<proto::Command> command);

// pty_input commands carrying `bytes` to the pane, in pieces of at most kPtyInputChunk bytes.
std::vector<proto::Command> pty_input_commands(std::string_view pane_id, std::string_view bytes);

// The wheel report a program gets in its mouse encoding, at 1-based cell (x, y): none when the
// position is beyond what the encoding can carry (223 for the default, 2015 for utf8).
std::optional<std::string> wheel_report(proto::MouseEncoding encoding, bool up,
                                        tui::KeyModifiers modifiers, std::uint32_t x,
                                        std::uint32_t y);

// What handling one event asked for.
struct EventOutcome {
  bool frame_needed = false;
  bool quit = false;
};

// One terminal event: keys, mouse and pastes go to the screen that owns them and their command
// to the daemon; a resize asks for a frame; focus changes do nothing. A text to copy that the
// event left is handed to the clipboard.
EventOutcome handle_event(EventLoopContext& loop, const tui::Event& event);

// The input held for a new pane that has come, handled in order as if typed now; the events
// after one that asks for yet another pane wait for that one. Quit: the rest is dropped.
EventOutcome replay_released_input(EventLoopContext& loop);

// After a key: a requested quit drops the key's command and ends the loop; otherwise the
// command goes out.
bool finish_key(App& app, SupervisorClient* link, std::optional<proto::Command> command);

// The paste's target by the table of screens, and the commands it makes (pty_input for a
// pane; nothing for fields, which take the text at once).
std::vector<proto::Command> route_paste(App& app, std::string_view text);

// ---- The loop ----

// Runs passes until a quit (or, standalone, the remote settings screen closing). Throws when
// the terminal cannot be written, drawn or read.
void run_event_loop(EventLoopContext& loop, tui::Terminal& terminal, tui::EventSource& events);

}  // namespace tolvo::ui
