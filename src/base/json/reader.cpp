/*
 * Parses JSON text in one pass into a Document's flat node vector, with nodes in document order.
 * Parser first resets the document, then parse_value dispatches on the first byte to a reader for
 * each kind, and each reader appends nodes. A container pushes its own node first and fills in its
 * child count and end index once it closes. Strings without escapes point into the text, and
 * escaped ones are decoded into the scratch buffer. A depth counter bounds nesting, and every
 * fault throws Error with a line and column found by rescanning the text. The tagged entry point
 * also checks the root's tag key, or its first element, and returns the tag's index.
 */
#include "base/json/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/memory.hpp"

namespace tolvo::base::json {

namespace {

// Only these four bytes count as JSON white space; form feed and vertical tab are not accepted.
constexpr bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that end the fast scan of a string: quote, backslash, control characters and
// anything non-ASCII (which is validated as UTF-8).
struct StringStopTable {
  bool stop[256];
  // Built at compile time so that the fast string loops cost one table lookup per byte.
  constexpr StringStopTable() : stop() {
    for (int i = 0; i < 256; ++i)
      stop[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
constexpr StringStopTable kStringStop;

// Returns -1 for a non-hex byte, and read_hex4 reports that as "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i] (which is >= 0x80), or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Lead bytes 0x80–0xc1 and 0xf5–0xff reach the final return 0; for example C0 80, an overlong
  // NUL, is rejected because C0 is below C2.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char c = p[i];
  if (c >= 0xc2 && c <= 0xdf) {
    if (i + 1 < n && (p[i + 1] & 0xc0) == 0x80) return 2;
    return 0;
  }
  if (c >= 0xe0 && c <= 0xef) {
    // Rejects sequences cut short by the end of the text: with n = 5 and i = 3, i + 2 = 5 is out
    // of range, so the sequence is refused.
    if (i + 2 >= n) return 0;
    unsigned char c1 = p[i + 1], c2 = p[i + 2];
    if ((c1 & 0xc0) != 0x80 || (c2 & 0xc0) != 0x80) return 0;
    if (c == 0xe0 && c1 < 0xa0) return 0;   // overlong
    if (c == 0xed && c1 >= 0xa0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (i + 3 >= n) return 0;
    unsigned char c1 = p[i + 1], c2 = p[i + 2], c3 = p[i + 3];
    if ((c1 & 0xc0) != 0x80 || (c2 & 0xc0) != 0x80 || (c3 & 0xc0) != 0x80) return 0;
    // After F0, a second byte below 0x90 would encode a value below U+10000; after F4, 0x90 or
    // more would exceed U+10FFFF.
    if (c == 0xf0 && c1 < 0x90) return 0;
    if (c == 0xf4 && c1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

// A parser is built for a single parse: it holds the target document, the text, the read position
// and the remaining depth. It writes Document's private fields as its friend.
class Parser {
 public:
  Parser(Document& doc, std::string_view text, unsigned depth_limit)
      : doc_(doc), text_(text), remaining_depth_(depth_limit) {
    // Clearing keeps the vectors' capacity, so a reused Document parses again without
    // reallocating.
    doc_.text_ = text;
    doc_.nodes_.clear();
    doc_.scratch_.clear();
    // A rough guess that avoids most regrowth: one node per four bytes of input.
    std::size_t guess = text.size() / 4 + 4;
    if (doc_.nodes_.capacity() < guess) {
      doc_.nodes_.reserve(guess);
      // The guess is generous; typical documents (snapshots among them) hold a node per 20
      // bytes or so, and that much of the new storage is mapped in one call rather than
      // faulted in page by page as the nodes fill it.
      base::prefault_for_writing(doc_.nodes_.data(), std::min(guess * sizeof(Node), text.size()));
    }
  }

  void parse_document() {
    parse_value();
    finish();
  }

  // A root that is neither an object nor an array is parsed in full first, so its own syntax
  // errors win over the type error.
  std::size_t parse_tagged_document(const TagSpec& spec) {
    skip_ws();
    if (pos_ >= text_.size()) throw peek_error("EOF while parsing a value");
    char c = text_[pos_];
    std::size_t tag = 0;
    if (c == '{') {
      tag = parse_object(&spec);
    } else if (c == '[') {
      tag = parse_array(&spec);
    } else {
      parse_value();
      // A scalar root is always node 0 because it is the first node pushed.
      throw error_here("invalid type: " + describe(ValueRef(&doc_, 0)) + ", expected " +
                       std::string(spec.expected));
    }
    finish();
    return tag;
  }

 private:
  // Marks that no tag has been read yet.
  static constexpr std::size_t kNoTag = static_cast<std::size_t>(-1);

  // Position of byte index i: line, and the number of bytes before i on that line.
  Position position_of(std::size_t i) const {
    Position p;
    std::size_t line_start = 0;
    // Linear in i, which is acceptable only because it runs on the error path. For example, in
    // "a\nbc" with i = 3, one newline is counted, line_start is 2 and the column is 1.
    for (std::size_t k = 0; k < i && k < text_.size(); ++k) {
      if (text_[k] == '\n') {
        ++p.line;
        line_start = k + 1;
      }
    }
    p.column = static_cast<std::uint32_t>(i - line_start);
    return p;
  }
  // A fault found after consuming up to the current index.
  Error error_here(const std::string& message) const { return Error(message, position_of(pos_)); }
  Error error_at(std::size_t i, const std::string& message) const {
    return Error(message, position_of(i));
  }
  // A fault found when looking at the next byte: its 1-based column.
  Error peek_error(const std::string& message) const {
    // Points one byte past pos_ so the column names the offending byte counting from 1, clamped at
    // the end of the text.
    return Error(message, position_of(std::min(text_.size(), pos_ + 1)));
  }

  void finish() {
    skip_ws();
    if (pos_ < text_.size()) throw peek_error("trailing characters");
  }

  void skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_]))
      ++pos_;
  }

  // Returns an index rather than a reference, because push_back may reallocate and invalidate
  // references; callers index into nodes_ again after any later push.
  std::uint32_t push(Kind kind) {
    auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    doc_.nodes_.push_back(Node{kind, 0, 0, 0, 0});
    return index;
  }

  void enter() {
    // With a limit of 2, the first container brings the counter to 1 and the second brings it to 0
    // and throws. So at most limit − 1 levels nest. No restore is needed on a throw, because the
    // parser is then discarded.
    if (--remaining_depth_ == 0) throw peek_error("recursion limit exceeded");
  }
  void leave() { ++remaining_depth_; }

  void parse_value() {
    skip_ws();
    if (pos_ >= text_.size()) throw peek_error("EOF while parsing a value");
    switch (text_[pos_]) {
      case '{':
        parse_object(nullptr);
        return;
      case '[':
        parse_array(nullptr);
        return;
      case '"':
        parse_string();
        return;
      case 't':
        parse_ident("true");
        // false needs no write: push leaves flags at 0.
        doc_.nodes_[push(Kind::Bool)].flags = 1;
        return;
      case 'f':
        parse_ident("false");
        push(Kind::Bool);
        return;
      case 'n':
        parse_ident("null");
        push(Kind::Null);
        return;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        parse_number();
        return;
      default:
        throw peek_error("expected value");
    }
  }

  // The switch has already matched word[0]. On a mismatch, pos_ steps past the bad byte so
  // error_here points at it.
  void parse_ident(std::string_view word) {
    ++pos_;
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (pos_ >= text_.size()) throw error_here("EOF while parsing a value");
      if (text_[pos_] != word[k]) {
        ++pos_;
        throw error_here("expected ident");
      }
      ++pos_;
    }
  }

  // Every number starts as an Unsigned node that holds its token's offset and length. The code
  // below then refines the kind to Negative or Float.
  void parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size()) throw error_here("EOF while parsing a value");
    char first = text_[pos_];
    if (!is_digit(first)) {
      ++pos_;
      throw error_here("invalid number");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    bool is_float = false;
    if (first == '0') {
      ++pos_;
      // Rejects a leading zero followed by more digits, such as "01".
      if (pos_ < text_.size() && is_digit(text_[pos_])) throw peek_error("invalid number");
    } else {
      // Byte arrays make numbers the most frequent token, so the digits are accumulated
      // without a check per digit; up to 19 digits cannot overflow, 20 may, more always do.
      const std::size_t digits_start = pos_;
      const char* p = text_.data() + pos_;
      const char* const end = text_.data() + text_.size();
      // Unsigned wraparound is well defined; a wrapped value is discarded because overflow is then
      // set.
      while (p < end && is_digit(*p))
        value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
      pos_ = static_cast<std::size_t>(p - text_.data());
      const std::size_t digits = pos_ - digits_start;
      if (digits == 20) {
        // Both strings are 20 digits long, so byte order equals numeric order.
        // "18446744073709551616" compares greater and is read as a float.
        overflow = text_.substr(digits_start, digits) > std::string_view("18446744073709551615");
      } else if (digits > 20) {
        overflow = true;
      }
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= text_.size()) throw error_here("EOF while parsing a value");
      if (!is_digit(text_[pos_])) throw peek_error("invalid number");
      while (pos_ < text_.size() && is_digit(text_[pos_]))
        ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size()) throw error_here("EOF while parsing a value");
      if (!is_digit(text_[pos_])) {
        ++pos_;
        throw error_here("invalid number");
      }
      while (pos_ < text_.size() && is_digit(text_[pos_]))
        ++pos_;
    }
    std::uint32_t index = push(Kind::Unsigned);
    Node& n = doc_.nodes_[index];
    n.b = start;
    n.len = static_cast<std::uint32_t>(pos_ - start);
    if (!is_float && !overflow) {
      if (!negative) {
        n.a = value;
        return;
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // "-9223372036854775808" gives value == 2^63, stored as the bit pattern that as_negative
      // reads as INT64_MIN. Smaller magnitudes are negated as int64.
      if (value != 0 && value <= kMinMagnitude) {
        n.kind = Kind::Negative;
        n.a = value == kMinMagnitude
                  ? kMinMagnitude
                  : static_cast<std::uint64_t>(-static_cast<std::int64_t>(value));
        return;
      }
      // -0 and integers below the signed range read as floating point.
    }
    // Floats, -0 and integers outside both 64-bit ranges are converted from their token text.
    double d = to_double(start, pos_);
    doc_.nodes_[index].kind = Kind::Float;
    // The double's bits are stored in a; as_double copies them back out.
    std::memcpy(&doc_.nodes_[index].a, &d, sizeof d);
  }

