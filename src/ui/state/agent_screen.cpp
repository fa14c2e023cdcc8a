/*
 * Turns each pane's state and screen text into the status label of the agents view, and schedules
 * the daemon reads that keep that text fresh. decide ranks the sources in a fixed order: the
 * process's exit or unknown status, the newest pending request for the pane, the task state, the
 * agent's own report, then what screen_status finds on the screen (a zep header, Codex's reply
 * prompts, a ready composer or a known command), and last the age of the report or the output.
 * status_label and refresh_pane_agents both go through decide. The poll functions share
 * App::text_polls: note_output flags a pane, text_poll_due sends at most one read per interval,
 * and take_poll_reply or take_poll_error close it.
 */
#include "ui/state/agent_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {

std::string_view agent_name(DetectedAgent agent) {
  // The array is indexed by the DetectedAgent value, so these names must stay in the enum's order.
  static constexpr std::array<std::string_view, 4> kNames = {"zep", "codex", "claude", "gemini"};
  return kNames[static_cast<std::size_t>(agent)];
}

namespace agent_screen {

namespace {

using Key = theme::ThemeColorKey;

// Output older than this no longer makes a pane look busy.
constexpr std::uint64_t kActivityWindowMs = 60000;
// An agent report this recent counts as working.
constexpr std::uint64_t kReportFreshMs = 15000;
// Output this recent counts as working.
constexpr std::uint64_t kOutputFreshMs = 2000;
// The number of non-blank lines at the screen's end that recent_lines and codex_reply_needed look
// at.
constexpr std::size_t kRecentLines = 16;

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_blank(std::string_view line) {
  return base::trim_unicode_whitespace(line).empty();
}

std::uint64_t age(std::uint64_t now_ms, std::uint64_t at_ms) {
  // A timestamp later than now, as after a clock step, gives age 0 rather than wrapping around.
  return now_ms > at_ms ? now_ms - at_ms : 0;
}

// The lines of a screen; a "\r" before a "\n" goes with it.
std::vector<std::string_view> screen_lines(std::string_view screen) {
  std::vector<std::string_view> lines = text::split_lines(screen);
  for (auto& line : lines)
    if (line.ends_with('\r')) line.remove_suffix(1);
  return lines;
}

// ---- The zep header reader ----

// The status labels a zep header and the activity reader show, which zep_status_class reads
// back in either language.
constexpr base::Text kAwaitingInput = {.ko = "입력 대기", .en = "Awaiting input"};
constexpr base::Text kReplyNeeded = {.ko = "답변 필요", .en = "Reply needed"};
constexpr base::Text kReviewChanges = {.ko = "변경 검토", .en = "Review changes"};
constexpr base::Text kAwaitingApproval = {.ko = "승인 대기", .en = "Awaiting approval"};
constexpr base::Text kConnectionFailed = {.ko = "연결 실패", .en = "Connection failed"};
constexpr base::Text kConnectingSession = {.ko = "세션 연결 중", .en = "Connecting session"};

struct ZepWord {
  std::string_view korean;
  std::string_view english;
  // The label shown for it: "입력 가능" reads as the awaiting-input label; the compacting and
  // cancelling words have no English label and show as the header writes them in Korean.
  base::Text shown;
};

// zep_header_status tries these in order; the first entry whose Korean or English word begins the
// text after "●" gives its `shown` label.
constexpr std::array<ZepWord, 8> kZepWords = {{
    {"입력 가능", "Ready", kAwaitingInput},
    {"변경 검토", "Review", kReviewChanges},
    {"승인 대기", "Approval pending", kAwaitingApproval},
    {"문맥 압축 중", "Compacting", {.ko = "문맥 압축 중", .en = "문맥 압축 중"}},
    {"작업 중", "Working", {.ko = "작업 중", .en = "Working"}},
    {"취소 요청 중", "Requesting cancellation", {.ko = "취소 요청 중", .en = "취소 요청 중"}},
    {"세션 연결 중", "Connecting", kConnectingSession},
    {"연결 실패", "Connection failed", kConnectionFailed},
}};

Key zep_color(std::string_view korean_word) {
  // Takes the Korean form of a label, as status_word_ko gives it. "Ready" shows kAwaitingInput,
  // whose Korean form is dim; an approval wait or a failed connection is blocked; every other word
  // is working.
  if (korean_word == "입력 대기") return Key::kDim;
  if (korean_word == "승인 대기" || korean_word == "연결 실패") return Key::kBlocked;
  return Key::kWorking;
}

// ---- The Codex reader ----

bool starts_with_lower(std::string_view line, std::string_view prefix) {
  // Only the first prefix.size() bytes are lowercased, so `prefix` itself must be lowercase.
  return base::ascii_lowercase(line.substr(0, prefix.size())) == prefix;
}

bool is_footer(std::string_view line) {
  // A prompt echo is never a footer. The footers are the agents and shortcuts hint line, a bare "?
  // for shortcuts" line, and a warnings line ending in "f2 to view".
  if (line.size() < 4 || is_prompt_echo(line)) return false;
  const std::string lower = base::ascii_lowercase(line);
  // The 14 is the byte length of "← for agents", whose arrow takes three bytes.
  if (lower.size() >= 14 && lower.starts_with("← for agents") && has(lower, "? for shortcuts")) {
    return true;
  }
  if (lower.starts_with("? for shortcuts")) return true;
  return lower.starts_with("⚠ ") && has(lower, "warnings") && lower.size() >= 10 &&
         lower.ends_with("f2 to view");
}

std::string join(const std::vector<std::string_view>& lines, std::size_t first, std::size_t end) {
  std::string out;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) out += ' ';
    out += lines[i];
  }
  return out;
}

