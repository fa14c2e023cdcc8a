/*
 * Runs the remote settings screen: keys and pasted text edit its fields, move focus over a page of
 * items picked from the current set-up snapshot, or open a yes/no dialog. Each action becomes one
 * queued request through start_request, which refuses while another is pending. apply_response
 * ends that request only when the answer's id matches, replaces the snapshot, resets focus and may
 * open the removal dialog. finish_with_notice ends a request without a snapshot. Once a cancel
 * ends, `closing` blocks further keys and requests. Labels and pending texts come from fixed
 * tables indexed by enum value.
 */
#include "ui/overlays/remote_settings.hpp"
#include "ui/config/i18n_pick.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "ui/config/i18n.hpp"
#include "ui/state/text.hpp"
#include "ui/state/text_field.hpp"

namespace tolvo::ui {

namespace {

using Type = tui::KeyCode::Type;
namespace act = proto::setup::action;

using i18n::pick;

// Shared by Enter on the code field and by rejected typed or pasted digits, so both paths show the
// same notice.
std::string_view eight_digits_notice(bool korean) {
  return pick(korean, {.ko = "인증번호는 숫자 8자리만 입력하세요.",
                       .en = "Enter exactly 8 digits for the verification code."});
}

// Returns an owned string so the result can be moved into request actions while the state's own
// field keeps its untrimmed text.
std::string trimmed(std::string_view text) {
  return std::string(base::trim_unicode_whitespace(text));
}

// Appends the characters of `text` that the screen can show, until the field holds `limit`.
void append_shown(std::string& field, std::string_view text, std::size_t limit) {
  append_within(field, text, limit, text::dropped);
}

// Empty text counts as digits, so callers check the length separately: activate_focused needs
// exactly kCodeDigits, and insert_text lets an all-whitespace paste through as nothing.
bool is_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// insert_text handles the code field on its own path, so in practice the default case serves the
// Mac name field.
std::size_t field_limit(RemoteItem item) {
  switch (item) {
    case RemoteItem::kServerField:
      return remote_settings::kServerLimit;
    case RemoteItem::kEmailField:
      return remote_settings::kEmailLimit;
    default:
      return remote_settings::kMacNameLimit;
  }
}

void close_dialog(RemoteSettingsState& state) {
  state.dialog.reset();
  // Resetting the choice means the next dialog always opens with the non-confirming choice
  // selected.
  state.dialog_confirm = false;
}

// Each dialog kind maps to one action. The request still goes through start_request, so it is
// dropped if another request is pending.
void confirm_dialog(RemoteSettingsState& state, RemoteDialog dialog) {
  switch (dialog) {
    case RemoteDialog::kRegister:
      remote_settings::start_request(state, act::Register{trimmed(state.mac_name), true});
      break;
    case RemoteDialog::kStart:
      remote_settings::start_request(state, act::Start{});
      break;
    case RemoteDialog::kStop:
      remote_settings::start_request(state, act::Stop{});
      break;
    case RemoteDialog::kRemove:
      remote_settings::start_request(state, act::Revoke{true});
      break;
  }
}

// Widening to int before clamping stops repeated paging from wrapping: -32766 with a PageUp step
// of -4 gives -32770, which clamps to -32768.
std::int16_t saturating_scroll(std::int16_t scroll, int step) {
  return static_cast<std::int16_t>(std::clamp(int{scroll} + step,
                                              int{std::numeric_limits<std::int16_t>::min()},
                                              int{std::numeric_limits<std::int16_t>::max()}));
}

}  // namespace

namespace remote_settings {

RemoteSettingsState default_state() {
  RemoteSettingsState state;
  // The initial status request takes the first id and marks itself pending, so only paging keys
  // act until its answer comes.
  start_request(state, act::Status{});
  return state;
}

void start_request(RemoteSettingsState& state, RemoteSetupAction action) {
  if (state.pending_request || state.closing) return;
  const std::uint64_t id = state.next_request_id;
  // At the largest id the counter stops advancing, so later requests reuse that id instead of
  // wrapping to zero.
  if (id != std::numeric_limits<std::uint64_t>::max()) state.next_request_id = id + 1;
  // Every new request empties the code field and the notice, so an earlier error is not left
  // beside a fresh request.
  state.code.clear();
  state.notice.reset();
  // The recorded kind is the action variant's alternative index, which apply_response,
  // finish_with_notice and pending_text compare or look up.
  state.pending_request = RemotePendingRequest{id, action.index()};
  // The queued action waits for the main loop; pending_request stays set until apply_response or
  // finish_with_notice clears it.
  state.queued_request.emplace(RemoteQueuedRequest{std::move(action), id});
}

std::vector<RemoteItem> focus_items(const RemoteSettingsState& state) {
  using I = RemoteItem;
  const proto::setup::Snapshot& s = state.snapshot;
  // Pages are tried in priority order: code entry, then a registered Mac's management page, then
  // naming the Mac after verification, else sign-in. Close ends every page.
  if (s.stage == "code") return {I::kCodeField, I::kVerify, I::kResend, I::kClose};
  if (s.registered) {
    std::vector<I> items = {I::kRefresh};
    // Start and Stop appear only for a checked, supported service. A loaded service offers Stop.
    // An unloaded one offers Start, plus Stop when it is installed, e.g. installed but not loaded
    // gives Refresh, Start, Stop, Remove, Close.
    if (s.service.checked && s.service.supported) {
      if (s.service.loaded) {
        items.push_back(I::kStop);
      } else {
        items.push_back(I::kStart);
        if (s.service.installed) items.push_back(I::kStop);
      }
    }
    items.push_back(I::kRemove);
    items.push_back(I::kClose);
    return items;
  }
  if (s.stage == "verified" && s.authenticated) {
    return {I::kMacNameField, I::kReviewRegistration, I::kClose};
  }
  return {I::kServerField, I::kEmailField, I::kSendCode, I::kClose};
}

RemoteItem focused_item(const RemoteSettingsState& state) {
  const std::vector<RemoteItem> items = focus_items(state);
  // A new snapshot can shorten the page and leave focus past its end; such an index reads as Close
  // instead of going out of range.
  return state.focus < items.size() ? items[state.focus] : RemoteItem::kClose;
}

// Null on buttons, so Backspace and Ctrl+U do nothing there. The pointer aims into `state` itself.
std::string* focused_field(RemoteSettingsState& state) {
  switch (focused_item(state)) {
    case RemoteItem::kServerField:
      return &state.server;
    case RemoteItem::kEmailField:
      return &state.email;
    case RemoteItem::kCodeField:
      return &state.code;
    case RemoteItem::kMacNameField:
      return &state.mac_name;
    default:
      return nullptr;
  }
}

void cycle_focus(RemoteSettingsState& state, bool backwards) {
  const std::size_t n = focus_items(state).size();
  // Every page includes Close, so n is at least 1. Adding n - 1 avoids unsigned underflow: with 4
  // items, focus 0 backwards becomes 3.
  state.focus = backwards ? (state.focus + n - 1) % n : (state.focus + 1) % n;
  state.scroll = 0;
}

void request_code(RemoteSettingsState& state, bool korean) {
  std::string server = trimmed(state.server);
  std::string email = trimmed(state.email);
  if (server.empty() || email.empty()) {
    state.notice =
        std::string(i18n::pick(korean, {.ko = "계정 서버 주소와 이메일을 입력하세요.",
                                        .en = "Enter the account server address and your email."}));
    return;
  }
  // The trimmed copies go into the action; the state's server and email text is left as typed.
  start_request(state, act::RequestCode{std::move(server), std::move(email)});
}

void activate_focused(RemoteSettingsState& state, bool korean) {
  switch (focused_item(state)) {
    case RemoteItem::kServerField:
    case RemoteItem::kEmailField:
    case RemoteItem::kMacNameField:
      // Enter on a text field moves on to the next item instead of submitting.
      cycle_focus(state, false);
      break;
    case RemoteItem::kSendCode:
    case RemoteItem::kResend:
      request_code(state, korean);
      break;
    case RemoteItem::kRemove:
      // The flag is kept so that, after the code is verified, apply_response opens the Remove
      // dialog.
      state.removal_flow = true;
      request_code(state, korean);
      break;
    case RemoteItem::kCodeField:
    case RemoteItem::kVerify:
      if (state.code.size() == kCodeDigits && is_digits(state.code)) {
        start_request(state, act::VerifyCode{state.code});
      } else {
        // A wrong code is wiped completely rather than kept for editing.
        state.code.clear();
        state.notice = std::string(eight_digits_notice(korean));
      }
      break;
    case RemoteItem::kReviewRegistration:
      if (!trimmed(state.mac_name).empty()) {
        // This only opens the review dialog; Register is sent when the dialog is confirmed.
        state.dialog = RemoteDialog::kRegister;
        state.dialog_confirm = false;
      } else {
        state.notice =
            std::string(i18n::pick(korean, {.ko = "아이폰에 표시할 Mac 이름을 입력하세요.",
                                            .en = "Enter a Mac name to display on your iPhone."}));
      }
      break;
    case RemoteItem::kRefresh:
      start_request(state, act::Status{});
      break;
    case RemoteItem::kStart:
      state.dialog = RemoteDialog::kStart;
      break;
    case RemoteItem::kStop:
      state.dialog = RemoteDialog::kStop;
      break;
    case RemoteItem::kClose:
      // Close does not shut the screen here: it sends Cancel, and the screen closes when that
      // request ends in apply_response or finish_with_notice.
      start_request(state, act::Cancel{});
      break;
  }
  state.scroll = 0;
}

void insert_text(RemoteSettingsState& state, std::string_view text, bool korean) {
  // Ignored while a dialog is open, so pasted text cannot change fields behind it.
  if (state.pending_request || state.closing || state.dialog) return;
  const RemoteItem item = focused_item(state);
  switch (item) {
    case RemoteItem::kServerField:
    case RemoteItem::kEmailField:
    case RemoteItem::kMacNameField:
      // focused_field cannot be null here, because the item is one of the three text fields.
      append_shown(*focused_field(state), text, field_limit(item));
      state.notice.reset();
      break;
    case RemoteItem::kCodeField: {
      std::string digits;
      for (char c : text) {
        // Whitespace is dropped so a pasted "1234 5678" becomes 12345678.
        if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') digits += c;
      }
      // Any other non-digit or overflow wipes the whole code: six digits already typed plus a
      // three-digit paste gives 9 > 8, so the code is cleared and the notice shown.
      if (is_digits(digits) && state.code.size() + digits.size() <= kCodeDigits) {
        state.code += digits;
        state.notice.reset();
      } else {
        state.code.clear();
        state.notice = std::string(eight_digits_notice(korean));
      }
      break;
    }
    default:
      break;
  }
}

void on_key(RemoteSettingsState& state, const tui::KeyEvent& key, bool korean) {
  // Only presses count. Once closing, every key is ignored.
  if (key.kind != tui::KeyKind::kPress || state.closing) return;
  const Type type = key.code.type();
  // Paging works even while a request is pending, so long texts stay readable; each press moves 4
  // rows.
  if (type == Type::kPageUp || type == Type::kPageDown) {
    state.scroll = saturating_scroll(state.scroll, type == Type::kPageUp ? -4 : 4);
    return;
  }
  if (state.pending_request) return;

  if (state.dialog) {
    switch (type) {
      case Type::kLeft:
      case Type::kRight:
      case Type::kUp:
      case Type::kDown:
      case Type::kTab:
      case Type::kBackTab:
        // Any arrow or Tab key toggles between the dialog's two choices.
        state.dialog_confirm = !state.dialog_confirm;
        break;
      case Type::kEnter: {
        // The dialog and choice are read before close_dialog resets them, and confirm_dialog runs
        // only for the confirming choice.
        const RemoteDialog dialog = *state.dialog;
        const bool confirmed = state.dialog_confirm;
        close_dialog(state);
        if (confirmed) confirm_dialog(state, dialog);
        break;
      }
      case Type::kEsc:
        close_dialog(state);
        break;
      default:
        break;
    }
    state.scroll = 0;
    return;
  }

  switch (type) {
    case Type::kBackspace:
      if (std::string* field = focused_field(state)) pop_character(*field);
      break;
    case Type::kEnter:
      activate_focused(state, korean);
      break;
    case Type::kUp:
    case Type::kBackTab:
      cycle_focus(state, true);
      break;
    case Type::kDown:
    case Type::kTab:
      cycle_focus(state, false);
      break;
    case Type::kEsc:
      start_request(state, act::Cancel{});
      break;
    case Type::kChar: {
      const char32_t c = key.code.character();
      // Ctrl+U with no other modifier empties the focused field. Other Ctrl or Alt chords are not
      // treated as text.
      if (c == U'u' && key.modifiers.bits == tui::KeyModifiers::kCtrl) {
        if (std::string* field = focused_field(state)) field->clear();
        break;
      }
      if (key.modifiers.has(tui::KeyModifiers::kCtrl) ||
          key.modifiers.has(tui::KeyModifiers::kAlt)) {
        break;
      }
      std::string text;
      base::append_utf8(text, c);
      // Typed characters go through insert_text, so the same limits and code filter apply as for
      // pastes.
      insert_text(state, text, korean);
      break;
    }
    default:
      break;
  }
}

void apply_response(RemoteSettingsState& state, const proto::setup::Response& response,
                    bool korean) {
  // Answers to an older or unknown id are ignored, leaving the pending request in place.
  if (!state.pending_request || state.pending_request->id != response.id) return;
  const RemoteRequestKind kind = state.pending_request->kind;
  state.pending_request.reset();
  state.queued_request.reset();
  state.code.clear();
  close_dialog(state);
  state.scroll = 0;
  // The snapshot is replaced even on failure, so the page follows the helper's latest state.
  state.snapshot = response.snapshot;
  if (response.ok) {
    state.notice.reset();
  } else {
    state.notice = text::sanitize(
        response.error
            ? std::string_view(*response.error)
            : i18n::pick(korean, {.ko = "처리하지 못했습니다. 다시 확인하세요.",
                                  .en = "Could not complete the operation. Please check again."}));
  }
  // The server and email fields take the snapshot's values when it names them.
  if (state.snapshot.origin) state.server = *state.snapshot.origin;
  if (state.snapshot.email) state.email = *state.snapshot.email;
  // A cancel's answer closes the screen whether or not it succeeded, and focus is left as it was.
  if (kind == kRequestCancel) {
    state.closing = true;
    return;
  }
  if (kind == kRequestRevoke && response.ok) state.removal_flow = false;
  // A successful verify during removal, with the Mac authenticated and registered, opens the
  // Remove dialog; removal still needs its confirmation.
  if (kind == kRequestVerify && response.ok && state.removal_flow && state.snapshot.authenticated &&
      state.snapshot.registered) {
    state.dialog = RemoteDialog::kRemove;
    state.dialog_confirm = false;
  }
  // The page may have changed with the snapshot, so focus returns to its first item.
  state.focus = 0;
}

void finish_with_notice(RemoteSettingsState& state, std::string_view text) {
  // A Cancel that ends without an answer still closes the screen.
  if (state.pending_request && state.pending_request->kind == kRequestCancel) state.closing = true;
  state.pending_request.reset();
  state.queued_request.reset();
  state.code.clear();
  close_dialog(state);
  state.notice = text::sanitize(text);
}

std::string_view pending_text(bool korean, RemoteRequestKind kind) {
  static constexpr base::Text kTexts[] = {
      {.ko = "연결 상태 확인 중…", .en = "Checking connection…"},
      {.ko = "인증번호 요청 중…", .en = "Requesting verification code…"},
      {.ko = "이메일 확인 중…", .en = "Verifying email…"},
      {.ko = "이 Mac 등록 중 · 결과를 기다려 주세요…", .en = "Registering this Mac · please wait…"},
      {.ko = "자동 연결 시작 중 · 결과를 기다려 주세요…",
       .en = "Starting automatic connection · please wait…"},
      {.ko = "연결 중지 중 · 결과를 기다려 주세요…", .en = "Stopping connection · please wait…"},
      {.ko = "등록 해제 중 · 결과를 기다려 주세요…", .en = "Removing registration · please wait…"},
      {.ko = "로그인 정리 중…", .en = "Cleaning up sign-in…"},
  };
  // The kind is clamped, so an index past the table shows the last text instead of reading out of
  // bounds.
  return i18n::pick(korean, kTexts[std::min<std::size_t>(kind, std::size(kTexts) - 1)]);
}

std::string_view item_label(bool korean, RemoteItem item) {
  static constexpr base::Text kLabels[] = {
      {.ko = "계정 서버", .en = "Account server"},
      {.ko = "이메일", .en = "Email"},
      {.ko = "이메일 인증번호 받기", .en = "Send email verification code"},
      {.ko = "인증번호 · 숫자 8자리", .en = "Verification code · 8 digits"},
      {.ko = "인증번호 확인", .en = "Verify code"},
      {.ko = "인증번호 다시 받기", .en = "Resend verification code"},
      {.ko = "Mac 이름", .en = "Mac name"},
      {.ko = "이 Mac 등록 검토", .en = "Review Mac registration"},
      {.ko = "새로고침", .en = "Refresh"},
      {.ko = "자동 연결 시작", .en = "Start automatic connection"},
      {.ko = "연결 중지 · 자동 시작 끄기", .en = "Stop connection · disable auto-start"},
      {.ko = "등록 해제 · 이메일 재인증", .en = "Remove registration · verify email"},
      {.ko = "닫기", .en = "Close"},
  };
  // Indexed directly by enum value with no bounds check, so this table must follow RemoteItem's
  // declaration order.
  return i18n::pick(korean, kLabels[static_cast<std::size_t>(item)]);
}

}  // namespace remote_settings
}  // namespace tolvo::ui