  double to_double(std::size_t start, std::size_t end) {
    // The token is copied because strtod needs a NUL-terminated string.
    std::string token(text_.substr(start, end - start));
    errno = 0;
    char* stop = nullptr;
    double d = std::strtod(token.c_str(), &stop);
    // Only overflow to infinity, such as "1e400", is rejected; an underflow such as "1e-400"
    // yields a finite value and is accepted.
    if (std::isinf(d)) throw error_at(end, "number out of range");
    return d;
  }

  // Reads a string starting at the opening quote; appends a String node.
  void parse_string() {
    // Pushed before scanning, so the string is the last node when read_tag and parse_object look
    // it up as nodes_.size() - 1.
    std::uint32_t index = push(Kind::String);
    ++pos_;  // opening quote
    const std::size_t start = pos_;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    // Fast path: plain ASCII without escapes points into the text.
    std::size_t i = pos_;
    while (true) {
      while (i < n && !kStringStop.stop[p[i]])
        ++i;
      // An unterminated string reports its position at the end of the text.
      if (i >= n) {
        pos_ = n;
        throw error_here("EOF while parsing a string");
      }
      unsigned char c = p[i];
      if (c == '"') {
        Node& node = doc_.nodes_[index];
        node.b = start;
        node.len = static_cast<std::uint32_t>(i - start);
        pos_ = i + 1;
        return;
      }
      // Valid multi-byte UTF-8 keeps the fast path, so the node still points into the text.
      if (c >= 0x80) {
        std::size_t len = utf8_sequence(text_, i);
        if (len == 0) {
          pos_ = i + 1;
          throw error_here("invalid unicode code point");
        }
        i += len;
        continue;
      }
      // The first backslash switches to decoding; any other byte below 0x20 is an error.
      if (c == '\\') break;
      pos_ = i + 1;
      throw error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Slow path: unescape into the scratch buffer.
    std::string& out = doc_.scratch_;
    // Escaped strings are stored back to back in scratch. Their offset, not a pointer, is stored,
    // so later appends that reallocate scratch do not break earlier strings.
    const std::size_t out_start = out.size();
    // Copies the prefix the fast loop already scanned, so the decoded string is contiguous in
    // scratch.
    out.append(text_.data() + start, i - start);
    pos_ = i;
    while (true) {
      std::size_t run = pos_;
      while (run < n && !kStringStop.stop[p[run]])
        ++run;
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= n) throw error_here("EOF while parsing a string");
      unsigned char c = p[pos_];
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c >= 0x80) {
        std::size_t len = utf8_sequence(text_, pos_);
        if (len == 0) {
          ++pos_;
          throw error_here("invalid unicode code point");
        }
        out.append(text_.data() + pos_, len);
        pos_ += len;
        continue;
      }
      if (c < 0x20) {
        ++pos_;
        throw error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      // Backslash.
      ++pos_;
      if (pos_ >= n) throw error_here("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t cp = read_hex4();
          // A low surrogate with no high surrogate before it is refused.
          if (cp >= 0xdc00 && cp <= 0xdfff) {
            throw error_here("lone leading surrogate in hex escape");
          }
          if (cp >= 0xd800 && cp <= 0xdbff) {
            if (pos_ >= n) throw error_here("EOF while parsing a string");
            if (text_[pos_] != '\\') {
              ++pos_;
              throw error_here("unexpected end of hex escape");
            }
            ++pos_;
            if (pos_ >= n) throw error_here("EOF while parsing a string");
            if (text_[pos_] != 'u') {
              ++pos_;
              throw error_here("unexpected end of hex escape");
            }
            ++pos_;
            std::uint32_t low = read_hex4();
            if (low < 0xdc00 || low > 0xdfff) {
              throw error_here("lone leading surrogate in hex escape");
            }
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          throw error_here("invalid escape");
      }
    }
    Node& node = doc_.nodes_[index];
    node.flags = Node::kInScratch;
    node.b = out_start;
    node.len = static_cast<std::uint32_t>(out.size() - out_start);
  }

  // Reads exactly four hex digits in either case; for example, "00E9" yields 0xE9.
  std::uint32_t read_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) throw error_here("EOF while parsing a string");
      int h = hex_value(text_[pos_++]);
      if (h < 0) throw error_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  }

