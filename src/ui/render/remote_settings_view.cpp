// The remote settings screen: the page of the set-up steps built with the page line builders,
// scrolled so that the focused row shows, over everything else.

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "proto/setup.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/render/overlays.hpp"
#include "ui/render/remote_page.hpp"
#include "ui/state/look.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;

// The three texts of a confirmation dialog, each in both languages.
struct Confirmation {
  base::Text question;
  base::Text explanation;
  base::Text button;
};

// kRemove breaks out of the switch to the return below, which also serves any value outside the
// listed cases.
Confirmation confirmation(RemoteDialog dialog) {
  switch (dialog) {
    case RemoteDialog::kRegister:
      return {{.ko = "이 Mac을 계정에 등록할까요?", .en = "Register this Mac with your account?"},
              {.ko = "등록 후 자동 연결은 별도로 시작합니다.",
               .en = "Automatic connection starts separately after registration."},
              {.ko = "이 Mac 등록", .en = "Register this Mac"}};
    case RemoteDialog::kStart:
      return {{.ko = "자동 연결을 시작할까요?", .en = "Start automatic connection?"},
              {.ko = "로그인할 때 연결 프로그램이 시작되며 TUI를 닫아도 유지됩니다.",
               .en = "The connector starts at login and keeps running after the TUI closes."},
              {.ko = "자동 연결 시작", .en = "Start automatic connection"}};
    case RemoteDialog::kStop:
      return {{.ko = "연결을 중지할까요?", .en = "Stop the connection?"},
              {.ko = "자동 시작을 끄고 연결 프로그램을 중지합니다. Mac 등록은 유지됩니다.",
               .en = "Disables auto-start and stops the connector. Mac registration is kept."},
              {.ko = "연결 중지", .en = "Stop connection"}};
    case RemoteDialog::kRemove:
      break;
  }
  return {{.ko = "이 Mac의 등록을 해제할까요?", .en = "Remove this Mac's registration?"},
          {.ko = "아이폰의 접근 권한을 철회하고 이 Mac의 연결 설정을 삭제합니다.",
           .en = "Revokes iPhone access and deletes connection settings on this Mac."},
          {.ko = "등록 해제", .en = "Remove registration"}};
}

// The step the set-up state is at: 1 account, 2 Mac, 3 connection.
int step_of(const proto::setup::Snapshot& s) {
  // Registration is checked first, so a registered Mac is step 3 whatever its stage.
  if (s.registered) return 3;
  if (s.stage == "verified" && s.authenticated) return 2;
  return 1;
}

// One empty line, from wrapped_text's rule that an empty text still gives a line; a page of width
// 0 gets none.
void blank(remote_page::Page& page) {
  remote_page::wrapped_text(page, "", tui::Style{});
}

