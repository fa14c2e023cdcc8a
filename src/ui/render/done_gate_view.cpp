// Drawing the Done Gate: the claim, the proof line, the check rows around the cursor, the
// warnings and the lines of the page.

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/overlays.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;

// "Awaiting selection", "Queued", "Running", … in Korean when `korean` is set, else in English.
std::string_view proposal_status_label(bool korean, proto::ProposalStatus status) {
  switch (status) {
    case proto::ProposalStatus::AwaitingSelection:
      return i18n::pick(korean, {.ko = "선택 대기", .en = "Awaiting selection"});
    case proto::ProposalStatus::Queued:
      return i18n::pick(korean, {.ko = "실행 대기", .en = "Queued"});
    case proto::ProposalStatus::Running:
      return i18n::pick(korean, {.ko = "실행 중", .en = "Running"});
    case proto::ProposalStatus::Ready:
      return i18n::pick(korean, {.ko = "검토 가능", .en = "Ready for review"});
    case proto::ProposalStatus::Failed:
      return i18n::pick(korean, {.ko = "실패", .en = "Failed"});
    case proto::ProposalStatus::Cancelled:
      return i18n::pick(korean, {.ko = "취소됨", .en = "Canceled"});
    case proto::ProposalStatus::Stale:
      return i18n::pick(korean, {.ko = "소스 변경됨", .en = "Source changed"});
    case proto::ProposalStatus::kCount:
      break;
  }
  return "";
}

// The duration of the current run is used when there is one, otherwise the last recorded run's.
// When both are empty the check has no history: the caller counts it as unknown and its row reads
// "No history".
std::optional<std::uint64_t> known_duration(const proto::VerificationCheck& check) {
  if (check.duration_ms) return check.duration_ms;
  return check.last_duration_ms;
}

// Under one second the exact milliseconds are shown. From one second up, the value is rounded up
// to whole seconds: 999 gives "999ms", 1000 gives "About 1s", 1001 and 1999 both give "About 2s".
// The PROOF line always passes a value, so an empty selection shows "0ms".
std::string duration_text(bool korean, std::optional<std::uint64_t> ms) {
  if (!ms) return std::string(i18n::pick(korean, {.ko = "기록 없음", .en = "No history"}));
  if (*ms < 1000) return fmt::format("{}ms", *ms);
  // Integer division plus one for any remainder rounds up: 2500 / 1000 = 2, remainder 500, so 3
  // seconds.
  const std::uint64_t seconds = *ms / 1000 + (*ms % 1000 != 0 ? 1 : 0);
  return i18n::format(korean, {.ko = "약 {}초", .en = "About {}s"}, seconds);
}

// Manual, kCount and any value outside the enum all reach the fallback after the switch, so they
// read as "Manual".
std::string_view mode_word(bool korean, proto::CheckMode mode) {
  switch (mode) {
    case proto::CheckMode::Automatic:
      return i18n::pick(korean, {.ko = "자동", .en = "Automatic"});
    case proto::CheckMode::Recheck:
      return i18n::pick(korean, {.ko = "재검증", .en = "Recheck"});
    case proto::CheckMode::Manual:
      break;
    case proto::CheckMode::kCount:
      break;
  }
  return i18n::pick(korean, {.ko = "수동", .en = "Manual"});
}

// Skipped shares the fallback with kCount and any out-of-range value, so all of them read as
// "Skipped".
std::string_view state_word(bool korean, proto::CheckState state) {
  switch (state) {
    case proto::CheckState::Pending:
      return i18n::pick(korean, {.ko = "대기", .en = "Pending"});
    case proto::CheckState::AwaitingEvidence:
      return i18n::pick(korean, {.ko = "증거 필요", .en = "Evidence needed"});
    case proto::CheckState::Queued:
      return i18n::pick(korean, {.ko = "큐", .en = "Queue"});
    case proto::CheckState::Running:
      return i18n::pick(korean, {.ko = "실행 중", .en = "Running"});
    case proto::CheckState::Passed:
      return i18n::pick(korean, {.ko = "통과", .en = "Passed"});
    case proto::CheckState::Failed:
      return i18n::pick(korean, {.ko = "실패", .en = "Failed"});
    case proto::CheckState::Skipped:
      break;
    case proto::CheckState::kCount:
      break;
  }
  return i18n::pick(korean, {.ko = "건너뜀", .en = "Skipped"});
}

