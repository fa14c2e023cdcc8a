// Keys against a screen that changes by itself: a review request opening the Done Gate, a prompt
// or the gate closing because what it was about went, the inbox selection moved by another
// client's decision, the focus moved by another client, tolvoctl or an agent's spawn. tolvo runs in
// a 200 x 50 tmux pane against the real tolvod, whose work folder is a git repository with the
// stand-in dax; tolvoctl acts between two keys of one burst. The client's key guard waits for a
// pause of ten minutes here, so that no pause comes while the test acts, however slow the machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/ctl.hpp"
#include "e2e/tmux.hpp"
#include "testing/git.hpp"

namespace tolvo::e2e {
namespace {

namespace fs = std::filesystem;

class ScreenChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dax = box_.tmp / "bin/dax";
    fs::create_directories(dax.parent_path());
    fs::create_directories(box_.tmp / "dax-state");
    fs::create_directories(box_.tmp / "agents");
    fs::copy_file(fs::path(TOLVO_SOURCE_DIR) / "tests/fixtures/dax-state/dax", dax);
    box_.extra_env = {{"DAX_BIN", dax.string()},
                      {"DAX_STATE", (box_.tmp / "dax-state").string()},
                      {"AGENT_RECORD", (box_.tmp / "agents").string()},
                      {"PS1", "keys$ "},
                      {"TOLVO_KEY_GUARD_MS", "600000"}};
    testing::git(box_.work, {"init", "-q"});
    std::ofstream(box_.work / "README") << "hello\n";
    testing::git(box_.work, {"add", "."});
    testing::git(box_.work, {"commit", "-q", "-m", "start"});
    daemon_.emplace(box_, Daemon::on_socket(box_, {"--workspace", box_.work.string()}));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    ASSERT_EQ(tolvoctl({"task", "upsert", "task-1", "T", "working", "--pane", "pane-1"}), "");
  }

  void TearDown() override {
    tmux_.reset();
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }

  // tolvo, started once the daemon holds what the test arranged; it shows the home page.
  void start_client() {
    tmux_.emplace(
        box_,
        client_command(box_, tolvo_path(), {"--socket", box_.socket.string(), "--language", "en"}),
        200, 50);
    ASSERT_TRUE(shows("Supervisor connected"));
  }
  // From the home page to the shell of the pane the session shows.
  void open_pane(const std::string& panes = "1 panes") {
    ASSERT_TRUE(shows(panes));
    tmux_->keys({"Enter"});
    ASSERT_TRUE(shows("keys$"));
  }
  // Waits until the client has taken a snapshot the daemon made after every command the client
  // sent so far (the focus it asked for on the home page included): tolvoctl names the active
  // tab `name`, and the client shows it.
  void settle(const std::string& name) {
    const proto::SessionSnapshot now = session();
    const auto& active = now.session.workspaces.at(0).active_tab;
    ASSERT_TRUE(active);
    ASSERT_EQ(tolvoctl({"tab", "rename", *active, name}), "");
    ASSERT_TRUE(shows(name));
  }
  // The pane the daemon shows focused in the first workspace.
  std::string focused_pane() {
    const proto::SessionSnapshot now = session();
    const proto::Workspace& w = now.session.workspaces.at(0);
    for (const auto& t : w.tabs)
      if (w.active_tab && t.id == *w.active_tab) return t.focused_pane;
    return {};
  }

  // Runs tolvoctl; its error output (empty when it succeeded).
  std::string tolvoctl(std::vector<std::string> args) {
    const CtlRun run = ctl(box_, std::move(args));
    return run.status == 0 ? std::string()
                           : "status " + std::to_string(run.status) + ": " + run.err;
  }