void step_texts(const theme::ThemePalette& palette, bool korean, remote_page::Page& page,
                const RemoteSettingsState& state) {
  const proto::setup::Snapshot& s = state.snapshot;
  const tui::Style text = theme::fg(palette, Key::kText);
  const tui::Style dim = theme::fg(palette, Key::kDim);
  // The snapshot's email takes precedence; the typed email stands in while the snapshot has none.
  const std::string email = s.email.value_or(state.email);
  // At most one of the three intro blocks is drawn: the code stage, a verified but unregistered
  // account, or any other unregistered state; a registered Mac gets one only in the code stage.
  if (s.stage == "code") {
    remote_page::wrapped_text(
        page,
        state.removal_flow
            ? i18n::pick(korean, {.ko = "등록 해제를 위한 이메일 재인증",
                                  .en = "Verify email again to remove registration"})
            : i18n::pick(korean, {.ko = "이메일로 보낸 인증번호를 확인하세요.",
                                  .en = "Check the verification code sent to your email."}),
        text);
    remote_page::wrapped_text(page, email, dim);
    blank(page);
  } else if (!s.registered && s.stage == "verified" && s.authenticated) {
    remote_page::wrapped_text(
        page, i18n::pick(korean, {.ko = "✓ 이메일 확인 완료", .en = "✓ Email verified"}),
        theme::fg(palette, Key::kVerified));
    remote_page::wrapped_text(page, email, dim);
    remote_page::wrapped_text(
        page,
        i18n::pick(korean, {.ko = "아이폰의 Mac 목록에 표시할 이름입니다.",
                            .en = "This name appears in the iPhone Mac list."}),
        text);
    blank(page);
  } else if (!s.registered) {
    remote_page::wrapped_text(
        page,
        i18n::pick(korean, {.ko = "같은 계정의 아이폰에서 이 Mac을 선택하세요.",
                            .en = "Select this Mac on an iPhone signed into the same account."}),
        text);
    remote_page::wrapped_text(
        page,
        i18n::pick(korean, {.ko = "운영 중인 계정 서버의 HTTPS 주소가 필요합니다.",
                            .en = "Enter the HTTPS address of your running account server."}),
        dim);
    blank(page);
  }
  // Everything below describes a registered Mac: its name, account, server, connector state and
  // service state.
  if (!s.registered) return;
  remote_page::wrapped_text(page, fmt::format("Mac   {}", s.registered->name), text);
  // Here the email comes only from the snapshot and is blank when it has none.
  remote_page::wrapped_text(
      page, i18n::format(korean, {.ko = "계정  {}", .en = "Account  {}"}, s.email.value_or("")),
      text);
  remote_page::wrapped_text(
      page, i18n::format(korean, {.ko = "서버  {}", .en = "Server   {}"}, s.origin.value_or("")),
      text);
  blank(page);
  // Only the exact strings "online" and "offline" are recognised; any other connector value reads
  // as unknown.
  if (s.connector == "online") {
    remote_page::wrapped_text(
        page, i18n::pick(korean, {.ko = "● 서버 연결됨", .en = "● Connected to server"}),
        theme::fg(palette, Key::kVerified));
  } else if (s.connector == "offline") {
    remote_page::wrapped_text(
        page, i18n::pick(korean, {.ko = "○ 서버 연결 끊김", .en = "○ Disconnected from server"}),
        theme::fg(palette, Key::kFailed));
  } else {
    remote_page::wrapped_text(
        page,
        i18n::pick(korean, {.ko = "◌ 서버 연결 확인 불가", .en = "◌ Server connection unknown"}),
        dim);
  }
  // With checked and supported both set, the auto-start and login-service lines show; checked
  // alone says auto-start is unsupported, and an unchecked service asks for a refresh.
  if (s.service.checked && s.service.supported) {
    remote_page::wrapped_text(
        page,
        s.service.installed
            ? i18n::pick(korean, {.ko = "자동 시작  켜짐", .en = "Auto-start  On"})
            : i18n::pick(korean, {.ko = "자동 시작  꺼짐", .en = "Auto-start  Off"}),
        text);
    remote_page::wrapped_text(
        page,
        s.service.loaded
            ? i18n::pick(korean, {.ko = "로그인 서비스  로드됨", .en = "Login service  Loaded"})
            : i18n::pick(korean,
                         {.ko = "로그인 서비스  로드되지 않음", .en = "Login service  Not loaded"}),
        text);
  } else if (s.service.checked) {
    remote_page::wrapped_text(
        page,
        i18n::pick(korean, {.ko = "이 환경에서는 자동 시작을 지원하지 않습니다.",
                            .en = "Auto-start is not supported in this environment."}),
        dim);
  } else {
    remote_page::wrapped_text(
        page,
        i18n::pick(korean, {.ko = "자동 시작 상태 확인 불가 · 새로고침하세요",
                            .en = "Cannot check auto-start status · refresh to retry"}),
        dim);
  }
  remote_page::wrapped_text(
      page,
      i18n::pick(
          korean,
          {.ko =
               "연결 중에는 같은 계정의 아이폰에서 원격 허용된 zep 작업을 보고 명령·승인을 보낼 수 "
               "있습니다.",
           .en = "While connected, an iPhone on this account can view remote-enabled zep tasks and "
                 "send "
                 "commands and approvals."}),
      dim);
  blank(page);
}

void item_rows(const theme::ThemePalette& palette, bool korean, remote_page::Page& page,
               const RemoteSettingsState& state) {
  // Each item from focus_items becomes rows on the page, and the one equal to focused_item gets
  // the focus mark.
  const std::vector<RemoteItem> items = remote_settings::focus_items(state);
  const RemoteItem focused = remote_settings::focused_item(state);
  for (RemoteItem item : items) {
    const bool is_focused = item == focused;
    const std::string_view label = remote_settings::item_label(korean, item);
    switch (item) {
      case RemoteItem::kServerField:
        remote_page::input_row(palette, page, label, state.server, "https://…", is_focused);
        break;
      case RemoteItem::kEmailField:
        remote_page::input_row(palette, page, label, state.email, "name@example.com", is_focused);
        break;
      case RemoteItem::kCodeField: {
        // The code itself is never shown: each of its bytes becomes one dot, so four typed digits
        // show four dots.
        std::string dots;
        for (std::size_t i = 0; i < state.code.size(); ++i)
          dots += "●";
        remote_page::input_row(palette, page, label, dots, "○ ○ ○ ○ ○ ○ ○ ○", is_focused);
        break;
      }
      case RemoteItem::kMacNameField:
        remote_page::input_row(palette, page, label, state.mac_name, "My Mac", is_focused);
        break;
      // Every other item is a button, and only kRemove is drawn as destructive.
      default:
        remote_page::button_row(palette, page, label, is_focused, item == RemoteItem::kRemove);
        break;
    }
  }
}

