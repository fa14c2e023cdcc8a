#include "remote/core/remote_error.hpp"

#include "base/text.hpp"

namespace tolvo::remote::remote_error {

void context(std::string_view text) {
  rethrow_with_context(std::string(text));
}

AutomatedConversationExcluded::AutomatedConversationExcluded()
    : tolvo::Error(std::string(kAutomatedConversationExcluded)) {}

bool is_automated_conversation_excluded(const std::exception& e) {
  if (dynamic_cast<const AutomatedConversationExcluded*>(&e)) return true;
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    return is_automated_conversation_excluded(cause);
  } catch (...) {
  }
  return false;
}

std::string text(const std::exception& e) {
  return e.what();
}

std::string failure_line(const std::exception& e) {
  // A cause's text may quote outside input: nothing of it may act on the terminal.
  return "tolvo-remote: " + base::strip_control_characters(text(e)) + "\n";
}

}  // namespace tolvo::remote::remote_error
