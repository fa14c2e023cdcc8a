// The overlays' per-key work: filtering the command palette over a large session (one key
// typed, the rows rebuilt and filtered, the first selected), and the folder picker over a folder
// of 5000 entries (opening it: the listing, the sources and the candidates).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ui/overlays/command_palette.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/overlays/launcher.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui {
namespace {

namespace fs = std::filesystem;

proto::Pane bench_pane(int i) {
  proto::Pane p;
  p.id = "pane-" + std::to_string(i);
  p.title = "shell " + std::to_string(i);
  p.agent = proto::Agent{"shell", proto::AgentKind::Shell};
  p.working_dir =
      "/home/dev/src/project-" + std::to_string(i % 37) + "/module-" + std::to_string(i);
  p.terminal.contents = "$ make test\nok\n$ ";
  return p;
}

// 500 panes in 10 workspaces of 5 tabs of 10 panes.
App big_session() {
  App app = App::make(false);
  for (int w = 0; w < 10; ++w) {
    proto::Workspace workspace;
    workspace.id = "w" + std::to_string(w);
    workspace.name = "project-" + std::to_string(w);
    for (int t = 0; t < 5; ++t) {
      proto::Tab tab;
      tab.id = workspace.id + "-t" + std::to_string(t);
      tab.name = "tab " + std::to_string(t);
      for (int p = 0; p < 10; ++p)
        tab.panes.push_back(bench_pane(w * 50 + t * 10 + p));
      tab.focused_pane = tab.panes.front().id;
      workspace.tabs.push_back(std::move(tab));
    }
    app.snapshot.session.workspaces.push_back(std::move(workspace));
  }
  app.focused_pane = "pane-0";
  return app;
}

// One key typed into the palette's query: "module-4" one character more each time, then back
// to empty; the figure is per key.
void BM_PaletteKey500Panes(benchmark::State& state) {
  App app = big_session();
  command_palette::open(app);
  const std::string query = "module-4";
  std::size_t at = 0;
  for (auto _ : state) {
    if (at == query.size()) {
      app.command_palette->query.clear();
      at = 0;
    }
    command_palette::type_text(app, query.substr(at++, 1));
    benchmark::DoNotOptimize(app.command_palette->selected);
  }
}
BENCHMARK(BM_PaletteKey500Panes)->Unit(benchmark::kMicrosecond);

class PickerFolder {
 public:
  PickerFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvo-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (int i = 0; i < 5000; ++i) {
      if (i % 2 == 0) {
        fs::create_directory(root_ / ("dir-" + std::to_string(i)));
      } else {
        std::FILE* f = std::fopen((root_ / ("file-" + std::to_string(i))).c_str(), "w");
        if (f != nullptr) std::fclose(f);
      }
    }
  }
  ~PickerFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Opening the picker on a folder of 5000 entries (half folders): listed, sources gathered,
// candidates computed.
void BM_PickerOpen5000(benchmark::State& state) {
  PickerFolder folder;
  App app = big_session();
  app.settings.agent_profiles = {AgentProfile{"codex", proto::AgentKind::Codex, "codex", {}, {}}};
  launcher::open(app);
  app.agent_launcher->cwd = folder.root().string();
  for (auto _ : state) {
    directory_picker::open(*app.agent_launcher, app.snapshot, app.settings.zoxide_folders, false);
    benchmark::DoNotOptimize(app.agent_launcher->directory_picker->candidates.size());
  }
}
BENCHMARK(BM_PickerOpen5000)->Unit(benchmark::kMillisecond);

// A path query typed into the open picker: the folder listed again and filtered by a prefix.
void BM_PickerPathKey5000(benchmark::State& state) {
  PickerFolder folder;
  App app = big_session();
  app.settings.agent_profiles = {AgentProfile{"codex", proto::AgentKind::Codex, "codex", {}, {}}};
  launcher::open(app);
  app.agent_launcher->cwd = folder.root().string();
  directory_picker::open(*app.agent_launcher, app.snapshot, app.settings.zoxide_folders, false);
  const std::string query = folder.root().string() + "/dir-1";
  for (auto _ : state) {
    app.agent_launcher->directory_picker->query.clear();
    directory_picker::type_text(*app.agent_launcher->directory_picker, query);
    benchmark::DoNotOptimize(app.agent_launcher->directory_picker->candidates.size());
  }
}
BENCHMARK(BM_PickerPathKey5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvo::ui
