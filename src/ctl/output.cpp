/*
 * Implements the checked writes to standard output and the cleaning of outside text. write_stdout
 * is the one place that writes; write_json escapes terminal controls before writing, while
 * text_value and text_block strip them from text meant for a person. The name tables turn report
 * enums into words, and print_attention_event combines these pieces into a line.
 */
#include "ctl/output.hpp"

#include <unistd.h>

#include <array>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "proto/records_json.hpp"

namespace tolvo::ctl {

void write_stdout(std::string_view bytes) {
  try {
    base::write_fully(STDOUT_FILENO, bytes);
  } catch (const std::exception&) {
    // throw_with_nested keeps the system's error as the nested cause under the OutputError
    // message.
    std::throw_with_nested(OutputError("failed to write to standard output"));
  }
}

void write_json(std::string_view text) {
  write_stdout(json::escape_terminal_controls(text));
}

std::string text_value(std::string_view value) {
  return base::strip_terminal_controls(value);
}

std::string text_block(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the run of text between kept line feeds and tabs
  // The loop runs one step past the end so the last run is flushed too. Example: "a" ESC TAB "b"
  // keeps the tab and drops the escape, giving "a", TAB, "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\t') continue;
    out += base::strip_terminal_controls(text.substr(run, i - run));
    if (i < text.size()) out += text[i];
    // Each kept line feed or tab ends a run; the next run starts just after it.
    run = i + 1;
  }
  return out;
}

std::string_view attention_kind_text(proto::AttentionKind kind) {
  static constexpr std::array<std::string_view, 4> kNames = {"RequestOpened", "NeedsReview",
                                                             "Failed", "ProcessExited"};
  // at() throws std::out_of_range for a value outside the table instead of reading past it. The
  // table's order follows the enum's values.
  return kNames.at(static_cast<std::size_t>(kind));
}

std::string_view acceptance_outcome_text(proto::AcceptanceOutcome outcome) {
  static constexpr std::array<std::string_view, 3> kNames = {"Verified", "AcceptedWithException",
                                                             "Rejected"};
  return kNames.at(static_cast<std::size_t>(outcome));
}

void print_attention_event(const proto::AttentionEvent& item, bool json) {
  if (json) {
    json::Writer w;
    json::encode_record(w, item);
    w.put_newline();
    write_json(w.view());
    return;
  }
  // Ids come from the daemon, so each one is stripped; the kind and revision are produced by this
  // code.
  write_stdout(text_value(item.id) + " " + std::string(attention_kind_text(item.kind)) + " pane=" +
               text_value(item.pane_id) + " revision=" + std::to_string(item.revision) + "\n");
}

}  // namespace tolvo::ctl
