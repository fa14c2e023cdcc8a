/*
 * Builds the fixed-width rows of the sidebar: a header, one row per project, and below them an AI
 * monitor with sections for pending requests, the launch queue, tasks to review, new completions
 * and agent states. build picks the layout from the height. When every project fits, the rows left
 * below go to the monitor, each section cut to the budget the earlier ones left; otherwise the
 * projects fold around the current one, with summary rows for those hidden above and below. Each
 * SidebarRow carries its line plus counts, a current flag and a click target, and into_lines keeps
 * only the lines.
 */
#include "ui/render/sidebar_rows.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "tui/geometry.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/pane_status.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/spawn_budget.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::sidebar_rows {

namespace {

using Key = theme::ThemeColorKey;
using tui::Modifier;
using tui::Span;
using tui::Style;

// Upper bound on the monitor's row budget, however much height remains below the projects.
constexpr std::size_t kMonitorMaxRows = 18;

using theme::fg;

SidebarRow blank_row() {
  SidebarRow row;
  // Exactly kRowWidth spaces, so blank rows paint over the full sidebar width.
  row.line = tui::Line(std::string(kRowWidth, ' '));
  return row;
}

SidebarRow text_row(std::string text, Style style) {
  SidebarRow row;
  // text::fit sizes every text row to kRowWidth columns.
  row.line = tui::Line(text::fit(text, kRowWidth), style);
  return row;
}

// "{}s", "{}m" or "{}h" and a blank.
std::string age_ms_text(std::uint64_t now_ms, std::uint64_t at_ms) {
  // Clamped to zero when at_ms is later than now, so the unsigned subtraction never wraps;
  // milliseconds become whole seconds before formatting.
  return text::short_age((now_ms > at_ms ? now_ms - at_ms : 0) / 1000) + " ";
}

std::string age_secs_text(std::uint64_t secs) {
  return text::short_age(secs) + " ";
}

// The left text cut to leave room for the age, blanks, and the age closing the 28 columns.
std::string with_age(std::string_view left, std::string_view age) {
  // With the age "5m " (3 columns), room is 28 - 3 - 1 = 24, the left text is truncated to 24, and
  // a 10-column result gets 15 blanks so the age ends at column 28; room is 0 when the age alone
  // fills the row.
  const std::size_t age_width = tui::display_width(age);
  const std::size_t room = kRowWidth > age_width + 1 ? kRowWidth - age_width - 1 : 0;
  std::string out = text::truncate(left, room);
  const std::size_t used = tui::display_width(out);
  if (used + age_width < kRowWidth) out.append(kRowWidth - used - age_width, ' ');
  out += age;
  return out;
}

bool workspace_holds(const proto::Workspace& w, std::string_view pane_id) {
  for (const auto& tab : w.tabs)
    for (const auto& pane : tab.panes)
      if (pane.id == pane_id) return true;
  return false;
}

bool unseen_notice(const App& app, std::string_view pane_id) {
  // Without completion marks no pane has an unseen notice.
  if (!app.completion_marks) return false;
  auto it = app.completion_marks->notices.find(std::string(pane_id));
  return it != app.completion_marks->notices.end() && it->second.unseen;
}

// The pane a click on a project row opens: the active tab's focused pane (else its first).
std::optional<std::string> project_target(const proto::Workspace& w) {
  if (const proto::Pane* pane = ui_state::shown_pane(w)) return pane->id;
  return std::nullopt;
}

SidebarRow project_row(const App& app, const proto::Workspace& w, std::size_t index) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  SidebarRow row;
  // Counts every pending request whose pane belongs to any tab of this workspace.
  for (const auto& r : app.snapshot.requests) {
    if (r.status == proto::RequestState::Pending && workspace_holds(w, r.pane_id)) {
      ++row.pending_requests;
    }
  }
  for (const auto& tab : w.tabs)
    for (const auto& pane : tab.panes)
      if (unseen_notice(app, pane.id)) ++row.new_completions;
  // A workspace is current when it holds the focused pane, or when it has no tabs and is the
  // session's active workspace.
  row.current = workspace_holds(w, app.focused_pane) ||
                (w.tabs.empty() && app.snapshot.session.active_workspace == w.id);
  row.target = project_target(w);

