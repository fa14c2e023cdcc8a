#pragma once

// Everything tolvoctl prints on standard output goes through here: every write is checked (a
// full disk or a closed pipe ends the command with an error, never with status 0), and outside
// text (daemon and user values, git's output) never steers the terminal that shows it. Text
// meant for a person drops control and bidirectional control characters; JSON keeps them as
// \u escapes, so it still reads back as the same values.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "proto/enums.hpp"
#include "proto/records.hpp"

namespace tolvo::ctl {

// Standard output refused a write (a full disk, a reader that went away).
class OutputError : public Error {
 public:
  using Error::Error;
};

// Writes every byte to standard output, or throws OutputError "failed to write to standard
// output" caused by the system's error. The bytes are text made of text_value and text_block
// pieces; JSON goes through write_json.
void write_stdout(std::string_view bytes);

// Writes JSON (or a title line and JSON) with C1 and bidirectional controls as \u escapes
// (json::escape_terminal_controls), as write_stdout writes.
void write_json(std::string_view text);

// A value shown inside a line of text: control characters and bidirectional controls removed
// (base::strip_terminal_controls), invalid UTF-8 replaced.
std::string text_value(std::string_view value);
// A block of text such as a pane's contents: the same, but line feeds and tabs kept.
std::string text_block(std::string_view text);

// The names that human-readable lines use for report values.
std::string_view attention_kind_text(proto::AttentionKind kind);
std::string_view acceptance_outcome_text(proto::AcceptanceOutcome outcome);

// One attention item on one line: "{id} {Kind} pane={pane} revision={n}", or with `json` the
// item as one compact JSON object. Written (and so flushed) at once.
void print_attention_event(const proto::AttentionEvent& item, bool json);

}  // namespace tolvo::ctl