// Colours rows that are not under the cursor. Pending is plain text, AwaitingEvidence and Skipped
// use the exception colour, Passed is verified and Failed is failed. Queued, Running and anything
// else get the working colour.
Key state_color(proto::CheckState state) {
  switch (state) {
    case proto::CheckState::Pending:
      return Key::kText;
    case proto::CheckState::AwaitingEvidence:
    case proto::CheckState::Skipped:
      return Key::kException;
    case proto::CheckState::Passed:
      return Key::kVerified;
    case proto::CheckState::Failed:
      return Key::kFailed;
    case proto::CheckState::Queued:
    case proto::CheckState::Running:
      break;
    case proto::CheckState::kCount:
      break;
  }
  return Key::kWorking;
}

// Reject and any other value share the last title. Each title has a blank on both sides so it sits
// padded on the rounded border.
std::string_view page_title(bool korean, DoneGatePage page) {
  switch (page) {
    case DoneGatePage::kSelectProof:
      return i18n::pick(korean,
                        {.ko = " DONE GATE · proof 선택 ", .en = " DONE GATE · Select proof "});
    case DoneGatePage::kAddEvidence:
      return i18n::pick(korean,
                        {.ko = " DONE GATE · 증거 추가 ", .en = " DONE GATE · Add evidence "});
    case DoneGatePage::kAcceptException:
      return i18n::pick(korean,
                        {.ko = " DONE GATE · 예외 수락 ", .en = " DONE GATE · Accept exception "});
    case DoneGatePage::kFinalDecision:
      return i18n::pick(korean,
                        {.ko = " DONE GATE · 최종 판정 ", .en = " DONE GATE · Final decision "});
    case DoneGatePage::kReject:
      break;
  }
  return i18n::pick(korean, {.ko = " DONE GATE · 반려 ", .en = " DONE GATE · Reject "});
}

// The parts that come from outside (titles, bodies, errors) are flattened where they are put in.
tui::Line fitted_line(const std::string& text, std::size_t width, tui::Style style) {
  // Only cuts to the width. Callers flatten the outside parts before building the text, so a
  // newline in a title or error cannot break the row.
  return tui::Line(text::fit(text, width), style);
}

