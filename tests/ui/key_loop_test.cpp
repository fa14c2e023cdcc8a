// Keys and mouse through the main loop's event handling: held keys, and text selection with
// copy. The daemon link is a pair of channels whose commands the test reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "base/digest.hpp"
#include "base/unique_fd.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/key_fixture.hpp"
#include "ui/shell/event_loop.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;
using namespace fixture;

constexpr tui::Rect kScreen{0, 0, 120, 40};

// The main loop's context with a link whose far ends the test holds.
struct Loop {
  App app;
  Receiver<proto::Command> sent;
  Sender<proto::ServerMessage> replies;
  SupervisorClient link;
  EventLoopContext context;
  base::UniqueFd clipboard_read;

  explicit Loop(App a) : app(std::move(a)), link(make_link()), context(app, &link) {
    context.last_area = kScreen;
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    clipboard_read.reset(fds[0]);
    clipboard_write_.reset(fds[1]);
    context.clipboard.program.reset();
    context.clipboard.terminal_fd = clipboard_write_.get();
  }

  EventOutcome event(const tui::Event& e) { return handle_event(context, e); }

  std::vector<proto::Command> commands() {
    std::vector<proto::Command> out;
    while (true) {
      auto r = sent.try_receive();
      if (r.status != Receiver<proto::Command>::Status::kValue) break;
      out.push_back(std::move(*r.value));
    }
    return out;
  }

  // What reached the terminal as the clipboard's OSC 52 sequence so far.
  std::string clipboard_bytes() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(clipboard_read.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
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
  base::UniqueFd clipboard_write_;
};

TEST(KeyLoop, HoldingEnterOnAnExitedPaneOpensOneTab) {
  auto s = one_tab();
  s.session.workspaces[0].tabs[0].panes[0].runtime.process_status = proto::ProcessStatus::Exited;
  Loop loop(app_with(s, "a", kAllCaps));
  loop.event(key(Type::kEnter));
  for (int i = 0; i < 5; ++i)
    loop.event(key(Type::kEnter, 0, tui::KeyKind::kRepeat));
  const auto sent = loop.commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (proto::Command{proto::command::CreateTabInWorkspace{"w1"}}));
}

TEST(KeyLoop, AHeldCharacterRepeatsIntoThePane) {
  Loop loop(app_with(one_tab(), "a", kAllCaps));
  loop.event(ch(U'x'));
  loop.event(key(tui::KeyCode::character(U'x'), 0, tui::KeyKind::kRepeat));
  EXPECT_EQ(loop.commands().size(), 2u);
}

// A pane of the canvas showing `text`, and where its content lies on screen.
struct SelectionScene {
  Loop loop;
  tui::Rect content;

  // `extra_rows`: the pane has that many rows more than its content shows (a larger client
  // sized it).
  explicit SelectionScene(std::string_view text, std::uint16_t extra_rows = 0)
      : loop(app_with(session("s", {workspace("w1", {tab("t1", {pane("a")})})}), "a", kAllCaps)) {
    auto& pane = loop.app.snapshot.session.workspaces[0].tabs[0].panes[0];
    const auto panes = work_canvas::selectable_panes(kScreen, loop.app);
    EXPECT_EQ(panes.size(), 1u);
    content = panes.at(0).content;
    pane.terminal = screen_of(text, content.height + extra_rows, content.width);
  }

  tui::MouseEvent mouse(tui::MouseKind kind, std::uint16_t column, std::uint16_t row) {
    return tui::MouseEvent{kind,
                           tui::MouseButton::kLeft,
                           static_cast<std::uint16_t>(content.x + column),
                           static_cast<std::uint16_t>(content.y + row),
                           {}};
  }

  // Press at one cell, drag to the other, release there; the text copied.
  std::string drag(std::uint16_t c0, std::uint16_t r0, std::uint16_t c1, std::uint16_t r1) {
    loop.event(mouse(tui::MouseKind::kDown, c0, r0));
    loop.event(mouse(tui::MouseKind::kDrag, c1, r1));
    loop.event(mouse(tui::MouseKind::kUp, c1, r1));
    return loop.clipboard_bytes();
  }
};

