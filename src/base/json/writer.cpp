#include "base/json/writer.hpp"

#include <array>

#include "base/json/value.hpp"
#include "base/text.hpp"

namespace tolvo::base::json {

namespace {

// 0: copied as is; kCheckUtf8: the start of a multi-byte sequence, copied once it is known
// to be valid UTF-8; otherwise the character after the backslash ('u' for \u00xx).
constexpr char kCheckUtf8 = 1;
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = 'u';
  for (int c = 0x80; c < 0x100; ++c)
    t[c] = kCheckUtf8;
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr auto kEscape = make_escape_table();

// Length of the valid UTF-8 sequence of two to four bytes that starts at in[i], or 0.
inline std::size_t utf8_length(const unsigned char* in, std::size_t i, std::size_t n) {
  const unsigned char c = in[i];
  auto cont = [&](std::size_t k) { return (in[i + k] & 0xc0) == 0x80; };
  if (c >= 0xc2 && c <= 0xdf) return i + 1 < n && cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (i + 2 >= n || !cont(1) || !cont(2)) return 0;
    if (c == 0xe0 && in[i + 1] < 0xa0) return 0;   // overlong
    if (c == 0xed && in[i + 1] >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (i + 3 >= n || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xf0 && in[i + 1] < 0x90) return 0;   // overlong
    if (c == 0xf4 && in[i + 1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal ending at `end`; returns the first character.
char* write_decimal_backwards(char* end, std::uint64_t v) {
  char* p = end;
  while (v >= 100) {
    auto i = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    *--p = kDigitPairs[i + 1];
    *--p = kDigitPairs[i];
  }
  if (v < 10) {
    *--p = static_cast<char>('0' + v);
  } else {
    auto i = static_cast<std::size_t>(v) * 2;
    *--p = kDigitPairs[i + 1];
    *--p = kDigitPairs[i];
  }
  return p;
}

// "0," … "255," for byte arrays: length in the first byte, then the text.
struct ByteTexts {
  char text[256][5];
  constexpr ByteTexts() : text() {
    for (int b = 0; b < 256; ++b) {
      int n = 0;
      char tmp[3] = {};
      int v = b;
      do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v);
      text[b][0] = static_cast<char>(n + 1);
      for (int k = 0; k < n; ++k)
        text[b][1 + k] = tmp[n - 1 - k];
      text[b][1 + n] = ',';
    }
  }
};
constexpr ByteTexts kByteTexts;

}  // namespace

Writer::Writer(bool pretty, std::size_t initial_capacity)
    : data_(std::make_unique_for_overwrite<char[]>(initial_capacity)),
      capacity_(initial_capacity),
      pretty_(pretty) {}

void Writer::grow(std::size_t extra) {
  std::size_t cap = capacity_ ? capacity_ : 128;
  while (cap < size_ + extra)
    cap *= 2;
  auto fresh = std::make_unique_for_overwrite<char[]>(cap);
  if (size_) std::memcpy(fresh.get(), data_.get(), size_);
  data_ = std::move(fresh);
  capacity_ = cap;
}

void Writer::newline_indent(std::size_t depth) {
  ensure(1 + depth * 2);
  data_[size_++] = '\n';
  std::memset(data_.get() + size_, ' ', depth * 2);
  size_ += depth * 2;
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = write_decimal_backwards(end, v);
  put(p, static_cast<std::size_t>(end - p));
  need_comma_ = true;
}

void Writer::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  char* end = buf + sizeof buf;
  std::uint64_t magnitude = v < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v)
                                  : static_cast<std::uint64_t>(v);
  char* p = write_decimal_backwards(end, magnitude);
  if (v < 0) *--p = '-';
  put(p, static_cast<std::size_t>(end - p));
  need_comma_ = true;
}

void Writer::byte_array(std::span<const std::uint8_t> bytes) {
  before_value();
  if (pretty_) {
    put('[');
    ++depth_;
    need_comma_ = false;
    for (std::uint8_t b : bytes)
      unsigned_integer(b);
    end_array();
    return;
  }
  // At most four characters a byte, plus the brackets.
  ensure(bytes.size() * 4 + 2);
  char* p = data_.get() + size_;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    const char* t = kByteTexts.text[b];
    // Copy a fixed four bytes; only the first t[0] count.
    std::memcpy(p, t + 1, 4);
    p += t[0];
  }
  if (!bytes.empty()) --p;  // drop the last comma
  *p++ = ']';
  size_ = static_cast<std::size_t>(p - data_.get());
  need_comma_ = true;
}

void Writer::string_body(std::string_view s) {
  // Worst case six bytes a byte (\u00xx) plus quotes.
  ensure(s.size() * 6 + 2);
  char* p = data_.get() + size_;
  *p++ = '"';
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // A run of bytes copied as they are: plain ASCII and valid multi-byte sequences.
    std::size_t run = i;
    for (;;) {
      while (run < n && kEscape[in[run]] == 0)
        ++run;
      if (run < n && kEscape[in[run]] == kCheckUtf8) {
        if (std::size_t len = utf8_length(in, run, n)) {
          run += len;
          continue;
        }
      }
      break;
    }
    if (run > i) {
      std::memcpy(p, in + i, run - i);
      p += run - i;
      i = run;
      if (i >= n) break;
    }
    unsigned char c = in[i];
    char e = kEscape[c];
    if (e == kCheckUtf8) {
      // Texts are UTF-8 on the wire, but a C++ string may hold any bytes (a path, a title a
      // program set). A line with invalid UTF-8 would be unreadable to every client, so each
      // invalid sequence (its longest valid prefix, at least one byte) is written as U+FFFD.
      *p++ = '\xef';
      *p++ = '\xbf';
      *p++ = '\xbd';
      i += base::decode_utf8(s, i).length;
      continue;
    }
    ++i;
    *p++ = '\\';
    *p++ = e;
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xf];
    }
  }
  *p++ = '"';
  size_ = static_cast<std::size_t>(p - data_.get());
}

std::string escape_terminal_controls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t pos = 0; pos < json.size();) {
    const Utf8Step step = decode_utf8(json, pos);
    const char32_t c = step.scalar;
    if (c >= 0x7f && is_terminal_control(c)) {  // below DEL the writer escaped them
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(c >> shift) & 0xf];
    } else if (step.valid) {
      out.append(json.substr(pos, step.length));
    } else {
      append_utf8(out, c);
    }
    pos += step.length;
  }
  return out;
}

void Writer::value(ValueRef v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(v.as_bool());
      return;
    case Kind::Unsigned:
    case Kind::Negative:
    case Kind::Float:
      raw_value(v.raw_token());
      return;
    case Kind::String:
      string(v.as_string());
      return;
    case Kind::Array:
      begin_array();
      for (ValueRef e : v.elements())
        value(e);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      for (auto m : v.members()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

}  // namespace tolvo::base::json