// The lines below the check rows: warnings and the page's own lines.
std::vector<tui::Line> tail_lines(const theme::ThemePalette& palette, bool korean,
                                  const DoneGateState& gate,
                                  const proto::VerificationProposal& proposal, std::size_t width,
                                  std::size_t not_run) {
  // The lines appended here must match in number what draw_done_gate counts for the box height:
  // one per flag (not_run, error, failure) plus page_line_count. If a line is added here without a
  // matching count there, the page's key hints are cut off at the bottom.
  std::vector<tui::Line> lines;
  auto add = [&](std::string text, tui::Style style) {
    lines.push_back(fitted_line(std::move(text), width, style));
  };
  // not_run is the number of checks that neither passed nor are selected. Completing with any of
  // them left out needs an exception reason.
  if (not_run > 0) {
    add(i18n::format(korean,
                     {.ko = " ⚠ 미실행 검증 {}개 · 완료하려면 예외 수락 사유가 필요합니다",
                      .en = " ⚠ {} checks not run · a reason is required to accept an "
                            "exception"},
                     not_run),
        theme::fg(palette, Key::kException));
  }
  // Only one error line is shown. The gate's own error takes precedence over the proposal's,
  // matching has_error in draw_done_gate.
  const std::optional<std::string>& error = gate.error ? gate.error : proposal.error;
  if (error) {
    add(i18n::format(korean, {.ko = " 오류: {}", .en = " Error: {}"}, text::flatten(*error)),
        theme::fg(palette, Key::kFailed));
  }
  // Only the first check carrying an error, in the proposal's order, gets a line, however many
  // checks failed.
  auto failure = std::find_if(proposal.checks.begin(), proposal.checks.end(),
                              [](const auto& c) { return c.error.has_value(); });
  if (failure != proposal.checks.end()) {
    add(i18n::format(korean, {.ko = " 실패 {} · {}", .en = " Failed {} · {}"},
                     text::flatten(failure->id), text::flatten(*failure->error)),
        theme::fg(palette, Key::kFailed));
  }
  // Highlight used for the line that echoes the typed input, so the field stands out from the dim
  // key hints below it.
  const tui::Style input = tui::Style{}
                               .with_fg(theme::color(palette, Key::kTextStrong))
                               .with_bg(theme::color(palette, Key::kSelection));
  switch (gate.page) {
    case DoneGatePage::kSelectProof:
      // At 70 columns or more the long hint is used; narrower boxes get the short wording, which
      // fitted_line may still cut.
      add(std::string(
              width >= 70
                  ? i18n::pick(korean,
                               {.ko = " [Space] 포함/제외  [Enter] 검증 실행  [v] 현재 증거 판정  "
                                      "[Esc] 나중에",
                                .en = " [Space] Toggle  [Enter] Run checks  [v] Review evidence  "
                                      "[Esc] Later"})
                  : i18n::pick(korean,
                               {.ko = " [Space] 선택  [Enter] 실행  [v] 판정  [Esc] 닫기",
                                .en = " [Space] Select  [Enter] Run  [v] Decide  [Esc] Close"})),
          theme::fg(palette, Key::kDim));
      break;
    case DoneGatePage::kAddEvidence:
      // The prompt names the check the evidence is for, or "Manual check" when no target is set,
      // followed by the text typed so far.
      add(i18n::format(
              korean, {.ko = " {} 증거 경로> {}", .en = " {} evidence path> {}"},
              gate.evidence_target
                  ? text::flatten(*gate.evidence_target)
                  : std::string(i18n::pick(korean, {.ko = "수동 검증", .en = "Manual check"})),
              gate.input),
          input);
      add(std::string(i18n::pick(
              korean, {.ko = " 저장소 안의 파일 · [Enter] 증거 연결 · [Esc] 취소",
                       .en = " File inside repository · [Enter] Attach evidence · [Esc] Cancel"})),
          theme::fg(palette, Key::kDim));
      break;
    case DoneGatePage::kAcceptException:
      add(i18n::format(korean, {.ko = " 예외 사유> {}", .en = " Exception reason> {}"}, gate.input),
          input);
      add(std::string(i18n::pick(korean, {.ko = " [Enter] 예외 판정으로 이동 · [Esc] proof 선택",
                                          .en = " [Enter] Review exception · [Esc] Select proof"})),
          theme::fg(palette, Key::kDim));
      break;
    case DoneGatePage::kFinalDecision: {
      // Proven needs at least one check and every check Passed. An empty list is never proven and
      // falls to the exception line.
      const bool proven =
          !proposal.checks.empty() &&
          std::all_of(proposal.checks.begin(), proposal.checks.end(),
                      [](const auto& c) { return c.state == proto::CheckState::Passed; });
      if (proven) {
        add(std::string(i18n::pick(
                korean,
                {.ko = " ✓ PROVEN · 모든 계약 검증 통과 · 완료를 승인할 수 있습니다",
                 .en = " ✓ PROVEN · all contract checks passed · completion can be approved"})),
            theme::fg(palette, Key::kVerified));
      } else {
        add(std::string(i18n::pick(
                korean,
                {.ko = " ! EXCEPTION · 미통과 검증 존재 · 승인하려면 예외 사유가 필요합니다",
                 .en = " ! EXCEPTION · checks remain unpassed · approval requires an "
                       "exception reason"})),
            theme::fg(palette, Key::kException));
      }
      // This optional reason line is the third line that page_line_count counts for the final
      // decision page.
      if (gate.exception_reason) {
        add(i18n::format(korean, {.ko = " 사유: {}", .en = " Reason: {}"}, *gate.exception_reason),
            theme::fg(palette, Key::kText));
      }
      add(std::string(i18n::pick(
              korean, {.ko = " [a] 완료 승인  [x] 반려 사유 기록  [Esc] proof 다시 선택",
                       .en = " [a] Approve completion  [x] Record rejection reason  [Esc] Reselect "
                             "proof"})),
          theme::fg(palette, Key::kDim));
      break;
    }
    case DoneGatePage::kReject:
      add(i18n::format(korean, {.ko = " 반려 사유> {}", .en = " Rejection reason> {}"}, gate.input),
          input);
      add(std::string(
              i18n::pick(korean, {.ko = " [Enter] 반려 기록 · [Esc] 최종 판정",
                                  .en = " [Enter] Record rejection · [Esc] Final decision"})),
          theme::fg(palette, Key::kDim));
      break;
  }
  return lines;
}

