// The key guard through the main loop's event handling, on a clock the test turns: keys typed on
// after a view changed by itself reach neither the new view's decisions nor a pane until the
// user pauses; then they are the user's again.

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/key_fixture.hpp"
#include "ui/shell/event_loop.hpp"
#include "ui/state/key_guard.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;
using proto::RequestKind;
using proto::RequestState;

// The main loop's context with a link whose far end the test reads, and the guard's clock.
struct GuardLoop {
  App app;
  Receiver<proto::Command> sent;
  Sender<proto::ServerMessage> replies;
  SupervisorClient link;
  EventLoopContext context;
  std::uint64_t now = 5000;

  explicit GuardLoop(App a) : app(std::move(a)), link(make_link()), context(app, &link) {
    app.wall_clock = [] { return kNow; };
    app.key_guard.clock = [this] { return now; };
    // The daemon that greeted the client.
    app.daemon_instance = "d1";
  }

  void keys(std::initializer_list<tui::KeyEvent> events) {
    for (const tui::KeyEvent& e : events)
      handle_event(context, e);
  }
  void text(std::string_view typed) {
    for (char c : typed)
      handle_event(context, ch(static_cast<char32_t>(c)));
  }

  std::vector<proto::Command> commands() {
    std::vector<proto::Command> out;
    for (;;) {
      auto r = sent.try_receive();
      if (r.status != Receiver<proto::Command>::Status::kValue) break;
      out.push_back(std::move(*r.value));
    }
    return out;
  }

 private:
  SupervisorClient make_link() {
    auto [tx, rx] = make_channel<proto::Command>();
    auto [mtx, mrx] = make_channel<proto::ServerMessage>();
    sent = std::move(rx);
    replies = std::move(mtx);
    return SupervisorClient{std::move(tx), std::move(mrx),
                            std::make_shared<std::atomic<bool>>(true)};
  }
};

// One tab with panes a and b; pane a's task holds the proposal of review "r" when `proposal`.
proto::SessionSnapshot with_review(std::uint64_t revision,
                                   std::vector<proto::RequestRecord> requests, bool proposal) {
  auto s = one_tab();
  s.revision = revision;
  proto::TaskRecord task;
  task.id = "task";
  task.pane_id = "a";
  if (proposal) {
    proto::VerificationProposal p;
    p.request_id = "r";
    p.packet_digest = "packet";
    task.verification = p;
  }
  s.tasks.push_back(task);
  s.requests = std::move(requests);
  return s;
}

App canvas_app() {
  App app =
      app_with(with_review(1, {}, false), "a",
               {proto::Capability::AdaptiveVerificationV1, proto::Capability::ScrollbackReadV1});
  app.snapshot.session.workspaces[0].tabs.push_back(tab("t2", {pane("c")}));
  return app;
}

void review_arrives(App& app) {
  app.apply_snapshot(with_review(2, {request("r", "a", RequestKind::Review)}, true), true);
}

TEST(KeyGuard, AGateThatOpenedByItselfTakesKeysOnlyAfterAPause) {
  GuardLoop loop(canvas_app());
  loop.text("ec");
  ASSERT_EQ(loop.commands().size(), 2u);

  review_arrives(loop.app);
  ASSERT_TRUE(loop.app.done_gate);
  // "vim notes.txt", Enter, a: typed for the pane, a key every 100 ms.
  for (char c : std::string("vim notes.txt\ra")) {
    loop.now += 100;
    handle_event(loop.context, c == '\r' ? key(Type::kEnter) : ch(static_cast<char32_t>(c)));
  }
  EXPECT_TRUE(loop.commands().empty());
  ASSERT_TRUE(loop.app.done_gate);
  EXPECT_EQ(loop.app.done_gate->page, DoneGatePage::kSelectProof);
  EXPECT_TRUE(loop.app.done_gate->input.empty());
  EXPECT_EQ(loop.app.status,
            "Done Gate opened for a review request · 15 keys held back until you pause");
  // A paste is held back as well.
  loop.now += 999;
  handle_event(loop.context, tui::PasteEvent{"rm -rf build\n"});
  EXPECT_EQ(loop.app.status,
            "Done Gate opened for a review request · 16 keys held back until you pause");

  // The pause is counted from the last key: 999 ms is not yet one.
  loop.now += 999;
  run_tick(loop.app, kNow);
  EXPECT_TRUE(loop.app.key_guard.active);
  loop.now += 1;
  run_tick(loop.app, kNow);
  EXPECT_FALSE(loop.app.key_guard.active);
  EXPECT_EQ(loop.app.status, "Done Gate opened for a review request · 16 keys held back");

  // Now the gate is the user's.
  loop.keys({ch(U'v')});
  EXPECT_EQ(loop.app.done_gate->page, DoneGatePage::kAcceptException);
}

