// The remote settings screen as drawn: its three steps, the confirmations, the busy lines, the
// footer and the screen on small frames.

#include <gtest/gtest.h>

#include "testing/lookup.hpp"
#include "ui/frame_fixture.hpp"
#include "ui/key_fixture.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/session_builder.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;
using namespace keys;

// The screen with nothing pending, on the given set-up state.
App screen_on(proto::setup::Snapshot snapshot) {
  // One workspace, tab and focused pane behind the overlay. Every other field of
  // `RemoteSettingsState` keeps its default, so nothing is pending and no dialog is open.
  App app = fixed_app();
  app.snapshot = session("s", {workspace("w1", {tab("t1", {pane("a")})})});
  app.focused_pane = "a";
  RemoteSettingsState state;
  state.snapshot = std::move(snapshot);
  app.remote_settings = std::move(state);
  return app;
}

proto::setup::Snapshot stage(std::string name) {
  // Starts from `initial_snapshot()` and replaces only `stage`, so the other fields keep their
  // initial values.
  proto::setup::Snapshot s = RemoteSettingsState::initial_snapshot();
  s.stage = std::move(name);
  return s;
}

proto::setup::Snapshot registered() {
  // The registered state, with service flags and connector set so that step 3 has every status
  // line to draw.
  proto::setup::Snapshot s = stage("registered");
  s.authenticated = true;
  s.origin = "https://accounts.example";
  s.email = "dev@example.com";
  s.registered = proto::setup::RegisteredMac{"mac-1", "Studio"};
  s.service = {true, true, true, false};
  s.connector = "online";
  return s;
}

// Walks the stages in order. "unauthenticated" shows step 01 with a cursor. "code" shows the code
// masked, one dot per digit, and `removal_flow` changes its heading. "verified" shows step 02.
// "registered" shows step 03 with no cursor. The golden files pin each whole frame.
TEST(RemoteSettingsView, TheThreeSteps) {
  App account = screen_on(stage("unauthenticated"));
  account.remote_settings->server = "https://accounts.example";
  const Drawn a = draw(account, 100, 40);
  EXPECT_TRUE(a.shows("Continue on iPhone"));
  EXPECT_TRUE(a.shows("01 / 03   Account  ·  Mac  ·  Connection"));
  EXPECT_TRUE(a.shows("▍ https://accounts.example"));
  EXPECT_TRUE(a.shows("name@example.com"));
  EXPECT_TRUE(a.shows("Tab Move · Enter Select · Esc Close"));
  ASSERT_TRUE(a.cursor);
  expect_golden("remote_account_100x40", account, 100, 40);

  proto::setup::Snapshot code = stage("code");
  code.email = "dev@example.com";
  App verify = screen_on(code);
  verify.remote_settings->code = "123";
  const Drawn v = draw(verify, 100, 40);
  EXPECT_TRUE(v.shows("Check the verification code sent to your email."));
  EXPECT_TRUE(v.shows("▍ ●●●"));
  verify.remote_settings->removal_flow = true;
  EXPECT_TRUE(draw(verify, 100, 40).shows("Verify email again to remove registration"));

  proto::setup::Snapshot verified = stage("verified");
  verified.authenticated = true;
  verified.email = "dev@example.com";
  App mac = screen_on(verified);
  const Drawn m = draw(mac, 100, 40);
  EXPECT_TRUE(m.shows("02 / 03"));
  EXPECT_TRUE(m.shows("✓ Email verified"));
  EXPECT_TRUE(m.shows("▍ My Mac"));
  expect_golden("remote_mac_100x40", mac, 100, 40);

  App connection = screen_on(registered());
  const Drawn c = draw(connection, 100, 40);
  EXPECT_TRUE(c.shows("03 / 03"));
  EXPECT_TRUE(c.shows("Mac   Studio"));
  EXPECT_TRUE(c.shows("● Connected to server"));
  EXPECT_TRUE(c.shows("Auto-start  On"));
  EXPECT_TRUE(c.shows("Login service  Not loaded"));
  EXPECT_TRUE(c.shows("› Refresh"));
  EXPECT_TRUE(c.shows("  Remove registration · verify email"));
  EXPECT_FALSE(c.cursor);
  expect_golden("remote_connection_100x40", connection, 100, 40);

  // Clearing the service flags to their defaults and setting connector "unknown" switches both
  // status lines to their cannot-tell forms.
  App unchecked = screen_on(registered());
  unchecked.remote_settings->snapshot.service = {};
  unchecked.remote_settings->snapshot.connector = "unknown";
  const Drawn u = draw(unchecked, 100, 40);
  EXPECT_TRUE(u.shows("Cannot check auto-start status · refresh to retry"));
  EXPECT_TRUE(u.shows("◌ Server connection unknown"));
}