// The lines a model footer takes at the end of L (0 when there is none).
std::size_t model_footer_lines(const std::vector<std::string_view>& lines) {
  const std::size_t n = lines.size();
  // Tries the last one, two and three lines and returns the smallest count that passes. With lines
  // ending "gpt-5 high" and "context 40% left", one line fails (no "weekly " and no leading
  // "gpt-"), while two lines join to "gpt-5 high context 40% left" and give 2.
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const std::size_t first = n - k;
    bool ok = true;
    for (std::size_t i = first; i < n && ok; ++i)
      ok = !is_prompt_echo(lines[i]);
    if (ok && k >= 2) {
      // A footer of several lines must begin with the model line, and each later line must be a
      // context line, a weekly line or a "·" line.
      ok = starts_with_lower(lines[first], "gpt-");
      for (std::size_t i = first + 1; i < n && ok; ++i) {
        ok = starts_with_lower(lines[i], "context ") || starts_with_lower(lines[i], "weekly ") ||
             lines[i].starts_with("·");
      }
    }
    if (!ok) continue;
    const std::string joined = join(lines, first, n);
    if (is_prompt_echo(joined)) continue;
    const std::string lower = base::ascii_lowercase(joined);
    if (has(lower, "context ") && has(lower, "% left") &&
        (has(lower, "weekly ") || lower.starts_with("gpt-"))) {
      return k;
    }
  }
  return 0;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Queued follow-up inputs", "? N question(s)", "shift+← to answer" just above line p.
bool question_panel(const std::vector<std::string_view>& lines, std::size_t p) {
  // The panel takes lines p-3, p-2 and p-1: the heading, the count and the answer hint.
  if (p < 3) return false;
  std::string_view heading = lines[p - 3];
  // Leading bullets and spaces are stripped before the heading is compared ignoring case.
  while (!heading.empty()) {
    if (heading.starts_with("•")) {
      heading.remove_prefix(std::string_view("•").size());
    } else if (heading.front() == ' ') {
      heading.remove_prefix(1);
    } else {
      break;
    }
  }
  if (!base::equal_ignoring_ascii_case(heading, "Queued follow-up inputs")) return false;
  std::string_view count_line = lines[p - 2];
  if (!count_line.starts_with('?')) return false;
  count_line = base::trim_unicode_whitespace(count_line.substr(1));
  const std::size_t space = count_line.find(' ');
  if (space == std::string_view::npos) return false;
  std::string_view count = count_line.substr(0, space);
  std::string_view tail = base::trim_unicode_whitespace(count_line.substr(space + 1));
  // An optional elapsed part must be whole seconds: "? 2 questions · 14s" passes, "? 2 questions ·
  // soon" does not.
  if (const std::size_t dot = tail.find(" · "); dot != std::string_view::npos) {
    std::string_view seconds = tail.substr(dot + std::string_view(" · ").size());
    if (!seconds.ends_with('s') || !all_ascii_digits(seconds.substr(0, seconds.size() - 1))) {
      return false;
    }
    tail = tail.substr(0, dot);
  }
  if (tail != "question" && tail != "questions") return false;
  if (count.starts_with('+')) count.remove_prefix(1);
  // The count may carry a "+" but must be digits and not all zeros, so "? 0 questions" is no
  // panel.
  if (!all_ascii_digits(count) || count.find_first_not_of('0') == std::string_view::npos) {
    return false;
  }
  const std::string answer = normalize_and_collapse(lines[p - 1]);
  // The line is normalised and collapsed first, so "⇧← to answer" reads as "shift+← to answer".
  return answer == "shift+← to answer" || answer == "shift+left to answer";
}

bool busy_marker(std::string_view line) {
  const std::string lower = base::ascii_lowercase(line);
  return has(lower, "esc to interrupt") || has(lower, "working (");
}

// The answer key hints ending just above line p, with no busy line above them.
bool answer_hints(const std::vector<std::string_view>& lines, std::size_t p) {
  // Tries blocks of one to three lines ending at p-1, each with some hint word. The smallest block
  // whose joined text holds all three hints decides, and it counts only when the line above it is
  // neither a prompt echo nor a busy line.
  for (std::size_t k = 1; k <= 3 && k <= p; ++k) {
    const std::size_t first = p - k;
    bool ok = true;
    for (std::size_t i = first; i < p && ok; ++i) {
      const std::string normal = normalize_hint_text(lines[i]);
      ok = !is_prompt_echo(lines[i]) && (has(normal, "enter") || has(normal, "ctrl+j") ||
                                         has(normal, "shift+tab") || has(normal, "main prompt"));
    }
    if (!ok) continue;
    const std::string joined = normalize_and_collapse(join(lines, first, p));
    if (!has(joined, "enter submit") || !has(joined, "ctrl+j skip") ||
        !has(joined, "shift+tab main prompt")) {
      continue;
    }
    // A block at the very top has no line above it to show that the agent is not busy, so it does
    // not count.
    if (first == 0) return false;
    return !is_prompt_echo(lines[first - 1]) && !busy_marker(lines[first - 1]);
  }
  return false;
}

