// The client's link and state on their hot paths: applying one pane's output, folding a
// session snapshot, and a daemon stand-in streaming pane output over a Unix socket to a main
// thread that decodes and applies every line.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/json/value.hpp"
#include "base/unique_fd.hpp"
#include "proto/samples.hpp"
#include "proto/server_message.hpp"
#include "ui/link/client.hpp"
#include "ui/state/app.hpp"

namespace {

using namespace tolvo;
using Clock = std::chrono::steady_clock;

proto::Pane bench_pane(std::string id, const proto::TerminalSnapshot& screen) {
  proto::Pane pane;
  pane.id = std::move(id);
  pane.title = "shell";
  pane.agent = proto::Agent{"shell", proto::AgentKind::Shell};
  pane.terminal = screen;
  pane.working_dir = "/home/user/project";
  return pane;
}

// `panes` panes, three to a tab, three tabs to a workspace, each pane showing `screen`.
proto::SessionSnapshot bench_session(int panes, const proto::TerminalSnapshot& screen,
                                     std::uint64_t revision = 1) {
  proto::SessionSnapshot s;
  s.revision = revision;
  s.session.id = "bench";
  int made = 0;
  for (int w = 0; made < panes; ++w) {
    proto::Workspace workspace;
    workspace.id = "w" + std::to_string(w);
    workspace.name = workspace.id;
    for (int t = 0; t < 3 && made < panes; ++t) {
      proto::Tab tab;
      tab.id = workspace.id + "-t" + std::to_string(t);
      tab.name = tab.id;
      tab.layout = proto::PaneLayout::Grid;
      for (int p = 0; p < 3 && made < panes; ++p, ++made)
        tab.panes.push_back(bench_pane("pane-" + std::to_string(made), screen));
      tab.focused_pane = tab.panes.front().id;
      workspace.tabs.push_back(std::move(tab));
    }
    workspace.active_tab = workspace.tabs.front().id;
    s.session.workspaces.push_back(std::move(workspace));
  }
  s.session.active_workspace = s.session.workspaces.front().id;
  for (int i = 0; i < panes; i += 2) {
    proto::TaskRecord task;
    task.id = "task-" + std::to_string(i);
    task.pane_id = "pane-" + std::to_string(i);
    s.tasks.push_back(task);
  }
  return s;
}

proto::ServerMessage pane_output(const std::string& pane_id,
                                 const proto::TerminalSnapshot& screen) {
  return proto::server::EventMessage{proto::event::PaneOutput{pane_id, {}, screen}};
}

// Goal: under 50 us per message.
void BM_ApplyPaneOutput200x50(benchmark::State& state) {
  const auto screen = proto_bench::styled_screen(50, 200);
  ui::App app = ui::App::make(false);
  app.apply_snapshot(bench_session(20, proto_bench::styled_screen(50, 200)), false);
  const proto::ServerMessage message = pane_output("pane-13", screen);
  for (auto _ : state) {
    state.PauseTiming();
    proto::ServerMessage copy = message;
    state.ResumeTiming();
    app.apply_server_message(std::move(copy));
  }
  benchmark::DoNotOptimize(app.snapshot.revision);
}
BENCHMARK(BM_ApplyPaneOutput200x50)->Unit(benchmark::kMicrosecond);

// Goal: under 1 ms per snapshot.
void BM_FoldSnapshot20Panes(benchmark::State& state) {
  const auto screen = proto_bench::styled_screen(50, 200);
  ui::App app = ui::App::make(false);
  app.apply_snapshot(bench_session(20, screen), false);
  app.scrollback_offsets["pane-4"] = 12;  // one pane frozen on its history
  std::uint64_t revision = 2;
  const proto::SessionSnapshot next = bench_session(20, screen);
  for (auto _ : state) {
    state.PauseTiming();
    proto::SessionSnapshot copy = next;
    copy.revision = revision++;
    state.ResumeTiming();
    app.apply_snapshot(std::move(copy), true);
  }
  benchmark::DoNotOptimize(app.focused_pane);
}
BENCHMARK(BM_FoldSnapshot20Panes)->Unit(benchmark::kMicrosecond);

// The pane_output line of a keystroke echoed by an idle shell in a 168 x 44 pane (what the
// keystroke benchmark's client reads for each key), decoded as the link's reader does.
void BM_DecodeKeystrokePaneOutput(benchmark::State& state) {
  proto::TerminalSnapshot screen;
  screen.contents = "# echo q" + std::string(43, '\n');
  for (int row = 0; row < 44; ++row) {
    proto::TerminalLine line;
    proto::TerminalSpan span;
    span.text = row == 0 ? "# echo q" + std::string(160, ' ') : std::string(168, ' ');
    line.spans.push_back(std::move(span));
    screen.lines.push_back(std::move(line));
  }
  screen.cursor_col = 8;
  proto::event::PaneOutput output{"pane-1", {101, 99, 104, 111, 32, 113}, screen};
  const std::string line =
      proto::serialize_server_message(proto::server::EventMessage{std::move(output)});
  json::Document doc;
  for (auto _ : state) {
    proto::ServerMessage message = proto::parse_server_message(doc, line);
    benchmark::DoNotOptimize(message);
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_DecodeKeystrokePaneOutput)->Unit(benchmark::kMicrosecond);

// Goal: at least 1,000 lines per second decoded and applied. A stand-in daemon greets the link
// and writes 10,000 pane_output lines of a 200 x 50 styled screen as fast as the socket takes
// them; the main thread drains the link as the client's loop does and applies every message.
void BM_StreamPaneOutputThroughTheLink(benchmark::State& state) {
  constexpr int kLines = 10'000;
  const auto screen = proto_bench::styled_screen(50, 200);
  const std::string greeting =
      proto::serialize_server_message(proto::make_hello(std::nullopt)) + "\n" +
      proto::serialize_server_message(proto::server::Snapshot{bench_session(3, screen)}) + "\n";
  const std::string line = proto::serialize_server_message(pane_output("pane-1", screen)) + "\n";

  char folder_template[] = "/tmp/tolvo-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(folder_template);
  const std::filesystem::path path = folder / "d.sock";

  for (auto _ : state) {
    base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    std::filesystem::remove(path);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener.get(), 1) != 0) {
      state.SkipWithError("cannot listen");
      break;
    }
    std::thread daemon([&] {
      base::UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      auto write_all = [&](std::string_view bytes) {
        while (!bytes.empty()) {
          const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
      };
      if (!write_all(greeting)) return;
      for (int i = 0; i < kLines && write_all(line); ++i) {
      }
      // Stay connected until the client has taken everything.
      char byte;
      while (::recv(fd.get(), &byte, 1, 0) > 0) {
      }
    });

    ui::App app = ui::App::make(false);
    std::optional<ui::SupervisorClient> link = ui::client::start(path.string(), 9, false);
    using Status = ui::Receiver<proto::ServerMessage>::Status;
    int outputs = 0;
    Clock::time_point first{};
    while (outputs < kLines) {
      auto r = link->messages.receive_until(Clock::now() + std::chrono::seconds(30));
      if (r.status != Status::kValue) break;
      if (std::holds_alternative<proto::server::EventMessage>(*r.value)) {
        if (outputs++ == 0) first = Clock::now();
      }
      app.apply_server_message(std::move(*r.value));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
    state.SetIterationTime(seconds);
    state.counters["lines_per_s"] = (outputs - 1) / seconds;
    state.counters["line_bytes"] = static_cast<double>(line.size());
    link.reset();  // the link closes its connection; the stand-in ends
    daemon.join();
    if (outputs < kLines) state.SkipWithError("the stream stopped early");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StreamPaneOutputThroughTheLink)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
