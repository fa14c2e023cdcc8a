#pragma once

// Editing a one-line text field: what a field accepts of typed or pasted text, and taking the
// last character back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tui/input.hpp"

namespace tolvo::ui {

// Appends the characters of `added` that are not controls (below U+0020, U+007F..U+009F) until
// the field holds `limit` characters; the rest is dropped.
void text_field_insert(std::string& field, std::string_view added, std::size_t limit);

// Appends the characters of `added` that `drop` does not refuse until the field holds `limit`
// characters; the rest is dropped.
void append_within(std::string& field, std::string_view added, std::size_t limit,
                   bool (*drop)(char32_t));

// Removes the last character of a valid UTF-8 text, if any.
void pop_character(std::string& text);

// Whether a key types its character: a character key with no modifier, or Shift alone.
bool types_character(const tui::KeyEvent& key);

// The character a key types into a one-line field: a character key with no modifier or Shift
// alone, not a control character; none for anything else.
std::optional<char32_t> typed_character(const tui::KeyEvent& key);

// Appends every character of `added` that is not a control.
void push_printable(std::string& text, std::string_view added);

}  // namespace tolvo::ui