TEST(RemoteSettingsView, ConfirmationsAndBusyLines) {
  struct Case {
    RemoteDialog dialog;
    std::string question;
    std::string button;
  };
  const std::vector<Case> cases = {
      {RemoteDialog::kRegister, "Register this Mac with your account?", "Register this Mac"},
      {RemoteDialog::kStart, "Start automatic connection?", "Start automatic connection"},
      {RemoteDialog::kStop, "Stop the connection?", "Stop connection"},
      {RemoteDialog::kRemove, "Remove this Mac's registration?", "Remove registration"},
  };
  // For each dialog, "Cancel" carries the "›" marker, the confirming button is drawn without it,
  // and "Refresh" from the page behind is hidden.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    App app = screen_on(registered());
    app.remote_settings->dialog = c.dialog;
    const Drawn d = draw(app, 100, 40);
    EXPECT_TRUE(d.shows(c.question));
    EXPECT_TRUE(d.shows("  " + c.button));
    EXPECT_TRUE(d.shows("› Cancel"));
    EXPECT_FALSE(d.shows("Refresh"));
  }
  App confirm = screen_on(registered());
  confirm.remote_settings->dialog = RemoteDialog::kStart;
  confirm.remote_settings->dialog_confirm = true;
  expect_golden("remote_confirm_start_100x40", confirm, 100, 40);

  const std::vector<std::string> busy = {
      "Checking connection…",
      "Requesting verification code…",
      "Verifying email…",
      "Registering this Mac · please wait…",
      "Starting automatic connection · please wait…",
      "Stopping connection · please wait…",
      "Removing registration · please wait…",
      "Cleaning up sign-in…",
  };
  // Each kind's index is its position in `busy`. Every kind must draw its own line and no cursor
  // while the request is pending.
  for (std::size_t kind = 0; kind < busy.size(); ++kind) {
    SCOPED_TRACE(busy[kind]);
    App app = screen_on(stage("unauthenticated"));
    app.remote_settings->pending_request = RemotePendingRequest{1, kind};
    const Drawn d = draw(app, 100, 40);
    EXPECT_TRUE(d.shows(busy[kind]));
    EXPECT_FALSE(d.cursor);
  }
  // Opening the screen shows its first request at once.
  App opened = screen_on(stage("unauthenticated"));
  input::run_action(opened, KeyAction::kRemoteSettings);
  expect_golden("remote_opening_100x40", opened, 100, 40);
}

TEST(RemoteSettingsView, SmallFramesMarginsAndLocalTest) {
  App app = screen_on(stage("unauthenticated"));
  // At 3 rows not even the title is drawn. At 6 rows only a request to enlarge and "Esc Close"
  // remain, with no step content.
  EXPECT_FALSE(draw(app, 100, 3).shows("REMOTE"));
  const Drawn six = draw(app, 100, 6);
  EXPECT_TRUE(six.shows("Enlarge the terminal window."));
  EXPECT_TRUE(six.shows("Esc Close"));
  EXPECT_FALSE(six.shows("Continue on iPhone"));

  // 52 columns: the text starts right after the border; 53: one column further in.
  const Drawn narrow = draw(app, 52, 40);
  const auto at52 = narrow.find("Continue on iPhone");
  ASSERT_TRUE(at52);
  EXPECT_EQ(at52->x, 1);
  const Drawn wider = draw(app, 53, 40);
  EXPECT_EQ(testing::found(wider.find("Continue on iPhone"), "Continue on iPhone").x, 2);

  // Content taller than the box: the scroll hint in place of the footer.
  App tall = screen_on(registered());
  const Drawn short_frame = draw(tall, 100, 14);
  EXPECT_TRUE(short_frame.shows("PgUp / PgDn View all content"));
  EXPECT_TRUE(short_frame.shows("› Refresh"));
  EXPECT_TRUE(draw(tall, 50, 14).shows("PgUp/PgDn Scroll · Tab Move · Esc Close"));

  App local = screen_on(stage("unauthenticated"));
  // `local_test` adds a marker to the title and a line about the test mailbox. Without it the
  // title reads "REMOTE  tolvo".
  local.remote_settings->snapshot.local_test = true;
  const Drawn l = draw(local, 100, 40);
  EXPECT_TRUE(l.shows("▱ REMOTE  LOCAL TEST"));
  EXPECT_TRUE(l.shows("Test mailbox · no real email is sent."));
  EXPECT_TRUE(draw(app, 100, 40).shows("▱ REMOTE  tolvo"));
}

// The remote settings screen is drawn over an open command palette, which does not show through.
TEST(RemoteSettingsView, TheScreenCoversThePaletteAndItsTextsAreCleaned) {
  App app = screen_on(stage("unauthenticated"));
  app.command_palette = CommandPaletteState{};
  EXPECT_FALSE(draw(app, 100, 40).shows("COMMANDS"));
  // The right-to-left override, the ESC byte and the zero-width space are not drawn. The rest of
  // each text is, including "[31m", since only the ESC byte itself is dropped.
  app.remote_settings->notice = "bad\u202Eevil\x1b[31m";
  app.remote_settings->snapshot.warning = "zero\u200Bwidth";
  const Drawn d = draw(app, 100, 40);
  EXPECT_TRUE(d.shows("badevil[31m"));
  EXPECT_TRUE(d.shows("zerowidth"));
}

}  // namespace
}  // namespace tolvo::ui
