// The inbox popup: the pending requests over the dimmed page, the selected one with its action
// hints, the requests answered a moment ago, the reply prompt and the key hints.

#include <fmt/format.h>

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/parts.hpp"
#include "ui/state/app.hpp"
#include "ui/state/demo.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

namespace {

using theme::ThemeColorKey;

using theme::fg;

// "{workspace} · {pane title} · {⚠ }{age} ", or "— · Unassigned · ..." for a pane in no
// workspace.
std::string place_text(const App& app, const inbox::InboxEntry& entry, std::uint64_t now_ms) {
  const bool korean = app.look.language_korean;
  const auto& workspaces = app.snapshot.session.workspaces;
  const proto::RequestRecord& r = *entry.request;
  const proto::Workspace* w = ui_state::find_workspace_of_pane(workspaces, r.pane_id);
  const proto::Pane* pane = ui_state::find_pane(workspaces, r.pane_id);
  const std::string age =
      text::short_age((now_ms > r.created_at_ms ? now_ms - r.created_at_ms : 0) / 1000);
  return text::flatten(fmt::format(
             "{} · {} · {}{}", w != nullptr ? w->name : "—",
             w != nullptr && pane != nullptr
                 ? pane->title
                 : std::string(i18n::pick(korean, {.ko = "미할당", .en = "Unassigned"})),
             entry.stale ? "⚠ " : "", age)) +
         " ";
}

tui::Line hint_line(const theme::ThemePalette& palette, bool korean, proto::RequestKind kind) {
  const tui::Style yes = fg(palette, ThemeColorKey::kVerified);
  const tui::Style no = fg(palette, ThemeColorKey::kFailed);
  const tui::Style plain = fg(palette, ThemeColorKey::kText);
  auto s = [korean](base::Text text, tui::Style style) {
    return tui::Span(std::string(i18n::pick(korean, text)), style);
  };
  std::vector<tui::Span> spans{tui::Span("   ")};
  switch (kind) {
    case proto::RequestKind::Question:
      spans.push_back(s({.ko = "[r] 답장", .en = "[r] Reply"}, yes));
      spans.push_back(
          s({.ko = "  [d] diff 보기  [o] pane으로 이동", .en = "  [d] View diff  [o] Open pane"},
            plain));
      break;
    case proto::RequestKind::Review:
      spans.push_back(tui::Span("[a] Done Gate", yes));
      spans.push_back(tui::Span("  ", plain));
      spans.push_back(s({.ko = "[x] 검토 후 반려", .en = "[x] Review and reject"}, no));
      spans.push_back(s({.ko = "  [e] evidence 열기  [o] pane으로 이동",
                         .en = "  [e] Open evidence  [o] Open pane"},
                        plain));
      break;
    case proto::RequestKind::Evidence:
      spans.push_back(s(
          {.ko = "[e] evidence 열기  [o] pane으로 이동", .en = "[e] Open evidence  [o] Open pane"},
          plain));
      break;
    case proto::RequestKind::Approval:
      spans.push_back(s({.ko = "[y] 승인", .en = "[y] Approve"}, yes));
      spans.push_back(tui::Span("  ", plain));
      spans.push_back(s({.ko = "[n] 거부", .en = "[n] Deny"}, no));
      spans.push_back(
          s({.ko = "  [d] diff 보기  [o] pane으로 이동", .en = "  [d] View diff  [o] Open pane"},
            plain));
      break;
    case proto::RequestKind::kCount:
      break;
  }
  return tui::Line(std::move(spans));
}

// With the reply prompt open the box holds at least its borders, the question being answered,
// the prompt and the footer, as far as the screen allows.
constexpr std::uint16_t kReplyRows = 5;

std::string reply_prefix(bool korean) {
  return std::string(i18n::pick(korean, {.ko = " 답장> ", .en = " Reply> "}));
}

// Where the popup's list stands in a frame of `area`: the rows left to it above the prompt and
// the key hints, its first line shown and the line of the selected request (the heading is the
// first line, each request one more, and the selected one's key hints the line below it).
struct ListWindow {
  tui::Rect inner;
  std::size_t bottom = 0;
  std::size_t rows = 0;
  std::size_t first = 0;
  std::size_t selected_line = 0;
};

ListWindow list_window(const App& app, tui::Rect area, std::size_t entries) {
  ListWindow w;
  const tui::Rect box = inbox_popup_rect(app, area);
  if (box.empty()) return w;
  w.inner = box.inner(tui::Margin{1, 1});
  if (w.inner.empty()) return w;
  // The reply prompt and the key hints keep the last rows; on two rows the prompt keeps the
  // question above it and the hints go. A prompt that cannot show goes with its hints.
  if (!app.reply_prompt) {
    w.bottom = 1;
  } else if (reply_prompt_shown(app, area)) {
    w.bottom = w.inner.height == 2 ? 1 : 2;
  }
  w.rows = w.inner.height > w.bottom ? w.inner.height - w.bottom : 0;
  if (entries > 0) w.selected_line = 1 + std::min(app.pages.inbox_selection, entries - 1);
  // The selected request and its key hints stay in view; on one row, the request.
  const std::size_t keep = w.rows < 2 ? 1 : 2;
  if (w.rows > 0 && w.selected_line + keep > w.rows) w.first = w.selected_line + keep - w.rows;
  return w;
}

}  // namespace