// ---- The decision ----

struct Decision {
  std::string label;  // translated
  AgentStatusClass status_class;
  Key color;
  // The moment the label's age is counted from; with none, no age is added.
  std::optional<std::uint64_t> time;
  // Set for guesses from the screen or from recent output; status_label puts "~ " before them.
  bool inferred = false;
};

struct ScreenStatus {
  std::string label;
  AgentStatusClass status_class;
  Key color;
};

bool is_codex_pane(const proto::Pane& pane, std::string_view screen) {
  if (pane.agent.kind == proto::AgentKind::Codex) return true;
  // The agent's name matches "codex" ignoring case and surrounding whitespace.
  if (base::equal_ignoring_ascii_case(base::trim_unicode_whitespace(pane.agent.name), "codex")) {
    return true;
  }
  return agent_kind(screen) == DetectedAgent::kCodex;
}

bool idle_shell(const proto::Pane& pane) {
  // A shell whose foreground job is reported as not running.
  return pane.agent.kind == proto::AgentKind::Shell && pane.runtime.foreground_job_running == false;
}

std::optional<ScreenStatus> composer_or_activity(bool korean, std::string_view screen,
                                                 std::uint64_t output_age) {
  const std::string recent = recent_lines(screen);
  // A ready composer wins whatever the output's age; known commands count only within the 60 s
  // activity window.
  if (composer_ready(recent)) {
    return ScreenStatus{std::string(i18n::pick(korean, kAwaitingInput)),
                        AgentStatusClass::kAwaitingInput, Key::kDim};
  }
  if (output_age > kActivityWindowMs) return std::nullopt;
  auto label = classify_activity(korean, recent);
  if (!label) return std::nullopt;
  // classify_activity gives the awaiting-input label or a command group's label. zep_status_class
  // reads a group label as working, since none of them is in status_word_ko's table.
  const AgentStatusClass cls = zep_status_class(*label);
  return ScreenStatus{std::move(*label), cls,
                      cls == AgentStatusClass::kAwaitingInput ? Key::kDim : Key::kWorking};
}

// What the pane's own screen says (absent when nothing is recognised or it is not read).
std::optional<ScreenStatus> screen_status(bool korean, const proto::Pane& pane,
                                          std::string_view screen, std::uint64_t now_ms) {
  const auto& output = pane.runtime.last_output_at_ms;
  // Without any output time the screen is not used, and an idle shell's screen is ignored.
  if (!output || idle_shell(pane)) return std::nullopt;
  const std::uint64_t output_age = age(now_ms, *output);
  if (auto word = zep_header_status(korean, screen)) {
    const AgentStatusClass cls = zep_status_class(*word);
    const bool waits_for_user = cls == AgentStatusClass::kAwaitingInput ||
                                cls == AgentStatusClass::kReplyNeeded ||
                                cls == AgentStatusClass::kApprovalNeeded;
    // Statuses that wait for the user last however old the output is; the others lapse after 60 s,
    // so a "● Working" header with output 90 s old gives nothing here.
    if (!waits_for_user && output_age > kActivityWindowMs) return std::nullopt;
    return ScreenStatus{*word, cls, zep_color(status_word_ko(*word))};
  }
  if (is_codex_pane(pane, screen)) {
    // Codex's reply prompts are checked only for a pane whose kind or name says Codex, or whose
    // screen shows it.
    if (auto reply = codex_reply_needed(korean, screen)) {
      return ScreenStatus{std::move(*reply), AgentStatusClass::kReplyNeeded, Key::kBlocked};
    }
  }
  return composer_or_activity(korean, screen, output_age);
}

const proto::RequestRecord* last_pending_request(const std::vector<proto::RequestRecord>& requests,
                                                 std::string_view pane_id) {
  // The search runs from the end, so the last pending request for the pane in the list wins.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    if (it->pane_id == pane_id && it->status == proto::RequestState::Pending) return &*it;
  }
  return nullptr;
}

