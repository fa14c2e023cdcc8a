#pragma once

// Calls for a process just forked from a multi-threaded one: each is async-signal-safe, takes no
// lock and allocates nothing. Beside the process runner, which already speaks Linux (pidfds):
// elsewhere they fall back to what every system offers.

namespace tolvo::base {

// Asks the system to send `sig` to the calling process when the thread that forked it ends,
// which covers the end of the whole parent process however it ends. False where the system
// offers no such signal. The parent may have ended before the call: compare getppid() with the
// parent's pid taken before the fork.
bool signal_on_parent_death(int sig) noexcept;

// Closes every descriptor from `first` on; `limit` bounds the one-by-one fallback where the
// system cannot close a range at once.
void close_descriptors_from(int first, long limit) noexcept;

}  // namespace tolvo::base