bool inbox_request_hidden(const App& app, tui::Rect area) {
  const std::vector<inbox::InboxEntry> entries =
      inbox::pending_requests(app.snapshot.requests, app.now_ms());
  if (entries.empty()) return false;
  const ListWindow w = list_window(app, area, entries.size());
  const proto::RequestRecord& request =
      *entries[std::min(app.pages.inbox_selection, entries.size() - 1)].request;
  // Its row in view, with room for its kind and the start of its text before the "…".
  const std::size_t lead = tui::display_width(
      fmt::format(" ● {} ", inbox::kind_word(app.look.language_korean, request.kind)));
  return w.rows == 0 || w.selected_line < w.first || w.selected_line >= w.first + w.rows ||
         w.inner.width < lead + 2;
}

bool reply_prompt_shown(const App& app, tui::Rect area) {
  if (!app.reply_prompt) return false;
  const tui::Rect inner = inbox_popup_rect(app, area).inner(tui::Margin{1, 1});
  return inner.height >= 2 &&
         inner.width > tui::display_width(reply_prefix(app.look.language_korean));
}

tui::Rect inbox_popup_rect(const App& app, tui::Rect area) {
  const std::vector<inbox::InboxEntry> entries =
      inbox::pending_requests(app.snapshot.requests, app.now_ms());
  const std::size_t recent = demo::timed_entries_recent(app.resolved_requests, app.now_ms()).size();
  std::size_t rows = 2 * entries.size() + recent + 5;
  if (entries.empty() && recent == 0) ++rows;
  if (!app.reply_prompt) --rows;
  if (!entries.empty()) ++rows;
  const std::uint16_t width = area.width >= 4 ? std::min<std::uint16_t>(area.width - 4, 80) : 0;
  const std::size_t room = area.height >= 6 ? area.height - 6u : 0u;
  auto height = static_cast<std::uint16_t>(std::min<std::size_t>({room, rows, 26}));
  if (app.reply_prompt) height = std::max(height, std::min(area.height, kReplyRows));
  return tui::Rect{static_cast<std::uint16_t>(area.x + (area.width - width) / 2),
                   static_cast<std::uint16_t>(area.y + (area.height - height) / 2), width, height};
}

