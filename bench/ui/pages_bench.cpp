// The client's pages: the home page with 30 agent cards at 200x50, the inbox list over 1000
// requests, and the diff viewer over 10 MB of output.
//
// Goals: the home page drawn in under 1 ms; pending_requests over 1000 requests in under
// 200 us; a diff viewer over 10 MB of output, capped, in under 200 ms.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "base/process.hpp"
#include "tui/buffer.hpp"
#include "tui/widgets.hpp"
#include "ui/pages/home.hpp"
#include "ui/pages/inbox.hpp"
#include "ui/render/frame.hpp"
#include "ui/state/app.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/text_viewer.hpp"

namespace tolvo::ui {
namespace {

// Fixed clock value in milliseconds: the home scene's wall clock returns it and every request's
// created_at_ms is set relative to it, so the ages shown stay the same from run to run.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// The number n is formatted in twice, so each pane's screen text differs from the others.
proto::TerminalSnapshot agent_screen(int n) {
  proto::TerminalSnapshot s;
  s.contents = fmt::format(
      "> fix the flaky test {}\n⏺ Reading src/ui/home.cpp\nsome tool output\n⏺ Done with step "
      "{}: the selection now stays on the card.\nAll 42 tests pass.\n\n❯ \n? for shortcuts\n",
      n, n);
  return s;
}

// Three projects of ten agent panes each, every pane with a task and a request.
App home_scene() {
  App app = App::make(false);
  // The clock is pinned so that times drawn on the cards do not change between iterations.
  app.wall_clock = [] { return kNow; };
  app.look.language_korean = false;
  app.connected = true;
  app.snapshot.session.id = "s";
  int n = 0;
  for (int w = 0; w < 3; ++w) {
    proto::Workspace workspace;
    workspace.id = fmt::format("w{}", w);
    workspace.name = fmt::format("project-{}", w);
    workspace.branch = "main";
    proto::Tab tab;
    tab.id = fmt::format("t{}", w);
    tab.name = "agents";
    // n runs across all three workspaces, giving pane-0 to pane-29; each pane also gets one
    // Working task and one request that point back to it by pane id.
    for (int p = 0; p < 10; ++p, ++n) {
      proto::Pane pane;
      pane.id = fmt::format("pane-{}", n);
      pane.title = fmt::format("Agent task {}", n);
      pane.agent = proto::Agent{"claude", proto::AgentKind::Claude};
      pane.working_dir = fmt::format("/home/user/src/project-{}", w);
      pane.terminal = agent_screen(n);
      tab.panes.push_back(pane);
      proto::TaskRecord task;
      task.id = fmt::format("task-{}", n);
      task.title = pane.title;
      task.pane_id = pane.id;
      task.state = proto::TaskState::Working;
      app.snapshot.tasks.push_back(task);
      proto::RequestRecord r;
      r.id = fmt::format("r-{}", n);
      r.pane_id = pane.id;
      r.body = "Run the migration?";
      r.created_at_ms = kNow - 1000;
      app.snapshot.requests.push_back(r);
    }
    tab.focused_pane = tab.panes.front().id;
    workspace.active_tab = tab.id;
    workspace.tabs.push_back(tab);
    app.snapshot.session.workspaces.push_back(workspace);
  }
  app.focused_pane = "pane-0";
  // refresh fills app.home from the snapshot before home::open. After this the scene is finished,
  // and the timed loop only reads it.
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  return app;
}

void BM_HomePage30Cards(benchmark::State& state) {
  // The scene is built once, outside the timing, and held const, so each round measures only the
  // draw.
  const App app = home_scene();
  tui::Buffer buffer(tui::Rect{0, 0, 200, 50});
  for (auto _ : state) {
    // The buffer is reset to the same 200x50 area each round, so every draw starts from the same
    // state.
    buffer.reset(tui::Rect{0, 0, 200, 50});
    tui::Frame frame(buffer);
    render::draw_frame(frame, app);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_HomePage30Cards)->Unit(benchmark::kMicrosecond);

void BM_PendingRequests1000(benchmark::State& state) {
  std::vector<proto::RequestRecord> requests;
  // Kinds repeat every 4 requests, pane ids every 40 and bodies every 50. Creation times step back
  // 997 ms each, so r999 is 996003 ms older than kNow.
  const proto::RequestKind kinds[] = {proto::RequestKind::Approval, proto::RequestKind::Question,
                                      proto::RequestKind::Review, proto::RequestKind::Evidence};
  for (int i = 0; i < 1000; ++i) {
    proto::RequestRecord r;
    r.id = fmt::format("r{}", i);
    r.pane_id = fmt::format("pane-{}", i % 40);
    r.kind = kinds[i % 4];
    r.body = fmt::format("Allow  the  command number {}?", i % 50);
    r.created_at_ms = kNow - static_cast<std::uint64_t>(i) * 997;
    requests.push_back(r);
  }
  // The list is built once; only pending_requests is timed, with kNow as the current time.
  for (auto _ : state)
    benchmark::DoNotOptimize(inbox::pending_requests(requests, kNow));
}
BENCHMARK(BM_PendingRequests1000)->Unit(benchmark::kMicrosecond);

// A repository whose work tree differs from HEAD by about 10 MB.
struct BigDiff {
  std::filesystem::path dir;
  BigDiff() {
    // The directory is named by the process id under the system temp directory.
    dir = std::filesystem::temp_directory_path() / fmt::format("tolvo-bench-diff-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // Fixed author and committer values are set in the environment of each git call, so the commit
    // does not depend on any user configuration. Each call may run for up to 120 seconds.
    auto git = [&](std::vector<std::string> args) {
      base::Command c{"git", std::move(args), {}, dir};
      c.env.set = {{"GIT_AUTHOR_NAME", "b"},
                   {"GIT_AUTHOR_EMAIL", "b@e"},
                   {"GIT_COMMITTER_NAME", "b"},
                   {"GIT_COMMITTER_EMAIL", "b@e"}};
      base::RunOptions o;
      o.timeout = std::chrono::seconds(120);
      base::run_process(c, o);
    };
    git({"init", "-q"});
    // Each line is a 6-digit number, a space, 99 x's and a newline: 107 bytes, or 5350000 bytes
    // for the committed file.
    std::string line(99, 'x');
    {
      std::FILE* f = std::fopen((dir / "big.txt").c_str(), "w");
      for (int i = 0; i < 50000; ++i)
        std::fprintf(f, "%06d %s\n", i, line.c_str());
      std::fclose(f);
    }
    git({"add", "big.txt"});
    git({"commit", "-q", "-m", "big"});
    {
      std::FILE* f = std::fopen((dir / "big.txt").c_str(), "w");
      for (int i = 0; i < 50000; ++i)
        std::fprintf(f, "%06d %s changed\n", i, line.c_str());
      std::fclose(f);
    }
  }
  ~BigDiff() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_DiffViewer10MB(benchmark::State& state) {
  // A function-local static, so the repository is built on the first run only and removed when the
  // program exits.
  static BigDiff repo;
  App app = App::make(false);
  app.snapshot.session.id = "s";
  proto::Workspace w;
  w.id = "w";
  proto::Tab t;
  t.id = "t";
  proto::Pane p;
  p.id = "a";
  // view_diff is given id "a", the only pane, whose working directory is the repository.
  p.working_dir = repo.dir.string();
  t.panes.push_back(p);
  w.tabs.push_back(t);
  app.snapshot.session.workspaces.push_back(w);
  for (auto _ : state) {
    inbox::view_diff(app, "a");
    benchmark::DoNotOptimize(app.text_viewer);
  }
}
// The run count is fixed at 10 instead of being chosen by the library.
BENCHMARK(BM_DiffViewer10MB)->Unit(benchmark::kMillisecond)->Iterations(10);

// The client's own share: 10 MB from a program that only copies a file, captured, capped and
// cut for the viewer.
void BM_CommandOutput10MB(benchmark::State& state) {
  // This is its own static, built on the first run; it uses the same process-id directory as the
  // one above.
  static BigDiff repo;
  // cat runs with no working directory set and reads the changed big.txt by its full path.
  const base::Command cat{"cat", {(repo.dir / "big.txt").string()}, {}, std::nullopt};
  App app = App::make(false);
  for (auto _ : state)
    text_viewer::open(app, "t", inbox::command_output(false, cat, "empty"));
}
BENCHMARK(BM_CommandOutput10MB)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tolvo::ui