  const bool marked = row.pending_requests > 0 || row.new_completions > 0;
  // The dot or a blank, then the 1-based index and a blank, e.g. "●3 " when something needs
  // attention.
  const std::string prefix = fmt::format("{}{} ", marked ? "●" : " ", index);
  // Color precedence: pending requests, then unseen completions, then current, else dim.
  const Key prefix_color = row.pending_requests > 0  ? Key::kBlocked
                           : row.new_completions > 0 ? Key::kVerified
                           : row.current             ? Key::kAccent
                                                     : Key::kDim;
  const std::size_t tabs = w.tabs.size();
  const std::string name = text::sanitize(w.name);
  // Columns left for the name after the prefix, the suffix and two reserved columns; zero when
  // those already fill the row.
  auto name_width = [&](const std::string& suffix) -> std::size_t {
    const std::size_t taken = tui::display_width(prefix) + tui::display_width(suffix) + 2;
    return kRowWidth > taken ? kRowWidth - taken : 0;
  };
  std::string suffix = i18n::format(korean, {.ko = " 작업 {} ", .en = " Tasks {} "}, tabs);
  // When the name would be cut, the suffix switches to its shorter form, e.g. " Tasks 2 " (9
  // columns) to " 2 items" (8), which gives the name one more column.
  if (tui::display_width(name) > name_width(suffix)) {
    suffix = i18n::format(korean, {.ko = " {}개", .en = " {} items"}, tabs);
  }
  Style name_style = fg(palette, Key::kTextStrong);
  if (row.current) name_style = name_style.with_bg(theme::color(palette, Key::kRaised));
  std::vector<Span> spans = {Span(prefix, fg(palette, prefix_color)),
                             Span(text::fit(name, name_width(suffix)), name_style),
                             Span(suffix, fg(palette, Key::kDim))};
  // Whenever the name width is nonzero, used comes to kRowWidth - 2, so the two reserved columns
  // become trailing blanks that keep the row at full width.
  const std::size_t used =
      tui::display_width(prefix) + name_width(suffix) + tui::display_width(suffix);
  if (used < kRowWidth) spans.emplace_back(std::string(kRowWidth - used, ' '));
  Style line_style;
  // The current project's whole line is raised and bold, on top of the name span's own raised
  // background.
  if (row.current) {
    line_style = fg(palette, Key::kTextStrong)
                     .with_bg(theme::color(palette, Key::kRaised))
                     .with(Modifier::kBold);
  }
  row.line = tui::Line(std::move(spans), line_style);
  return row;
}

// Linear search over the snapshot's tasks; no id or an unknown id gives null.
const proto::TaskRecord* find_task(const App& app, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& t : app.snapshot.tasks)
    if (t.id == *id) return &t;
  return nullptr;
}

bool interactive_shell_task(const proto::TaskRecord& task) {
  // Tasks with no dax slug whose lowercased title starts with "interactive shell " are kept out of
  // the review list.
  return !task.dax_slug && base::ascii_lowercase(task.title).starts_with("interactive shell ");
}

// The monitor's sections, each already limited to the rows its budget left.
struct Section {
  std::vector<SidebarRow> rows;  // the header first
};

// Each section below is built for the rows the sections above it left (`room`); it may come
// back longer, and is cut to the room when it is added. An empty one is left out.

// Pending requests: the header with their number and the first two, oldest first.
Section pending_requests_section(const App& app, const std::vector<inbox::InboxEntry>& groups,
                                 std::uint64_t now, std::size_t room) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  Section s;
  // Nothing is built without groups or room; otherwise up to three rows may come back, and the
  // caller trims them to the room.
  if (groups.empty() || room == 0) return s;
  s.rows.push_back(section_header_row(
      palette, i18n::format(korean, {.ko = "확인할 요청 · {}", .en = "Pending requests · {}"},
                            groups.size())));
  for (std::size_t i = 0; i < groups.size() && i < 2; ++i) {
    const auto& r = *groups[i].request;
    const auto* task = find_task(app, r.task_id);
    // A request tied to a known task shows that task's title, otherwise its own body, flattened to
    // one line.
    const std::string what = text::flatten(task ? task->title : r.body);
    // A group holding repeated requests shows its count, e.g. " ×3"; a single request shows
    // nothing.
    const std::string count = groups[i].count >= 2 ? fmt::format(" ×{}", groups[i].count) : "";
    const std::string left =
        fmt::format("● {} {}{}", inbox::kind_word(korean, r.kind), what, count);
    // Approvals and questions take the blocked style; other kinds take the needs-review style.
    const bool answer =
        r.kind == proto::RequestKind::Approval || r.kind == proto::RequestKind::Question;
    SidebarRow row = text_row(
        with_age(left, age_ms_text(now, r.created_at_ms)),
        status_style(palette, answer ? proto::TaskState::Blocked : proto::TaskState::NeedsReview,
                     false));
    row.target = r.pane_id;
    s.rows.push_back(std::move(row));
  }
  return s;
}

