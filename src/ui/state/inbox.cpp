#include "ui/state/inbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n.hpp"
#include "ui/overlays/done_gate.hpp"
#include "ui/pages/text_viewer.hpp"
#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::inbox {

namespace {

int kind_order(proto::RequestKind kind) {
  switch (kind) {
    case proto::RequestKind::Approval:
    case proto::RequestKind::Question:
      return 0;
    case proto::RequestKind::Evidence:
      return 1;
    case proto::RequestKind::Review:
      return 2;
    case proto::RequestKind::kCount:
      break;
  }
  return 3;
}

}  // namespace

namespace {

// Appends the normalized body: words separated by single blanks, in lower case. ASCII takes a
// short path; the inbox is rebuilt on every frame.
void append_normalized(std::string& out, std::string_view body) {
  const std::size_t start = out.size();
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < body.size();) {
    const auto byte = static_cast<unsigned char>(body[pos]);
    if (byte < 0x80) {
      if (base::is_unicode_whitespace(byte)) {
        pending_blank = out.size() > start;
      } else {
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      }
      ++pos;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(body, pos);
    if (step.valid && base::is_unicode_whitespace(step.scalar)) {
      pending_blank = out.size() > start;
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out += base::to_lowercase(body.substr(pos, step.length));
    }
    pos += step.length;
  }
}

}  // namespace

std::string normalized_body(std::string_view body) {
  std::string out;
  append_normalized(out, body);
  return out;
}

std::vector<InboxEntry> pending_requests(const std::vector<proto::RequestRecord>& requests,
                                         std::uint64_t now_ms) {
  std::vector<const proto::RequestRecord*> pending;
  for (const auto& r : requests)
    if (r.status == proto::RequestState::Pending) pending.push_back(&r);
  std::stable_sort(pending.begin(), pending.end(), [](const auto* a, const auto* b) {
    const int ka = kind_order(a->kind);
    const int kb = kind_order(b->kind);
    if (ka != kb) return ka < kb;
    return a->created_at_ms < b->created_at_ms;
  });
  std::vector<InboxEntry> entries;
  // Entry index by pane, kind and normalized body.
  std::unordered_map<std::string, std::size_t> index;
  std::string key;
  for (const auto* r : pending) {
    // The pane id's length first, so that no pane id can run into the body.
    key = std::to_string(r->pane_id.size());
    key += ':';
    key += r->pane_id;
    key += static_cast<char>('0' + static_cast<int>(r->kind));
    append_normalized(key, r->body);
    const auto [at, added] = index.try_emplace(key, entries.size());
    if (!added) {
      ++entries[at->second].count;
      continue;
    }
    const std::uint64_t age = now_ms > r->created_at_ms ? now_ms - r->created_at_ms : 0;
    entries.push_back(InboxEntry{r, 1, age >= kStaleAfterMs});
  }
  return entries;
}

}  // namespace tolvo::ui::inbox

namespace tolvo::ui::inbox {

namespace {

using Type = tui::KeyCode::Type;

std::string kind_word_en(proto::RequestKind kind) {
  switch (kind) {
    case proto::RequestKind::Approval:
      return "Approval";
    case proto::RequestKind::Question:
      return "Question";
    case proto::RequestKind::Review:
      return "Review";
    case proto::RequestKind::Evidence:
      return "Evidence";
    case proto::RequestKind::kCount:
      break;
  }
  return {};
}

// Enter, a or x on a review: the Done Gate, or the request to prepare it when the gate waits for
// its proposal.
std::optional<proto::Command> open_review(App& app, const proto::RequestRecord& request) {
  const std::string request_id = request.id;
  if (!done_gate::open(app, request) && app.done_gate_request == request_id) {
    return proto::Command{proto::command::PrepareVerification{request_id}};
  }
  return std::nullopt;
}

}  // namespace

std::string_view kind_word(bool korean, proto::RequestKind kind) {
  switch (kind) {
    case proto::RequestKind::Approval:
      return i18n::tr(korean, "승인");
    case proto::RequestKind::Question:
      return i18n::tr(korean, "답변");
    case proto::RequestKind::Review:
      return i18n::tr(korean, "검토");
    case proto::RequestKind::Evidence:
      return i18n::tr(korean, "증거");
    case proto::RequestKind::kCount:
      break;
  }
  return {};
}

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  const bool is_char = key.code.type() == Type::kChar;
  if (is_char && !key.modifiers.empty()) return std::nullopt;
  const std::vector<InboxEntry> entries = pending_requests(app.snapshot.requests, app.now_ms());
  if (entries.empty()) return std::nullopt;
  app.pages.inbox_selection = std::min(app.pages.inbox_selection, entries.size() - 1);
  // A copy: opening a viewer or the gate must not leave a reference into the snapshot dangling.
  const proto::RequestRecord request = *entries[app.pages.inbox_selection].request;
  if (key.code.type() == Type::kEnter) {
    if (request.kind == proto::RequestKind::Review) return open_review(app, request);
    const bool korean = app.look.language_korean;
    text_viewer::open(
        app, std::string(i18n::tr(korean, "요청 상세")),
        fmt::format(fmt::runtime(korean ? "종류: {}\npane: {}\n\n{}" : "Type: {}\npane: {}\n\n{}"),
                    kind_word_en(request.kind), request.pane_id, request.body));
    return std::nullopt;
  }
  if (!is_char) return std::nullopt;
  switch (key.code.character()) {
    case U'd':
      view_diff(app, request.pane_id);
      return std::nullopt;
    case U'e':
      view_evidence(app, request);
      return std::nullopt;
    case U'j':
      app.pages.inbox_selection = std::min(app.pages.inbox_selection + 1, entries.size() - 1);
      return std::nullopt;
    case U'k':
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
      if (c == U'r') app.reply_prompt = ReplyPrompt{request.id, {}};
      return std::nullopt;
    case proto::RequestKind::Review:
      if (c == U'a') return open_review(app, request);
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
        return proto::Command{
            proto::command::RequestDecision{request.id, proto::decision::Approve{}}};
      }
      if (c == U'n') {
        return proto::Command{
            proto::command::RequestDecision{request.id, proto::decision::Reject{}}};
      }
      return std::nullopt;
    case proto::RequestKind::Evidence:
    case proto::RequestKind::kCount:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<proto::Command> open_task(App& app, std::string_view pane_id) {
  if (ui_state::find_pane(app.snapshot.session.workspaces, pane_id) == nullptr) {
    app.status = app.look.language_korean
                     ? "이미 닫힌 작업입니다 · 요청 내용은 요청함에서 확인하세요"
                     : "This task is closed · view the request in the inbox";
    return std::nullopt;
  }
  return visits::open_pane(app, pane_id);
}

}  // namespace tolvo::ui::inbox
