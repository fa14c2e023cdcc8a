/*
 * Declares sample types through the TOLVO_JSON_* macros and checks how the generated codecs read
 * and write them. Record fields carry a Presence rule (required unless Optional or Default) and an
 * Emit rule that leaves a value out when it is none, empty or false. Enums map to the listed
 * lower-case names, and the variant becomes a union tagged by its "type" key. Reading is checked
 * through exact error messages and writing through exact output text. parse_tagged_line adds line
 * and column to faults in the tag and shape of a line, but not to faults met while decoding the
 * chosen variant.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"

namespace sample {

// Declaration order gives each enumerator its index, which matches the order of the names given
// below.
enum class Color { Red, DarkBlue, Green };

struct Inner {
  std::string name;
  // code is optional, so it may be missing on read and is left out on write when empty.
  std::optional<std::uint32_t> code;
};

struct Outer {
  std::uint16_t small = 0;
  Color color = Color::Red;
  std::vector<Inner> items;
  std::optional<std::string> note;
  bool flag = false;
  std::map<std::string, std::string> env;
  // position is read through UsizeCodec, so its errors name usize.
  std::uint64_t position = 0;
};

struct Ping {};
struct Say {
  std::string text;
  std::optional<std::string> who;
};
struct Move {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
};
using Message = std::variant<Ping, Say, Move>;

// Names are matched to enumerators by position; a value past the third has no name.
TOLVO_JSON_ENUM_NAMES(sample::Color, "red", "dark_blue", "green");

// Inner also reads from an array in field order, so ["b",5] gives name "b" and code 5.
TOLVO_JSON_RECORD(sample::Inner, "Inner", field<&R::name>("name"),
                  field<&R::code>("code", Presence::Optional, Emit::OmitIfNone));

// small and color have no Presence and are required; items must be present on read but is left out
// when empty; note is written as null when empty; Default fields keep their initial value when
// absent.
TOLVO_JSON_RECORD(sample::Outer, "Outer", field<&R::small>("small"), field<&R::color>("color"),
                  field<&R::items>("items", Presence::Required, Emit::OmitIfEmpty),
                  field<&R::note>("note", Presence::Optional),
                  field<&R::flag>("flag", Presence::Default, Emit::OmitIfFalse),
                  field<&R::env>("env", Presence::Default),
                  field<&R::position, UsizeCodec>("position", Presence::Default));

TOLVO_JSON_RECORD(sample::Ping, "Message::Ping");
TOLVO_JSON_RECORD(sample::Say, "Message::Say", field<&R::text>("text"),
                  field<&R::who>("who", Presence::Optional));
TOLVO_JSON_RECORD(sample::Move, "Message::Move", field<&R::x>("x"), field<&R::y>("y"));
// The names follow the alternatives' order, so index 2 is move and the tag key is "type".
TOLVO_JSON_TAGGED_UNION(sample::Message, "Message", "type", "ping", "say", "move");

}  // namespace sample

namespace {

using namespace tolvo::json;
using sample::Message;
using sample::Outer;

// Returns "ok" or the error's message, so each case compares a single string.
template <class T>
std::string decode_error(std::string_view text) {
  try {
    (void)from_json<T>(text);
    return "ok";
  } catch (const Error& e) {
    return e.what();
  }
}

std::string line_error(std::string_view text) {
  try {
    (void)parse_tagged_line<Message>(text);
    return "ok";
  } catch (const Error& e) {
    return e.what();
  }
}

// Unknown keys are skipped with their nested values, integers must fit the field type, floats and
// strings are never converted (even 24.0), and an enum also reads from a single-key map whose
// value is null or {}.
TEST(JsonCodec, RecordReadingRules) {
  struct Case {
    std::string_view text;
    const char* result;
  } cases[] = {
      {R"({"small":1,"color":"red","items":[]})", "ok"},
      {R"({"items":[],"color":"green","extra":{"deep":[1,[2]]},"small":65535})", "ok"},
      {R"({"small":65536,"color":"red","items":[]})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"small":-1,"color":"red","items":[]})", "invalid value: integer `-1`, expected u16"},
      {R"({"small":24.0,"color":"red","items":[]})",
       "invalid type: floating point `24.0`, expected u16"},
      {R"({"small":"24","color":"red","items":[]})", "invalid type: string \"24\", expected u16"},
      {R"({"small":1,"small":2,"color":"red","items":[]})", "duplicate field `small`"},
      {R"({"color":"red"})", "missing field `small`"},
      {R"({"small":1,"items":[]})", "missing field `color`"},
      {R"({"small":1,"color":"Red","items":[]})",
       "unknown variant `Red`, expected one of `red`, `dark_blue`, `green`"},
      {R"({"small":1,"color":{"green":null},"items":[]})", "ok"},
      {R"({"small":1,"color":{"green":{}},"items":[]})", "ok"},
      {R"({"small":1,"color":{"green":1},"items":[]})", "invalid type: integer `1`, expected unit"},
      {R"({"small":1,"color":{},"items":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"small":1,"color":3,"items":[]})", "invalid type: integer `3`, expected string or map"},
      {R"({"small":1,"color":"red","items":null})", "invalid type: null, expected a sequence"},
      {R"({"small":1,"color":"red","items":[{"code":1}]})", "missing field `name`"},
      {R"({"small":1,"color":"red","items":[],"flag":null})",
       "invalid type: null, expected a boolean"},
      {R"({"small":1,"color":"red","items":[],"env":[]})",
       "invalid type: sequence, expected a map"},
      {R"({"small":1,"color":"red","items":[],"position":1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"("x")", "invalid type: string \"x\", expected struct Outer"},
      {R"([1,"red",[],null])", "ok"},
      {R"([1,"red",[]])", "invalid length 3, expected struct Outer with 7 elements"},
      {R"([1,"red",[],null,true,{},0,9])", "invalid length 8, expected 7 elements in sequence"},
  };
  // In array form the first four positions must be present; trailing Default fields may be cut
  // off, and more than seven elements fails.
  for (const auto& c : cases)
    EXPECT_EQ(decode_error<Outer>(c.text), c.result) << c.text;
}

TEST(JsonCodec, DefaultsOptionalsAndMaps) {
  // Repeated map keys keep the last value, so env ends with B set to "3".
  Outer o = from_json<Outer>(
      R"({"small":7,"color":"dark_blue","items":[{"name":"a"},["b",5]],"env":{"B":"2","A":"1","B":"3"}})");
  EXPECT_EQ(o.small, 7);
  EXPECT_EQ(o.color, sample::Color::DarkBlue);
  ASSERT_EQ(o.items.size(), 2u);
  EXPECT_FALSE(o.items[0].code.has_value());
  EXPECT_EQ(o.items[1].code, 5u);
  EXPECT_FALSE(o.note.has_value());
  EXPECT_FALSE(o.flag);
  EXPECT_EQ(o.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "3"}}));
  // On write, note appears as null, flag is left out because it is false, position is written
  // although it is zero, and std::map orders env by key.
  EXPECT_EQ(
      to_json(o),
      R"({"small":7,"color":"dark_blue","items":[{"name":"a"},{"name":"b","code":5}],"note":null,"env":{"A":"1","B":"3"},"position":0})");
}

TEST(JsonCodec, WriteRulesLeaveOutEmptyValues) {
  Outer o;
  o.flag = true;
  // items is left out when empty, and flag appears once it is true.
  EXPECT_EQ(to_json(o),
            R"({"small":0,"color":"red","note":null,"flag":true,"env":{},"position":0})");
}

// A value past the names (a closing count, a number cast from outside) never reads past them.
TEST(JsonCodec, ValueWithoutANameReadsAsEmpty) {
  EXPECT_EQ(enum_name(sample::Color::Green), "green");
  EXPECT_EQ(enum_name(static_cast<sample::Color>(3)), "");
  EXPECT_EQ(enum_name(static_cast<sample::Color>(200)), "");
}

// First-pass faults carry a column at the last character of the offending token, e.g. 21 for the
// closing quote of the repeated "type" key. In array form the tag comes first and the count
// excludes it, so ["say","hi"] has 1 of 2 elements. A trailing CR LF is accepted.
TEST(JsonCodec, TaggedLineFirstStageHasPositionsSecondStageNone) {
  struct Case {
    std::string_view text;
    const char* result;
  } cases[] = {
      {R"({"type":"ping"})", "ok"},
      {R"({"extra":1,"type":"ping"})", "ok"},
      {R"({"text":"hi","type":"say"})", "ok"},
      {R"(["say","hi",null])", "ok"},
      {R"(["say","hi"])", "invalid length 1, expected struct variant Message::Say with 2 elements"},
      {R"(["move",1])", "invalid length 1, expected struct variant Message::Move with 2 elements"},
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"type":"say"})", "missing field `text`"},
      {R"({"x":1,"type":"move","x":2,"y":0})", "duplicate field `x`"},
      {R"({})", "missing field `type` at line 1 column 2"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Ping"})",
       "unknown variant `Ping`, expected one of `ping`, `say`, `move` at line 1 column 14"},
      {R"({"type":1})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"("ping")",
       "invalid type: string \"ping\", expected internally tagged enum Message at line 1 column 6"},
      {R"({"type":"ping"} x)", "trailing characters at line 1 column 17"},
      {"{\"type\":\"ping\"}\r\n", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(line_error(c.text), c.result) << c.text;
}

// Outside parse_tagged_line the tag may also be an unsigned index below the alternative count 3,
// and errors carry no position.
TEST(JsonCodec, NestedTagsAcceptIndexes) {
  struct Case {
    std::string_view text;
    const char* result;
  } cases[] = {
      {R"({"type":2,"x":1,"y":2})", "ok"},
      {R"({"type":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":"ping","type":"say"})", "duplicate field `type`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum Message"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_error<Message>(c.text), c.result) << c.text;
}

TEST(JsonCodec, TaggedWritingPutsTheTagFirst) {
  Message m = sample::Say{"hi", std::nullopt};
  EXPECT_EQ(to_json(m), R"({"type":"say","text":"hi","who":null})");
  EXPECT_EQ(to_json(Message{sample::Ping{}}), R"({"type":"ping"})");
  // The tag is written first whatever the key order was on read, and here it is read from the last
  // key.
  auto back = from_json<Message>(R"({"y":4,"x":3,"type":"move"})");
  ASSERT_EQ(back.index(), 2u);
  EXPECT_EQ(std::get<sample::Move>(back).y, 4);
}

// Each output keeps a decimal point or an exponent, so 9.0 is not written as 9; 2^64 becomes
// 1.8446744073709552e19, 1e20 and 1e-7 use an exponent, and 100000.0 and 0.001 stay plain.
TEST(JsonCodec, FloatsAreNamedByTheirShortestForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {9.0, "9.0"},           {1.5, "1.5"},     {1e20, "1e20"},
      {100000.0, "100000.0"}, {0.001, "0.001"}, {1e-7, "1e-7"},
      {-0.0, "-0.0"},         {0.0, "0.0"},     {18446744073709551616.0, "1.8446744073709552e19"},
      {123.456, "123.456"}};
  for (const auto& c : cases)
    EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

}  // namespace
