/*
 * Handles the inbox page's keys and the reply prompt for questions, turning them into daemon
 * commands or opening local viewers. handle_key rebuilds the pending entries from the snapshot on
 * every key, clamps the selection into them and copies the selected request before acting on it.
 * Review keys go through open_review, which asks for verification only when the Done Gate is
 * waiting on that request. A question's r opens a ReplyPrompt stamped with the current
 * daemon_instance; reply_key edits it and sends it only once the text, the link, the daemon
 * instance and the request's pending state all check out. take_back_reply reopens the prompt when
 * the link refuses the reply, and inbox_answered holds the id last answered by y, n or a sent
 * reply.
 */
#include "ui/pages/inbox.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"
#include "ui/state/done_gate_state.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::inbox {

namespace {

using Type = tui::KeyCode::Type;

// Shared by reply_key, when Enter is pressed while disconnected, and by take_back_reply, when the
// link refused the command, so both cases show the same notice.
constexpr base::Text kReplyNotSent = {
    .ko = "답장을 보내지 못했습니다 · supervisor 연결 끊김 · 연결 후 Enter로 전송",
    .en = "Reply not sent · supervisor disconnected · Enter sends it once connected"};

// Enter, a or x on a review: the Done Gate, or the request to prepare it when the gate waits for
// its proposal.
std::optional<proto::Command> open_review(App& app, const proto::RequestRecord& request) {
  const std::string request_id = request.id;
  // PrepareVerification is returned only when done_gate::open returns false and
  // app.done_gate_request already names this request; in every other case nothing is sent.
  if (!done_gate::open(app, request) && app.done_gate_request == request_id) {
    return proto::Command{proto::command::PrepareVerification{request_id}};
  }
  return std::nullopt;
}

}  // namespace

// True only for a plain j or k with no modifiers; Ctrl+j or the arrow keys give false.
bool moves_selection(const tui::KeyEvent& key) {
  return key.code.type() == Type::kChar && key.modifiers.empty() &&
         (key.code.character() == U'j' || key.code.character() == U'k');
}

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  const bool is_char = key.code.type() == Type::kChar;
  // Character keys with modifiers are dropped at once, while non-character keys such as Enter pass
  // even with modifiers held.
  if (is_char && !key.modifiers.empty()) return std::nullopt;
  // Rebuilt from the snapshot and the current time on each key, so the stored index is always
  // checked against the list as it is now.
  const std::vector<InboxEntry> entries = pending_requests(app.snapshot.requests, app.now_ms());
  // With an empty inbox every key, Enter included, does nothing, and the stored selection is left
  // untouched.
  if (entries.empty()) return std::nullopt;
  // Safe from underflow because entries is not empty here; a selection of 5 with 3 entries becomes
  // 2.
  app.pages.inbox_selection = std::min(app.pages.inbox_selection, entries.size() - 1);
  // A copy: opening a viewer or the gate must not leave a reference into the snapshot dangling.
  const proto::RequestRecord request = *entries[app.pages.inbox_selection].request;
  // Enter is handled before the character check: a review goes to the Done Gate, and any other
  // kind opens the details viewer with its kind, pane and body.
  if (key.code.type() == Type::kEnter) {
    if (request.kind == proto::RequestKind::Review) return open_review(app, request);
    const bool korean = app.look.language_korean;
    text_viewer::open(
        app, std::string(i18n::pick(korean, {.ko = "요청 상세", .en = "Request details"})),
        i18n::format(korean, {.ko = "종류: {}\npane: {}\n\n{}", .en = "Type: {}\npane: {}\n\n{}"},
                     proto::display_name(request.kind), request.pane_id, request.body));
    return std::nullopt;
  }
  // Non-character keys other than Enter do nothing.
  if (!is_char) return std::nullopt;
  // d, e, j, k and o act the same for every kind; any other character falls through to the
  // per-kind switch below.
  switch (key.code.character()) {
    case U'd':
      view_diff(app, request.pane_id);
      return std::nullopt;
    case U'e':
      view_evidence(app, request);
      return std::nullopt;
    case U'j':
      // At the last row j stays put: selection 2 with 3 entries gives min(3, 2) = 2.
      app.pages.inbox_selection = std::min(app.pages.inbox_selection + 1, entries.size() - 1);
      return std::nullopt;
    case U'k':
      // The guard keeps k at row 0 from wrapping the unsigned index.
      if (app.pages.inbox_selection > 0) --app.pages.inbox_selection;
      return std::nullopt;
    case U'o':
      return open_task(app, request.pane_id);
    default:
      break;
  }
  const char32_t c = key.code.character();
  switch (request.kind) {
    case proto::RequestKind::Question:
      // The prompt starts empty and replaces any prompt already open; any other character on a
      // question does nothing.
      if (c == U'r') app.reply_prompt = ReplyPrompt{request.id, {}, app.daemon_instance};
      return std::nullopt;
    case proto::RequestKind::Review:
      if (c == U'a') return open_review(app, request);
      // x opens the gate like a, then turns it to its reject page with empty input when a gate
      // exists; when only the prepare request went out, nothing is switched and the command is
      // still returned.
      if (c == U'x') {
        auto command = open_review(app, request);
        if (app.done_gate) {
          app.done_gate->page = DoneGatePage::kReject;
          app.done_gate->input.clear();
        }
        return command;
      }
      return std::nullopt;
    case proto::RequestKind::Approval:
      if (c == U'y') {
        // Recorded as answered before the decision is returned; the same happens for n below.
        app.pages.inbox_answered = request.id;
        return proto::Command{
            proto::command::RequestDecision{request.id, proto::decision::Approve{}}};
      }
      if (c == U'n') {
        app.pages.inbox_answered = request.id;
        return proto::Command{
            proto::command::RequestDecision{request.id, proto::decision::Reject{}}};
      }
      return std::nullopt;
    case proto::RequestKind::Evidence:
    // Evidence has no keys of its own; kCount is listed so that the switch names every enumerator.
    case proto::RequestKind::kCount:
      return std::nullopt;
  }
  return std::nullopt;
}

