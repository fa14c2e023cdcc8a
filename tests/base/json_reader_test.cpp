/*
 * Checks the JSON reader's Document and ValueRef views, and the Writer in its compact, pretty and
 * terminal-shown forms. parse builds a Document whose root ValueRef yields elements and members;
 * faults are thrown as tolvo::json::Error with line and column in the message. Numbers keep a kind
 * chosen from their text plus the raw token, strings come back unescaped, and repeated object keys
 * are all kept. The writer tests pin exact output bytes, and one test parses the escaped form
 * again to show it reads as the same values.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace {

using tolvo::json::Document;
using tolvo::json::Kind;
using tolvo::json::parse;
using tolvo::json::ValueRef;

// Returns "ok" or the error text, so a table of inputs can be matched against the expected
// messages.
std::string error_of(std::string_view text) {
  try {
    Document doc = parse(text);
    return "ok";
  } catch (const tolvo::json::Error& e) {
    return e.what();
  }
}

// Columns count bytes from 1 and point at the last byte consumed, so empty input reports column 0,
// "   " reports 3 and "{} x" reports 4 at the x.
TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string_view text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[\n1,\n x]", "expected value at line 3 column 2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// 127 nested arrays parse; the 128th opening bracket exceeds the limit and is reported at column
// 128.
TEST(JsonReader, NestingAllowanceIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(error_of(ok), "ok");
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, NumbersKeepTheirKindAndToken) {
  // Integers up to 18446744073709551615 read as Unsigned and down to INT64_MIN as Negative;
  // anything past either range, and -0, reads as Float, while raw_token keeps the original text.
  Document doc = parse(R"([0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,
                          -9223372036854775809, -0, 1.5, 24.0, 1e2])");
  std::vector<ValueRef> v;
  for (ValueRef e : doc.root().elements())
    v.push_back(e);
  ASSERT_EQ(v.size(), 10u);
  EXPECT_EQ(v[0].kind(), Kind::Unsigned);
  EXPECT_EQ(v[1].as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(v[2].kind(), Kind::Float);
  EXPECT_EQ(v[2].raw_token(), "18446744073709551616");
  EXPECT_EQ(v[3].kind(), Kind::Negative);
  EXPECT_EQ(v[3].as_negative(), -1);
  EXPECT_EQ(v[4].as_negative(), INT64_MIN);
  EXPECT_EQ(v[5].kind(), Kind::Float);
  EXPECT_EQ(v[6].kind(), Kind::Float);  // -0 reads as floating point
  EXPECT_EQ(v[7].as_double(), 1.5);
  EXPECT_EQ(v[8].kind(), Kind::Float);
  EXPECT_EQ(v[9].raw_token(), "1e2");
}

TEST(JsonReader, StringsAreUnescapedAndObjectsKeepRepeatedKeys) {
  Document doc = parse(R"({"a":"plain","a":"t\u00e9\n\"\/","k\u0065y":"\ud83d\ude00"})");
  std::vector<std::pair<std::string, std::string>> members;
  for (auto m : doc.root().members())
    members.emplace_back(m.key, m.value.as_string());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0], (std::pair<std::string, std::string>{"a", "plain"}));
  EXPECT_EQ(members[1].second, "t\xc3\xa9\n\"/");
  EXPECT_EQ(members[2].first, "key");
  EXPECT_EQ(members[2].second, "\xf0\x9f\x98\x80");
}

TEST(JsonReader, SiblingsSkipWholeSubtrees) {
  // Stepping over elements skips each nested container whole, so only the three top-level kinds
  // appear.
  Document doc = parse(R"([[1,[2,3]],{"x":{"y":[]}},4])");
  std::vector<Kind> kinds;
  for (ValueRef e : doc.root().elements())
    kinds.push_back(e.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Array, Kind::Object, Kind::Unsigned}));
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  tolvo::json::Writer w;
  // Only the quote, the backslash and bytes below 0x20 are escaped, using the short forms where
  // JSON has them; 0x7f, "/" and multi-byte UTF-8 pass through.
  w.string("line\nend\ttab\"q\\\x01\x7f/\xc3\xa9\b\f\r");
  EXPECT_EQ(w.view(), "\"line\\nend\\ttab\\\"q\\\\\\u0001\x7f/\xc3\xa9\\b\\f\\r\"");
}

TEST(JsonWriter, TerminalControlsEscapedForATerminalStillReadTheSame) {
  // Writer(true) gives the pretty form with two-space indentation.
  tolvo::json::Writer w(true);
  const std::string title =
      "T\u202e"
      "exe\u009b"
      "31mend\u2066x\u2069 \u00e9\u200d\x7f";
  const std::string key = "k\u0085\u061c\u200e\u200f\u202a";
  w.begin_object();
  w.key(key);
  w.begin_array();
  w.string(title);
  w.string("\x1b\n");
  w.end_array();
  w.end_object();
  // The writer itself copies every non-ASCII character as its bytes, as the wire requires.
  EXPECT_NE(w.view().find(title), std::string_view::npos);

  const std::string shown = tolvo::json::escape_terminal_controls(w.view());
  EXPECT_EQ(shown,
            "{\n  \"k\\u0085\\u061c\\u200e\\u200f\\u202a\": [\n"
            "    \"T\\u202eexe\\u009b31mend\\u2066x\\u2069 \u00e9\u200d\\u007f\",\n"
            "    \"\\u001b\\n\"\n  ]\n}");
  // Parsing the shown text gives back the original key and strings, so the escaping changes only
  // how the text looks.
  Document doc = parse(shown);
  auto member = *doc.root().members().begin();
  EXPECT_EQ(member.key, key);
  std::vector<std::string> values;
  for (ValueRef e : member.value.elements())
    values.emplace_back(e.as_string());
  EXPECT_EQ(values, (std::vector<std::string>{title, "\x1b\n"}));
  // Invalid UTF-8 becomes U+FFFD, as the writer writes it.
  EXPECT_EQ(tolvo::json::escape_terminal_controls("\"a\x9b\xc2\""),
            "\"a\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(JsonWriter, ByteArraysAndNumbers) {
  tolvo::json::Writer w;
  w.begin_object();
  w.key("data");
  std::vector<std::uint8_t> bytes{0, 9, 255, 100};
  // Bytes are written as an array of decimal numbers from 0 to 255, and an empty span as [].
  w.byte_array(bytes);
  w.key("empty");
  w.byte_array({});
  w.key("n");
  w.unsigned_integer(18446744073709551615u);
  w.key("s");
  w.signed_integer(INT64_MIN);
  w.end_object();
  EXPECT_EQ(
      w.view(),
      R"({"data":[0,9,255,100],"empty":[],"n":18446744073709551615,"s":-9223372036854775808})");
}

TEST(JsonWriter, PrettyFormUsesTwoSpaces) {
  Document doc = parse(R"({"a":[1,{"b":null}],"c":{},"d":[]})");
  tolvo::json::Writer w(true);
  w.value(doc.root());
  // Empty containers stay on one line as {} and [].
  EXPECT_EQ(
      w.view(),
      "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

}  // namespace