// The launch queue: the header and up to two queued spawns with their age.
Section launch_queue_section(const App& app, std::uint64_t now, std::size_t room) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const auto& queue = app.snapshot.spawn_queue;
  Section s;
  // A header alone is not worth a row, so at least two rows are needed.
  if (room < 2 || queue.empty()) return s;
  s.rows.push_back(section_header_row(palette, i18n::pick(korean, task_queue::kLaunchQueue)));
  // Entries are limited to two and to the room after the header; room 2 with five queued gives the
  // header and one entry.
  const std::size_t n = std::min({queue.size(), room - 1, std::size_t{2}});
  for (std::size_t i = 0; i < n; ++i) {
    const std::string left = fmt::format(" #{} {}", i + 1, text::flatten(queue[i].task_title));
    s.rows.push_back(text_row(with_age(left, age_ms_text(now, queue[i].queued_at_ms)),
                              fg(palette, Key::kWorking)));
  }
  return s;
}

// Tasks to review: blocked, failed or waiting for review without a pending request (`groups`
// lists those), by priority, up to three.
Section review_tasks_section(const App& app, const std::vector<inbox::InboxEntry>& groups,
                             std::size_t room) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  std::vector<const proto::TaskRecord*> tasks;
  // Only Blocked, NeedsReview and Failed tasks qualify.
  for (const auto& t : app.snapshot.tasks) {
    if (interactive_shell_task(t)) continue;
    if (t.state != proto::TaskState::Blocked && t.state != proto::TaskState::NeedsReview &&
        t.state != proto::TaskState::Failed) {
      continue;
    }
    // Tasks already behind a pending request group are left out, since the request section lists
    // them.
    const bool asked = std::any_of(groups.begin(), groups.end(),
                                   [&](const auto& g) { return g.request->task_id == t.id; });
    if (!asked) tasks.push_back(&t);
  }
  // Sorting happens before the room check, so it runs even when nothing is shown.
  task_order::sort_by_priority(tasks);
  Section s;
  if (room < 2 || tasks.empty()) return s;
  s.rows.push_back(section_header_row(
      palette, i18n::pick(korean, {.ko = "검토할 작업", .en = "Tasks to review"})));
  // At most three tasks, and never more than the room after the header.
  const std::size_t n = std::min({tasks.size(), room - 1, std::size_t{3}});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = *tasks[i];
    const std::string_view word =
        t.state == proto::TaskState::Blocked  ? i18n::pick(korean, {.ko = "응답", .en = "Reply"})
        : t.state == proto::TaskState::Failed ? i18n::pick(korean, {.ko = "오류", .en = "Error"})
                                              : i18n::pick(korean, {.ko = "검토", .en = "Review"});
    const std::string left = fmt::format(" ● {} {}", word, text::flatten(t.title));
    // The age here is the task's elapsed seconds, not a time measured from now.
    SidebarRow row = text_row(with_age(left, age_secs_text(t.elapsed_secs)),
                              status_style(palette, t.state, false));
    row.target = t.pane_id;
    s.rows.push_back(std::move(row));
  }
  return s;
}

