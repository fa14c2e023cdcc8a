/*
 * Builds the text of JSON read failures. The Error constructors keep the bare message and, when a
 * position is given, pass the base class the message with a line and column suffix. describe names
 * an offending parsed value by its kind, using format_float for floats and quote_debug for
 * strings. The fail_ functions join that with the expected text into a thrown Error without a
 * position, and expected_names renders the accepted names that the unknown-field and
 * unknown-variant failures share through fail_unknown_name.
 */
#include "base/json/error.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json/value.hpp"

namespace tolvo::base::json {

namespace {

std::string with_position(const std::string& message, Position p) {
  return message + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Debug-style quoting of a string as error messages show it.
std::string quote_debug(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
      continue;
    }
    // A 0xc2 byte followed by 0x80–0x9f is the UTF-8 form of a C1 control U+0080–U+009F, whose
    // code point equals the second byte; ++i consumes that byte. Other bytes, including the rest
    // of multibyte UTF-8, are copied unchanged.
    if (c == 0xc2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {  // C1 control
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(d), 16);
        out += "\\u{";
        out.append(buf, r.ptr);
        out += '}';
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

}  // namespace

// Keeping message_ apart from the base text lets message() return the description without a
// suffix; position_ stays empty here.
Error::Error(const std::string& message) : tolvo::Error(message), message_(message) {}

Error::Error(const std::string& message, Position position)
    : tolvo::Error(with_position(message, position)), message_(message), position_(position) {}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, scientific to_chars gives the shortest digits that read back as the same
  // double, e.g. 1234.5 gives "1.2345e+03"; the steps below split this into a digit string and an
  // exponent.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string out;
  if (negative) out += '-';
  // Zero and negative zero both have the single digit "0"; the sign kept above makes the latter
  // "-0.0".
  if (digits == "0") {
    out += "0.0";
    return out;
  }
  const int length = static_cast<int>(digits.size());
  // kk counts the digits before the decimal point: for 1234.5, digits "12345" and exponent 3 give
  // kk 4 and k -1.
  const int kk = exponent + 1;  // position of the decimal point
  const int k = kk - length;
  // Whole numbers of up to 16 digits are padded with k zeros: 9.0 has digits "9", kk 1, k 0,
  // giving "9.0"; 1e20 has kk 21 and falls through.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe(ValueRef v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Kind::Negative:
      return "integer `" + std::to_string(v.as_negative()) + "`";
    case Kind::Float:
      return "floating point `" + format_float(v.as_double()) + "`";
    case Kind::String:
      return "string " + quote_debug(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only when kind() returns a value outside the listed kinds.
  return "value";
}

void fail(const std::string& message) {
  throw Error(message);
}

void fail_invalid_type(ValueRef found, std::string_view expected) {
  throw Error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

void fail_invalid_value(ValueRef found, std::string_view expected) {
  throw Error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

void fail_missing_field(std::string_view key) {
  throw Error("missing field `" + std::string(key) + "`");
}

void fail_duplicate_field(std::string_view key) {
  throw Error("duplicate field `" + std::string(key) + "`");
}

// Three or more names follow "one of "; a count of 0 would leave only "one of ", which is why
// fail_unknown_name handles that case itself.
std::string expected_names(const std::string_view* names, std::size_t count) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) about "literal" + std::string here.
  auto quoted = [](std::string& out, std::string_view s) {
    out += '`';
    out.append(s);
    out += '`';
  };
  std::string m;
  if (count == 1) {
    quoted(m, names[0]);
  } else if (count == 2) {
    quoted(m, names[0]);
    m += " or ";
    quoted(m, names[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i) m += ", ";
      quoted(m, names[i]);
    }
  }
  return m;
}

namespace {

// Example: what "field", name "x", accepted {"a", "b"} gives "unknown field `x`, expected `a` or
// `b`"; with no accepted names the none text replaces the expected part.
[[noreturn]] void fail_unknown_name(std::string_view what, std::string_view name,
                                    const std::string_view* accepted, std::size_t count,
                                    std::string_view none) {
  std::string m = "unknown ";
  m.append(what);
  m += " `";
  m.append(name);
  m += "`, ";
  if (count == 0) {
    m.append(none);
  } else {
    m += "expected ";
    m += expected_names(accepted, count);
  }
  throw Error(m);
}

}  // namespace

void fail_unknown_variant(std::string_view name, const std::string_view* accepted,
                          std::size_t count) {
  fail_unknown_name("variant", name, accepted, count, "there are no variants");
}

void fail_unknown_field(std::string_view key, const std::string_view* expected, std::size_t count) {
  fail_unknown_name("field", key, expected, count, "there are no fields");
}

void fail_invalid_length(std::size_t given, std::string_view expected) {
  throw Error("invalid length " + std::to_string(given) + ", expected " + std::string(expected));
}

void fail_too_long(std::size_t given, std::size_t expected_count) {
  throw Error("invalid length " + std::to_string(given) + ", expected " +
              std::to_string(expected_count) +
              (expected_count == 1 ? " element in sequence" : " elements in sequence"));
}

}  // namespace tolvo::base::json