TEST(KeyGuard, AKeyAfterThePauseIsTheUsersEvenBeforeATick) {
  GuardLoop loop(canvas_app());
  review_arrives(loop.app);
  loop.now += 1000;
  loop.keys({key(Type::kEsc)});
  EXPECT_FALSE(loop.app.done_gate);
  EXPECT_FALSE(loop.app.key_guard.active);
}

// Which keys go through while the guard holds: moves in the inbox list and the gate's check
// list, and the quit binding; nothing that decides, nothing for a pane.
TEST(KeyGuard, OnlyMovesWithinTheViewAndQuitGoThrough) {
  struct Case {
    std::string name;
    std::function<void(App&)> arrange;
    tui::KeyEvent key;
    bool passes;
  };
  const auto gate = [](App& app) { review_arrives(app); };
  const auto inbox = [](App& app) {
    app.view_mode = ViewMode::kInbox;
    key_guard::start(app, "moved");
  };
  const auto canvas = [](App& app) { key_guard::start(app, "closed"); };
  const std::vector<Case> cases = {
      {"Down in the gate's list", gate, key(Type::kDown), true},
      {"j in the gate's list", gate, ch(U'j'), true},
      {"Enter in the gate", gate, key(Type::kEnter), false},
      {"v in the gate", gate, ch(U'v'), false},
      {"Esc in the gate", gate, key(Type::kEsc), false},
      {"k in the inbox", inbox, ch(U'k'), true},
      {"Up in the inbox", inbox, key(Type::kUp), true},
      {"y in the inbox", inbox, ch(U'y'), false},
      {"Ctrl+j in the inbox", inbox, ch(U'j', kCtrl), false},
      {"j on the canvas", canvas, ch(U'j'), false},
      {"Down on the canvas", canvas, key(Type::kDown), false},
      {"the prefix on the canvas", canvas, kPrefix, false},
      {"the quit binding", canvas, ch(U'q', kCtrl), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardLoop loop(canvas_app());
    c.arrange(loop.app);
    ASSERT_TRUE(loop.app.key_guard.active);
    loop.now += 10;
    EXPECT_EQ(!key_guard::holds(loop.app, &c.key), c.passes);
    // Either way the pause starts again.
    EXPECT_EQ(loop.app.key_guard.last_key_ms, loop.now);
  }
}

// A prompt whose target went says why, and the rest of what was typed for it reaches no pane.
TEST(KeyGuard, APromptClosedByItsTargetGoingPassesNoKeyToThePane) {
  struct Case {
    std::string name;
    std::function<void(App&)> open;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"rename tab",
       [](App& a) {
         a.prompts.rename_tab = RenamePrompt{"t2", "new"};
       },
       "The tab being renamed was closed"},
      {"close tab",
       [](App& a) {
         a.prompts.close_tab_confirm = CloseTabConfirm{"t2", "t2", 1};
       },
       "The tab to close was already closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardLoop loop(canvas_app());
    c.open(loop.app);
    auto without = loop.app.snapshot;
    without.revision = 2;
    without.session.workspaces[0].tabs.pop_back();
    loop.app.apply_snapshot(without, true);
    EXPECT_FALSE(loop.app.prompts.rename_tab);
    EXPECT_FALSE(loop.app.prompts.close_tab_confirm);
    EXPECT_EQ(loop.app.status, c.why);
    loop.text("y name; echo LEAKED > f");
    loop.keys({key(Type::kEnter)});
    EXPECT_TRUE(loop.commands().empty());
    EXPECT_EQ(loop.app.status, c.why + " · 24 keys held back until you pause");
  }
}

// Approvals y, z and p on pane a, z decided elsewhere unless `z_pending`.
proto::SessionSnapshot approvals_yzp(bool z_pending) {
  auto s = one_tab();
  s.requests = {request("y", "a", RequestKind::Approval, 1),
                request("z", "a", RequestKind::Approval, 2,
                        z_pending ? RequestState::Pending : RequestState::Approved),
                request("p", "a", RequestKind::Approval, 3)};
  // Requests of one pane, kind and body share an entry.
  for (auto& r : s.requests)
    r.body = r.id;
  return s;
}

TEST(KeyGuard, TheInboxSelectionMovedByAnotherClientTakesNoDecisionUntilAPause) {
  const auto requests = approvals_yzp;
  GuardLoop loop(app_with(requests(true), "a", kAllCaps));
  loop.app.view_mode = ViewMode::kInbox;
  loop.keys({ch(U'j')});
  loop.app.apply_snapshot(requests(false), true);
  EXPECT_EQ(loop.app.status, "The selected request left the list · selection moved");
  loop.now += 300;
  loop.keys({ch(U'y')});
  EXPECT_TRUE(loop.commands().empty());
  loop.now += 1000;
  loop.keys({ch(U'y')});
  const auto sent = loop.commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            (proto::Command{proto::command::RequestDecision{"p", proto::decision::Approve{}}}));
}

