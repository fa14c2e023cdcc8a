#include "ui/shell/child_input.hpp"

#include <unistd.h>

#include <cerrno>

namespace tolvo::ui {

const proto::Pane* find_pane_by_id(const std::vector<proto::Pane>& panes, std::size_t& position,
                                   std::string_view pane_id) {
  while (position < panes.size()) {
    const proto::Pane& pane = panes[position++];
    if (pane.id == pane_id) return &pane;
  }
  return nullptr;
}

std::string paste_bytes(std::string_view cleaned, bool bracketed) {
  if (!bracketed) return std::string(cleaned);
  constexpr std::string_view kStart = "\x1b[200~";
  constexpr std::string_view kEnd = "\x1b[201~";
  std::string out;
  out.reserve(kStart.size() + cleaned.size() + kEnd.size());
  out.append(kStart).append(cleaned).append(kEnd);
  return out;
}

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int clipboard_feed_stdin(base::UniqueFd pipe, std::string text) {
  const int outcome = write_fully(pipe.get(), text);
  pipe.reset();
  return outcome;
}

}  // namespace tolvo::ui
