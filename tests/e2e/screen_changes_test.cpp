// Keys against a screen that changes by itself: a review request opening the Done Gate, a prompt
// or the gate closing because what it was about went, the inbox selection moved by another
// client's decision. tolvo runs in a 200 x 50 tmux pane against the real tolvod, whose work
// folder is a git repository with the stand-in dax; tolvoctl acts between two keys of one burst.
// The client's key guard waits for a pause of ten minutes here, so that no pause comes while
// the test acts, however slow the machine.

#include <gtest/gtest.h>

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
    fs::copy_file(fs::path(TOLVO_SOURCE_DIR) / "tests/fixtures/dax-state/dax", dax);
    box_.extra_env = {{"DAX_BIN", dax.string()},
                      {"DAX_STATE", (box_.tmp / "dax-state").string()},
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
  // From the home page to the shell of pane-1.
  void open_pane() {
    ASSERT_TRUE(shows("1 panes"));
    tmux_->keys({"Enter"});
    ASSERT_TRUE(shows("keys$"));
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
  std::string pane_text() {
    const CtlRun run = ctl(box_, {"pane", "read", "pane-1"});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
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
  start_client();
  open_pane();
  ASSERT_EQ(tolvoctl({"tab", "create"}), "");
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
  std::string last;
  for (const std::string& line : testing::lines_of(shell))
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
  EXPECT_EQ(last.substr(0, last.find_last_not_of(' ') + 1), "keys$") << shell;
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

}  // namespace
}  // namespace tolvo::e2e