// New completions: the header with the number of unseen notices and up to two of their panes,
// newest first.
Section completions_section(const App& app, std::size_t room) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  std::vector<std::pair<const proto::Pane*, CompletionNotice>> notices;
  std::size_t unseen = 0;
  if (app.completion_marks) {
    // Every unseen notice counts toward the header, but only those whose pane is still found in
    // the session can be listed, so the header number may exceed the rows shown.
    for (const auto& [pane_id, notice] : app.completion_marks->notices) {
      if (!notice.unseen) continue;
      ++unseen;
      if (const auto* pane = ui_state::find_pane(app.snapshot.session.workspaces, pane_id)) {
        notices.emplace_back(pane, notice);
      }
    }
  }
  // Newest first by notice time; stable_sort keeps the marks' iteration order among equal times.
  std::stable_sort(notices.begin(), notices.end(),
                   [](const auto& a, const auto& b) { return a.second.at_ms > b.second.at_ms; });
  Section s;
  if (room < 2 || unseen == 0) return s;
  s.rows.push_back(section_header_row(
      palette, i18n::format(korean, {.ko = "새 완료 · {}", .en = "New completion · {}"}, unseen)));
  const std::size_t n = std::min({notices.size(), room - 1, std::size_t{2}});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [pane, notice] = notices[i];
    const std::string_view label =
        notice.verified ? i18n::pick(korean, {.ko = "검증 완료", .en = "Verified"})
                        : i18n::pick(korean, {.ko = "완료 보고", .en = "Reported complete"});
    const std::size_t label_width = tui::display_width(label);
    // The pane title is shortened in the middle to 22 columns minus the label width, or to zero
    // when the label is wider than 22; the whole row is then truncated to the row width.
    const std::string title = work_canvas::truncate_middle(
        text::flatten(work_canvas::pane_title(*pane)), label_width > 22 ? 0 : 22 - label_width);
    SidebarRow row = text_row(text::truncate(fmt::format(" ● {} · {}", title, label), kRowWidth),
                              fg(palette, Key::kVerified));
    row.target = pane->id;
    s.rows.push_back(std::move(row));
  }
  return s;
}

// The running agents counted by state, and the focused agent's name and status when there is
// room for both rows; a hint to start one when none runs.
Section agent_states_section(const App& app, std::uint64_t now, std::size_t room) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  Section s;
  // Needs at least three rows: the header and two below it, which is exactly what the no-agent
  // case uses.
  if (room <= 2) return s;
  struct Bucket {
    base::Text word;
    Key color;
    std::size_t count = 0;
  };
  // Bucket order is the display order of the count rows; kBucketOfClass indexes into this array.
  Bucket buckets[] = {{{.ko = "작업 중", .en = "Working"}, Key::kWorking},
                      {{.ko = "응답 필요", .en = "Response needed"}, Key::kBlocked},
                      {{.ko = "검토 필요", .en = "Review needed"}, Key::kReview},
                      {{.ko = "완료", .en = "Done"}, Key::kVerified},
                      {{.ko = "오류", .en = "Error"}, Key::kFailed},
                      {{.ko = "입력 대기", .en = "Awaiting input"}, Key::kDim},
                      {{.ko = "실행 중", .en = "Running"}, Key::kDim},
                      {{.ko = "상태 미확인", .en = "Status unknown"}, Key::kDim}};
  // Maps each status class, by its numeric value, to a bucket index; it needs one entry per class,
  // each below the eight buckets.
  static constexpr std::size_t kBucketOfClass[kAgentStatusClassCount] = {0, 5, 1, 1, 2, 0, 3,
                                                                         3, 3, 1, 4, 5, 7, 6};
  const auto panes = agent_panes(app);
  const proto::Pane* focused = nullptr;
  std::optional<PaneStatus> focused_status;
  for (const auto* pane : panes) {
    PaneStatus status = render::status_for_pane(app, *pane, now);
    // Each agent pane is counted in exactly one bucket.
    ++buckets[kBucketOfClass[static_cast<std::size_t>(status.status_class)]].count;
    // Only the first pane matching the focused id is kept for the current rows.
    if (pane->id == app.focused_pane && !focused) {
      focused = pane;
      focused_status = std::move(status);
    }
  }
  s.rows.push_back(section_header_row(
      palette, i18n::format(korean, {.ko = "AI 현황 · {}", .en = "AI status · {}"}, panes.size())));
  if (panes.empty()) {
    s.rows.push_back(text_row(std::string(i18n::pick(korean, {.ko = " 실행 중인 AI가 없습니다",
                                                              .en = " No AI agents running"})),
                              fg(palette, Key::kDim)));
    s.rows.push_back(text_row(std::string(i18n::pick(korean, {.ko = " Ctrl-b w → a 새 작업",
                                                              .en = " Ctrl-b w → a New task"})),
                              fg(palette, Key::kDim)));
    return s;
  }
  // Empty buckets are skipped, so only buckets with panes get a row, in bucket order.
  for (const Bucket& b : buckets) {
    if (b.count == 0) continue;
    s.rows.push_back(text_row(fmt::format(" ● {} {}", i18n::pick(korean, b.word), b.count),
                              fg(palette, b.color)));
  }
  // The name and status rows are added together and only when both fit in room; otherwise neither
  // appears.
  if (focused && s.rows.size() + 2 <= room) {
    std::string name;
    // A shell pane's name comes from detecting an agent in its screen text and stays empty when
    // none is detected; other panes use their trimmed agent name.
    if (focused->agent.kind == proto::AgentKind::Shell) {
      if (auto agent = agent_screen::agent_kind(agent_screen::screen_text(app, *focused))) {
        name = std::string(agent_name(*agent));
      }
    } else {
      name = std::string(base::trim_unicode_whitespace(focused->agent.name));
    }
    s.rows.push_back(text_row(
        i18n::format(korean, {.ko = " 현재 · {}", .en = " Current · {}"}, text::flatten(name)),
        fg(palette, Key::kText)));
    s.rows.push_back(text_row(text::truncate(" " + focused_status->text, kRowWidth),
                              Style{}.with_fg(focused_status->color)));
  }
  return s;
}

