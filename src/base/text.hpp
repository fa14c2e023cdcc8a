#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::base {

// A text in both of the interface's languages, written with its members named at every use
// (`{.ko = "…", .en = "…"}`) so that the two cannot be swapped unseen.
struct Text {
  std::string_view ko;
  std::string_view en;
};

// One step of UTF-8 decoding. An invalid sequence is reported with the length of its maximal
// valid prefix (at least one byte), the unit that a replacement character stands for.
struct Utf8Step {
  char32_t scalar;  // U+FFFD for an invalid sequence
  std::size_t length;
  bool valid;
};

// Decodes the sequence that starts at `pos` (which must be < text.size()).
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The text with every invalid sequence replaced by U+FFFD, as a byte string that is valid UTF-8.
std::string to_utf8_lossy(std::string_view text);

// Unicode White_Space: tab, line feed, vertical tab, form feed, carriage return, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space. Stops at invalid UTF-8, which is
// never trimmed.
std::string_view trim_unicode_whitespace(std::string_view text);

// The number of Unicode scalar values; each invalid sequence counts as one (the replacement
// character it would become).
std::size_t count_scalar_values(std::string_view text);

// The first `count` Unicode scalar values of the text (the whole text when it is shorter),
// counted as count_scalar_values counts them; nothing is added in place of the rest.
std::string_view truncate_chars(std::string_view text, std::size_t count);

// C0 controls U+0000..U+001F, DEL and the C1 controls: U+007F..U+009F.
constexpr bool is_control_character(char32_t c) {
  return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
}

// The invisible characters that reorder the text around them on a terminal that applies the
// bidirectional algorithm: the embeddings and overrides U+202A..U+202E, the isolates
// U+2066..U+2069, and the marks U+200E, U+200F and U+061C. Drawn from outside text they could
// make "exe.txt" read as "txt.exe".
constexpr bool is_bidi_control(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
         c == 0x200f || c == 0x061c;
}

// The characters that take no cell and only change how a terminal shows the text around them:
// the bidirectional controls, the zero-width space U+200B, the line and paragraph separators
// U+2028 and U+2029, the word joiner and invisible operators U+2060..U+2064, the deprecated
// format controls U+206A..U+206F and the byte-order mark U+FEFF. Drawn from outside text they
// hide where a word breaks, or break or reorder a line on terminals that act on them. The
// joiners U+200C and U+200D are not among them: they shape the characters they stand between.
constexpr bool is_invisible_format_character(char32_t c) {
  return is_bidi_control(c) || c == 0x200b || c == 0x2028 || c == 0x2029 ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x206a && c <= 0x206f) || c == 0xfeff;
}

// What outside text must never bring to a terminal as it is: the control characters, which a
// terminal takes as commands (U+009B starts a control sequence as ESC "[" does), and the
// bidirectional controls, which reorder what it shows.
constexpr bool is_terminal_control(char32_t c) {
  return is_control_character(c) || is_bidi_control(c);
}

// Byte offset of the first control character (encoded as UTF-8), if any.
std::optional<std::size_t> find_control_character(std::string_view text);

inline bool contains_control_character(std::string_view text) {
  return find_control_character(text).has_value();
}

// The text made safe to draw on a terminal: control characters removed, invalid UTF-8 replaced
// by U+FFFD (so that no stray byte of 0x80..0x9F can act as an 8-bit control either).
std::string strip_control_characters(std::string_view text);

// The same, with the bidirectional controls removed as well: every is_terminal_control character.
std::string strip_terminal_controls(std::string_view text);

}  // namespace tolvo::base
