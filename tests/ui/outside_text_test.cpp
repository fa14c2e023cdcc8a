// Texts from panes, agents, requests, tasks, checks and git hold characters that show nothing on
// a terminal but hide where a word breaks, or break or reorder the line around them. Every page
// and viewer that shows such a text draws it without them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "base/text.hpp"
#include "testing/git.hpp"
#include "testing/testing.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/key_fixture.hpp"
#include "ui/pages/home.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

// A zero-width space, the line and paragraph separators, a word joiner, a byte-order mark, a
// right-to-left override and an isolate, each between two letters.
constexpr std::string_view kHidden = "A\u200bB\u2028C\u2029D\u2060E\ufeffF\u202eG\u2066H\u2069I";

// The invisible characters of kHidden found in the cells, as "U+XXXX".
std::vector<std::string> hidden_in(const tui::Buffer& buffer) {
  static constexpr char32_t kInvisible[] = {0x200b, 0x2028, 0x2029, 0x2060,
                                            0xfeff, 0x202e, 0x2066, 0x2069};
  std::vector<std::string> found;
  for (const tui::Cell& cell : buffer.cells()) {
    const std::string_view symbol = cell.symbol();
    for (std::size_t pos = 0; pos < symbol.size();) {
      const base::Utf8Step step = base::decode_utf8(symbol, pos);
      pos += step.length;
      for (char32_t c : kInvisible)
        if (step.scalar == c) found.push_back(fmt::format("U+{:04X}", static_cast<unsigned>(c)));
    }
  }
  return found;
}

class OutsideText : public ::testing::Test {
 protected:
  void SetUp() override {
    // A change of the pane's repository whose text holds the characters.
    testing::git(repo_.path(), {"init", "-q"});
    testing::write_text(repo_ / "notes.txt", "one\n");
    testing::git(repo_.path(), {"add", "notes.txt"});
    testing::git(repo_.path(), {"commit", "-q", "-m", "first"});
    testing::write_text(repo_ / "notes.txt", "one\n" + std::string(kHidden) + "\n");
  }

  // One pane whose title, folder, workspace, tab, task, check, request and queued launch all
  // hold the characters; the home page is open.
  App app() const {
    const std::string hidden(kHidden);
    proto::Pane p = pane("a");
    p.title = hidden;
    p.working_dir = repo_.path().string();
    proto::SessionSnapshot s = session("s", {workspace("w" + hidden, {tab("t" + hidden, {p})})});
    proto::RequestRecord approval = request("r", "a", proto::RequestKind::Approval, kNow - 1000);
    approval.body = hidden;
    proto::RequestRecord evidence = request("e", "a", proto::RequestKind::Evidence, kNow - 500);
    evidence.body = hidden;
    s.requests = {approval, evidence};
    proto::TaskRecord t;
    t.id = "t";
    t.title = hidden;
    t.state = proto::TaskState::Working;
    t.pane_id = "a";
    t.verification.emplace();
    proto::VerificationCheck check;
    check.id = "c";
    check.description = hidden;
    t.verification->checks.push_back(check);
    t.verify.total = 1;
    s.tasks.push_back(t);
    proto::SpawnQueueRecord queued;
    queued.id = "q";
    queued.name = hidden;
    queued.task_title = hidden;
    queued.workspace_id = s.session.workspaces[0].id;
    s.spawn_queue.push_back(queued);
    s.spawn_budget.max_active_agents = 4;
    App a = app_with(s);
    a.wall_clock = [] { return kNow; };
    home::refresh(a.home, a.snapshot, a.focused_pane, a.look.language_korean);
    home::open(a);
    return a;
  }

  testing::TempDir repo_;
};

TEST_F(OutsideText, NoPageOrViewerDrawsInvisibleCharacters) {
  struct Case {
    const char* name;
    std::function<void(App&)> show;
    std::string_view expected;  // the text as the page shows it
  };
  const std::vector<Case> cases = {
      {"home page and its review panel", [](App&) {}, "ABCDEFGHI"},
      {"canvas", [](App& app) { press(app, {key(Type::kEnter)}); }, "ABCDEFGHI"},
      // One-line rows take the separators for white space.
      {"inbox rows", [](App& app) { app.view_mode = ViewMode::kInbox; }, "● Approve AB C DEFGHI"},
      {"request details",
       [](App& app) {
         app.view_mode = ViewMode::kInbox;
         press(app, {key(Type::kEnter)});
       },
       "ABCDEFGHI"},
      {"evidence",
       [](App& app) {
         app.view_mode = ViewMode::kInbox;
         press(app, {ch(U'j'), ch(U'e')});
       },
       "ABCDEFGHI"},
      {"diff",
       [](App& app) {
         app.view_mode = ViewMode::kInbox;
         press(app, {ch(U'd')});
       },
       "+ABCDEFGHI"},
      {"pane history",
       [](App& app) {
         app.apply_server_message(proto::server::PaneText{"a", std::string(kHidden), 1, 1, false});
       },
       "ABCDEFGHI"},
      {"task queue", [](App& app) { app.view_mode = ViewMode::kTaskQueue; },
       "● AB C DEFGHI · wAB C DEFGHI"},
      {"launch queue",
       [](App& app) {
         app.view_mode = ViewMode::kTaskQueue;
         press(app, {ch(U'q')});
       },
       "1. ABCDEFGHI · wABCDEFGHI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App a = app();
    c.show(a);
    const Drawn d = draw(a, 160, 40);
    EXPECT_EQ(hidden_in(d.buffer), std::vector<std::string>{});
    EXPECT_TRUE(d.shows(c.expected));
  }
}

}  // namespace
}  // namespace tolvo::ui
