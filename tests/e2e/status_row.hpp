#pragma once

// The client's status row, its screen's last: it opens with the name of the view the client
// shows ("CANVAS", "FOCUS", "INBOX", "QUEUE", "ZOOM", "Ctrl-b PREFIX"). A test that waits for a
// view after a key waits for that name, never for a text the view before may show as well.
// Beside it, the inbox entry the answer keys follow, read off the screen the same way.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/testing.hpp"

namespace tolvo::e2e {

// The answer keys' hint, on the row below the inbox entry they answer.
inline constexpr std::string_view kApprovalHint = "[y] Approve  [n] Deny";

// The last row of a captured screen.
inline std::string status_row(const std::string& screen) {
  std::string text = screen;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// Whether the status row names `mode` as the view shown.
inline bool shows_mode(const std::string& screen, const std::string& mode) {
  const std::string row = status_row(screen);
  const std::size_t start = row.find_first_not_of(' ');
  return start != std::string::npos && row.compare(start, mode.size() + 1, mode + " ") == 0;
}

// The inbox entry the answer keys follow, the selected approval: the word after "Approve " on
// the row above their hint.
inline std::optional<std::string> selected_inbox_approval(const std::string& screen) {
  const std::vector<std::string> rows = testing::lines_of(screen);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].find(kApprovalHint) == std::string::npos) continue;
    const std::size_t at = rows[i - 1].find("Approve ");
    if (at == std::string::npos) return std::nullopt;
    const std::string entry = rows[i - 1].substr(at + 8);
    return entry.substr(0, entry.find(' '));
  }
  return std::nullopt;
}

}  // namespace tolvo::e2e