// The user's own decision through the gate opened from the inbox: when the review leaves the
// list, the status keeps the confirmation and no guard starts.
TEST(KeyGuard, TheUsersOwnDecisionThroughTheGateIsConfirmedNotReportedAsAMove) {
  auto s = with_review(
      1, {request("r", "a", RequestKind::Review, 1), request("w", "a", RequestKind::Approval, 2)},
      true);
  GuardLoop loop(app_with(s, "a", {proto::Capability::AdaptiveVerificationV1}));
  loop.app.view_mode = ViewMode::kInbox;
  // Approvals are listed first: the review is the second entry.
  loop.keys({ch(U'j'), ch(U'a'), ch(U'v')});
  ASSERT_TRUE(loop.app.done_gate);
  loop.text("checked by hand");
  loop.keys({key(Type::kEnter), ch(U'a')});
  EXPECT_FALSE(loop.app.done_gate);
  EXPECT_EQ(loop.app.status, "Done Gate completion approval sent");
  auto decided = with_review(2,
                             {request("r", "a", RequestKind::Review, 1, RequestState::Approved),
                              request("w", "a", RequestKind::Approval, 2)},
                             true);
  loop.app.apply_snapshot(decided, true);
  EXPECT_EQ(loop.app.status, "Done Gate completion approval sent");
  EXPECT_FALSE(loop.app.key_guard.active);
}

// The held-back notice on the status row at the usual widths, in both languages: the key hints
// and the counters give way to it; where even so the row is too short, what changed is
// shortened before the count, which stays whole.
TEST(KeyGuard, TheHeldBackNoticeIsReadOnTheStatusRowAt120And80Columns) {
  struct Case {
    std::string name;
    std::function<App()> make;
    std::function<void(GuardLoop&)> change;
    std::string keys;
    bool whole_at_80;  // the row holds the whole notice after the pause
  };
  const std::vector<Case> cases = {
      {"the gate opened on the canvas", canvas_app, [](GuardLoop& l) { review_arrives(l.app); },
       "vim notes.txt", true},
      {"the inbox selection moved",
       [] {
         App app = app_with(approvals_yzp(true), "a", kAllCaps);
         app.view_mode = ViewMode::kInbox;
         app.pages.inbox_selection = 1;
         return app;
       },
       [](GuardLoop& l) { l.app.apply_snapshot(approvals_yzp(false), true); }, "yyyyyyyyyyyyy",
       false},
  };
  for (const bool korean : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (korean ? " (Korean)" : ""));
      App app = c.make();
      app.look.language_korean = korean;
      GuardLoop loop(std::move(app));
      c.change(loop);
      ASSERT_TRUE(loop.app.key_guard.active);
      const std::string what = loop.app.key_guard.what;
      loop.text(c.keys);
      ASSERT_EQ(loop.app.key_guard.held, 13u);
      const std::string count = korean ? "키 13개 보류 · 멈추면 입력을 다시 받습니다"
                                       : "13 keys held back until you pause";
      ASSERT_EQ(loop.app.status, what + " · " + count);
      const std::string start = what.substr(0, what.find(' '));
      std::string row = draw(loop.app, 120, 40).row(39);
      EXPECT_NE(row.find(loop.app.status), std::string::npos) << row;
      row = draw(loop.app, 80, 24).row(23);
      EXPECT_NE(row.find(" · " + count), std::string::npos) << row;
      EXPECT_NE(row.find(" " + start), std::string::npos) << row;

      loop.now += kKeyGuardPauseMs;
      run_tick(loop.app, kNow);
      const std::string held = korean ? "키 13개 보류됨" : "13 keys held back";
      ASSERT_EQ(loop.app.status, what + " · " + held);
      row = draw(loop.app, 120, 40).row(39);
      EXPECT_NE(row.find(loop.app.status), std::string::npos) << row;
      row = draw(loop.app, 80, 24).row(23);
      EXPECT_NE(row.find(c.whole_at_80 ? loop.app.status : " · " + held), std::string::npos) << row;
    }
  }
}

