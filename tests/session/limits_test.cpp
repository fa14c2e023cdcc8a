// A session never grows past what its manifest can hold: the commands that add to it are
// refused at the limit, before anything changes, so every change they acknowledge can be saved.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "session/session_testing.hpp"
#include "supervisor/server/dispatch.hpp"
#include "supervisor/server/framing.hpp"

namespace tolvo::session_test {
namespace {

// What the session holds besides its one real pane: records with no process behind them.
struct Fill {
  std::size_t workspaces = 1;
  std::size_t tabs = 1;
  std::size_t panes = 1;
};

proto::Tab filler_tab(const std::string& id, std::size_t panes) {
  static constexpr proto::PaneLayout kLayouts[] = {
      proto::PaneLayout::Single, proto::PaneLayout::Vertical, proto::PaneLayout::Grid};
  proto::Tab tab;
  tab.id = id;
  tab.name = id;
  std::vector<std::string> ids;
  for (std::size_t p = 0; p < panes; ++p) {
    proto::Pane pane;
    pane.id = fmt::format("{}-pane-{}", id, p);
    pane.title = "sh";
    pane.working_dir = "/";
    ids.push_back(pane.id);
    tab.panes.push_back(std::move(pane));
  }
  tab.layout = kLayouts[panes - 1];
  tab.split_tree = proto::split_tree::from_legacy_layout(tab.layout, ids);
  tab.focused_pane = ids.front();
  return tab;
}

// Grows the session to the given totals: first workspaces of one one-pane tab, then one-pane
// tabs in the first workspace, then more panes in those tabs (pane-1's tab is left alone).
void fill(Supervisor& sup, const Fill& to) {
  auto state = sup.session.lock();
  auto& workspaces = state->session.workspaces;
  std::size_t tabs = 1;
  std::size_t panes = 1;
  while (workspaces.size() < to.workspaces) {
    proto::Workspace w;
    w.id = fmt::format("workspace-f{}", workspaces.size());
    w.name = w.id;
    w.tabs.push_back(filler_tab(fmt::format("tab-w{}", workspaces.size()), 1));
    workspaces.push_back(std::move(w));
    ++tabs;
    ++panes;
  }
  std::vector<std::size_t> sizes;
  while (tabs + sizes.size() < to.tabs)
    sizes.push_back(1);
  panes += sizes.size();
  for (auto& size : sizes) {
    while (size < 3 && panes < to.panes) {
      ++size;
      ++panes;
    }
  }
  ASSERT_EQ(panes, to.panes) << "not enough tabs to hold the panes";
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    workspaces[0].tabs.push_back(filler_tab(fmt::format("tab-f{}", t), sizes[t]));
  }
}

std::string run(Supervisor& sup, const std::string& body) {
  auto reply = supervisor::socket::handle_line(sup, R"({"type":"command","command":)" + body + "}");
  const auto* error = std::get_if<proto::server::Error>(&reply.reply);
  return error ? error->message : "";
}

std::size_t pane_table_size(Supervisor& sup) {
  return sup.panes.size();
}

struct Case {
  Fill fill;
  std::string command;
  std::string error;  // "" when the command must succeed
};

TEST(SessionLimits, CommandsThatAddAreRefusedAtTheManifestLimits) {
  const std::string create_tab = R"({"type":"create_tab"})";
  const std::string create_tab_in =
      R"({"type":"create_tab_in_workspace","workspace_id":"workspace-1"})";
  const std::string create_workspace = R"({"type":"create_workspace"})";
  const std::string split = R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})";
  const std::string workspaces = "a session supports at most 64 workspaces";
  const std::string tabs = "a session supports at most 128 tabs";
  const std::string panes = "a session supports at most 128 panes";
  const std::vector<Case> cases = {
      {{64, 64, 64}, create_workspace, workspaces},
      {{64, 64, 64}, create_tab, ""},
      {{1, 128, 128}, create_tab, tabs},
      {{1, 128, 128}, create_tab_in, tabs},
      {{1, 128, 128}, create_workspace, tabs},
      {{1, 127, 127}, create_tab, ""},
      {{1, 127, 127}, create_workspace, ""},
      {{1, 64, 128}, create_tab, panes},
      {{1, 64, 128}, create_workspace, panes},
      {{1, 64, 128}, split, panes},
      {{1, 64, 127}, split, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} {} {}: {}", c.fill.workspaces, c.fill.tabs, c.fill.panes, c.command));
    Sandbox box;
    auto sup = box.start(true);
    fill(*sup, c.fill);
    supervisor::persistence::persist_session(sup->manifest, sup->session);
    const std::string saved = read_text(box.manifest);
    const proto::SessionSnapshot before = state_of(*sup);
    const std::uint64_t next_pane = sup->next_pane_number;

    EXPECT_EQ(run(*sup, c.command), c.error);
    if (c.error.empty()) {
      // The change that was taken is the one on disk.
      EXPECT_EQ(session_files::persistence::load_manifest(box.manifest),
                supervisor::persistence::build_manifest(sup->session));
      EXPECT_EQ(pane_table_size(*sup), 2u);
    } else {
      // Nothing changed: no process, no number taken, no publication, no save.
      EXPECT_EQ(state_of(*sup), before);
      EXPECT_EQ(pane_table_size(*sup), 1u);
      EXPECT_EQ(sup->next_pane_number, next_pane);
      EXPECT_EQ(read_text(box.manifest), saved);
    }
  }
}

}  // namespace
}  // namespace tolvo::session_test
