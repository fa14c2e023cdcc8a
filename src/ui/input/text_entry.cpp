/*
 * Helpers for one-line fields, pastes and writes to a child's input. append_within decodes `added`
 * one UTF-8 scalar at a time and counts characters rather than bytes against the limit;
 * text_field_insert and push_printable are its control-dropping forms, and pop_character undoes
 * one whole character. paste_bytes frames a paste, and write_fully loops over write(2) until every
 * byte is taken; clipboard_feed_stdin runs it and then closes the pipe. find_pane_by_id is a
 * linear search that can resume, because the caller keeps the cursor between calls.
 */
#include "ui/input/text_entry.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"

namespace tolvo::ui {

void append_within(std::string& field, std::string_view added, std::size_t limit,
                   bool (*drop)(char32_t)) {
  // The count starts from what the field already holds, so a field at or past `limit` takes
  // nothing; with limit 32 and 30 characters, at most two more go in, however many bytes each is.
  std::size_t count = base::count_scalar_values(field);
  for (std::size_t pos = 0; pos < added.size() && count < limit;) {
    const base::Utf8Step step = base::decode_utf8(added, pos);
    pos += step.length;
    // A refused character still moves `pos` but not `count`, so dropped controls do not use up the
    // limit.
    if (drop(step.scalar)) continue;
    base::append_utf8(field, step.scalar);
    ++count;
  }
}

void text_field_insert(std::string& field, std::string_view added, std::size_t limit) {
  append_within(field, added, limit, [](char32_t c) { return base::is_control_character(c); });
}

void pop_character(std::string& text) {
  while (!text.empty()) {
    const auto last = static_cast<unsigned char>(text.back());
    text.pop_back();
    // Continuation bytes look like 10xxxxxx, so popping goes on until the first byte that is not
    // one: the lead byte of a three-byte character ends one call.
    if ((last & 0xC0) != 0x80) return;
  }
}

std::optional<char32_t> typed_character(const tui::KeyEvent& key) {
  if (key.code.type() != tui::KeyCode::Type::kChar) return std::nullopt;
  if (!key.modifiers.empty() && key.modifiers.bits != tui::KeyModifiers::kShift) {
    return std::nullopt;
  }
  const char32_t c = key.code.character();
  if (base::is_control_character(c)) return std::nullopt;
  return c;
}

void push_printable(std::string& text, std::string_view added) {
  text += base::strip_control_characters(added);
}

const proto::Pane* find_pane_by_id(const std::vector<proto::Pane>& panes, std::size_t& position,
                                   std::string_view pane_id) {
  while (position < panes.size()) {
    // The cursor moves past the match before it is returned, so the next call with the same
    // `position` finds a later pane with the same id.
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
      // A write that takes zero bytes made no progress, and retrying could spin forever.
      return EIO;
    } else if (errno != EINTR) {
      // EINTR loops and writes again; any other failure returns at once and leaves the rest of the
      // bytes unwritten.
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