// The one check of where the next key goes, after each kind of change from the daemon: whether
// the guard starts, and what its notice says. The client shows pane a (tab t1 holds a and b, tab
// t2 holds c); the changes come as the daemon sends them, and the keyboard's own requests are
// noted as the main loop notes them when it sends them.
TEST(KeyGuard, TheOneCheckOfWhereTheNextKeyGoes) {
  using Change = std::function<void(GuardLoop&)>;
  struct Case {
    std::string name;
    Change change;
    std::optional<std::string> notice;  // none: no guard
  };
  // The session as the daemon now holds it, changed by `edit`, sent as a snapshot event.
  const auto changed = [](std::function<void(proto::SessionSnapshot&)> edit) -> Change {
    return [edit](GuardLoop& loop) {
      proto::SessionSnapshot next = loop.app.snapshot;
      ++next.revision;
      edit(next);
      loop.app.apply_server_message(
          proto::server::EventMessage{proto::event::SnapshotChanged{std::move(next)}});
    };
  };
  const auto first_tab = [](proto::SessionSnapshot& s) -> proto::Tab& {
    return s.session.workspaces[0].tabs[0];
  };
  const auto approvals = [](std::initializer_list<std::pair<const char*, std::uint64_t>> made) {
    std::vector<proto::RequestRecord> requests;
    for (const auto& [id, at] : made) {
      requests.push_back(request(id, "a", RequestKind::Approval, at));
      // Requests of one pane, kind and body share an entry.
      requests.back().body = id;
    }
    return requests;
  };
  // The inbox shown, the selection on the request `selected` of `requests`.
  const auto in_inbox = [](std::vector<proto::RequestRecord> requests, std::size_t selected,
                           Change then) -> Change {
    return [=](GuardLoop& loop) {
      loop.app.snapshot.requests = requests;
      loop.app.view_mode = ViewMode::kInbox;
      loop.app.pages.inbox_selection = selected;
      then(loop);
    };
  };
  const auto hello = [](std::string instance) -> Change {
    return [instance](GuardLoop& loop) {
      proto::DaemonIdentity identity;
      identity.instance_id = instance;
      loop.app.apply_server_message(
          proto::server::Hello{proto::kSchemaVersion, loop.app.capabilities, identity});
    };
  };
  const auto asked = [](proto::Command command, Change then) -> Change {
    return [=](GuardLoop& loop) {
      loop.app.note_command_sent(command);
      then(loop);
    };
  };
  const std::string focus_moved = "The focus moved to another pane";
  const std::vector<Case> cases = {
      {"nothing changed", changed([](auto&) {}), std::nullopt},
      {"the focused pane printed",
       [](GuardLoop& loop) {
         loop.app.apply_server_message(
             proto::server::EventMessage{proto::event::PaneOutput{"a", {'x'}, screen("x")}});
       },
       std::nullopt},
      {"focus moved by another client", changed([&](auto& s) { first_tab(s).focused_pane = "b"; }),
       focus_moved},
      {"tab made active", changed([](auto& s) { s.session.workspaces[0].active_tab = "t2"; }),
       focus_moved},
      {"focused tab closed", changed([](auto& s) {
         auto& w = s.session.workspaces[0];
         w.tabs.erase(w.tabs.begin());
         w.active_tab = "t2";
       }),
       "The pane being typed in was closed"},
      {"pane made for another client in this tab", changed([&](auto& s) {
         first_tab(s).panes.push_back(pane("d"));
         first_tab(s).focused_pane = "d";
       }),
       focus_moved},
      {"agent started by the queue in a new tab",
       [](GuardLoop& loop) {
         proto::SessionSnapshot next = loop.app.snapshot;
         ++next.revision;
         next.session.workspaces[0].tabs.push_back(tab("t3", {pane("e")}));
         next.session.workspaces[0].active_tab = "t3";
         loop.app.apply_server_message(proto::server::EventMessage{
             proto::event::QueuedAgentStarted{"queue-1", "e", std::move(next)}});
       },
       focus_moved},
      {"workspace made for another client", changed([](auto& s) {
         s.session.workspaces.push_back(workspace("w2", {tab("t4", {pane("f")})}));
         s.session.active_workspace = "w2";
       }),
       std::nullopt},
      {"request decided elsewhere, inbox shown",
       in_inbox(approvals({{"y", 1}, {"z", 2}, {"p", 3}}), 1,
                changed([](auto& s) { s.requests[1].status = RequestState::Approved; })),
       "The selected request left the list · selection moved"},
      {"request decided elsewhere, pane shown",
       [&](GuardLoop& loop) {
         loop.app.snapshot.requests = approvals({{"y", 1}});
         changed([](auto& s) { s.requests[0].status = RequestState::Approved; })(loop);
       },
       std::nullopt},
      {"request added below the selection",
       in_inbox(approvals({{"y", 1}, {"z", 2}}), 1, changed([&](auto& s) {
                  s.requests.push_back(approvals({{"q", 3}})[0]);
                })),
       std::nullopt},
      {"request added above the selection",
       in_inbox(approvals({{"y", 1}, {"z", 2}}), 1, changed([&](auto& s) {
                  s.requests.push_back(approvals({{"o", 0}})[0]);
                })),
       std::nullopt},
      {"request added to an empty inbox", in_inbox({}, 0, changed([&](auto& s) {
                                                     s.requests = approvals({{"q", 3}});
                                                   })),
       "The selected request changed"},
      {"last request decided elsewhere, inbox shown",
       in_inbox(approvals({{"y", 1}}), 0,
                changed([](auto& s) { s.requests[0].status = RequestState::Approved; })),
       std::nullopt},
      {"gate opened", [](GuardLoop& loop) { review_arrives(loop.app); },
       "Done Gate opened for a review request"},
      {"tab being renamed closed",
       [](GuardLoop& loop) {
         loop.app.prompts.rename_tab = RenamePrompt{"t2", "new"};
         proto::SessionSnapshot next = loop.app.snapshot;
         ++next.revision;
         next.session.workspaces[0].tabs.pop_back();
         loop.app.apply_server_message(
             proto::server::EventMessage{proto::event::SnapshotChanged{std::move(next)}});
       },
       "The tab being renamed was closed"},
      {"session restored by a new daemon", hello("d2"), "A new supervisor restored the session"},
      {"session restored, inbox shown",
       in_inbox(approvals({{"y", 1}}), 0,
                [&](GuardLoop& loop) {
                  hello("d2")(loop);
                  // The new daemon's request of the same id is another request.
                  EXPECT_FALSE(loop.app.key_guard.active);
                  changed([&](auto& s) { s.requests = approvals({{"y", 1}}); })(loop);
                }),
       "The selected request changed"},
      {"session restored under a reply being written",
       in_inbox(approvals({{"y", 1}}), 0,
                [&](GuardLoop& loop) {
                  loop.app.reply_prompt = ReplyPrompt{"y", "draft", "d1"};
                  hello("d2")(loop);
                }),
       std::nullopt},
      {"reconnected to the same daemon", hello("d1"), std::nullopt},
      {"focus moved as this keyboard asked",
       asked(proto::command::FocusPane{"b"},
             changed([&](auto& s) { first_tab(s).focused_pane = "b"; })),
       std::nullopt},
      {"tab made by this keyboard",
       asked(proto::command::CreateTabInWorkspace{"w1"}, changed([](auto& s) {
               s.session.workspaces[0].tabs.push_back(tab("t3", {pane("e")}));
               s.session.workspaces[0].active_tab = "t3";
             })),
       std::nullopt},
      {"pane closed by this keyboard",
       asked(proto::command::CloseFocusedPane{"a"}, changed([&](auto& s) {
               first_tab(s).panes.erase(first_tab(s).panes.begin());
               first_tab(s).focused_pane = "b";
             })),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardLoop loop(canvas_app());
    c.change(loop);
    EXPECT_EQ(loop.app.key_guard.active, c.notice.has_value());
    if (c.notice) EXPECT_EQ(loop.app.key_guard.what, *c.notice);
  }
}

TEST(KeyGuard, TheNoticeInBothLanguages) {
  struct Case {
    bool korean;
    std::size_t held;
    bool waiting;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {false, 1, true, "X · 1 key held back until you pause"},
      {false, 3, true, "X · 3 keys held back until you pause"},
      {false, 1, false, "X · 1 key held back"},
      {false, 3, false, "X · 3 keys held back"},
      {true, 1, true, "X · 키 1개 보류 · 멈추면 입력을 다시 받습니다"},
      {true, 3, false, "X · 키 3개 보류됨"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(key_guard::held_notice(c.korean, "X", c.held, c.waiting), c.notice);
}

}  // namespace
}  // namespace tolvo::ui
