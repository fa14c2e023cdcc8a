#pragma once

// The client's status row, its screen's last: it opens with the name of the view the client
// shows ("CANVAS", "FOCUS", "INBOX", "QUEUE", "ZOOM", "Ctrl-b PREFIX"). A test that waits for a
// view after a key waits for that name, never for a text the view before may show as well.

#include <string>

namespace tolvo::e2e {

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

}  // namespace tolvo::e2e
