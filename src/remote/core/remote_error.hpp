#pragma once

// The connector's errors.
//
// Every failure of the connector is a tolvo::Error, made one of three ways: a fixed message
// (`msg`), a fixed context over exactly one cause (`context` / `with_context`, which nest the
// cause with std::throw_with_nested), or a cause passed on unchanged (an OsError, a json::Error
// and the like, whose own text is the error's text). Messages and contexts are literals of the
// program; run-time details reach the user only through a cause's own text.
//
// Only the outermost text is ever shown (`text`): a context hides its cause. The causes stay in
// the chain (tolvo::error_chain) for debugging.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace tolvo::remote::remote_error {

// A fixed message.
inline tolvo::Error msg(std::string_view text) {
  return tolvo::Error(std::string(text));
}

// Throws the fixed message `text`.
[[noreturn]] inline void fail(std::string_view text) {
  throw msg(text);
}

// The fixed context `text` over the exception being handled. Call only from a catch block.
[[noreturn]] void context(std::string_view text);

// Runs `fn`; any failure becomes the context `text` over it.
template <class F>
decltype(auto) with_context(std::string_view text, F&& fn) {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    context(text);
  }
}

// The marker that the history search uses to tell a conversation an automation produced from
// every other failure.
class AutomatedConversationExcluded : public tolvo::Error {
 public:
  AutomatedConversationExcluded();
};

// Whether `e` is the marker, or a context over it (at any depth).
bool is_automated_conversation_excluded(const std::exception& e);

// The text shown for an error: the outermost one only.
std::string text(const std::exception& e);

// The line the program writes to standard error when its operation fails.
std::string failure_line(const std::exception& e);

// Fixed texts of the error family itself.
inline constexpr std::string_view kInvalidTextInput = "invalid text input";
inline constexpr std::string_view kCouldNotProtectCodeEntry = "could not protect code entry";
inline constexpr std::string_view kLocalTaskUnavailable = "local task unavailable";
inline constexpr std::string_view kCatalogTimedOut = "catalog timed out";
inline constexpr std::string_view kRunTolvoRemoteFirst = "run tolvo-remote first";
inline constexpr std::string_view kTlsProviderAlreadyInitialized =
    "TLS provider was already initialized";
inline constexpr std::string_view kAutomatedConversationExcluded =
    "automated conversation excluded from the main history";
// A cause of a wait that missed its deadline.
inline constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";
// Causes of a failed send on a bounded queue.
inline constexpr std::string_view kNoAvailableCapacity = "no available capacity";
inline constexpr std::string_view kChannelClosed = "channel closed";

}  // namespace tolvo::remote::remote_error
