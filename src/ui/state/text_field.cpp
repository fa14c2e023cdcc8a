/*
 * Turns key events and pasted text into edits of a one-line UTF-8 field. Keys are accepted only as
 * plain or Shift-only character keys, added text is appended one character at a time up to a
 * character limit, and deleting removes one whole character from the end.
 */
#include "ui/state/text_field.hpp"

#include "base/text.hpp"

namespace tolvo::ui {

void append_within(std::string& field, std::string_view added, std::size_t limit,
                   bool (*drop)(char32_t)) {
  // The limit counts the characters already in the field, so a field already at or over the limit
  // takes nothing more.
  std::size_t count = base::count_scalar_values(field);
  for (std::size_t pos = 0; pos < added.size() && count < limit;) {
    const base::Utf8Step step = base::decode_utf8(added, pos);
    pos += step.length;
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
    // Continuation bytes (10xxxxxx) are popped until the lead byte goes too: for "é" (C3 A9), A9
    // is popped and then C3.
    if ((last & 0xC0) != 0x80) return;
  }
}

bool types_character(const tui::KeyEvent& key) {
  return key.code.type() == tui::KeyCode::Type::kChar &&
         (key.modifiers.empty() || key.modifiers.bits == tui::KeyModifiers::kShift);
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

}  // namespace tolvo::ui