  // Reads the tag value of a tagged root: a string naming one of spec.tags.
  std::size_t read_tag(const TagSpec& spec) {
    skip_ws();
    if (pos_ >= text_.size()) throw peek_error("EOF while parsing a value");
    char c = text_[pos_];
    if (c != '"') {
      if (c == '[' || c == '{') {
        throw error_here(std::string("invalid type: ") + (c == '[' ? "sequence" : "map") +
                         ", expected variant identifier");
      }
      parse_value();
      // Scalars push exactly one node, so the last node is the value just read.
      ValueRef v(&doc_, static_cast<std::uint32_t>(doc_.nodes_.size() - 1));
      throw error_here("invalid type: " + describe(v) + ", expected variant identifier");
    }
    parse_string();
    ValueRef v(&doc_, static_cast<std::uint32_t>(doc_.nodes_.size() - 1));
    std::string_view name = v.as_string();
    for (std::size_t k = 0; k < spec.tags.size(); ++k) {
      if (spec.tags[k] == name) return k;
    }
    try {
      fail_unknown_variant(name, spec.tags.data(), spec.tags.size());
    } catch (const Error& e) {
      throw error_here(e.message());
    }
  }

  // Records the finished container's size and extent; a tagged root without its tag fails.
  std::size_t close_container(std::uint32_t index, std::uint32_t count, const TagSpec* spec,
                              std::size_t tag) {
    // len counts direct children, counting each key and value pair once in an object. b is the
    // index past the last descendant. For [1,[2]] the nodes are Array, 1, Array, 2; both arrays
    // get b = 4 and the outer one gets len = 2.
    Node& node = doc_.nodes_[index];
    node.len = count;
    node.b = doc_.nodes_.size();
    leave();
    // A tagged root that closes without its tag fails at the closing bracket.
    if (spec && tag == kNoTag) {
      throw error_here("missing field `" + std::string(spec->key) + "`");
    }
    return tag;
  }

