// The client's whole frame: render::draw_frame of a 200x50 screen with the sidebar and three
// panes of styled screens (made by the daemon's own emulator), drawn and diffed as the main loop
// does it.
//
// Goals: a frame drawn and diffed in under 1 ms; one changed pane line costs far fewer bytes
// than a full redraw of the same frame (both figures reported).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "tui/diff.hpp"
#include "ui/render/frame.hpp"
#include "ui/state/app.hpp"
#include "vt/snapshot.hpp"
#include "vt/terminal.hpp"

namespace tolvo::ui {
namespace {

constexpr tui::Size kScreen{200, 50};
constexpr std::uint64_t kNow = 1'700'000'000'000;

// A pane's screen: coloured listing lines, one of them (`marked`) different per `variant`.
proto::TerminalSnapshot pane_screen(int pane, int variant, int marked = -1) {
  vt::Terminal terminal(45, 84);
  std::string bytes;
  for (int row = 0; row < 44; ++row) {
    const int v = marked < 0 || row == marked ? variant : 0;
    bytes += fmt::format(
        "\x1b[2m{:4}\x1b[0m \x1b[32mdrwxr-xr-x\x1b[0m \x1b[1;34magent-{}\x1b[0m "
        "src/ui/render/canvas.cpp {} \x1b[41m한글\x1b[0m 日本語 \x1b[38;2;200;120;40mlorem "
        "ipsum\x1b[0m\r\n",
        v * 1000 + row, pane, v % 2 ? "changed" : "same   ");
  }
  bytes += "$ ";
  terminal.feed(bytes);
  return vt::terminal_snapshot(terminal);
}

// An English client at a fixed time, connected to its daemon.
App connected_app() {
  App app = App::make(false);
  app.wall_clock = [] { return kNow; };
  app.look.language_korean = false;
  app.connected = true;
  app.status = "Connected";
  return app;
}

// Two projects; the first holds a tab with three panes (a shell, a Codex agent, a Claude agent)
// and nine more tabs; a request and a task wait in the monitor.
App scene() {
  App app = connected_app();
  proto::Workspace w;
  w.id = "w1";
  w.name = "tolvo";
  proto::Tab t;
  t.id = "tab-1";
  t.name = "main";
  t.layout = proto::PaneLayout::Grid;
  const proto::AgentKind kinds[] = {proto::AgentKind::Shell, proto::AgentKind::Codex,
                                    proto::AgentKind::Claude};
  for (int i = 0; i < 3; ++i) {
    proto::Pane p;
    p.id = "p" + std::to_string(i + 1);
    p.title = i == 0 ? "zsh" : "agent " + std::to_string(i);
    p.agent = proto::Agent{i == 0 ? "zsh" : "agent", kinds[i]};
    p.working_dir = "/home/dev/tolvo";
    p.runtime.last_output_at_ms = kNow - 3000;
    p.terminal = pane_screen(i, 0);
    t.panes.push_back(std::move(p));
  }
  t.focused_pane = "p1";
  w.active_tab = t.id;
  w.tabs.push_back(t);
  for (int i = 2; i <= 10; ++i) {
    proto::Tab extra;
    extra.id = "tab-" + std::to_string(i);
    extra.name = "feature-" + std::to_string(i);
    proto::Pane p;
    p.id = "q" + std::to_string(i);
    p.title = "zsh";
    p.agent = proto::Agent{"zsh", proto::AgentKind::Shell};
    extra.panes.push_back(p);
    extra.focused_pane = p.id;
    w.tabs.push_back(extra);
  }
  proto::Workspace docs;
  docs.id = "w2";
  docs.name = "docs";
  app.snapshot.session.id = "s1";
  app.snapshot.session.workspaces = {w, docs};
  proto::RequestRecord r;
  r.id = "r1";
  r.pane_id = "p2";
  r.kind = proto::RequestKind::Question;
  r.body = "Which module should the cache live in?";
  r.created_at_ms = kNow - 42'000;
  app.snapshot.requests = {r};
  proto::TaskRecord task;
  task.id = "task-1";
  task.title = "Cache refactor";
  task.state = proto::TaskState::Working;
  task.pane_id = "p2";
  task.dax_slug = "cache";
  app.snapshot.tasks = {task};
  app.focused_pane = "p1";
  return app;
}

// Every line of every pane in `variant`; or, with `marked`, only that line of the first pane.
void set_screens(App& app, int variant, int marked = -1) {
  auto& panes = app.snapshot.session.workspaces[0].tabs[0].panes;
  panes[0].terminal = pane_screen(0, variant, marked);
  for (int i = 1; i < 3; ++i)
    panes[static_cast<std::size_t>(i)].terminal = pane_screen(i, marked < 0 ? variant : 0);
}

// Draws `b` and `a` in turn on `display`, `b` first, for as long as the benchmark runs; the
// size of the last frame's output.
std::size_t draw_alternately(benchmark::State& state, tui::Display& display, const App& a,
                             const App& b) {
  bool odd = true;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const App& app = odd ? b : a;
    bytes = display.frame(kScreen, [&](tui::Frame& f) { render::draw_frame(f, app); }).size();
    odd = !odd;
  }
  return bytes;
}

// Every pane line changes from one frame to the next.
void BM_DrawFrameChangedPanesDiffed(benchmark::State& state) {
  App a = scene();
  App b = scene();
  set_screens(b, 1);
  tui::Display display;
  const std::size_t bytes = draw_alternately(state, display, b, a);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DrawFrameChangedPanesDiffed)->Unit(benchmark::kMicrosecond);

// The steady state of an idle client: the same App drawn and diffed again.
void BM_DrawFrameUnchangedDiffed(benchmark::State& state) {
  const App app = scene();
  tui::Display display;
  display.frame(kScreen, [&](tui::Frame& f) { render::draw_frame(f, app); });
  std::size_t bytes = 0;
  for (auto _ : state)
    bytes = display.frame(kScreen, [&](tui::Frame& f) { render::draw_frame(f, app); }).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DrawFrameUnchangedDiffed)->Unit(benchmark::kMicrosecond);

// One line of the focused pane changes; compared with a full redraw of the same frame.
void BM_DrawFrameOnePaneLineChanged(benchmark::State& state) {
  App a = scene();
  set_screens(a, 0, 10);
  App b = scene();
  set_screens(b, 1, 10);
  tui::Display display;
  display.frame(kScreen, [&](tui::Frame& f) { render::draw_frame(f, a); });
  const std::size_t bytes = draw_alternately(state, display, a, b);
  tui::Display full;
  const std::size_t redraw =
      full.frame(kScreen, [&](tui::Frame& f) { render::draw_frame(f, a); }).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["full_redraw_bytes"] = static_cast<double>(redraw);
}
BENCHMARK(BM_DrawFrameOnePaneLineChanged)->Unit(benchmark::kMicrosecond);

// The screen of a shell pane as the keystroke benchmark shows it: a prompt and what was typed.
proto::TerminalSnapshot shell_screen(std::string_view typed) {
  vt::Terminal terminal(44, 168);
  terminal.feed(std::string("# ") + std::string(typed));
  return vt::terminal_snapshot(terminal);
}

// The scene of bench/e2e/keys_latency.py: one project of 20 tabs, one idle shell in each, the
// first one focused.
App keystroke_scene() {
  App app = connected_app();
  proto::Workspace w;
  w.id = "w1";
  w.name = "/tmp/tolvo-keys-bench";
  for (int i = 1; i <= 20; ++i) {
    proto::Tab tab;
    tab.id = "tab-" + std::to_string(i);
    tab.name = "tab " + std::to_string(i);
    proto::Pane p;
    p.id = "pane-" + std::to_string(i);
    p.title = "sh";
    p.agent = proto::Agent{"sh", proto::AgentKind::Shell};
    p.state = proto::TaskState::Idle;
    p.runtime.process_status = proto::ProcessStatus::Running;
    p.runtime.foreground_job_running = false;
    p.runtime.last_output_at_ms = kNow - 3000;
    p.working_dir = w.name;
    p.terminal = shell_screen("");
    tab.focused_pane = p.id;
    tab.panes.push_back(std::move(p));
    w.tabs.push_back(std::move(tab));
  }
  w.active_tab = "tab-1";
  app.snapshot.session.id = "s1";
  app.snapshot.session.workspaces = {w};
  app.snapshot.session.active_workspace = "w1";
  app.focused_pane = "pane-1";
  app.home.open = false;
  return app;
}

// One typed character echoed by the focused shell: the frame a keystroke costs.
void BM_DrawFrameKeystroke20Tabs(benchmark::State& state) {
  App a = keystroke_scene();
  App b = keystroke_scene();
  a.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = shell_screen("echo q");
  b.snapshot.session.workspaces[0].tabs[0].panes[0].terminal = shell_screen("echo qz");
  tui::Display display;
  display.frame(kScreen, [&](tui::Frame& f) { render::draw_frame(f, a); });
  const std::size_t bytes = draw_alternately(state, display, a, b);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DrawFrameKeystroke20Tabs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolvo::ui