  proto::SessionSnapshot session() {
    Client c(box_.socket);
    c.greet();
    return snapshot_of(c.request(R"({"type":"get_snapshot"})"));
  }
  // The request of that kind and body.
  proto::RequestRecord request(proto::RequestKind kind, const std::string& body = "") {
    for (const auto& r : session().requests)
      if (r.kind == kind && (body.empty() || r.body == body)) return r;
    ADD_FAILURE() << "no request " << body;
    return {};
  }
  // What pane-1's screen shows, as the daemon holds it.
  std::string pane_text(const std::string& pane = "pane-1") {
    const CtlRun run = ctl(box_, {"pane", "read", pane});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  // The last line of the pane's screen that is not blank, without trailing blanks.
  std::string last_line(const std::string& pane = "pane-1") {
    std::string last;
    for (const std::string& line : testing::lines_of(pane_text(pane)))
      if (line.find_first_not_of(' ') != std::string::npos) last = line;
    return last.substr(0, last.find_last_not_of(' ') + 1);
  }
  // The ids of the session's panes.
  std::vector<std::string> pane_ids() {
    std::vector<std::string> ids;
    for (const auto& w : session().session.workspaces)
      for (const auto& t : w.tabs)
        for (const auto& p : t.panes)
          ids.push_back(p.id);
    return ids;
  }

  void type(const std::string& text) { tmux_->keys({"-l", text}); }

  ::testing::AssertionResult screen_is(const std::function<bool(const std::string&)>& condition) {
    std::string last;
    if (testing::wait_until(
            [&] {
              last = tmux_->screen();
              return condition(last);
            },
            30s, 50ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "screen:\n" << last;
  }
  ::testing::AssertionResult shows(const std::string& text) {
    return screen_is([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  ::testing::AssertionResult hides(const std::string& text) {
    return screen_is([&](const std::string& s) { return s.find(text) == std::string::npos; });
  }

  ::testing::AssertionResult selected_is(const std::string& entry) {
    return screen_is([&](const std::string& s) { return selected_inbox_approval(s) == entry; });
  }

  Sandbox box_;
  std::optional<Daemon> daemon_;
  std::optional<Tmux> tmux_;
};

// The user types a command into the shell; a review request opens the Done Gate between two of
// its keys. What follows ("vim notes.txt", Enter, a) was meant for the shell: it neither opens
// the exception page, nor writes a reason, nor approves; nor does it reach the shell unseen.
// The status says the gate opened and how many keys were held back.
TEST_F(ScreenChanges, AGateThatOpensByItselfTakesNoKeyTypedForThePane) {
  start_client();
  open_pane();
  type("echo before");
  ASSERT_TRUE(shows("keys$ echo before"));

  ASSERT_EQ(tolvoctl({"event", "request-review", "--pane", "pane-1"}), "");
  ASSERT_TRUE(shows("DONE GATE · Select proof"));
  type("vim notes.txt");
  tmux_->keys({"Enter"});
  type("a");

  EXPECT_TRUE(shows("Done Gate opened for a review request · 15 keys held back until you pause"));
  EXPECT_TRUE(shows("DONE GATE · Select proof"));
  EXPECT_EQ(tmux_->screen().find("Exception reason"), std::string::npos) << tmux_->screen();
  const proto::RequestRecord review = request(proto::RequestKind::Review);
  EXPECT_EQ(review.status, proto::RequestState::Pending);
  EXPECT_FALSE(review.response) << *review.response;
  const std::string shell = pane_text();
  EXPECT_NE(shell.find("keys$ echo before"), std::string::npos) << shell;
  EXPECT_EQ(shell.find("notes"), std::string::npos) << shell;
}

// A prompt closed because its tab went (closed by tolvoctl between two keys of what the user
// types into it): the status says why, and the rest of the keys, Enter included, reach no pane.
struct PromptCase {
  std::string name;
  std::vector<std::string> open;  // the keys that open the prompt on tab 2
  std::string shown;              // the prompt's title
  std::string before;             // typed into the prompt before the tab goes
  std::string why;                // the status once it went
  std::string after;              // typed after, then Enter
  friend void PrintTo(const PromptCase& k, std::ostream* out) { *out << k.name; }
};

class PromptsClosedByThemselves : public ScreenChanges,
                                  public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptsClosedByThemselves, PassNoKeyToAPane) {
  const PromptCase& k = GetParam();
  // The second tab is made before the client starts: made while the user types, it would move
  // the focus under the keys that open the prompt.
  ASSERT_EQ(tolvoctl({"tab", "create"}), "");
  start_client();
  open_pane("2 panes");
  const proto::SessionSnapshot two = session();
  ASSERT_EQ(two.session.workspaces.at(0).tabs.size(), 2u);
  const std::string tab2 = two.session.workspaces.at(0).tabs.at(1).id;
  // The client holds the new tab before it is asked to show it.
  ASSERT_TRUE(shows("2 " + two.session.workspaces.at(0).tabs.at(1).name));
  tmux_->keys({"C-b", "2"});
  ASSERT_TRUE(testing::wait_until(
      [&] { return session().session.workspaces.at(0).active_tab == tab2; }, 30s, 50ms));

  tmux_->keys(k.open);
  ASSERT_TRUE(shows(k.shown));
  if (!k.before.empty()) {
    type(k.before);
    ASSERT_TRUE(shows(k.before));
  }
  ASSERT_EQ(tolvoctl({"tab", "close", tab2}), "");
  ASSERT_TRUE(hides(k.shown));
  EXPECT_TRUE(shows(k.why));
  type(k.after);
  tmux_->keys({"Enter"});

  EXPECT_TRUE(shows(k.why + " · " + std::to_string(k.after.size() + 1) +
                    " keys held back until you pause"));
  EXPECT_FALSE(fs::exists(box_.work / "f"));
  // The shell of the tab left got nothing: no line was typed at its prompt, none is waiting.
  const std::string shell = pane_text();
  EXPECT_EQ(shell.find("keys$ " + k.after), std::string::npos) << shell;
  EXPECT_EQ(last_line(), "keys$") << shell;
}

INSTANTIATE_TEST_SUITE_P(ScreenChanges, PromptsClosedByThemselves,
                         ::testing::Values(PromptCase{"RenameTab",
                                                      {"C-b", ","},
                                                      "Rename tab",
                                                      "new",
                                                      "The tab being renamed was closed",
                                                      " name; echo LEAKED > f"},
                                           PromptCase{"CloseTab",
                                                      {"C-b", "&"},
                                                      "Confirm close tab",
                                                      "",
                                                      "The tab to close was already closed",
                                                      "y"}),
                         [](const ::testing::TestParamInfo<PromptCase>& info) {
                           return info.param.name;
                         });

// The Done Gate's rejection reason, half typed, when tolvoctl decides the review: the gate
// closes with its notice, and the rest of the reason does not act on the inbox below it (where
// "o" would open the pane and the rest run in the shell).
TEST_F(ScreenChanges, AGateClosedByAnotherDecisionPassesTheRestOfTheReasonNowhere) {
  ASSERT_EQ(tolvoctl({"event", "request-review", "--pane", "pane-1"}), "");
  ASSERT_EQ(tolvoctl({"event", "request-approval", "--pane", "pane-1", "--body", "W"}), "");
  start_client();
  tmux_->keys({"i"});
  // Approvals come first: the review is the second entry.
  ASSERT_TRUE(selected_is("W"));
  tmux_->keys({"j"});
  ASSERT_TRUE(shows("[a] Done Gate"));
  tmux_->keys({"x"});
  ASSERT_TRUE(shows("DONE GATE · Reject"));
  type("not");
  ASSERT_TRUE(shows("Rejection reason> not"));

  const proto::RequestRecord review = request(proto::RequestKind::Review);
  const auto& tasks = session().tasks;
  ASSERT_EQ(tasks.size(), 1u);
  ASSERT_TRUE(tasks[0].verification);
  ASSERT_EQ(tolvoctl({"request", review.id, "review-reject", "--packet-digest",
                      tasks[0].verification->packet_digest, "--reason", "elsewhere"}),
            "");
  ASSERT_TRUE(hides("DONE GATE"));
  ASSERT_TRUE(shows("Verification review processed"));
  const std::string rest = " so echo LEAKED > f";
  type(rest);
  tmux_->keys({"Enter"});

  EXPECT_TRUE(shows("Verification review processed · " + std::to_string(rest.size() + 1) +
                    " keys held back until you pause"));
  EXPECT_EQ(request(proto::RequestKind::Approval, "W").status, proto::RequestState::Pending);
  EXPECT_FALSE(fs::exists(box_.work / "f"));
  EXPECT_EQ(pane_text().find("LEAKED"), std::string::npos);
  // Still the inbox, on the approval left.
  EXPECT_TRUE(selected_is("W"));
}

// Requests Y, Z, P; the user selects Z and types y, and tolvoctl approves Z between the two
// keys: the selection moves to P and says so, and the y typed for Z approves nothing. Moves in
// the list still go.
TEST_F(ScreenChanges, ADecisionKeyTypedAsTheSelectionMovedDecidesNothing) {
  for (const char* body : {"Y", "Z", "P"})
    ASSERT_EQ(tolvoctl({"event", "request-approval", "--pane", "pane-1", "--body", body}), "");
  start_client();
  tmux_->keys({"i"});
  ASSERT_TRUE(shows("Approve P"));
  tmux_->keys({"j"});
  ASSERT_TRUE(selected_is("Z"));

  ASSERT_EQ(tolvoctl({"request", request(proto::RequestKind::Approval, "Z").id, "approve"}), "");
  ASSERT_TRUE(shows("The selected request left the list · selection moved"));
  ASSERT_TRUE(selected_is("P"));
  type("y");

  EXPECT_TRUE(
      shows("The selected request left the list · selection moved · 1 key held back until you "
            "pause"));
  EXPECT_EQ(request(proto::RequestKind::Approval, "P").status, proto::RequestState::Pending);
  tmux_->keys({"k"});
  EXPECT_TRUE(selected_is("Y"));
  type("y");
  EXPECT_TRUE(shows("2 keys held back until you pause"));
  EXPECT_EQ(request(proto::RequestKind::Approval, "Y").status, proto::RequestState::Pending);
  EXPECT_EQ(request(proto::RequestKind::Approval, "P").status, proto::RequestState::Pending);
}

// Approving a review through the Done Gate opened from the inbox, with an approval still
// waiting: the review leaves the list and the selection moves, and the status confirms the
// user's own decision rather than report the move.
TEST_F(ScreenChanges, AnApprovalThroughTheGateFromTheInboxIsConfirmed) {
  ASSERT_EQ(tolvoctl({"event", "request-review", "--pane", "pane-1"}), "");
  ASSERT_EQ(tolvoctl({"event", "request-approval", "--pane", "pane-1", "--body", "W"}), "");
  start_client();
  tmux_->keys({"i"});
  // Approvals come first: the review is the second entry.
  ASSERT_TRUE(selected_is("W"));
  tmux_->keys({"j"});
  ASSERT_TRUE(shows("[a] Done Gate"));
  tmux_->keys({"a"});
  ASSERT_TRUE(shows("DONE GATE · Select proof"));
  tmux_->keys({"v"});
  ASSERT_TRUE(shows("Exception reason>"));
  type("checked by hand");
  ASSERT_TRUE(shows("Exception reason> checked by hand"));
  tmux_->keys({"Enter"});
  ASSERT_TRUE(shows("[a] Approve completion"));
  tmux_->keys({"a"});

  ASSERT_TRUE(testing::wait_until(
      [&] { return request(proto::RequestKind::Review).status == proto::RequestState::Approved; },
      30s, 50ms));
  // The list no longer holds the review: the snapshot that took it away has been folded.
  ASSERT_TRUE(hides("[a] Done Gate"));
  ASSERT_TRUE(selected_is("W"));
  EXPECT_TRUE(shows("Done Gate completion approval sent"));
  EXPECT_EQ(tmux_->screen().find("selection moved"), std::string::npos) << tmux_->screen();
}

// A split the client itself refuses (the tab holds three panes) is a pane that never comes: the
// keys typed after it, Enter included, reach no pane, and the status says why and how many were
// held back. The user's own splits before it hold nothing back.
TEST_F(ScreenChanges, KeysAfterASplitTheClientRefusesReachNoPane) {
  start_client();
  open_pane();
  tmux_->keys({"C-b", "v"});
  ASSERT_TRUE(shows("· 2 splits"));
  tmux_->keys({"C-b", "s"});
  ASSERT_TRUE(shows("· 3 splits"));
  // Keys still reach the pane after the user's own splits.
  const std::string typed_in = focused_pane();
  type("echo own");
  tmux_->keys({"Enter"});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const std::string text = pane_text(typed_in);
        return text.find("keys$ echo own") != std::string::npos && last_line(typed_in) == "keys$";
      },
      30s, 50ms))
      << pane_text(typed_in);

  tmux_->keys({"C-b", "v", "touch f", "Enter"});

  EXPECT_TRUE(shows("This tab supports up to 3 panes · 8 keys held back until you pause"));
  EXPECT_FALSE(fs::exists(box_.work / "f"));
  EXPECT_EQ(pane_ids().size(), 3u);
  EXPECT_EQ(last_line(typed_in), "keys$") << pane_text(typed_in);
}

// The daemon stops (killed, or stopped in order) while the user types into a program in pane-1,
// and a new daemon restores the session: its pane-1 is a new shell. What the user goes on typing
// was meant for the program that is gone: it reaches no pane, and the status says so.
class SessionRestored : public ScreenChanges, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionRestored, HoldsBackTheKeysTypedOn) {
  const bool killed = GetParam();
  start_client();
  open_pane();
  type("echo AAA");
  ASSERT_TRUE(shows("keys$ echo AAA"));
  if (killed) {
    daemon_->kill9();
  } else {
    ::kill(daemon_->pid(), SIGTERM);
    ASSERT_TRUE(daemon_->wait_exit());
  }
  ASSERT_TRUE(shows("Reconnecting"));
  daemon_.emplace(box_, Daemon::on_socket(box_, {"--workspace", box_.work.string()}), "d2");
  ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  ASSERT_TRUE(shows("Supervisor connected"));
  ASSERT_TRUE(screen_is([](const std::string& s) {
    return s.find("echo AAA") == std::string::npos && s.find("keys$") != std::string::npos;
  }));
  type("BBB; touch f");
  tmux_->keys({"Enter"});

