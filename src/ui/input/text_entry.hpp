#pragma once

// Text that arrives from a paste or goes to a child's input: what a one-line field accepts,
// what a paste into a pane keeps, how a paste is framed for a program that asked for
// bracketed paste, and feeding a child's standard input from a worker thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

// Appends the characters of `added` that are not controls (below U+0020, U+007F..U+009F) until
// the field holds `limit` characters; the rest is dropped.
void text_field_insert(std::string& field, std::string_view added, std::size_t limit);

// Appends the characters of `added` that `drop` does not refuse until the field holds `limit`
// characters; the rest is dropped.
void append_within(std::string& field, std::string_view added, std::size_t limit,
                   bool (*drop)(char32_t));

// Removes the last character of a valid UTF-8 text, if any.
void pop_character(std::string& text);

// The character a key types into a one-line field: a character key with no modifier or Shift
// alone, not a control character; none for anything else.
std::optional<char32_t> typed_character(const tui::KeyEvent& key);

// Appends every character of `added` that is not a control.
void push_printable(std::string& text, std::string_view added);

// The next pane of the list with the id, from `position` on; `position` moves past it (or to
// the end). Null when there is none.
const proto::Pane* find_pane_by_id(const std::vector<proto::Pane>& panes, std::size_t& position,
                                   std::string_view pane_id);

// What a paste sends to a pane: the cleaned text, between ESC[200~ and ESC[201~ when the
// pane's program asked for bracketed paste.
std::string paste_bytes(std::string_view cleaned, bool bracketed);

// Writes all of `bytes`, resuming after interruptions; a write that takes nothing fails with
// EIO. 0 on success, else the error number.
int write_fully(int fd, std::string_view bytes);

// The body of a thread that feeds a child's standard input: writes the whole text, closes the
// pipe (the child sees the end of its input) whatever happened, and returns write_fully's
// outcome.
int clipboard_feed_stdin(base::UniqueFd pipe, std::string text);

}  // namespace tolvo::ui