Decision decide(const App& app, const proto::Pane& pane, std::uint64_t now_ms) {
  const bool korean = app.look.language_korean;
  const auto& rt = pane.runtime;
  const auto report = rt.agent_last_seen_at_ms;
  if (rt.process_status == proto::ProcessStatus::Exited) {
    // Exit code 0 is dim; any other code, and a missing one (shown as "?"), is failed.
    const std::string code = rt.exit_code ? std::to_string(*rt.exit_code) : std::string("?");
    return {i18n::format(
                korean, {.ko = "프로세스 종료 code {}", .en = "Process exited with code {}"}, code),
            AgentStatusClass::kProcessExited, rt.exit_code == 0u ? Key::kDim : Key::kFailed,
            rt.exited_at_ms};
  }
  auto fixed = [&](base::Text text, AgentStatusClass cls, Key color,
                   std::optional<std::uint64_t> time) {
    return Decision{std::string(i18n::pick(korean, text)), cls, color, time};
  };
  if (rt.process_status == proto::ProcessStatus::Unknown) {
    return fixed({.ko = "상태 확인 필요", .en = "Check status"}, AgentStatusClass::kStatusUnknown,
                 Key::kReview, rt.last_output_at_ms);
  }
  // A pending request outranks the task state and anything on the screen.
  if (const auto* request = last_pending_request(app.snapshot.requests, pane.id)) {
    switch (request->kind) {
      case proto::RequestKind::Approval:
        return fixed({.ko = "승인 대기", .en = "Awaiting approval"},
                     AgentStatusClass::kApprovalNeeded, Key::kBlocked, report);
      case proto::RequestKind::Question:
        return fixed({.ko = "응답 대기", .en = "Awaiting reply"}, AgentStatusClass::kReplyNeeded,
                     Key::kBlocked, report);
      case proto::RequestKind::Review:
        return fixed({.ko = "리뷰 대기", .en = "Awaiting review"}, AgentStatusClass::kReviewWanted,
                     Key::kReview, report);
      case proto::RequestKind::Evidence:
        return fixed({.ko = "증거 확인 대기", .en = "Awaiting evidence review"},
                     AgentStatusClass::kReviewWanted, Key::kReview, report);
      case proto::RequestKind::kCount:
        break;
    }
  }
  const std::string_view screen = screen_text(app, pane);
  const std::optional<ScreenStatus> s = screen_status(korean, pane, screen, now_ms);
  // Only a screen asking for a reply or an approval lets an idle task state or a waiting report
  // give way to the screen.
  const bool s_waits = s && (s->status_class == AgentStatusClass::kReplyNeeded ||
                             s->status_class == AgentStatusClass::kApprovalNeeded);
  switch (pane.state) {
    case proto::TaskState::Blocked:
      return fixed({.ko = "확인 필요", .en = "Needs attention"}, AgentStatusClass::kNeedsAttention,
                   Key::kBlocked, report);
    case proto::TaskState::AwaitingVerification:
      return fixed({.ko = "Done Gate 선택 필요", .en = "Done Gate selection needed"},
                   AgentStatusClass::kReviewWanted, Key::kReview, report);
    case proto::TaskState::Verifying:
      return fixed({.ko = "검증 실행 중", .en = "Verification running"},
                   AgentStatusClass::kVerifying, Key::kWorking, report);
    case proto::TaskState::NeedsReview:
      return fixed({.ko = "검토 대기", .en = "Review pending"}, AgentStatusClass::kReviewWanted,
                   Key::kReview, report);
    case proto::TaskState::Verified:
      return fixed({.ko = "검증 완료", .en = "Verified"}, AgentStatusClass::kVerified,
                   Key::kVerified, report);
    case proto::TaskState::AcceptedWithException:
      return fixed({.ko = "예외 수락", .en = "Exception accepted"},
                   AgentStatusClass::kExceptionAccepted, Key::kException, report);
    case proto::TaskState::Failed:
      return fixed({.ko = "실패 확인 필요", .en = "Failure needs attention"},
                   AgentStatusClass::kFailureNeedsAttention, Key::kFailed, report);
    case proto::TaskState::Idle:
      if (!s_waits)
        return fixed(kAwaitingInput, AgentStatusClass::kAwaitingInput, Key::kDim, report);
      break;
    case proto::TaskState::Working:
    case proto::TaskState::kCount:
      break;
  }
  // Working, or idle while the screen asks for a reply or an approval: the agent's own report.
  switch (rt.agent_status) {
    case proto::AgentStatus::Stopped:
      // Complete when no output ever came or none came after the report: a report at 5000 ms with
      // output at 4800 ms gives "Reported complete", while output at 5200 ms falls through to the
      // screen.
      if (!rt.last_output_at_ms || (report && *rt.last_output_at_ms <= *report)) {
        return fixed({.ko = "완료 보고", .en = "Reported complete"},
                     AgentStatusClass::kReportedComplete, Key::kVerified, report);
      }
      break;
    case proto::AgentStatus::Waiting:
      if (!s_waits)
        return fixed(kAwaitingInput, AgentStatusClass::kAwaitingInput, Key::kDim, report);
      break;
    case proto::AgentStatus::Unreported:
    case proto::AgentStatus::Running:
    case proto::AgentStatus::kCount:
      break;
  }
  // A screen status is always marked inferred and aged from the last output.
  if (s) return {s->label, s->status_class, s->color, rt.last_output_at_ms, true};
  if (idle_shell(pane)) {
    return fixed(kAwaitingInput, AgentStatusClass::kAwaitingInput, Key::kDim, rt.last_output_at_ms);
  }
  // A running report counts as working only while it is at most 15 s old; after that the output
  // must be at most 2 s old, and that guess is marked inferred.
  if (rt.agent_status == proto::AgentStatus::Running && report &&
      age(now_ms, *report) <= kReportFreshMs) {
    return fixed({.ko = "작업 중", .en = "Working"}, AgentStatusClass::kWorking, Key::kWorking,
                 report);
  }
  if (rt.last_output_at_ms && age(now_ms, *rt.last_output_at_ms) <= kOutputFreshMs) {
    Decision d = fixed({.ko = "작업 중", .en = "Working"}, AgentStatusClass::kWorking,
                       Key::kWorking, rt.last_output_at_ms);
    d.inferred = true;
    return d;
  }
  // Nothing fresh: the process still runs but shows no activity.
  return fixed({.ko = "실행 중", .en = "Running"}, AgentStatusClass::kRunning, Key::kDim,
               rt.last_output_at_ms);
}