  std::size_t parse_object(const TagSpec* spec) {
    enter();
    // Keys are pushed as String nodes, so members are laid out as key, value pairs.
    std::uint32_t index = push(Kind::Object);
    ++pos_;  // '{'
    std::uint32_t count = 0;
    std::size_t tag = kNoTag;
    skip_ws();
    if (pos_ >= text_.size()) throw peek_error("EOF while parsing an object");
    if (text_[pos_] == '}') {
      ++pos_;
    } else {
      while (true) {
        // On entry to each pass, pos_ is in range and on a byte that is not white space, thanks to
        // the checks after '{' and after ','.
        char c = text_[pos_];
        if (c != '"') {
          if (c == '}') throw peek_error("trailing comma");
          throw peek_error("key must be a string");
        }
        parse_string();
        bool is_tag = false;
        // Only the root receives spec; nested containers are read through parse_value with
        // nullptr.
        if (spec) {
          ValueRef key(&doc_, static_cast<std::uint32_t>(doc_.nodes_.size() - 1));
          if (key.as_string() == spec->key) {
            if (tag != kNoTag) {
              // A second tag key is reported just past the white space after it.
              skip_ws();
              try {
                fail_duplicate_field(spec->key);
              } catch (const Error& e) {
                throw error_here(e.message());
              }
            }
            is_tag = true;
          }
        }
        skip_ws();
        if (pos_ >= text_.size()) throw peek_error("EOF while parsing an object");
        if (text_[pos_] != ':') throw peek_error("expected `:`");
        ++pos_;
        if (is_tag) {
          // read_tag also pushes the tag's String node, so the layout matches that of an ordinary
          // member.
          tag = read_tag(*spec);
        } else {
          parse_value();
        }
        ++count;
        skip_ws();
        if (pos_ >= text_.size()) throw peek_error("EOF while parsing an object");
        c = text_[pos_];
        if (c == ',') {
          ++pos_;
          skip_ws();
          if (pos_ >= text_.size()) throw peek_error("EOF while parsing a value");
          continue;
        }
        if (c == '}') {
          ++pos_;
          break;
        }
        throw peek_error("expected `,` or `}`");
      }
    }
    return close_container(index, count, spec, tag);
  }