void dialog_rows(const theme::ThemePalette& palette, bool korean, remote_page::Page& page,
                 const RemoteSettingsState& state) {
  // Called only while a dialog is open, since it dereferences state.dialog.
  const Confirmation c = confirmation(*state.dialog);
  remote_page::wrapped_text(page, i18n::pick(korean, c.question),
                            theme::fg(palette, Key::kTextStrong).with(tui::Modifier::kBold));
  remote_page::wrapped_text(page, i18n::pick(korean, c.explanation),
                            theme::fg(palette, Key::kText));
  blank(page);
  // dialog_confirm picks which of the two buttons is focused; the confirm button is destructive
  // only for removal.
  remote_page::button_row(palette, page, i18n::pick(korean, c.button), state.dialog_confirm,
                          *state.dialog == RemoteDialog::kRemove);
  remote_page::button_row(palette, page, i18n::pick(korean, {.ko = "취소", .en = "Cancel"}),
                          !state.dialog_confirm, false);
}

// The value line of the focused field, if one is focused and shown: the cursor goes on it.
bool focused_is_field(const RemoteSettingsState& state) {
  // While a dialog or a pending request is shown, no cursor is placed even if a field is the
  // focused item.
  if (state.dialog || state.pending_request) return false;
  switch (remote_settings::focused_item(state)) {
    case RemoteItem::kServerField:
    case RemoteItem::kEmailField:
    case RemoteItem::kCodeField:
    case RemoteItem::kMacNameField:
      return true;
    default:
      return false;
  }
}

}  // namespace