std::string osc52(std::string_view text) {
  return "\x1b]52;c;" + base::base64_encode(text);
}

TEST(KeyLoop, ADragCopiesTheSameTextInEitherDirection) {
  const std::string text = "alpha beta   \r\n  gamma 한글 delta\r\nomega";
  SelectionScene forwards(text);
  const std::string copied = forwards.drag(6, 0, 8, 1);
  // Trailing blanks of a line go, leading blanks stay; the wide character comes once.
  EXPECT_NE(copied.find(osc52("beta\n  gamma 한")), std::string::npos) << copied;

  SelectionScene backwards(text);
  EXPECT_EQ(backwards.drag(8, 1, 6, 0), copied);

  // From the second half of the wide character: the character is taken whole.
  SelectionScene middle(text);
  EXPECT_NE(middle.drag(9, 1, 12, 1).find(osc52("한글")), std::string::npos);
}

TEST(KeyLoop, ADragOnAPaneLargerThanItsRoomCopiesTheRowsShown) {
  // 60 lines and a prompt on a pane 30 rows taller than its content: the content shows the
  // rows that end at the cursor, and a drag over its top row copies what that row shows.
  std::string text;
  for (int i = 1; i <= 60; ++i)
    text += "line-" + std::to_string(i) + "\r\n";
  text += "$ ";
  SelectionScene scene(text, 30);
  // The cursor's row, 60, is the content's last.
  const int top = 61 - scene.content.height;
  const std::string first = "line-" + std::to_string(top + 1);
  const std::string second = "line-" + std::to_string(top + 2);
  EXPECT_NE(scene.drag(0, 0, 6, 1).find(osc52(first + "\n" + second)), std::string::npos)
      << "expected " << first << " and " << second;
}

TEST(KeyLoop, CancelingASelectionSaysSoOnlyAfterADrag) {
  SelectionScene press("one two");
  press.loop.event(press.mouse(tui::MouseKind::kDown, 1, 0));
  ASSERT_TRUE(press.loop.app.selection);
  press.loop.app.status.clear();
  press.loop.event(key(Type::kEsc));
  EXPECT_FALSE(press.loop.app.selection);
  EXPECT_EQ(press.loop.app.status, "");

  SelectionScene dragged("one two");
  dragged.loop.event(dragged.mouse(tui::MouseKind::kDown, 1, 0));
  dragged.loop.event(dragged.mouse(tui::MouseKind::kDrag, 5, 0));
  dragged.loop.event(key(Type::kEsc));
  EXPECT_FALSE(dragged.loop.app.selection);
  EXPECT_EQ(dragged.loop.app.status, "Text selection canceled");
  // The Esc that ended the selection does not reach the pane.
  for (const auto& c : dragged.loop.commands())
    EXPECT_FALSE(std::holds_alternative<proto::command::PtyInput>(c));
}

TEST(KeyLoop, AResizeOrAnotherFocusCancelsTheSelection) {
  SelectionScene resized("one two");
  resized.loop.event(resized.mouse(tui::MouseKind::kDown, 1, 0));
  resized.loop.event(resized.mouse(tui::MouseKind::kDrag, 5, 0));
  selection::cancel_if_moved(resized.loop.app, kScreen);
  EXPECT_TRUE(resized.loop.app.selection);
  selection::cancel_if_moved(resized.loop.app, tui::Rect{0, 0, 100, 40});
  EXPECT_FALSE(resized.loop.app.selection);
  EXPECT_EQ(resized.loop.app.status, "Text selection canceled");

  SelectionScene palette("one two");
  palette.loop.event(palette.mouse(tui::MouseKind::kDown, 1, 0));
  palette.loop.app.command_palette.emplace();
  selection::cancel_if_moved(palette.loop.app, kScreen);
  EXPECT_FALSE(palette.loop.app.selection);
  // It had not been dragged: no notice.
  EXPECT_NE(palette.loop.app.status, "Text selection canceled");
}

}  // namespace
}  // namespace tolvo::ui
