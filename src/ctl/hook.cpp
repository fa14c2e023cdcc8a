/*
 * Handles an agent hook's payload, taken from the command or read from standard input. It either
 * sends the daemon a short event body or, with the Claude flag, bridges a Claude Code hook into a
 * daemon request. In bridge mode the JSON payload becomes a Bridged request, which is opened over
 * the socket. Snapshots are then polled until the request's record leaves Pending, and Claude
 * Code's answer is written as one JSON line. The daemon instance id seen when the request opens
 * must match every poll, because request ids are only unique within one daemon. Plain mode sends
 * its event and never waits.
 */
#include "ctl/hook.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "base/text.hpp"
#include "ctl/convert.hpp"
#include "ctl/output.hpp"
#include "ctl/reply.hpp"
#include "ctl/socket.hpp"
#include "platform/language.hpp"

namespace tolvo::ctl {

namespace {

using json::Value;
using namespace std::chrono_literals;

// Counted in characters by first_chars, not bytes, for every body sent to the daemon.
constexpr std::size_t kMaxBodyChars = 2000;
// Options past the eighth are left out of the body text only; the tool input echoed back in the
// answer still holds them all.
constexpr std::size_t kMaxListedOptions = 8;
constexpr auto kPollInterval = 50ms;

// The first `most` characters (Unicode scalar values) of a text.
std::string first_chars(std::string text, std::size_t most) {
  // Each step advances by one decoded character's byte length. For example, "añb" with most 2
  // gives pos 1 then 3, so the text becomes "añ".
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && n < most; ++n)
    pos += base::decode_utf8(text, pos).length;
  text.resize(pos);
  return text;
}

// Where a text cut after `size` bytes ends on a whole character: a cut that falls inside a
// character's bytes moves back to its start.
std::size_t whole_characters(std::string_view text, std::size_t size) {
  // Steps back over at most three continuation bytes (10xxxxxx). For example, a four-byte
  // character at bytes 4 to 7 cut at 6 moves back to 4. A cut at 0 or at the text's end stays
  // where it is.
  std::size_t end = size;
  for (int back = 0; back < 3 && end > 0 && end < text.size() &&
                     (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80;
       ++back)
    --end;
  return end;
}

// The payload on standard input. A bridged payload is a JSON document, which a cut would
// break: a longer one is refused. A plain one only yields a short body: its first
// kMaxHookPayload bytes are read and the rest is left unread.
std::string read_payload(bool whole) {
  // Asking for one byte past the bound is what reveals a payload that is too long.
  std::string payload = base::read_up_to(STDIN_FILENO, kMaxHookPayload + 1);
  if (payload.size() > kMaxHookPayload) {
    if (whole) throw Error("hook payload exceeds " + std::to_string(kMaxHookPayload) + " bytes");
    // The cut is moved back to a character boundary so the UTF-8 check below does not reject the
    // shortened payload.
    payload.resize(whole_characters(payload, kMaxHookPayload));
  }
  if (!base::is_valid_utf8(payload)) throw Error("stream did not contain valid UTF-8");
  return payload;
}

// Every JSON error becomes nothing, so callers fall back to the raw text.
std::optional<Value> parse_value(std::string_view text) {
  try {
    return Value::from(json::parse(text).root());
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// A missing key and a non-string value are treated alike, as absent.
const std::string* string_at(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found && found->is_string() ? &found->as_string() : nullptr;
}

bool is_non_empty_object(const Value& v) {
  return v.is_object() && !v.as_object().empty();
}

// ---- plain mode ----------------------------------------------------------------------------

// The words a hook gave for what happened: the first text among the keys Claude Code and the
// other agents use, else the payload itself.
std::string plain_body(const std::string& payload) {
  // Only a non-empty object is searched; invalid JSON, arrays and scalars fall through to the
  // trimmed raw payload.
  if (auto value = parse_value(payload); value && is_non_empty_object(*value)) {
    for (std::string_view key : {"message", "reason", "last_assistant_message", "input"}) {
      if (const std::string* text = string_at(*value, key)) {
        // The first key present as a string decides, even when it is empty; later keys are then
        // not consulted.
        return text->empty() ? "hook event" : *text;
      }
    }
  }
  std::string_view trimmed = base::trim_unicode_whitespace(payload);
  return trimmed.empty() ? "hook event" : std::string(trimmed);
}

void send_event(Hook& command, const std::string& payload, const std::filesystem::path& socket) {
  // Moves the pane out of the command, so command.pane must not be read after this.
  Event event{std::move(command.pane), command.kind,
              first_chars(plain_body(payload), kMaxBodyChars)};
  throw_if_refused(socket::request(socket, to_client_command(std::move(event))));
}

// ---- bridge mode ---------------------------------------------------------------------------

struct Question {
  std::string text;
  Value tool_input;
};

// What the daemon is asked, and what the answer needs.
struct Bridged {
  proto::RequestKind kind;
  std::string body;
  // Set only for a question, and bridge picks the answer's shape by whether it is present.
  std::optional<Question> question;  // for a question
};

Bridged approval_request(const Value& event) {
  const std::string* name = string_at(event, "hook_event_name");
  if (!is_non_empty_object(event) || !name || *name != "PermissionRequest") {
    throw Error("Claude approval bridge requires a PermissionRequest hook");
  }
  const std::string* tool = string_at(event, "tool_name");
  const Value* input = event.find("tool_input");
  const std::string* detail = nullptr;
  if (input) {
    detail = string_at(*input, "description");
    // A description is preferred over the command, giving for example "Bash · run the tests";
    // missing parts get fixed fallbacks.
    if (!detail) detail = string_at(*input, "command");
  }
  std::string body = (tool ? *tool : std::string("Claude tool")) + " \u00b7 " +
                     (detail ? *detail : std::string("permission required"));
  return {proto::RequestKind::Approval, first_chars(std::move(body), kMaxBodyChars), std::nullopt};
}

// Nothing when the hook asks several questions at once: those are left to Claude Code.
std::optional<Bridged> question_request(const Value& event) {
  const bool korean = platform::is_korean();
  const std::string* name = string_at(event, "hook_event_name");
  const std::string* tool = string_at(event, "tool_name");
  if (!is_non_empty_object(event) || !name || *name != "PreToolUse" || !tool ||
      *tool != "AskUserQuestion") {
    throw Error("Claude question bridge requires a PreToolUse AskUserQuestion hook");
  }
  const Value* input = event.find("tool_input");
  if (!input) throw Error("Claude question is missing tool_input");
  const Value* questions = input->find("questions");
  if (!questions || !questions->is_array()) throw Error("Claude question is missing questions");
  // An empty list is passed through as well, not only several questions.
  if (questions->as_array().size() != 1) return std::nullopt;

  const Value& item = questions->as_array().front();
  const std::string* text = string_at(item, "question");
  if (!is_non_empty_object(item) || !text) throw Error("Claude question text is missing");
  const std::string* header = string_at(item, "header");
  std::string body = header ? *header : std::string(korean ? "Claude 질문" : "Claude question");
  body += '\n';
  body += *text;
  if (const Value* options = item.find("options"); options && options->is_array()) {
    const auto& list = options->as_array();
    // Options are numbered from 1, for example "1. Yes — proceed"; a missing label becomes a
    // localised "Option".
    for (std::size_t i = 0; i < list.size() && i < kMaxListedOptions; ++i) {
      const std::string* label = string_at(list[i], "label");
      const std::string* description = string_at(list[i], "description");
      body += '\n' + std::to_string(i + 1) + ". " +
              (label ? *label : std::string(korean ? "선택" : "Option"));
      if (description && !description->empty()) body += " \u2014 " + *description;
    }
  }
  // Keeps the full question text and the whole tool input, because the answer must key its reply
  // by that text and echo the input back.
  return Bridged{proto::RequestKind::Question, first_chars(std::move(body), kMaxBodyChars),
                 Question{*text, *input}};
}

bool timed_out(base::MonotonicClock::duration elapsed, std::uint64_t timeout_secs) {
  using std::chrono::seconds;
  // A timeout longer than the clock's duration can hold in seconds never expires, so the
  // conversion below cannot overflow. A zero timeout expires at the first pending check.
  const auto longest = std::chrono::duration_cast<seconds>(base::MonotonicClock::duration::max());
  if (timeout_secs > static_cast<std::uint64_t>(longest.count())) return false;
  return elapsed >= seconds(static_cast<seconds::rep>(timeout_secs));
}

// Opens the request and polls until it is decided; returns its final record.
proto::RequestRecord wait_for_decision(const Hook& command, const Bridged& bridged,
                                       const std::filesystem::path& socket) {
  auto reply = socket::request_of_daemon(
      socket, proto::command::OpenHookRequest{command.pane, bridged.kind, bridged.body});
  throw_if_refused(reply.message);
  auto* opened = std::get_if<proto::server::HookRequestOpened>(&reply.message);
  if (!opened) throw Error("supervisor did not open the Claude hook request");
  const auto started = base::monotonic_now();
  // Moved out of the reply because the reply object is not used again.
  const std::string id = std::move(opened->request_id);
  const std::optional<std::string> daemon = std::move(reply.instance_id);
  proto::SessionSnapshot snapshot = std::move(opened->snapshot);
  for (;;) {
    const proto::RequestRecord* record = nullptr;
    for (const auto& r : snapshot.requests) {
      // If the id appears more than once, the last matching record wins.
      if (r.id == id) record = &r;
    }
    if (!record) throw Error("Claude hook request disappeared");
    // Any decided state is returned here; the answer functions then reject a state that does not
    // fit the request's kind.
    if (record->status != proto::RequestState::Pending) return *record;
    if (timed_out(base::monotonic_now() - started, command.timeout)) {
      // The request is left pending in the daemon, as the header states.
      throw Error("timed out waiting for a tolvo decision");
    }
    std::this_thread::sleep_for(kPollInterval);
    // Requests do not outlive their daemon, and the next one numbers its own from 1 again: the
    // same id there is another request, whose decision is not this one's.
    auto polled = socket::request_of_daemon(socket, proto::command::GetSnapshot{});
    // The two ids are compared as optionals, so two absent instance ids count as the same daemon.
    if (polled.instance_id != daemon) {
      throw Error("Claude hook request disappeared with the supervisor that held it");
    }
    snapshot = snapshot_of_reply(std::move(polled.message));
  }
}

Value hook_output(Value specific) {
  Value answer;
  answer.set("hookSpecificOutput", std::move(specific));
  return answer;
}

// Only Approved and Rejected map to a behaviour; any other decided state throws.
Value approval_answer(const proto::RequestRecord& record) {
  Value decision;
  switch (record.status) {
    case proto::RequestState::Approved:
      decision.set("behavior", "allow");
      break;
    case proto::RequestState::Rejected:
      decision.set("behavior", "deny");
      decision.set("message", "Denied by the user in tolvo");
      break;
    default:
      throw Error("Claude permission request has no approval decision");
  }
  Value specific;
  specific.set("decision", std::move(decision));
  specific.set("hookEventName", "PermissionRequest");
  return hook_output(std::move(specific));
}

Value question_answer(const proto::RequestRecord& record, Question question) {
  // Neither a missing response nor one made only of whitespace is passed to Claude Code.
  if (record.status != proto::RequestState::Answered) throw Error("Claude question has no answer");
  if (!record.response || base::trim_unicode_whitespace(*record.response).empty()) {
    throw Error("Claude question answer is empty");
  }
  if (!question.tool_input.is_object()) {
    throw Error("Claude AskUserQuestion input is not an object");
  }
  Value answers;
  // The answer is keyed by the question's own text.
  answers.set(std::move(question.text), *record.response);
  question.tool_input.set("answers", std::move(answers));
  Value specific;
  specific.set("hookEventName", "PreToolUse");
  specific.set("permissionDecision", "allow");
  specific.set("permissionDecisionReason", "Answered by the user in tolvo");
  // The original tool input with the answers added, so Claude Code runs the tool with them.
  specific.set("updatedInput", std::move(question.tool_input));
  return hook_output(std::move(specific));
}

void bridge(const Hook& command, const std::string& payload, const std::filesystem::path& socket) {
  Value event;
  try {
    // Catching std::exception also wraps non-JSON failures from parsing under the same context.
    event = Value::from(json::parse(payload).root());
  } catch (const std::exception&) {
    rethrow_with_context("invalid Claude hook JSON");
  }
  std::optional<Bridged> bridged;
  switch (command.kind) {
    case CtlEventKind::RequestApproval:
      bridged = approval_request(event);
      break;
    case CtlEventKind::RequestQuestion:
      bridged = question_request(event);
      // Writes nothing, so Claude Code asks the question itself.
      if (!bridged) return;  // passed through to Claude Code
      break;
    default:
      throw Error("unsupported Claude hook event");
  }
  auto record = wait_for_decision(command, *bridged, socket);
  Value answer = bridged->question ? question_answer(record, std::move(*bridged->question))
                                   : approval_answer(record);
  // The trailing newline makes the answer exactly one line.
  write_json(answer.dump() + "\n");
}

}  // namespace

void run_claude_hook(Hook command, const std::filesystem::path& socket) {
  // A payload given on the command is used as it is, and standard input is then not read. In
  // Claude mode, reading requires the whole payload.
  const std::string payload = command.payload ? *command.payload : read_payload(command.claude);
  if (command.claude) {
    bridge(command, payload, socket);
  } else {
    send_event(command, payload, socket);
  }
}

}  // namespace tolvo::ctl
