/*
 * Routes each key of the open Done Gate overlay through its five pages and turns the user's
 * choices into at most one daemon command per key. handle_key first finds the proposal again in
 * the live snapshot by task id and request id, and closes the gate if it is gone. It then
 * dispatches on the page: the proof page moves a cursor over the checks, toggles selections and
 * starts verification; the final decision page approves or goes on to rejection; the three text
 * pages edit gate.input and commit it as an evidence path, an exception reason or a rejection
 * reason. All steps share the DoneGateState in app.done_gate, so a path that resets it must first
 * copy out what it still needs, such as the request id.
 */
#include "ui/overlays/done_gate.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/text_field.hpp"

namespace tolvo::ui::done_gate {

namespace {

using Type = tui::KeyCode::Type;

// The proposal the gate is for, read from the live snapshot's tasks; null when it is gone or
// now belongs to another request.
const proto::VerificationProposal* live_proposal(const DoneGateState& gate,
                                                 const std::vector<proto::TaskRecord>& tasks) {
  // The first task with the gate's id wins; a task that is missing and a task without a
  // verification both give null.
  auto it = std::find_if(tasks.begin(), tasks.end(),
                         [&](const proto::TaskRecord& t) { return t.id == gate.task_id; });
  if (it == tasks.end() || !it->verification) return nullptr;
  if (it->verification->request_id != gate.request_id) return nullptr;
  return &*it->verification;
}

// Queued and Running both count as busy. While either holds, Enter refuses to start checks, Space
// refuses to change the selection, and c is the only key that sends a command.
bool busy(const proto::VerificationProposal& proposal) {
  return proposal.status == proto::ProposalStatus::Queued ||
         proposal.status == proto::ProposalStatus::Running;
}

bool passed(const proto::VerificationCheck& check) {
  return check.state == proto::CheckState::Passed;
}

// Unlike the inline all_of in run_checks, an empty check list does not count as all passed here,
// so a proposal with no checks can be approved only with an exception reason.
bool all_passed(const proto::VerificationProposal& proposal) {
  return !proposal.checks.empty() && std::all_of(proposal.checks.begin(), proposal.checks.end(),
                                                 [](const auto& c) { return passed(c); });
}

// Only manual checks ever need evidence, and only while they have not passed and manual_evidence
// holds no path for their id.
bool needs_evidence(const DoneGateState& gate, const proto::VerificationCheck& check) {
  return check.mode == proto::CheckMode::Manual && !passed(check) &&
         !gate.manual_evidence.contains(check.id);
}

// Replaces whatever error line was showing with the text in the chosen language.
void set_error(DoneGateState& gate, bool korean, base::Text text) {
  gate.error = std::string(i18n::pick(korean, text));
}

// Enter on the proof page. The guards run in order: a busy proposal is refused; all checks passed
// moves on to the final decision; a manual check under the cursor that lacks evidence opens its
// evidence page; then the run list is built and its manual checks are checked for evidence. Only
// when every guard passes does it return StartVerification.
std::optional<proto::Command> run_checks(DoneGateState& gate, std::string& status,
                                         const proto::VerificationProposal& proposal, bool korean) {
  if (busy(proposal)) {
    set_error(gate, korean,
              {.ko = "검증이 끝날 때까지 기다리거나 c로 취소하세요",
               .en = "Wait for verification to finish or press c to cancel"});
    return std::nullopt;
  }
  // With every check passed there is nothing to run, so Enter just advances. An empty check list
  // also takes this branch because all_of over nothing is true.
  if (std::all_of(proposal.checks.begin(), proposal.checks.end(),
                  [](const auto& c) { return passed(c); })) {
    gate.page = DoneGatePage::kFinalDecision;
    return std::nullopt;
  }
  // The check under the cursor comes first: a manual one without evidence opens its evidence page
  // with no error text, even when nothing else is selected.
  if (gate.cursor < proposal.checks.size() && needs_evidence(gate, proposal.checks[gate.cursor])) {
    begin_evidence(gate, proposal.checks[gate.cursor].id, std::nullopt);
    return std::nullopt;
  }
  // Example: checks A (passed, selected), B (failed, selected) and C (pending, unselected) give
  // run = {B}. Passed checks are never rerun and unselected ones are skipped.
  std::vector<std::string> run;
  for (const auto& check : proposal.checks)
    if (gate.selected_checks.contains(check.id) && !passed(check)) run.push_back(check.id);
  if (run.empty()) {
    set_error(gate, korean,
              {.ko = "실행할 검증을 하나 이상 선택하거나 v로 예외 수락을 검토하세요",
               .en = "Select at least one check or press v to review an exception"});
    return std::nullopt;
  }
  // The first manual check in proposal order that is in the run list and has no path opens the
  // evidence page, this time with a hint. After the path is given, the next Enter comes back here.
  for (const auto& check : proposal.checks) {
    if (check.mode == proto::CheckMode::Manual &&
        std::find(run.begin(), run.end(), check.id) != run.end() &&
        !gate.manual_evidence.contains(check.id)) {
      begin_evidence(gate, check.id,
                     std::string(i18n::pick(
                         korean, {.ko = "수동 검증의 증거 파일 경로를 입력하세요",
                                  .en = "Enter the evidence file path for manual verification"})));
      return std::nullopt;
    }
  }
  status = i18n::pick(korean, {.ko = "선택한 검증을 순차 실행합니다",
                               .en = "Running selected checks sequentially"});
  // The proposal digest goes with the run, and the whole manual_evidence map is sent, including
  // paths for checks that are not in this run.
  return proto::Command{proto::command::StartVerification{proposal.request_id, proposal.digest,
                                                          std::move(run), gate.manual_evidence}};
}

// Keys on the proof page. Up and down (arrows or k/j) still act on auto-repeat; every other repeat
// is dropped, so holding Space or Enter does not toggle or start twice.
std::optional<proto::Command> select_proof_key(App& app, const tui::KeyEvent& key,
                                               const proto::VerificationProposal& proposal) {
  DoneGateState& gate = *app.done_gate;
  const std::size_t n = proposal.checks.size();
  const bool plain = key.modifiers.empty();
  const Type type = key.code.type();
  const char32_t c = type == Type::kChar ? key.code.character() : 0;
  const bool up = type == Type::kUp || c == U'k';
  const bool down = type == Type::kDown || c == U'j';
  if (key.kind == tui::KeyKind::kRepeat && !up && !down) return std::nullopt;
  if (up || down) {
    if (n > 0) {
      // The cursor clamps at both ends instead of wrapping: up from 0 stays 0, and with 3 checks
      // down from 2 stays 2. With no checks the cursor is left as it is.
      gate.cursor = up ? (gate.cursor > 0 ? gate.cursor - 1 : 0) : std::min(gate.cursor + 1, n - 1);
    }
    // Moving drops a pending unselect, so the confirming second Space must come on the same check
    // with no movement in between.
    gate.pending_unselect.reset();
    gate.error.reset();
    return std::nullopt;
  }
  switch (type) {
    case Type::kEsc:
      // Resetting app.done_gate destroys `gate`; this path does not touch it afterwards.
      app.done_gate.reset();
      app.status = i18n::pick(app.look.language_korean,
                              {.ko = "Done Gate를 닫았습니다 · review는 Inbox에 그대로 유지됩니다",
                               .en = "Done Gate closed · the review remains in the Inbox"});
      return std::nullopt;
    case Type::kEnter:
      return run_checks(gate, app.status, proposal, app.look.language_korean);
    case Type::kChar:
      // Space is accepted with any modifiers, while c and v need none.
      if (c == U' ' && n > 0) toggle_check(gate, app.snapshot.tasks, app.look.language_korean);
      if (c == U'c' && plain) {
        return cancel_verification(gate, app.status, app.snapshot.tasks, app.look.language_korean);
      }
      if (c == U'v' && plain) review_evidence(gate, app.snapshot.tasks);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<proto::Command> final_decision_key(App& app, const tui::KeyEvent& key,
                                                 const proto::VerificationProposal& proposal) {
  // Only fresh presses count on this page, so a held key cannot approve or reject twice.
  if (key.kind != tui::KeyKind::kPress) return std::nullopt;
  DoneGateState& gate = *app.done_gate;
  const bool plain = key.modifiers.empty();
  if (key.code.type() == Type::kEsc) {
    gate.page = DoneGatePage::kSelectProof;
    return std::nullopt;
  }
  if (key.code.type() != Type::kChar || !plain) return std::nullopt;
  if (key.code.character() == U'a') {
    // Approval is sent when every check passed or when an exception reason was given earlier on
    // the exception page; that reason, if any, goes with the approve decision.
    if (all_passed(proposal) || gate.exception_reason) {
      proto::decision::ReviewApprove approve{proposal.packet_digest, gate.exception_reason};
      // Copied so it can mark the inbox answer and also be moved into the command after the gate
      // is gone.
      std::string request_id = proposal.request_id;
      app.done_gate.reset();
      // The user's own decision: the inbox selection leaving it is no news.
      app.pages.inbox_answered = request_id;
      app.status =
          i18n::pick(app.look.language_korean, {.ko = "Done Gate 완료 승인 요청을 전송했습니다",
                                                .en = "Done Gate completion approval sent"});
      return proto::Command{
          proto::command::RequestDecision{std::move(request_id), std::move(approve)}};
    }
    // With neither passed checks nor a reason, a sends the user to the exception page with the
    // requirement as its error, and nothing is approved.
    gate.page = DoneGatePage::kAcceptException;
    set_error(gate, app.look.language_korean,
              {.ko = "미통과 검증을 수락하려면 예외 사유가 필요합니다",
               .en = "An exception reason is required to accept failed checks"});
    return std::nullopt;
  }
  // x opens the reject page with empty input; any other plain character is ignored here.
  if (key.code.character() == U'x') {
    gate.page = DoneGatePage::kReject;
    gate.input.clear();
    gate.error.reset();
  }
  return std::nullopt;
}

// Keys on the evidence, exception and reject pages. Backspace also acts on auto-repeat so a held
// key keeps erasing; Esc and Enter ignore repeats.
std::optional<proto::Command> text_page_key(App& app, const tui::KeyEvent& key,
                                            const proto::VerificationProposal& proposal) {
  DoneGateState& gate = *app.done_gate;
  const bool korean = app.look.language_korean;
  const Type type = key.code.type();
  const bool repeat = key.kind == tui::KeyKind::kRepeat;
  if (type == Type::kBackspace) {
    pop_character(gate.input);
    return std::nullopt;
  }
  if (type == Type::kEsc) {
    if (repeat) return std::nullopt;
    // Esc leaves the reject page for the final decision and leaves the other two text pages for
    // the proof page, discarding what was typed.
    gate.page = gate.page == DoneGatePage::kReject ? DoneGatePage::kFinalDecision
                                                   : DoneGatePage::kSelectProof;
    gate.input.clear();
    gate.error.reset();
    return std::nullopt;
  }
  if (type == Type::kEnter) {
    if (repeat) return std::nullopt;
    // The trimmed text is what gets stored or sent, so input made only of spaces counts as empty
    // and shows the page's own prompt.
    const std::string text(base::trim_unicode_whitespace(gate.input));
    if (text.empty()) {
      switch (gate.page) {
        case DoneGatePage::kAddEvidence:
          set_error(gate, korean,
                    {.ko = "저장소 안의 증거 파일 경로를 입력하세요",
                     .en = "Enter an evidence file path inside the repository"});
          break;
        case DoneGatePage::kAcceptException:
          set_error(
              gate, korean,
              {.ko = "예외 수락 사유를 입력하세요", .en = "Enter a reason for the exception"});
          break;
        default:
          set_error(gate, korean,
                    {.ko = "반려 사유를 입력하세요", .en = "Enter a reason for rejection"});
          break;
      }
      return std::nullopt;
    }
    switch (gate.page) {
      case DoneGatePage::kAddEvidence:
        // Without a target there is nothing to attach the path to, so Enter does nothing and the
        // typed text stays.
        if (!gate.evidence_target) return std::nullopt;
        // The path is not checked here: the daemon confines it to the task's repository.
        gate.manual_evidence[*gate.evidence_target] = text;
        // Giving evidence also selects the check, so the next Enter on the proof page includes it
        // in the run.
        gate.selected_checks.insert(*gate.evidence_target);
        gate.evidence_target.reset();
        gate.input.clear();
        gate.error.reset();
        gate.page = DoneGatePage::kSelectProof;
        return std::nullopt;
      case DoneGatePage::kAcceptException:
        // The reason is only stored here. Approval still needs a on the final decision page, where
        // the reason stands in for passed checks.
        gate.exception_reason = text;
        gate.input.clear();
        gate.error.reset();
        gate.page = DoneGatePage::kFinalDecision;
        return std::nullopt;
      default: {
        // The only page left is the reject page: the trimmed text is sent as the rejection reason
        // with the packet digest, and the gate closes as it does on approval.
        proto::decision::ReviewReject reject{proposal.packet_digest, text};
        std::string request_id = proposal.request_id;
        app.done_gate.reset();
        app.pages.inbox_answered = request_id;
        app.status = i18n::pick(
            app.look.language_korean,
            {.ko = "Done Gate 반려 기록을 전송했습니다", .en = "Done Gate rejection recorded"});
        return proto::Command{
            proto::command::RequestDecision{std::move(request_id), std::move(reject)}};
      }
    }
  }
  // Characters are added through text_field_insert, which caps the field at kEvidenceLimit (512)
  // on the evidence page and kReasonLimit (1000) on the reason pages.
  if (auto c = typed_character(key)) {
    const std::size_t limit =
        gate.page == DoneGatePage::kAddEvidence ? kEvidenceLimit : kReasonLimit;
    std::string typed;
    base::append_utf8(typed, *c);
    text_field_insert(gate.input, typed, limit);
  }
  return std::nullopt;
}

}  // namespace

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  const proto::VerificationProposal* proposal = live_proposal(*app.done_gate, app.snapshot.tasks);
  if (proposal == nullptr) {
    app.done_gate.reset();
    app.status = i18n::pick(app.look.language_korean,
                            {.ko = "검증 제안이 사라졌습니다 · 다시 열어주세요",
                             .en = "Verification proposal disappeared · please reopen"});
    // The keys typed on were meant for the gate.
    key_guard::start(app, app.status);
    return std::nullopt;
  }
  // Every page handler gets the proposal just found, so no pointer into an older snapshot is kept
  // from one key to the next.
  switch (app.done_gate->page) {
    case DoneGatePage::kSelectProof:
      return select_proof_key(app, key, *proposal);
    case DoneGatePage::kFinalDecision:
      return final_decision_key(app, key, *proposal);
    case DoneGatePage::kAddEvidence:
    case DoneGatePage::kAcceptException:
    case DoneGatePage::kReject:
      return text_page_key(app, key, *proposal);
  }
  return std::nullopt;
}

// Unselecting also erases the check's stored evidence path, so a manual check that is selected
// again asks for its path again.
void toggle_check(DoneGateState& gate, const std::vector<proto::TaskRecord>& tasks, bool korean) {
  const proto::VerificationProposal* proposal = live_proposal(gate, tasks);
  if (proposal == nullptr) return;
  if (busy(*proposal)) {
    set_error(gate, korean,
              {.ko = "실행 중에는 검증 선택을 바꿀 수 없습니다",
               .en = "Cannot change checks while verification is running"});
    return;
  }
  // A cursor past the end of the current check list makes Space do nothing.
  if (gate.cursor >= proposal->checks.size()) return;
  const proto::VerificationCheck& check = proposal->checks[gate.cursor];
  gate.error.reset();
  if (gate.selected_checks.contains(check.id)) {
    if (gate.pending_unselect == check.id) {
      gate.selected_checks.erase(check.id);
      gate.manual_evidence.erase(check.id);
      gate.pending_unselect.reset();
    } else {
      gate.pending_unselect = check.id;
      set_error(
          gate, korean,
          {.ko = "계약 검증을 빼면 Verified가 불가능합니다 · 다시 Space로 확인",
           .en = "Excluding contract checks prevents Verified · press Space again to confirm"});
    }
    return;
  }
  gate.selected_checks.insert(check.id);
  gate.pending_unselect.reset();
  // Selecting a manual check that has no evidence opens the evidence page at once, with the error
  // line already cleared above.
  if (needs_evidence(gate, check)) {
    gate.page = DoneGatePage::kAddEvidence;
    gate.evidence_target = check.id;
    gate.input.clear();
  }
}

// Whatever was in the error line is replaced, so passing nullopt clears it.
void begin_evidence(DoneGateState& gate, const std::string& check_id,
                    std::optional<std::string> error) {
  gate.selected_checks.insert(check_id);
  gate.pending_unselect.reset();
  gate.page = DoneGatePage::kAddEvidence;
  gate.evidence_target = check_id;
  gate.input.clear();
  gate.error = std::move(error);
}

// When nothing is busy, the refusal goes to the gate's error line and not to `status`.
std::optional<proto::Command> cancel_verification(DoneGateState& gate, std::string& status,
                                                  const std::vector<proto::TaskRecord>& tasks,
                                                  bool korean) {
  const proto::VerificationProposal* proposal = live_proposal(gate, tasks);
  if (proposal == nullptr) return std::nullopt;
  if (busy(*proposal)) {
    status = i18n::pick(korean, {.ko = "검증 취소 요청을 전송했습니다",
                                 .en = "Verification cancellation requested"});
    // The cancellation names the task, not the request.
    return proto::Command{proto::command::CancelVerification{gate.task_id}};
  }
  set_error(
      gate, korean,
      {.ko = "대기 중이거나 실행 중인 검증이 없습니다", .en = "No queued or running verification"});
  return std::nullopt;
}

// Input is cleared so the exception page starts empty. An exception reason stored earlier stays in
// gate.exception_reason until it is replaced.
void review_evidence(DoneGateState& gate, const std::vector<proto::TaskRecord>& tasks) {
  const proto::VerificationProposal* proposal = live_proposal(gate, tasks);
  if (proposal == nullptr) return;
  gate.input.clear();
  gate.error.reset();
  // Going straight to the final decision when every check passed skips the exception page, because
  // approval needs no reason then.
  gate.page = all_passed(*proposal) ? DoneGatePage::kFinalDecision : DoneGatePage::kAcceptException;
}

}  // namespace tolvo::ui::done_gate
