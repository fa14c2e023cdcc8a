#pragma once

// Everything tolvoctl prints on standard output goes through here: every write is checked (a
// full disk or a closed pipe ends the command with an error, never with status 0), and text
// meant for a person carries no control characters from daemon or user values.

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
// output" caused by the system's error.
void write_stdout(std::string_view bytes);

// A value shown inside a line of text: control characters removed, invalid UTF-8 replaced.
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