// Only a RequestDecision that carries a Reply counts. Approve, Reject and other commands return
// false, and so does a reply that comes back while a prompt is already open, which leaves that
// prompt's typed text in place.
bool take_back_reply(App& app, const proto::Command& command) {
  const auto* decision = std::get_if<proto::command::RequestDecision>(&command);
  const auto* reply =
      decision != nullptr ? std::get_if<proto::decision::Reply>(&decision->decision) : nullptr;
  if (reply == nullptr || app.reply_prompt) return false;
  // The reopened prompt is stamped with the daemon_instance current now, not the one the first
  // prompt had.
  app.reply_prompt = ReplyPrompt{decision->request_id, reply->body, app.daemon_instance};
  // Cleared only while it still names this request, so a later answer to another request stays
  // marked.
  if (app.pages.inbox_answered == decision->request_id) app.pages.inbox_answered.reset();
  // The status is emptied first so the notice stands alone.
  app.status.clear();
  ui_state::push_notice(app.status, i18n::pick(app.look.language_korean, kReplyNotSent));
  return true;
}

std::optional<proto::Command> open_task(App& app, std::string_view pane_id) {
  // The pane is looked up in the snapshot's workspaces; when it is missing only the status changes
  // and no command is returned.
  if (ui_state::find_pane(app.snapshot.session.workspaces, pane_id) == nullptr) {
    app.status = i18n::pick(app.look.language_korean,
                            {.ko = "이미 닫힌 작업입니다 · 요청 내용은 요청함에서 확인하세요",
                             .en = "This task is closed · view the request in the inbox"});
    return std::nullopt;
  }
  return visits::open_pane(app, pane_id);
}

std::optional<proto::Command> reply_key(App& app, const tui::KeyEvent& key) {
  const bool korean = app.look.language_korean;
  // Without an open prompt every key is ignored. Backspace removes the last character, and Esc
  // drops the prompt together with its text.
  if (!app.reply_prompt) return std::nullopt;
  ReplyPrompt& prompt = *app.reply_prompt;
  switch (key.code.type()) {
    case Type::kBackspace:
      pop_character(prompt.text);
      return std::nullopt;
    case Type::kEsc:
      app.reply_prompt.reset();
      return std::nullopt;
    case Type::kEnter: {
      // Trimmed of Unicode whitespace first, so a body of only spaces and newlines counts as empty
      // and the prompt stays open.
      std::string body(base::trim_unicode_whitespace(prompt.text));
      if (body.empty()) {
        app.status.clear();
        ui_state::push_notice(app.status, i18n::pick(korean, {.ko = "빈 답장은 전송할 수 없습니다",
                                                              .en = "Cannot send an empty reply"}));
        return std::nullopt;
      }
      // With the daemon away the reply would go nowhere: it stays in the prompt, to be sent
      // with Enter once the link is back.
      if (!app.connected) {
        app.status.clear();
        ui_state::push_notice(app.status, i18n::pick(korean, kReplyNotSent));
        return std::nullopt;
      }
      // A request answered elsewhere meanwhile stays in the session as resolved, or is gone:
      // the daemon would refuse the reply, so it is not sent and the typed text stays until Esc.
      // Under a daemon other than the one that numbered it, the request is gone whatever the
      // snapshot lists: the same id there names another daemon's request.
      if (prompt.daemon_instance != app.daemon_instance) {
        app.status.clear();
        ui_state::push_notice(
            app.status,
            i18n::pick(
                korean,
                {.ko = "요청이 이전 supervisor와 함께 사라져 답장을 보낼 수 없습니다 · Esc 닫기",
                 .en = "This request went with the previous supervisor · Esc Close"}));
        return std::nullopt;
      }
      const auto& requests = app.snapshot.requests;
      // Sendable only with a non-empty id that names a Pending request in the snapshot; a resolved
      // or missing request fails the test.
      const bool open =
          !prompt.request_id.empty() &&
          std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
            return r.id == prompt.request_id && r.status == proto::RequestState::Pending;
          });
      if (!open) {
        // An empty request id shows no notice: Enter just does nothing.
        if (!prompt.request_id.empty()) {
          app.status.clear();
          ui_state::push_notice(
              app.status,
              i18n::pick(korean, {.ko = "이미 처리된 요청이라 답장을 보낼 수 없습니다 · Esc 닫기",
                                  .en = "This request was already handled · Esc Close"}));
        }
        return std::nullopt;
      }
      // The id is moved out before reset, because reset destroys the prompt that holds it.
      std::string request_id = std::move(prompt.request_id);
      app.reply_prompt.reset();
      // Set so that take_back_reply can clear it if the link refuses this command.
      app.pages.inbox_answered = request_id;
      return proto::Command{proto::command::RequestDecision{
          std::move(request_id), proto::decision::Reply{std::move(body)}}};
    }
    default:
      break;
  }
  // Keys that types_character accepts are appended to the text; all other keys do nothing.
  if (types_character(key)) ui_state::push_char(prompt.text, key.code.character());
  return std::nullopt;
}

}  // namespace tolvo::ui::inbox