// The monitor's sections in their order within `budget` rows: pending requests, the launch
// queue, tasks to review, new completions and the running agents.
std::vector<Section> monitor_sections(const App& app, std::size_t budget) {
  // One timestamp serves every section, so all ages are measured from the same moment.
  const std::uint64_t now = app.now_ms();
  std::vector<Section> sections;
  std::size_t used = 0;
  auto remaining = [&] { return budget > used ? budget - used : 0; };
  auto add = [&](Section s) {
    // Each section is cut to the rows still free and used grows by what was kept; a section left
    // empty is dropped.
    if (s.rows.size() > remaining()) s.rows.resize(remaining());
    used += s.rows.size();
    if (!s.rows.empty()) sections.push_back(std::move(s));
  };
  // The grouped requests are shared by the request section and the review section, which uses them
  // to leave out tasks already asked about.
  const auto groups = inbox::pending_requests(app.snapshot.requests, now);
  add(pending_requests_section(app, groups, now, remaining()));
  add(launch_queue_section(app, now, remaining()));
  add(review_tasks_section(app, groups, remaining()));
  add(completions_section(app, remaining()));
  add(agent_states_section(app, now, remaining()));
  return sections;
}

// Which project rows of n are shown when they must fold into `room` rows, anchored on `anchor`.
std::vector<bool> fold_visible(std::size_t n, std::size_t anchor, std::size_t visible) {
  // Expands outward from anchor, taking the row after and then the row before at each distance
  // until visible rows are taken or both ends are passed; anchor must be below n. With n=5 and
  // visible=3, anchor 1 shows 0,1,2 and anchor 4 shows 2,3,4, since nothing follows it.
  std::vector<bool> shown(n, false);
  if (n == 0 || visible == 0) return shown;
  shown[anchor] = true;
  std::size_t count = 1;
  for (std::size_t k = 1; count < visible && (anchor + k < n || k <= anchor); ++k) {
    if (anchor + k < n && count < visible) {
      shown[anchor + k] = true;
      ++count;
    }
    if (k <= anchor && count < visible) {
      shown[anchor - k] = true;
      ++count;
    }
  }
  return shown;
}

}  // namespace