std::string age_text(bool korean, std::uint64_t age_ms) {
  // Ages are rounded down to the largest whole unit: 999 ms gives "Now", 1000 ms "1s ago", 125000
  // ms "2m ago" and 3599999 ms "59m ago".
  if (age_ms <= 999) return std::string(i18n::pick(korean, {.ko = "지금", .en = "Now"}));
  std::string amount;
  if (age_ms >= 3600000) {
    amount = fmt::format("{}h", age_ms / 3600000);
  } else if (age_ms >= 60000) {
    amount = fmt::format("{}m", age_ms / 60000);
  } else {
    amount = fmt::format("{}s", age_ms / 1000);
  }
  return i18n::format(korean, {.ko = "{} 전", .en = "{} ago"}, amount);
}

// Nothing in front of the pane: no overlay, prompt or dialog.
bool no_overlay(const App& app) {
  return !app.remote_settings && !app.command_palette && !app.done_gate && !app.agent_launcher &&
         !app.agent_list && !app.prompts.rename_workspace && !app.prompts.rename_tab &&
         !app.prompts.close_tab_confirm;
}

bool scrolled_back(const std::map<std::string, std::uint16_t>& offsets, std::string_view pane_id) {
  auto it = offsets.find(std::string(pane_id));
  // A pane with no entry, or with offset 0, is at its live screen.
  return it != offsets.end() && it->second != 0;
}

}  // namespace

// ---- Which agent a screen shows ----------------------------------------------------------------