// Mirrors the number of page lines tail_lines adds. The select page has one, the final decision
// page two or three (verdict, optional reason, keys), and every other page two (input, keys).
std::size_t page_line_count(const DoneGateState& gate) {
  switch (gate.page) {
    case DoneGatePage::kSelectProof:
      return 1;
    case DoneGatePage::kFinalDecision:
      return gate.exception_reason ? 3 : 2;
    case DoneGatePage::kAddEvidence:
    case DoneGatePage::kAcceptException:
    case DoneGatePage::kReject:
      break;
  }
  return 2;
}

}  // namespace

// Draws nothing when the gate is closed or its task is gone. It also draws nothing when the task's
// proposal answers another request, so a gate left from an older request never shows newer checks.
void draw_done_gate(tui::Frame& frame, const App& app) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  if (!app.done_gate) return;
  const DoneGateState& gate = *app.done_gate;
  const auto& tasks = app.snapshot.tasks;
  auto task = std::find_if(tasks.begin(), tasks.end(),
                           [&](const proto::TaskRecord& t) { return t.id == gate.task_id; });
  if (task == tasks.end() || !task->verification ||
      task->verification->request_id != gate.request_id) {
    return;
  }
  const proto::VerificationProposal& proposal = *task->verification;
  const auto& checks = proposal.checks;
  const std::size_t n_checks = checks.size();

  // A single pass gives the PROOF line's counts and sizes the warning. Example with three checks:
  // A passed and unselected, B failed and unselected, C pending and selected with 2000 ms known.
  // That gives selected 1, estimate 2000, unknown 0, not_run 1 (B only, because A passed).
  std::size_t selected = 0;
  std::uint64_t estimate = 0;
  std::size_t unknown = 0;
  std::size_t not_run = 0;
  for (const auto& check : checks) {
    const bool in = gate.selected_checks.contains(check.id);
    if (in) {
      ++selected;
      if (auto d = known_duration(check)) {
        estimate += *d;
      } else {
        ++unknown;
      }
    }
    // Selected checks never count as not run, whatever their state. Unselected checks count unless
    // they already passed.
    if (check.state != proto::CheckState::Passed && !in) ++not_run;
  }
  // These two flags and not_run stand for the warning lines tail_lines will add, so the height can
  // be set before those lines exist.
  const bool has_error = gate.error.has_value() || proposal.error.has_value();
  const bool has_failure =
      std::any_of(checks.begin(), checks.end(), [](const auto& c) { return c.error.has_value(); });

  // Geometry.
  const tui::Rect area = frame.area();
  // Four fixed lines (head, claim, proof, rule) plus one per check row, with rows capped at 10.
  // With no checks there is one warning line instead, giving 5. Examples: 3 checks give 7, 12
  // checks give 14.
  const std::size_t base = n_checks == 0 ? 5 : n_checks < 10 ? n_checks + 4 : 14;
  const std::size_t content =
      base + (not_run > 0) + has_error + has_failure + page_line_count(gate);
  const std::size_t max_height = area.height >= 2 ? area.height - 2u : 0u;
  // The content is padded to at least 10 lines, then 4 rows are added, and the total is capped at
  // two rows less than the frame but never below 1. Example: content 9 gives 14 rows; on a 12-row
  // frame the cap gives 10, and the row window shrinks to fit.
  const auto height = static_cast<std::uint16_t>(
      std::min(std::max<std::size_t>(content, 10) + 4, std::max<std::size_t>(max_height, 1)));
  // Narrow frames give the box a larger share: 60 columns give 57 (96 %), 80 columns give 73 (92
  // %, rounded down).
  const auto width =
      static_cast<std::uint16_t>(std::size_t{area.width} * (area.width < 65 ? 96 : 92) / 100);
  const tui::Rect box = tui::centered(area, width, height);

  // The whole frame is dimmed first, then the box is cleared, so only the gate is shown at full
  // brightness.
  theme::dim_cells(palette, frame.buffer(), area);
  frame.render(tui::Clear{}, box);
  const tui::Style review = tui::Style{}.with_fg(theme::color(palette, Key::kReview));
  const tui::Block block =
      tui::Block::bordered(tui::BorderSet::kRounded)
          .with_title(tui::Line(
              text::truncate(page_title(korean, gate.page), box.width > 2 ? box.width - 2u : 0u)))
          .with_title_style(review.with(tui::Modifier::kBold))
          .with_border_style(review)
          .with_style(tui::Style{}
                          .with_fg(theme::color(palette, Key::kText))
                          .with_bg(theme::color(palette, Key::kPanel)));
  frame.render(block, box);
  const tui::Rect inner = block.inner(box);
  const std::size_t w = inner.width;
  const std::size_t h = inner.height;

  std::vector<tui::Line> lines;
  // Claim head.
  lines.push_back(
      tui::Line({tui::Span(" DONE? ", tui::Style{}
                                          .with_fg(theme::color(palette, Key::kInk))
                                          .with_bg(theme::color(palette, Key::kReview))
                                          .with(tui::Modifier::kBold)),
                 tui::Span(" "),
                 tui::Span(text::truncate(text::flatten(task->title), w > 8 ? w - 8 : 0),
                           theme::fg(palette, Key::kTextStrong).with(tui::Modifier::kBold))}));
  // The claim is the body of the request being reviewed. If that request is not in the snapshot, a
  // generic "review requested" line takes its place.
  const auto& requests = app.snapshot.requests;
  auto request = std::find_if(requests.begin(), requests.end(), [&](const proto::RequestRecord& r) {
    return r.id == gate.request_id;
  });
  const std::string claim =
      request != requests.end()
          ? text::flatten(request->body)
          : std::string(i18n::pick(
                korean, {.ko = "완료 검토를 요청했습니다", .en = "Completion review requested"}));
  lines.push_back(fitted_line(fmt::format(" CLAIM  {}", claim), w, theme::fg(palette, Key::kText)));
  const std::string unknown_suffix =
      unknown > 0 ? i18n::format(korean, {.ko = " + 기록 없음 {}개", .en = " + {} without history"},
                                 unknown)
                  : std::string();
  // Only the first 10 characters of the source fingerprint are shown. The budget comes from the
  // proposal's policy, not from the estimate, so the two can be compared on one line.
  lines.push_back(fitted_line(
      i18n::format(korean,
                   {.ko = " PROOF  {}/{} 선택 · 예상 {}{} · 예산 {}초 · {} · 소스 {}",
                    .en = " PROOF  {}/{} selected · estimate {}{} · budget {}s · {} · "
                          "source {}"},
                   selected, n_checks, duration_text(korean, estimate), unknown_suffix,
                   proposal.policy.auto_run_budget_secs,
                   proposal_status_label(korean, proposal.status),
                   text::flatten(base::truncate_chars(proposal.source_fingerprint, 10))),
      w, theme::fg(palette, Key::kDim)));
  // The rule is built by repeating a multi-byte box-drawing string w times, one glyph per column,
  // so it spans the inner width exactly.
  std::string rule;
  for (std::size_t i = 0; i < w; ++i)
    rule += "─";
  lines.push_back(tui::Line(std::move(rule), theme::fg(palette, Key::kDivider)));

  // The tail is built before the check rows because the rows only get the height the tail leaves
  // over.
  const std::vector<tui::Line> tail = tail_lines(palette, korean, gate, proposal, w, not_run);
  if (n_checks == 0) {
    lines.push_back(fitted_line(
        std::string(i18n::pick(
            korean, {.ko = " ! 등록된 proof check가 없습니다 · Verified로 승인할 수 없습니다",
                     .en = " ! No proof checks registered · cannot approve as Verified"})),
        w, theme::fg(palette, Key::kException)));
  } else {
    // room is the inner height after the four head lines. The rows get room minus the tail, but at
    // least one row. Example: h 10 with 2 tail lines gives room 6 and 4 visible rows.
    const std::size_t room = h >= 4 ? h - 4 : 0;
    const std::size_t visible =
        std::max<std::size_t>(room > tail.size() ? room - tail.size() : 0, 1);
    // The stored cursor is clamped to the last check, so a cursor left beyond a shrunken list
    // still lands on a row.
    const std::size_t cursor = std::min(gate.cursor, n_checks - 1);
    std::size_t first = 0;
    std::size_t shown = n_checks;
    if (visible < n_checks) {
      // The window is centred on the cursor and clamped so it never runs past the end. With 12
      // checks and 5 visible: cursor 7 gives rows 5–9, cursor 11 gives rows 7–11, cursor 1 gives
      // rows 0–4.
      first = std::min(cursor > visible / 2 ? cursor - visible / 2 : 0, n_checks - visible);
      shown = visible;
    }
    for (std::size_t i = first; i < first + shown; ++i) {
      const proto::VerificationCheck& check = checks[i];
      const bool at_cursor = i == cursor;
      const std::string row = fmt::format(
          " {} {} {} · {} · {} · {} · {}", at_cursor ? ">" : " ",
          gate.selected_checks.contains(check.id) ? "[x]" : "[ ]", text::flatten(check.id),
          text::flatten(check.description), mode_word(korean, check.mode),
          state_word(korean, check.state), duration_text(korean, known_duration(check)));
      // The cursor row gets the selection highlight regardless of its state. Every other row takes
      // its state's colour.
      const tui::Style style = at_cursor ? tui::Style{}
                                               .with_fg(theme::color(palette, Key::kTextStrong))
                                               .with_bg(theme::color(palette, Key::kSelection))
                                               .with(tui::Modifier::kBold)
                                         : theme::fg(palette, state_color(check.state));
      lines.push_back(fitted_line(row, w, style));
    }
  }
  // The tail always follows the rows, so it sits at the bottom right after the last visible check.
  lines.insert(lines.end(), tail.begin(), tail.end());

  // Lines past the inner height are dropped, and each line is clipped to the inner width when
  // written.
  for (std::size_t i = 0; i < lines.size() && i < h; ++i) {
    frame.buffer().set_line(inner.x, static_cast<std::uint16_t>(inner.y + i), lines[i],
                            inner.width);
  }
}

}  // namespace tolvo::ui::render