  // Byte strings are long arrays of small numbers. A plain unsigned integer of at most 19
  // digits, followed by neither a digit, a fraction nor an exponent, is read here without the
  // general number path; anything else returns false with nothing consumed.
  bool try_small_unsigned() {
    // For example, "255," pushes a node with len 3, value 255 and b at the token. A leading "0"
    // followed by more digits, a "-" or a 20th digit returns false, so the general path handles
    // them or reports the error.
    const char* const begin = text_.data() + pos_;
    const char* const end = text_.data() + text_.size();
    const char* p = begin;
    std::uint64_t value = 0;
    while (p < end && is_digit(*p) && p - begin < 19) {
      value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    const auto len = static_cast<std::uint32_t>(p - begin);
    if (len == 0 || (*begin == '0' && len > 1)) return false;
    if (p < end && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E')) return false;
    doc_.nodes_.push_back(Node{Kind::Unsigned, 0, len, value, pos_});
    pos_ += len;
    return true;
  }

  std::size_t parse_array(const TagSpec* spec) {
    enter();
    std::uint32_t index = push(Kind::Array);
    ++pos_;  // '['
    std::uint32_t count = 0;
    std::size_t tag = kNoTag;
    skip_ws();
    if (pos_ >= text_.size()) throw peek_error("EOF while parsing a list");
    if (text_[pos_] == ']') {
      ++pos_;
    } else {
      while (true) {
        // An element position holding ']' means a comma came before it.
        if (text_[pos_] == ']') throw peek_error("trailing comma");
        // In a tagged array, the first element is the tag.
        if (spec && count == 0) {
          tag = read_tag(*spec);
        } else if (!try_small_unsigned()) {
          parse_value();
        }
        ++count;
        skip_ws();
        if (pos_ >= text_.size()) throw peek_error("EOF while parsing a list");
        char c = text_[pos_];
        if (c == ',') {
          ++pos_;
          skip_ws();
          if (pos_ >= text_.size()) throw peek_error("EOF while parsing a value");
          continue;
        }
        if (c == ']') {
          ++pos_;
          break;
        }
        throw peek_error("expected `,` or `]`");
      }
    }
    return close_container(index, count, spec, tag);
  }

  Document& doc_;
  std::string_view text_;
  // Index of the next unread byte.
  std::size_t pos_ = 0;
  unsigned remaining_depth_;
};

// The text must outlive doc, since its nodes point into it.
void parse_into(Document& doc, std::string_view text, unsigned depth_limit) {
  Parser parser(doc, text, depth_limit);
  parser.parse_document();
}

// The Document is moved out, so its views still point into `text`.
Document parse(std::string_view text, unsigned depth_limit) {
  Document doc;
  parse_into(doc, text, depth_limit);
  return doc;
}

std::size_t parse_tagged_into(Document& doc, std::string_view text, const TagSpec& spec,
                              unsigned depth_limit) {
  Parser parser(doc, text, depth_limit);
  return parser.parse_tagged_document(spec);
}

}  // namespace tolvo::base::json