tui::Style status_style(const theme::ThemePalette& palette, proto::TaskState state, bool selected) {
  using S = proto::TaskState;
  // AwaitingVerification and NeedsReview share the review look.
  const bool review = state == S::AwaitingVerification || state == S::NeedsReview;
  // Selection overrides the per-state colors: review states get the raised background, bold and
  // underline, all others the selection background and bold.
  if (selected) {
    if (review) {
      return fg(palette, Key::kReview)
          .with_bg(theme::color(palette, Key::kRaised))
          .with(Modifier::kBold | Modifier::kUnderlined);
    }
    return fg(palette, Key::kTextStrong)
        .with_bg(theme::color(palette, Key::kSelection))
        .with(Modifier::kBold);
  }
  switch (state) {
    case S::Working:
    case S::Verifying:
      return fg(palette, Key::kText);
    case S::Blocked:
      return fg(palette, Key::kBlocked);
    case S::AwaitingVerification:
    case S::NeedsReview:
      return fg(palette, Key::kReview)
          .with_bg(theme::color(palette, Key::kRaised))
          .with(Modifier::kBold);
    case S::AcceptedWithException:
      return fg(palette, Key::kException).with(Modifier::kBold);
    case S::Failed:
      return fg(palette, Key::kFailed);
    case S::Idle:
    case S::Verified:
    // kCount, like any value the switch does not match, falls back to dim.
    case S::kCount:
      return fg(palette, Key::kDim);
  }
  return fg(palette, Key::kDim);
}

SidebarRow section_header_row(const theme::ThemePalette& palette, std::string_view title) {
  SidebarRow row = text_row(std::string(" ").append(title), fg(palette, Key::kDim));
  // Marks the row as the start of a section.
  row.section_start = true;
  return row;
}

SidebarRow folded_summary_row(const theme::ThemePalette& palette, bool korean,
                              std::string_view marker, const std::vector<SidebarRow>& hidden) {
  // Sums the hidden project rows' counts; three hidden rows with 2 requests and 1 completion give
  // " ▴ Requests 2 Done 1 · 3 projects" in the blocked color.
  std::size_t requests = 0;
  std::size_t done = 0;
  for (const auto& row : hidden) {
    requests += row.pending_requests;
    done += row.new_completions;
  }
  std::vector<std::string> parts;
  if (requests > 0)
    parts.push_back(i18n::format(korean, {.ko = "요청{}", .en = "Requests {}"}, requests));
  if (done > 0) parts.push_back(i18n::format(korean, {.ko = "완료{}", .en = "Done {}"}, done));
  std::string text;
  // With no counts only the marker and the number of hidden projects are shown.
  if (parts.empty()) {
    text = i18n::format(korean, {.ko = " {} {}개 프로젝트", .en = " {} {} projects"}, marker,
                        hidden.size());
  } else {
    const std::string joined = parts.size() == 2 ? parts[0] + " " + parts[1] : parts[0];
    text = i18n::format(korean, {.ko = " {} {} · {}개 프로젝트", .en = " {} {} · {} projects"},
                        marker, joined, hidden.size());
  }
  const Key color = requests > 0 ? Key::kBlocked : done > 0 ? Key::kVerified : Key::kDim;
  return text_row(text::truncate(text, kRowWidth), fg(palette, color));
}

std::vector<const proto::Pane*> agent_panes(const App& app) {
  std::vector<const proto::Pane*> panes;
  ui_state::for_each_pane(app.snapshot.session.workspaces, [&](const proto::Pane& pane) {
    // Panes whose process exited are never listed as agents.
    if (pane.runtime.process_status == proto::ProcessStatus::Exited) return;
    if (agent_screen::is_agent_pane(app, pane)) panes.push_back(&pane);
  });
  return panes;
}

