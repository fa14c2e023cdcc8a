// The connector's hot paths: reading a daemon snapshot line into the pane catalog and
// task-creation mirrors, reading a relay call frame and writing its call again for a live
// session, and loading a relay configuration with five devices.
//
//   build-bench/bin/tolvo_remote_bench
//
// Goals: a 1 MiB snapshot line read into either mirror at 300 MB/s or more (its terminal
// screens skipped); a 1 KiB `call` frame read and its HostCall written again in 5 µs or less.
// The configuration load is measured for the record (it is read once per command).

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "proto/samples.hpp"
#include "remote/config/config.hpp"
#include "remote/creation/records.hpp"
#include "remote/local/records/catalog.hpp"
#include "remote/relay/messages.hpp"

namespace {

using namespace tolvo;

// A snapshot message in the daemon's own encoding: two workspaces of two tabs of three panes,
// each showing a styled 60 x 200 screen, with tasks and a launch queue; about 1.2 MB.
std::string snapshot_line() {
  proto::SessionSnapshot s;
  s.revision = 812;
  s.session.id = "session-1";
  int n = 0;
  for (int w = 0; w < 2; ++w) {
    proto::Workspace ws;
    ws.id = "ws-" + std::to_string(w);
    ws.name = "project " + std::to_string(w);
    ws.branch = "main";
    for (int t = 0; t < 2; ++t) {
      proto::Tab tab;
      tab.id = "tab-" + std::to_string(w) + std::to_string(t);
      tab.name = "agents";
      for (int p = 0; p < 3; ++p, ++n) {
        proto::Pane pane;
        pane.id = "pane-" + std::to_string(n);
        pane.title = "codex: fix the flaky test";
        pane.working_dir = "/home/dev/src/project-" + std::to_string(w);
        pane.terminal = proto_bench::styled_screen(60, 200);
        tab.panes.push_back(std::move(pane));
      }
      tab.focused_pane = tab.panes.front().id;
      ws.tabs.push_back(std::move(tab));
    }
    s.session.workspaces.push_back(std::move(ws));
  }
  for (int i = 0; i < 8; ++i) {
    proto::TaskRecord task;
    task.id = "task-" + std::to_string(i);
    task.title = "task " + std::to_string(i);
    task.pane_id = "pane-" + std::to_string(i);
    s.tasks.push_back(std::move(task));
    s.spawn_queue.push_back(proto::SpawnQueueRecord{"q-" + std::to_string(i), "agent",
                                                    proto::AgentKind::Codex, "t", "ws-0", 1});
  }
  return proto::serialize_server_message(proto::server::Snapshot{std::move(s)});
}

void BM_SnapshotIntoCatalog(benchmark::State& state) {
  const std::string line = snapshot_line();
  for (auto _ : state) {
    auto envelope = remote::wire::deserialize_catalog_envelope(line);
    benchmark::DoNotOptimize(envelope);
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SnapshotIntoCatalog)->Unit(benchmark::kMillisecond);

void BM_SnapshotIntoCreationFrame(benchmark::State& state) {
  const std::string line = snapshot_line();
  for (auto _ : state) {
    auto frame = remote::wire::deserialize_creation_frame(line);
    benchmark::DoNotOptimize(frame);
  }
  state.counters["line_bytes"] = static_cast<double>(line.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SnapshotIntoCreationFrame)->Unit(benchmark::kMillisecond);

// A call frame of 1 KiB: a submitted text for a live session.
std::string call_frame() {
  const std::string head =
      R"({"type":"call","deviceId":"6f1c2b7e-9a0d-4c55-8e2a-3b1f0d9c7a64","call":{"id":"call-000017","request":{"type":"command","command":{"schema":"zep-command/v1","commandId":"cmd-7f3a","target":{"daemonInstanceId":"3c9e1f20-5b7a-4d2e-9f61-0a8b7c6d5e4f","paneId":"pane-12","zepRunId":"run-20240611-0932","sessionEpoch":4},"expectedControlRevision":118,"action":{"type":"submit","text":")";
  const std::string tail = R"("}}}}})";
  std::string text;
  static const char kWords[] = "please rerun the failing integration test and explain why ";
  while (head.size() + text.size() + tail.size() < 1024) {
    text += kWords[text.size() % (sizeof kWords - 1)];
  }
  return head + text + tail;
}

void BM_RelayCallReadAndForwarded(benchmark::State& state) {
  const std::string frame = call_frame();
  json::Writer w;
  for (auto _ : state) {
    auto message = remote::wire::parse_relay_frame(frame);
    w.clear();
    remote::wire::serialize_host_call(w, std::get<remote::from_relay::Call>(message).call);
    benchmark::DoNotOptimize(w.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
BENCHMARK(BM_RelayCallReadAndForwarded)->Unit(benchmark::kMicrosecond);

void BM_LoadRelayConfigWithFiveDevices(benchmark::State& state) {
  char pattern[] = "/tmp/tolvo-bench-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  remote::Config relay{
      "wss://relay.example:8443", "host-1", std::string(64, 'T'), "/run/zep", {}, false};
  for (int i = 0; i < 5; ++i) {
    relay.allowed_devices.push_back(
        remote::Device{"67e55044-10b1-426f-9247-bb680e5fe0c" + std::to_string(i),
                       "Phone " + std::to_string(i), 1700000000000});
  }
  const std::filesystem::path file = dir / "relay.json";
  remote::config::save_relay_config(relay, file);
  for (auto _ : state) {
    auto loaded = remote::config::load_relay_config(file);
    benchmark::DoNotOptimize(loaded);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadRelayConfigWithFiveDevices)->Unit(benchmark::kMicrosecond);

}  // namespace
