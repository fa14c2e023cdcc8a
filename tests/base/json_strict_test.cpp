// Records that refuse keys they do not list, the generic value, and path members.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "base/json/codec.hpp"
#include "base/json/generic.hpp"

namespace strict_sample {

struct One {
  std::string a;
};
struct Two {
  std::string a;
  std::string b;
};
struct Three {
  std::string a;
  std::uint64_t b = 0;
  bool c = false;
};
struct Lenient {
  std::string a;
};
struct Unit {};
using Union = std::variant<Two, Unit>;

struct WithPath {
  std::filesystem::path where;
};

// Strict records refuse undeclared keys; the message names one key alone, joins two with "or", and
// lists three or more after "one of".
TOLVO_JSON_STRICT_RECORD(strict_sample::One, "One", field<&R::a>("a"));
TOLVO_JSON_STRICT_RECORD(strict_sample::Two, "Union::Two", field<&R::a>("a"), field<&R::b>("b"));
TOLVO_JSON_STRICT_RECORD(strict_sample::Three, "Three", field<&R::a>("a"), field<&R::b>("b"),
                         field<&R::c>("c", Presence::Default));
// Lenient uses the ordinary record macro, which skips unknown keys.
TOLVO_JSON_RECORD(strict_sample::Lenient, "Lenient", field<&R::a>("a"));
TOLVO_JSON_RECORD(strict_sample::Unit, "Union::Unit");
// Two is strict, yet within this union its tag key "type" is not counted as unknown.
TOLVO_JSON_TAGGED_UNION(strict_sample::Union, "Union", "type", "two", "unit");
TOLVO_JSON_RECORD(strict_sample::WithPath, "WithPath", field<&R::where>("where"));

}  // namespace strict_sample

namespace {

using namespace tolvo::json;
using namespace strict_sample;

// Returns the re-encoded value on success or the error message on failure, so one string shows
// either outcome.
template <class T>
std::string read(std::string_view text) {
  try {
    return to_json(from_json<T>(text));
  } catch (const tolvo::json::Error& e) {
    return e.message();
  }
}

std::string read_union(std::string_view text) {
  try {
    return to_json(parse_tagged_line<Union>(text));
  } catch (const tolvo::json::Error& e) {
    return e.message();
  }
}

TEST(JsonStrictRecord, UnknownKeysAreRefusedNamingEveryDeclaredKey) {
  EXPECT_EQ(read<One>(R"({"a":"x","z":1})"), "unknown field `z`, expected `a`");
  EXPECT_EQ(read<Two>(R"({"z":1,"a":"x"})"), "unknown field `z`, expected `a` or `b`");
  EXPECT_EQ(read<Three>(R"({"a":"x","b":1,"\u007a":[]})"),
            "unknown field `z`, expected one of `a`, `b`, `c`");
  // Faults are found member by member, in order.
  EXPECT_EQ(read<Three>(R"({"b":-1,"z":1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read<Three>(R"({"z":1,"b":-1})"), "unknown field `z`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(read<Three>(R"({"a":"x","a":"y"})"), "duplicate field `a`");
  // An escaped spelling of a key is that key.
  EXPECT_EQ(read<Three>(R"({"\u0061":"x","b":2})"), R"({"a":"x","b":2,"c":false})");
  // The default policy still skips, nested values included.
  EXPECT_EQ(read<Lenient>(R"({"z":{"y":[1,{"x":null}]},"a":"x"})"), R"({"a":"x"})");
}

TEST(JsonStrictRecord, TaggedVariantsPassOverTheTagAndUnitVariantsIgnoreEverything) {
  // The tag may appear anywhere on read, and writing moves it to the front.
  EXPECT_EQ(read_union(R"({"a":"1","type":"two","b":"2"})"), R"({"type":"two","a":"1","b":"2"})");
  EXPECT_EQ(read_union(R"({"type":"two","a":"1","b":"2","c":3})"),
            "unknown field `c`, expected `a` or `b`");
  // Unit is an ordinary record with no fields, so every other key, "a" included, is skipped.
  EXPECT_EQ(read_union(R"({"type":"unit","anything":[1,2],"a":"1"})"), R"({"type":"unit"})");
}

TEST(JsonGenericValue, NumbersKeepTheirTokenAndObjectsTheirLastKeyInByteOrder) {
  // Object keys are kept in byte order, so "B" comes before "b" and "e" before "é"; the later "b"
  // replaces the earlier array, and numbers keep their text, such as 1.50.
  Value v = from_json<Value>(
      R"({"z":1.50,"b":[true,null,-0,1E5],"B":"x","b":{"é":18446744073709551616,"e":2}})");
  EXPECT_EQ(v.dump(), R"({"B":"x","b":{"e":2,"é":18446744073709551616},"z":1.50})");
  EXPECT_EQ(v.dump(true),
            "{\n  \"B\": \"x\",\n  \"b\": {\n    \"e\": 2,\n    \"é\": "
            "18446744073709551616\n  },\n  \"z\": 1.50\n}");
  ASSERT_NE(v.find("z"), nullptr);
  EXPECT_EQ(v.find("z")->number_text(), "1.50");
  EXPECT_EQ(v.find("missing"), nullptr);
  // find on a value that is not an object returns nullptr.
  EXPECT_EQ(Value("x").find("x"), nullptr);
}

TEST(JsonGenericValue, BuiltKeyByKeyItIsWrittenInByteOrder) {
  Value v;
  // set returns the value so calls can chain; keys are written in byte order whatever the
  // insertion order.
  v.set("url", "u")
      .set("type", "pair_offer")
      .set("expiresAtMs", std::uint64_t{18446744073709551615u});
  EXPECT_EQ(v.dump(), R"({"expiresAtMs":18446744073709551615,"type":"pair_offer","url":"u"})");
  // Setting an existing key replaces its value, here with null.
  v.set("type", nullptr);
  Value list;
  list.push(-3).push(Value::empty_object()).push(Value::empty_array());
  v.set("list", std::move(list));
  EXPECT_EQ(v.dump(),
            R"({"expiresAtMs":18446744073709551615,"list":[-3,{},[]],"type":null,"url":"u"})");
  EXPECT_EQ(Value::empty_array().dump(true), "[]");
  // Dumped text reads back as an equal value, yet 1.0 and 1 compare unequal.
  EXPECT_EQ(from_json<Value>(v.dump()), v);
  EXPECT_NE(from_json<Value>("1.0"), from_json<Value>("1"));
}

TEST(JsonGenericValue, RecordsBecomeValues) {
  // to_value uses the record's own codec, giving the same fields as to_json.
  Value v = to_value(Three{"x", 7, true});
  EXPECT_EQ(v.dump(), R"({"a":"x","b":7,"c":true})");
}

TEST(JsonPathMember, IsAStringAndOnlyUtf8PathsCanBeWritten) {
  // A path is read and written as its text, and null is refused.
  EXPECT_EQ(read<WithPath>(R"({"where":"/a/b"})"), R"({"where":"/a/b"})");
  EXPECT_EQ(read<WithPath>(R"({"where":null})"), "invalid type: null, expected path string");
  try {
    (void)to_json(WithPath{std::filesystem::path("/a/\xff")});
    ADD_FAILURE() << "written";
  } catch (const tolvo::json::Error& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
}

}  // namespace