void draw_remote_settings(tui::Frame& frame, const Look& look, const RemoteSettingsState& state) {
  const bool korean = look.language_korean;
  const theme::ThemePalette& palette = look.theme_colors;
  const tui::Rect area = frame.area();
  // A frame smaller than 4 by 4 draws nothing.
  if (area.width < 4 || area.height < 4) return;
  // The box is centred and at most 86 by 34, filling any smaller frame.
  const tui::Rect box = tui::centered(area, std::min<std::uint16_t>(area.width, 86),
                                      std::min<std::uint16_t>(area.height, 34));
  open_popup(palette, frame, box, false);
  const tui::Style panel = tui::Style{}.with_bg(theme::color(palette, Key::kPanel));
  const tui::Block block =
      tui::Block::bordered(tui::BorderSet::kRounded)
          .with_title(tui::Line(
              {tui::Span("  ▱ REMOTE  ",
                         theme::fg(palette, Key::kAccent).with(tui::Modifier::kBold)),
               tui::Span(state.snapshot.local_test ? "LOCAL TEST" : "tolvo",
                         state.snapshot.local_test
                             ? theme::fg(palette, Key::kException).with(tui::Modifier::kBold)
                             : theme::fg(palette, Key::kTextStrong))}))
          .with_border_style(theme::fg(palette, Key::kBorder))
          .with_style(panel.with_fg(theme::color(palette, Key::kText)));
  frame.render(block, box);
  tui::Rect inner = block.inner(box);
  // Frames wider than 52 columns get a one-column margin on each side inside the border.
  if (area.width > 52 && inner.width >= 2) {
    inner = tui::Rect{static_cast<std::uint16_t>(inner.x + 1), inner.y,
                      static_cast<std::uint16_t>(inner.width - 2), inner.height};
  }
  // With four or fewer inner rows, only the hint to enlarge the window is drawn, in place of the
  // page.
  if (inner.height <= 4) {
    const tui::Text small(
        std::string_view(i18n::pick(korean, {.ko = "화면을 더 크게 열어 주세요.\nEsc 닫기",
                                             .en = "Enlarge the terminal window.\nEsc Close"})),
        theme::fg(palette, Key::kText));
    frame.render(tui::Paragraph(small), inner);
    return;
  }

  remote_page::Page page;
  page.width = inner.width;
  remote_page::wrapped_text(
      page, i18n::pick(korean, {.ko = "iPhone에서 이어가기", .en = "Continue on iPhone"}),
      theme::fg(palette, Key::kTextStrong).with(tui::Modifier::kBold));
  // The step number follows a literal 0, so step 2 reads "02 / 03".
  remote_page::wrapped_text(page,
                            i18n::format(korean,
                                         {.ko = "0{} / 03   계정  ·  Mac  ·  연결",
                                          .en = "0{} / 03   Account  ·  Mac  ·  Connection"},
                                         step_of(state.snapshot)),
                            theme::fg(palette, Key::kDim));
  blank(page);
  // A notice comes before the step texts, in the exception colour.
  if (state.notice) {
    remote_page::wrapped_text(page, *state.notice, theme::fg(palette, Key::kException));
    blank(page);
  }
  step_texts(palette, korean, page, state);
  if (state.snapshot.warning) {
    // The snapshot's warning follows the step texts and precedes the dialog or item rows.
    remote_page::wrapped_text(page, *state.snapshot.warning, theme::fg(palette, Key::kText));
    blank(page);
  }
  // An open dialog replaces the item rows.
  if (state.dialog) {
    dialog_rows(palette, korean, page, state);
  } else {
    item_rows(palette, korean, page, state);
  }
  if (state.pending_request) {
    blank(page);
    // The pending request line is cut to the page width so that it stays on one line.
    remote_page::wrapped_text(
        page,
        text::truncate(remote_settings::pending_text(korean, state.pending_request->kind),
                       page.width),
        theme::fg(palette, Key::kWorking));
  }

  // The footer rows at the bottom; the page scrolls above them.
  const bool local_test = state.snapshot.local_test;
  // Local test mode takes a second footer row for the test mailbox note, above the key footer.
  const std::size_t footer_rows = local_test ? 2 : 1;
  const std::size_t room = inner.height > footer_rows ? inner.height - footer_rows : 0;
  const std::size_t total = page.lines.size();
  const bool overflow = total > room;
  std::size_t start = 0;
  if (overflow) {
    std::size_t focus_line = 0;
    for (std::size_t i = 0; i < total; ++i)
      if (page.lines[i].focused) focus_line = i;
    const long long base = focus_line >= room ? static_cast<long long>(focus_line - room + 1) : 0;
    start = static_cast<std::size_t>(
        std::clamp<long long>(base + state.scroll, 0, static_cast<long long>(total - room)));
  }
  // Without overflow start stays 0 and the whole page fits above the footer rows.
  for (std::size_t i = 0; i < room && start + i < total; ++i) {
    const remote_page::PageLine& line = page.lines[start + i];
    const auto y = static_cast<std::uint16_t>(inner.y + i);
    frame.buffer().set_line(inner.x, y, line.line, inner.width);
    // The cursor goes on the focused value line; an empty value gives width 0, so it sits at the
    // start of the placeholder.
    if (line.focused && focused_is_field(state)) {
      const RemoteItem item = remote_settings::focused_item(state);
      std::size_t value_width = 0;
      switch (item) {
        case RemoteItem::kServerField:
          value_width = tui::display_width(text::sanitize(state.server));
          break;
        case RemoteItem::kEmailField:
          value_width = tui::display_width(text::sanitize(state.email));
          break;
        case RemoteItem::kCodeField:
          value_width = state.code.size();
          break;
        default:
          value_width = tui::display_width(text::sanitize(state.mac_name));
          break;
      }
      // Two columns skip the marker and its blank, and the cap of width less 5 keeps the cursor
      // inside the box when the shown value is shortened: width 40 with a 50-column address puts
      // it at 35.
      const std::size_t offset =
          std::min<std::size_t>(value_width + 2, inner.width > 5 ? inner.width - 5u : 0u);
      frame.set_cursor(static_cast<std::uint16_t>(inner.x + offset), y);
    }
  }
  // The last inner row holds the key footer; page rows never reach it because room leaves out the
  // footer rows.
  const auto last = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  std::string footer;
  // The overflowing footer names PgUp and PgDn, and its long form needs a frame at least 52
  // columns wide.
  if (overflow) {
    footer =
        area.width >= 52
            ? i18n::pick(korean,
                         {.ko = "PgUp / PgDn 모든 내용 보기                  Ctrl-b m  REMOTE",
                          .en = "PgUp / PgDn View all content                  Ctrl-b m  REMOTE"})
            : i18n::pick(korean, {.ko = "PgUp/PgDn 내용 · Tab 이동 · Esc 닫기",
                                  .en = "PgUp/PgDn Scroll · Tab Move · Esc Close"});
  } else {
    footer = i18n::pick(korean, {.ko = "Tab 이동 · Enter 선택 · Esc 닫기",
                                 .en = "Tab Move · Enter Select · Esc Close"});
  }
  frame.buffer().set_line(
      inner.x, last, tui::Line(text::truncate(footer, inner.width), theme::fg(palette, Key::kDim)),
      inner.width);
  // The test mailbox note takes the row just above the key footer, which room left free.
  if (local_test) {
    frame.buffer().set_line(
        inner.x, static_cast<std::uint16_t>(last - 1),
        tui::Line(text::truncate(
                      i18n::pick(korean, {.ko = "테스트 메일함 · 실제 이메일은 발송되지 않습니다.",
                                          .en = "Test mailbox · no real email is sent."}),
                      inner.width),
                  theme::fg(palette, Key::kException)),
        inner.width);
  }
}

}  // namespace tolvo::ui::render