std::optional<std::string_view> zep_header_line(std::string_view screen) {
  // Only the first four non-blank lines are searched; blank lines do not count toward them.
  int non_blank = 0;
  std::size_t pos = 0;
  while (non_blank < 4) {
    const std::size_t end = screen.find('\n', pos);
    std::string_view line = screen.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!is_blank(line)) {
      ++non_blank;
      std::string_view start = text::trim_start(line);
      // Leading whitespace is ignored; the header must name zep in one of two forms and carry the
      // "●" status dot.
      if ((start.starts_with("zep · ") || start.starts_with("▚ zep ")) && has(start, "●")) {
        return line;
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

// Expects lowercased text; ASCII lowercasing leaves the Korean hints as they are. Zep is tested
// first, then Codex, Claude and Gemini, so a screen that matches several gets the first.
std::optional<DetectedAgent> agent_kind_lower(std::string_view s) {
  if ((has(s, "enter 전송") && has(s, "ctrl+v 이미지") && has(s, "alt+s 방향 수정")) ||
      zep_header_line(s)) {
    return DetectedAgent::kZep;
  }
  if ((has(s, "context ") && has(s, "% left") && (has(s, "weekly ") || has(s, "gpt-"))) ||
      has(s, "openai codex") || has(s, "codex cli")) {
    return DetectedAgent::kCodex;
  }
  if (has(s, "claude code") || has(s, "bypass permissions") || has(s, "accept edits on")) {
    return DetectedAgent::kClaude;
  }
  if (has(s, "gemini cli") || (has(s, "gemini-") && has(s, "type your message"))) {
    return DetectedAgent::kGemini;
  }
  return std::nullopt;
}

std::optional<DetectedAgent> agent_kind(std::string_view screen) {
  return agent_kind_lower(base::ascii_lowercase(screen));
}

// ---- Building blocks ---------------------------------------------------------------------------

bool is_prompt_echo(std::string_view line) {
  if (line.empty()) return false;
  const char first = line.front();
  // Shell prompts and quoted transcript lines; the "you ›" and "assistant ›" forms are matched
  // case-sensitively.
  if (first == '$' || first == '%' || first == '>' || first == '`') return true;
  return line.starts_with("you ›") || line.starts_with("assistant ›");
}

std::string recent_lines(std::string_view screen) {
  const std::vector<std::string_view> lines = screen_lines(screen);
  std::vector<std::string_view> kept;
  // Walks back from the end, skipping blank lines, until 16 are kept, then joins them in screen
  // order with line feeds.
  for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < kRecentLines; ++it) {
    if (!is_blank(*it)) kept.push_back(*it);
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

bool composer_ready(std::string_view text) {
  const std::string lower = base::ascii_lowercase(text);
  // The zep header is read from the lowercased text, so "● Ready" matches "● ready"; it is checked
  // before a busy marker can rule the composer out.
  if (auto header = zep_header_line(lower)) {
    if (has(*header, "● 입력 가능") || has(*header, "● ready for input") ||
        has(*header, "● ready")) {
      return true;
    }
  }
  // Any busy marker in the text rules out a ready composer.
  if (has(lower, "esc to interrupt") || has(lower, "working (")) return false;
  for (std::string_view line : screen_lines(text)) {
    const std::string_view start = text::trim_start(line);
    // Only the first line that starts with "›" or "❯" is looked at: it counts as a composer when
    // the text shows a known agent, and either way the loop stops.
    if (start.starts_with("›") || start.starts_with("❯")) {
      if (agent_kind_lower(lower)) return true;
      break;
    }
  }
  // The last ready sign: an input hint anywhere in the text.
  return has(lower, "type your message or @");
}

std::string normalize_hint_text(std::string_view line) {
  std::string out;
  // Maps the key symbols ⇧, ⌃, ⏎, ↩, ↵ and ⇥ to words and lowercases ASCII letters, copying the
  // bytes of every other character: "⇧⇥ Main prompt" becomes "shift+tab main prompt".
  for (std::size_t pos = 0; pos < line.size();) {
    const base::Utf8Step step = base::decode_utf8(line, pos);
    switch (step.scalar) {
      case U'\u21E7':
        out += "shift+";
        break;
      case U'\u2303':
        out += "ctrl+";
        break;
      case U'\u23CE':
      case U'\u21A9':
      case U'\u21B5':
        out += "enter";
        break;
      case U'\u21E5':
        out += "tab";
        break;
      default:
        if (step.scalar >= 'A' && step.scalar <= 'Z') {
          out += static_cast<char>(step.scalar - 'A' + 'a');
        } else {
          out.append(line.substr(pos, step.length));
        }
    }
    pos += step.length;
  }
  return out;
}

std::string normalize_and_collapse(std::string_view line) {
  const std::string normal = normalize_hint_text(line);
  std::string out;
  bool blank = false;
  for (std::size_t pos = 0; pos < normal.size();) {
    const base::Utf8Step step = base::decode_utf8(normal, pos);
    // Each run of whitespace becomes one space, and leading or trailing whitespace is dropped,
    // because `blank` adds a space only before the next non-blank character: "  Enter   submit "
    // gives "enter submit".
    if (base::is_unicode_whitespace(step.scalar)) {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out.append(normal, pos, step.length);
    }
    pos += step.length;
  }
  return out;
}

std::optional<std::string> zep_header_status(bool korean, std::string_view screen) {
  const auto header = zep_header_line(screen);
  if (!header) return std::nullopt;
  // The status is the text after the first "●": "zep · main ● Working" gives "작업 중" in Korean and
  // "Working" in English.
  const std::size_t dot = header->find("●");
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest =
      base::trim_unicode_whitespace(header->substr(dot + std::string_view("●").size()));
  for (const ZepWord& word : kZepWords) {
    if (rest.starts_with(word.korean) || rest.starts_with(word.english)) {
      return std::string(i18n::pick(korean, word.shown));
    }
  }
  return std::nullopt;
}

std::string_view status_word_ko(std::string_view label) {
  // Only these six labels are mapped back from English to Korean; Korean labels and any others,
  // such as "Working", come back unchanged.
  static constexpr base::Text kBack[] = {kReplyNeeded,      kAwaitingInput,    kReviewChanges,
                                         kAwaitingApproval, kConnectionFailed, kConnectingSession};
  for (const base::Text& text : kBack)
    if (label == text.en) return text.ko;
  return label;
}

// Takes a label in either language; anything not listed, every activity label included, is
// working.
AgentStatusClass zep_status_class(std::string_view label) {
  const std::string_view korean = status_word_ko(label);
  if (korean == "입력 대기") return AgentStatusClass::kAwaitingInput;
  if (korean == "답변 필요") return AgentStatusClass::kReplyNeeded;
  if (korean == "승인 대기") return AgentStatusClass::kApprovalNeeded;
  if (korean == "변경 검토") return AgentStatusClass::kReviewWanted;
  if (korean == "연결 실패") return AgentStatusClass::kNeedsAttention;
  if (korean == "세션 연결 중") return AgentStatusClass::kRunning;
  return AgentStatusClass::kWorking;
}

std::optional<std::string> classify_activity(bool korean, std::string_view text) {
  struct Group {
    base::Text label;
    std::initializer_list<std::string_view> patterns;
  };
  // Groups are tried in order and the first pattern found decides, so lines showing both "cargo
  // test" and "Compiling foo" read as testing.
  static const Group kGroups[] = {
      {{.ko = "테스트 중", .en = "Testing"},
       {"cargo test", "pytest", "go test", "npm test", "npm run test", "pnpm test", "bun test",
        "vitest", "jest", "gradlew test", "mvn test", "test result:", "running tests",
        "테스트 실행"}},
      {{.ko = "품질 검사 중", .en = "Checking quality"},
       {"cargo clippy", "eslint", "ruff check", "biome check", "npm run lint", "pnpm lint",
        "linting"}},
      {{.ko = "빌드 중", .en = "Building"},
       {"cargo build", "npm run build", "pnpm build", "bun run build", "go build", "gradlew build",
        "mvn package", "compiling "}},
      {{.ko = "코드 수정 중", .en = "Editing code"},
       {"apply_patch", "updated file", "modified file", "edit(", "write(", "patching file"}},
      {{.ko = "코드 탐색 중", .en = "Exploring code"},
       {"$ rg ", " rg -", "$ grep ", " grep -", "$ find ", "search(", "read(", "searching files"}},
      {{.ko = "변경 확인 중", .en = "Checking changes"},
       {"git status", "git diff", "git log", "git show"}},
      {{.ko = "Git 작업 중", .en = "Git operation"},
       {"git commit", "git rebase", "git merge", "git push", "git pull"}},
      {{.ko = "의존성 설치 중", .en = "Installing dependencies"},
       {"npm install", "pnpm install", "bun install", "cargo install", "pip install"}},
  };
  const std::string recent = recent_lines(text);
  // A ready composer outweighs any command still visible above it.
  if (composer_ready(recent)) return std::string(i18n::pick(korean, kAwaitingInput));
  const std::string lower = base::ascii_lowercase(recent);
  for (const Group& group : kGroups) {
    for (std::string_view pattern : group.patterns) {
      if (has(lower, pattern)) return std::string(i18n::pick(korean, group.label));
    }
  }
  return std::nullopt;
}

std::optional<std::string> codex_reply_needed(bool korean, std::string_view screen) {
  // L: the last 16 cleaned non-empty lines, in screen order.
  std::vector<std::string_view> lines;
  const std::vector<std::string_view> all = screen_lines(screen);
  for (auto it = all.rbegin(); it != all.rend() && lines.size() < kRecentLines; ++it) {
    // Each line is trimmed, has its frame stripped and is trimmed again; lines left empty are
    // skipped and do not count toward the 16.
    std::string_view cleaned =
        base::trim_unicode_whitespace(text::strip_frame(base::trim_unicode_whitespace(*it)));
    if (!cleaned.empty()) lines.push_back(cleaned);
  }
  std::reverse(lines.begin(), lines.end());
  // Trailing shortcut and warning footers are dropped first; then a model footer of up to three
  // lines is set aside, and m counts the lines before it.
  while (!lines.empty() && is_footer(lines.back()))
    lines.pop_back();
  if (lines.empty()) return std::nullopt;
  const std::size_t m = lines.size() - model_footer_lines(lines);
  if (m == 0) return std::nullopt;
  // The composer line sits between the hints and the footer.
  const std::size_t p = lines[m - 1].starts_with("›") ? m - 1 : m;
  // Either a queued-questions panel or the answer key hints must end just above index p.
  if (question_panel(lines, p) || answer_hints(lines, p)) {
    return std::string(i18n::pick(korean, {.ko = "답변 필요", .en = "Reply needed"}));
  }
  return std::nullopt;
}

// ---- Pane status -------------------------------------------------------------------------------

std::string_view screen_text(const App& app, const proto::Pane& pane) {
  // While a pane is scrolled back, its held screen is read if one is kept; otherwise the live
  // contents.
  if (scrolled_back(app.scrollback_offsets, pane.id)) {
    auto held = app.held_screens.find(pane.id);
    if (held != app.held_screens.end()) return held->second.contents;
  }
  return pane.terminal.contents;
}

bool is_agent_pane(const App& app, const proto::Pane& pane) {
  return agent_list::is_agent_pane(pane, screen_text(app, pane));
}

StatusLabel status_label(const App& app, const proto::Pane& pane, std::uint64_t now_ms) {
  Decision d = decide(app, pane, now_ms);
  StatusLabel status;
  status.inferred = d.inferred;
  status.status_class = d.status_class;
  status.color = d.color;
  // For example, an inferred working decision aged 3 s gives "~ Working · 3s ago".
  status.text = d.inferred ? "~ " + d.label : std::move(d.label);
  if (d.time) {
    status.text += " · ";
    status.text += age_text(app.look.language_korean, age(now_ms, *d.time));
  }
  return status;
}

std::vector<PaneAgentStatus> refresh_pane_agents(const App& app, std::uint64_t now_ms) {
  std::vector<PaneAgentStatus> out;
  ui_state::for_each_pane(app.snapshot.session.workspaces, [&](const proto::Pane& pane) {
    // Uses the same screen as the status label, so a scrolled-back pane is judged by its held
    // screen.
    if (!is_agent_pane(app, pane)) return;
    const Decision d = decide(app, pane, now_ms);
    out.push_back({pane.id, d.inferred, d.status_class, pane.state});
  });
  return out;
}

void completion_upkeep(App& app) {
  if (!app.completion_marks) return;
  auto& notices = app.completion_marks->notices;
  const bool canvas_visible = ui_state::canvas_in_frame(app.layout, app.home);
  // The focused pane's notice counts as seen only when the canvas is showing unobstructed: no
  // overlay, no home view and no selection, not scrolled back, and the canvas in frame.
  if (no_overlay(app) && app.view_mode == ViewMode::kCanvas && !app.home.open &&
      !scrolled_back(app.scrollback_offsets, app.focused_pane) && !app.selection &&
      canvas_visible) {
    auto it = notices.find(app.focused_pane);
    if (it != notices.end()) it->second.unseen = false;
  }
  const std::uint64_t now = app.now_ms();
  if (now == 0) return;  // a clock before the epoch removes nothing
  for (auto it = notices.begin(); it != notices.end();) {
    // Only seen notices are removed, 2400 ms after their time; unseen ones stay however old.
    if (!it->second.unseen && age(now, it->second.at_ms) >= 2400) {
      it = notices.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- Screen-text poll --------------------------------------------------------------------------

void note_output(std::map<std::string, TextPoll>& polls, std::string_view pane_id) {
  polls[std::string(pane_id)].refresh_pending = true;
}

std::optional<proto::Command> text_poll_due(App& app) {
  // Not before the daemon's greeting: a read sent ahead of it could be answered after it.
  if (!app.connected || !no_overlay(app)) return std::nullopt;
  const std::uint64_t now = app.now_ms();
  // At most one read per kTextPollIntervalMs across all panes.
  if (app.last_text_poll_ms && age(now, *app.last_text_poll_ms) < kTextPollIntervalMs) {
    return std::nullopt;
  }
  const proto::Pane* due = nullptr;
  TextPoll* due_poll = nullptr;
  ui_state::for_each_pane(app.snapshot.session.workspaces, [&](const proto::Pane& pane) {
    auto it = app.text_polls.find(pane.id);
    if (it == app.text_polls.end()) return;
    TextPoll& poll = it->second;
    // A pane is a candidate only with new output flagged, no read of its own outstanding, not
    // being the pane of the current text request, and no read sent to it within the last interval.
    if (!poll.refresh_pending || poll.awaiting_reply) return;
    if (app.text_request_pane == pane.id) return;
    if (poll.requested && age(now, poll.requested_at_ms) < kTextPollIntervalMs) return;
    // Panes never read come first, then the one read longest ago; on a tie the pane earlier in
    // order stays.
    const bool older =
        due_poll == nullptr || (!poll.requested && due_poll->requested) ||
        (poll.requested && due_poll->requested && poll.requested_at_ms < due_poll->requested_at_ms);
    if (older) {
      due = &pane;
      due_poll = &poll;
    }
  });
  if (due == nullptr) return std::nullopt;
  // The flag is cleared as the read goes out, so output arriving before the answer sets it again
  // and keeps that answer from overwriting a newer screen.
  due_poll->requested = true;
  due_poll->requested_at_ms = now;
  due_poll->awaiting_reply = true;
  due_poll->refresh_pending = false;
  app.last_text_poll_ms = now;
  // The pane's rows: as many lines as its screen shows.
  std::size_t rows = due->terminal.lines.size();
  if (rows == 0) rows = text::split_lines(due->terminal.contents).size();
  // From 1 to 1000 rows, taken from the pane's line count or, when that is zero, from the lines of
  // its contents.
  const auto lines = static_cast<std::uint16_t>(std::clamp<std::size_t>(rows, 1, 1000));
  return proto::Command{proto::command::ReadPaneText{due->id, lines}};
}

bool take_poll_reply(App& app, std::string_view pane_id, std::string&& contents) {
  auto it = app.text_polls.find(std::string(pane_id));
  if (it == app.text_polls.end()) return false;
  // Answers for a pane with no read outstanding or expected late are ignored.
  if (!it->second.awaiting_reply && !it->second.reply_may_be_late) return false;
  it->second.awaiting_reply = false;
  it->second.reply_may_be_late = false;
  proto::Pane* pane = ui_state::find_pane(app.snapshot.session.workspaces, pane_id);
  // A pane that went while its read was on the way kept its record only for this answer.
  if (pane == nullptr) {
    app.text_polls.erase(it);
    return true;
  }
  // Output after the request already brought a newer screen.
  if (pane != nullptr && !it->second.refresh_pending &&
      !scrolled_back(app.scrollback_offsets, pane_id)) {
    pane->terminal.contents = std::move(contents);
  }
  return true;
}

bool take_poll_error(App& app, std::string_view message) {
  constexpr std::string_view kUnknownPane = "unknown pane: ";
  // Only errors of the form "unknown pane: <id>", for a pane with a read outstanding or expected
  // late, are taken; the caller handles the rest.
  if (!message.starts_with(kUnknownPane)) return false;
  auto it = app.text_polls.find(std::string(message.substr(kUnknownPane.size())));
  if (it == app.text_polls.end()) return false;
  if (!it->second.awaiting_reply && !it->second.reply_may_be_late) return false;
  // A pane already gone from the snapshot loses its record.
  if (ui_state::find_pane(app.snapshot.session.workspaces, it->first) == nullptr) {
    app.text_polls.erase(it);
  } else {
    // The snapshot that removes it is still on its way.
    it->second.awaiting_reply = false;
    it->second.reply_may_be_late = false;
  }
  return true;
}

}  // namespace agent_screen
}  // namespace tolvo::ui
