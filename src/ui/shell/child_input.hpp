#pragma once

// Text that goes to a child's input: what a paste into a pane sends, how a paste is framed for
// a program that asked for bracketed paste, and feeding a child's standard input from a worker
// thread.

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ui {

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

// Writes all of `bytes` to a pipe, waiting for room in poll() so that a stop asked for on
// `stop` ends the wait; the descriptor is made non-blocking for it. 0 on success, ECANCELED
// when stopped, else the error number (EIO for a write that takes nothing).
int write_until_stop(int fd, std::string_view bytes, std::stop_token stop);

// The body of a thread that feeds a child's standard input: writes the whole text, or stops
// early once a stop is asked for (a child that no longer reads must not keep the thread), then
// closes the pipe (the child sees the end of its input) whatever happened. 0 when the whole
// text went through, ECANCELED when stopped, else the error number of the write.
int clipboard_feed_stdin(base::UniqueFd pipe, std::string text, std::stop_token stop = {});

}  // namespace tolvo::ui