Rows build(const App& app, std::size_t height, const std::optional<std::string>& scope) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  Rows out;
  auto& rows = out.rows;
  const auto& workspaces = app.snapshot.session.workspaces;

  // Header: " Projects", blanks, the number of projects.
  {
    SidebarRow header;
    const std::string title(i18n::pick(korean, {.ko = " 프로젝트", .en = " Projects"}));
    // The project count is zero-padded to two digits and pushed to the right edge by the blank
    // span, e.g. "07 ".
    const std::string count = fmt::format("{:02} ", workspaces.size());
    const std::size_t used = tui::display_width(title) + tui::display_width(count);
    header.line =
        tui::Line(std::vector<Span>{Span(title, fg(palette, Key::kAccent).with(Modifier::kBold)),
                                    Span(std::string(kRowWidth > used ? kRowWidth - used : 0, ' ')),
                                    Span(count, fg(palette, Key::kDim))});
    rows.push_back(std::move(header));
    rows.push_back(blank_row());
  }

  std::vector<SidebarRow> projects;
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    // A scope keeps only the workspace with that id, but its index stays its position in the whole
    // list.
    if (scope && workspaces[i].id != *scope) continue;
    projects.push_back(project_row(app, workspaces[i], i + 1));
  }
  // project_rows counts every project row built, including those later folded away.
  out.project_rows = projects.size();

  // Two rows go to the header and the blank after it.
  const std::size_t room = height > 2 ? height - 2 : 0;
  if (projects.size() <= room) {
    for (auto& p : projects)
      rows.push_back(std::move(p));
    // The monitor, only over the whole session and when the projects left room for it.
    const std::size_t left = room - out.project_rows;
    // The monitor needs a blank and a divider on top of its budget, and the budget, capped at
    // kMonitorMaxRows, must come to at least five rows.
    if (!scope && left >= 2 && std::min(left - 2, kMonitorMaxRows) > 4) {
      const std::size_t budget = std::min(left - 2, kMonitorMaxRows);
      std::vector<Section> sections = monitor_sections(app, budget);
      std::size_t block = 0;
      for (const auto& s : sections)
        block += s.rows.size();
      if (block > 0) {
        rows.push_back(blank_row());
        const std::string title(
            i18n::pick(korean, {.ko = " AI 모니터 · 전체 ", .en = " AI monitor · all "}));
        const std::size_t title_width = tui::display_width(title);
        std::string tail;
        // The tail fills the divider to kRowWidth columns: one leading rule, the title, then
        // kRowWidth - 1 - title width more rules.
        for (std::size_t i = 0; i + 1 + title_width < kRowWidth; ++i)
          tail += "─";
        SidebarRow divider;
        divider.line = tui::Line(std::vector<Span>{Span("─", fg(palette, Key::kDivider)),
                                                   Span(title, fg(palette, Key::kAccentSecondary)),
                                                   Span(tail, fg(palette, Key::kDivider))});
        rows.push_back(std::move(divider));
        // Rows the sections left unused become single blank separators, one before each section
        // from the first onward until spare runs out.
        std::size_t spare = budget - block;
        for (auto& s : sections) {
          if (spare > 0) {
            rows.push_back(blank_row());
            --spare;
          }
          for (auto& r : s.rows)
            rows.push_back(std::move(r));
        }
      }
    }
  } else if (height >= 3) {
    // Fold the projects around the current one.
    const std::size_t n = projects.size();
    auto current = std::find_if(projects.begin(), projects.end(),
                                [](const SidebarRow& r) { return r.current; });
    // With no current project the fold anchors on the second project, or on the first when there
    // is only one.
    const std::size_t anchor = current != projects.end()
                                   ? static_cast<std::size_t>(current - projects.begin())
                                   : std::min<std::size_t>(1, n - 1);
    // Two rows are held back for the summaries above and below when room is at least three.
    const std::size_t visible = room >= 3 ? room - 2 : room;
    const std::vector<bool> shown = fold_visible(n, anchor, visible);
    std::size_t first = n;
    std::size_t last = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!shown[i]) continue;
      first = std::min(first, i);
      last = i;
    }
    // Summary rows appear only when room is three or more; below that the fold shows the projects
    // alone.
    if (room >= 3 && first > 0) {
      rows.push_back(
          folded_summary_row(palette, korean, "▴",
                             std::vector<SidebarRow>(projects.begin(), projects.begin() + first)));
    }
    for (std::size_t i = 0; i < n; ++i)
      if (shown[i]) rows.push_back(projects[i]);
    if (room >= 3 && last + 1 < n) {
      rows.push_back(
          folded_summary_row(palette, korean, "▾",
                             std::vector<SidebarRow>(projects.begin() + last + 1, projects.end())));
    }
  }

  // Padding and the final resize leave exactly height rows, which also cuts the header when height
  // is below two.
  while (rows.size() < height)
    rows.push_back(blank_row());
  rows.resize(height);
  return out;
}

std::vector<tui::Line> into_lines(const App& app, std::size_t height,
                                  const std::optional<std::string>& scope) {
  std::vector<tui::Line> lines;
  // Only the lines are kept; counts, targets and flags are dropped.
  for (auto& row : build(app, height, scope).rows)
    lines.push_back(std::move(row.line));
  return lines;
}

}  // namespace tolvo::ui::sidebar_rows
