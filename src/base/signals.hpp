#pragma once

// The signals whose default action ends the process, as the programs that change the terminal
// must know them: each gives the terminal back before the process ends, and the process still
// ends with the signal so that the shell reads 128 + N.

#include <span>
#include <vector>

namespace tolvo::base {

// From a fault of the program, or asking for its core: SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS.
std::span<const int> fault_signals();

// Asking the process to end from outside: a kill, a hang-up or an interrupt, a timer, a
// resource limit, the user's own, the real-time signals. (SIGKILL and SIGSTOP reach no handler.)
const std::vector<int>& end_request_signals();

// Both of the above: every signal a handler sees whose default action ends the process.
const std::vector<int>& ending_signals();

// Ends the process with `signal`, its default action put back and the signal unblocked, as a
// shell expects of a program the signal ended (status 128 + signal).
[[noreturn]] void end_with_signal(int signal);

}  // namespace tolvo::base
