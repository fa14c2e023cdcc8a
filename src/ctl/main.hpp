#pragma once

// One tolvoctl invocation: parse the command line, settle the socket, run the command.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ctl/command.hpp"
#include "proto/records.hpp"

namespace tolvo::ctl {

inline constexpr std::uint64_t kMaxAttentionLimit = 256;

// The whole program after the process is prepared: the exit status (0, 1 after "Error: " and
// the report on standard error, 2 for a refused command line).
int main(const std::vector<std::string>& words);

// Runs one parsed command against the socket it names (or the default socket). Throws the
// command's error.
void async_main(Args args);

// The last `limit` items of the list whose revision is above `after`, in list order.
std::vector<proto::AttentionEvent> select_attention(const std::vector<proto::AttentionEvent>& items,
                                                    std::uint64_t after, std::uint64_t limit);

// attention list: "--limit must be at most 256" before any connection; then the selection as
// text lines or as one JSON array.
void run_attention_list(const AttentionList& command, const std::filesystem::path& socket);

// pane read (a snapshot to resolve the target, then the read, on two connections) and pane
// close (no snapshot).
void run_pane_command(CtlPaneCommand command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