void draw_inbox_popup(tui::Frame& frame, const App& app) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const std::uint64_t now = app.now_ms();
  const std::vector<inbox::InboxEntry> entries =
      inbox::pending_requests(app.snapshot.requests, now);
  theme::dim_cells(palette, frame.buffer(), frame.area());
  const tui::Rect box = inbox_popup_rect(app, frame.area());
  if (box.empty()) return;
  frame.render(tui::Clear{}, box);
  const tui::Block block = theme::themed_bordered_block(palette, korean);
  frame.render(block, box);
  const ListWindow window = list_window(app, frame.area(), entries.size());
  const tui::Rect inner = window.inner;
  if (inner.empty()) return;
  const std::size_t width = inner.width;

  std::vector<tui::Line> lines;
  const std::string heading =
      entries.empty()
          ? std::string(i18n::pick(
                korean, {.ko = " 대기 중인 요청이 없습니다", .en = " No pending requests"}))
          : i18n::format(korean,
                         {.ko = " {}건 · 답변과 승인 먼저 · 오래된 순",
                          .en = " {} requests · replies and approvals first · oldest first"},
                         entries.size());
  lines.emplace_back(text::truncate(heading, width), fg(palette, ThemeColorKey::kDim));
  const std::size_t selected =
      entries.empty() ? 0 : std::min(app.pages.inbox_selection, entries.size() - 1);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const inbox::InboxEntry& entry = entries[i];
    const std::string place = place_text(app, entry, now);
    const std::size_t place_width = tui::display_width(place);
    const std::string repeat = entry.count >= 2 ? fmt::format(" ×{}", entry.count) : "";
    const std::string request =
        fmt::format(" ● {} {}{}", inbox::kind_word(korean, entry.request->kind),
                    text::flatten(entry.request->body), repeat);
    const bool is_selected = i == selected;
    // The selected request, which the keys act on, keeps its row; its place goes when both do
    // not fit.
    const bool place_shown = !is_selected || tui::display_width(request) + place_width <= width;
    const std::string left = text::fit(request, !place_shown          ? width
                                                : width > place_width ? width - place_width
                                                                      : 0);
    const tui::Style style = is_selected
                                 ? fg(palette, ThemeColorKey::kTextStrong)
                                       .with_bg(theme::color(palette, ThemeColorKey::kSelection))
                                       .with(tui::Modifier::kBold)
                                 : fg(palette, ThemeColorKey::kText);
    std::vector<tui::Span> spans{tui::Span(left)};
    if (place_shown) spans.emplace_back(place, fg(palette, ThemeColorKey::kDim));
    lines.emplace_back(std::move(spans), style);
    if (is_selected) lines.push_back(hint_line(palette, korean, entry.request->kind));
  }
  for (const ResolvedRequest* done : demo::timed_entries_recent(app.resolved_requests, now)) {
    lines.emplace_back(text::truncate(i18n::format(korean,
                                                   {.ko = " ✓ {} · 응답을 전송했습니다",
                                                    .en = " ✓ {} · response sent"},
                                                   text::flatten(done->request.body)),
                                      width),
                       fg(palette, ThemeColorKey::kVerified));
  }

  // The reply prompt and the key hints keep the last rows; the list scrolls above them.
  std::vector<tui::Line> bottom;
  if (app.reply_prompt) {
    const std::string prefix = reply_prefix(korean);
    const std::size_t prefix_width = tui::display_width(prefix);
    const std::string typed = work_canvas::truncate_start(
        text::flatten(app.reply_prompt->text), width > prefix_width ? width - prefix_width : 0);
    bottom.emplace_back(text::fit(prefix + typed, width), fg(palette, ThemeColorKey::kTextStrong));
  }
  bottom.emplace_back(
      text::fit(
          app.reply_prompt
              ? i18n::pick(korean, {.ko = " Enter 전송 · Backspace 수정 · Esc 취소",
                                    .en = " Enter Send · Backspace Edit · Esc Cancel"})
              : i18n::pick(korean, {.ko = " j/k 이동 · y/n/r 즉답 · Enter 상세 · Esc 닫기",
                                    .en = " j/k Move · y/n/r Reply · Enter Details · Esc Close"}),
          width),
      fg(palette, ThemeColorKey::kDim));
  // Too small to show the question and the text, the prompt is not drawn, and takes no keys.
  bottom.resize(window.bottom);
  const std::size_t list_rows = window.rows;
  std::vector<tui::Line> shown;
  for (std::size_t i = window.first; i < lines.size() && shown.size() < list_rows; ++i)
    shown.push_back(std::move(lines[i]));
  frame.render(tui::Paragraph(tui::Text(std::move(shown))),
               tui::Rect{inner.x, inner.y, inner.width, static_cast<std::uint16_t>(list_rows)});
  const auto bottom_rows =
      static_cast<std::uint16_t>(std::min<std::size_t>(bottom.size(), inner.height));
  frame.render(tui::Paragraph(tui::Text(std::move(bottom))),
               tui::Rect{inner.x, static_cast<std::uint16_t>(inner.bottom() - bottom_rows),
                         inner.width, bottom_rows});
}

}  // namespace tolvo::ui::render
