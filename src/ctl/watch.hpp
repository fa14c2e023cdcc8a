#pragma once

#include <filesystem>

namespace tolvo::ctl {

// Follows the daemon's attention items on a connection of its own, printing each item once:
// first those of the greeting's snapshot, then each new one. With `once`, ends after the first
// item printed, and any failure is the command's. Without, a lost connection is tried again
// every 250 ms and only a failed write to standard output ends it.
void run_watch(const std::filesystem::path& socket, bool once, bool json);

}  // namespace tolvo::ctl
