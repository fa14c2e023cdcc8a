/*
 * Decodes and encodes UTF-8 one scalar value at a time, and builds validation, lossy repair,
 * trimming, counting, truncation and stripping of terminal controls on top of that. Every function
 * steps through decode_utf8, so all of them agree on where a sequence ends and treat an invalid
 * sequence as one unit covering its maximal valid prefix.
 */
#include "base/text.hpp"

namespace tolvo::base {

namespace {

constexpr char32_t kReplacement = 0xfffd;

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) {
  return b >= lo && b <= hi;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // E.g. U+00E9: 0xc0 | 0x03 gives 0xc3, then 0x80 | 0x29 gives 0xa9.
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  char32_t c;
  // Lead bytes 0xc0, 0xc1 and 0xf5..0xff, and stray continuation bytes, match no branch and are
  // invalid with length 1.
  if (in_range(b0, 0xc2, 0xdf)) {
    len = 2;
    c = b0 & 0x1f;
  } else if (in_range(b0, 0xe0, 0xef)) {
    len = 3;
    c = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
    if (b0 == 0xed) hi = 0x9f;  // no surrogates
  } else if (in_range(b0, 0xf0, 0xf4)) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;  // no overlong forms
    if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }

  for (std::size_t i = 1; i < len; ++i) {
    // The length reported is the number of bytes accepted so far, so the next step begins at the
    // offending byte: E2 82 41 gives length 2, then 'A'.
    if (pos + i >= text.size()) return {kReplacement, i, false};
    unsigned char b = byte(pos + i);
    bool ok = i == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xbf);
    if (!ok) return {kReplacement, i, false};
    c = (c << 6) | (b & 0x3f);
  }
  return {c, len, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = decode_utf8(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = decode_utf8(text, pos);
    if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += step.length;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      // U+2000..U+200A are the remaining space characters; U+200B falls outside this range and is
      // not white space.
      return c >= 0x2000 && c <= 0x200a;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto step = decode_utf8(text, start);
    if (!step.valid || !is_unicode_whitespace(step.scalar)) break;
    start += step.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Find the start of the last sequence: up to three continuation bytes back.
    std::size_t begin = end - 1;
    while (begin > start && end - begin < 4 &&
           (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80) {
      --begin;
    }
    auto step = decode_utf8(text, begin);
    // A sequence that is invalid or does not end exactly at `end` means the tail is not a whole
    // sequence; trimming stops there and leaves it in place.
    if (!step.valid || begin + step.length != end || !is_unicode_whitespace(step.scalar)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  // Every step advances at least one byte, so the loop ends; each invalid sequence counts once.
  for (std::size_t pos = 0; pos < text.size(); ++count)
    pos += decode_utf8(text, pos).length;
  return count;
}

std::string_view truncate_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // For "aé" and count 1, one step of one byte leaves pos at 1 and "a" is returned; the cut always
  // falls between sequences.
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken)
    pos += decode_utf8(text, pos).length;
  return text.substr(0, pos);
}

std::optional<std::size_t> find_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = decode_utf8(text, pos);
    // Invalid sequences are passed over: a lone byte 0x85 is invalid here, not a C1 control.
    if (step.valid && is_control_character(step.scalar)) return pos;
    pos += step.length;
  }
  return std::nullopt;
}

namespace {

// Invalid sequences become U+FFFD, scalars the predicate picks are dropped, and all others are
// copied as their original bytes.
template <class Dropped>
std::string strip(std::string_view text, Dropped dropped) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = decode_utf8(text, pos);
    if (!step.valid) {
      append_utf8(out, kReplacement);
    } else if (!dropped(step.scalar)) {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace

std::string strip_control_characters(std::string_view text) {
  return strip(text, is_control_character);
}

std::string strip_terminal_controls(std::string_view text) {
  return strip(text, is_terminal_control);
}

}  // namespace tolvo::base