  EXPECT_TRUE(shows("A new supervisor restored the session · 13 keys held back until you pause"));
  EXPECT_FALSE(fs::exists(box_.work / "f"));
  EXPECT_EQ(last_line(), "keys$") << pane_text();
}

INSTANTIATE_TEST_SUITE_P(ScreenChanges, SessionRestored, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Killed" : "Stopped");
                         });

// Who moves the focus while the user types.
enum class Mover : std::uint8_t {
  kTabCreate,             // tolvoctl tab create
  kTabActivate,           // tolvoctl tab activate, of a tab made before
  kTabFocus,              // tolvoctl tab focus, of a pane in another tab
  kSplitByAnotherClient,  // another client splits the pane typed in
  kAgentSpawn,            // tolvoctl agent spawn: the agent's new tab is made active
  kFocusedTabClosed,      // tolvoctl tab close, of the tab typed in
};

constexpr const char* kMoverNames[] = {"TabCreate",  "TabActivate",
                                       "TabFocus",   "SplitByAnotherClient",
                                       "AgentSpawn", "FocusedTabClosed"};

class FocusMovedElsewhere : public ScreenChanges, public ::testing::WithParamInterface<Mover> {};

// The user types "echo AAA" into the pane the client shows; between two keys of the burst the
// focus moves, by tolvoctl, another client or an agent's spawn. The client follows the focus,
// but the rest of the burst ("BBB; touch f" and Enter) was typed for the pane before: it reaches
// no pane, and the status says what happened and how many keys were held back.
TEST_P(FocusMovedElsewhere, TakesNoKeyTypedForThePaneBefore) {
  const Mover mover = GetParam();
  // A second tab, made before the client starts: the user types in the first, or in it.
  std::string second_tab;
  if (mover == Mover::kTabActivate || mover == Mover::kTabFocus ||
      mover == Mover::kFocusedTabClosed) {
    ASSERT_EQ(tolvoctl({"tab", "create"}), "");
    second_tab = *session().session.workspaces.at(0).active_tab;
    if (mover != Mover::kFocusedTabClosed) {
      ASSERT_EQ(tolvoctl({"tab", "activate", session().session.workspaces.at(0).tabs.at(0).id}),
                "");
    }
  }
  start_client();
  open_pane(second_tab.empty() ? "1 panes" : "2 panes");
  settle("typing-here");
  const std::string typed_in = focused_pane();
  ASSERT_EQ(typed_in, mover == Mover::kFocusedTabClosed ? "pane-2" : "pane-1");
  type("echo AAA");
  ASSERT_TRUE(shows("keys$ echo AAA"));

  const auto away = [](const std::string& s) { return s.find("echo AAA") == std::string::npos; };
  std::function<bool(const std::string&)> followed = away;
  std::string what = "The focus moved to another pane";
  switch (mover) {
    case Mover::kTabCreate:
      ASSERT_EQ(tolvoctl({"tab", "create"}), "");
      break;
    case Mover::kTabActivate:
      ASSERT_EQ(tolvoctl({"tab", "activate", second_tab}), "");
      break;
    case Mover::kTabFocus:
      ASSERT_EQ(tolvoctl({"tab", "focus", "pane-2"}), "");
      break;
    case Mover::kSplitByAnotherClient: {
      Client other(box_.socket);
      other.greet();
      ASSERT_EQ(error_text(other.request(
                    R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})")),
                "");
      // Both panes stay on the screen.
      followed = [](const std::string& s) { return s.find("· 2 splits") != std::string::npos; };
      break;
    }
    case Mover::kAgentSpawn: {
      const fs::path agent = fs::path(TOLVO_SOURCE_DIR) / "tests/fixtures/agents/agent";
      ASSERT_EQ(tolvoctl({"agent", "spawn", "--name", "helper", "--program", agent.string()}), "");
      break;
    }
    case Mover::kFocusedTabClosed:
      ASSERT_EQ(tolvoctl({"tab", "close", second_tab}), "");
      what = "The pane being typed in was closed";
      break;
  }
  ASSERT_TRUE(screen_is(followed));
  type("BBB; touch f");
  tmux_->keys({"Enter"});

  EXPECT_TRUE(shows(what + " · 13 keys held back until you pause"));
  EXPECT_FALSE(fs::exists(box_.work / "f"));
  const std::vector<std::string> panes = pane_ids();
  if (std::find(panes.begin(), panes.end(), typed_in) != panes.end()) {
    EXPECT_EQ(last_line(typed_in), "keys$ echo AAA");
  }
  for (const std::string& pane : panes)
    EXPECT_EQ(pane_text(pane).find("BBB"), std::string::npos) << pane << ":\n" << pane_text(pane);
}

INSTANTIATE_TEST_SUITE_P(ScreenChanges, FocusMovedElsewhere,
                         ::testing::Values(Mover::kTabCreate, Mover::kTabActivate, Mover::kTabFocus,
                                           Mover::kSplitByAnotherClient, Mover::kAgentSpawn,
                                           Mover::kFocusedTabClosed),
                         [](const ::testing::TestParamInfo<Mover>& info) {
                           return std::string(kMoverNames[static_cast<std::size_t>(info.param)]);
                         });

}  // namespace
}  // namespace tolvo::e2e
