#pragma once

// Typed reading and writing of records on top of the buffered value and the writer.
//
// A record's reader and writer are one short table of its fields, declared beside the record in
// its own namespace:
//
//   TOLVO_JSON_RECORD(TaskRecord, "TaskRecord", field<&R::id>("id"),
//                     field<&R::pane_id>("pane_id", Presence::Optional),
//                     field<&R::completion_claimed>("completion_claimed", Presence::Default));
//
// The macro defines a function of the record's namespace that argument-dependent lookup finds
// (tolvo_json_record), so no module declares anything in json to teach it a type; tagged unions
// (tolvo_json_tagged_union), enumerations (tolvo_json_enum_names) and hand-written codecs
// (tolvo_json_codec) are found the same way.
//
// Reading follows one set of rules everywhere: an object with its keys in any order (unknown
// keys skipped with their values, or refused where the record says so, a known key twice
// refused, the first absent required key in declaration order reported), or an array of the
// field values in declaration order (only defaulted fields may be left out at its end).
// Enumerations are read by name, as a string or as an object whose only key is the name. Writing
// emits the fields in declaration order, each by its rule (always, or left out when none, false or
// empty).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/enum_names.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace tolvo::base::json {

template <class T, class Enable = void>
struct Codec;

// A type whose codec is written by hand: TOLVO_JSON_CODEC(Type, TypeCodec) in the type's
// namespace names the class with its static decode and encode.
template <class T>
concept HandWrittenCodec = requires(const T* p) {
  tolvo_json_codec(p);
};

template <HandWrittenCodec T>
struct Codec<T> : decltype(tolvo_json_codec(static_cast<const T*>(nullptr))) {};

#define TOLVO_JSON_CODEC(Type, CodecType) [[maybe_unused]] CodecType tolvo_json_codec(const Type*)

// ---------------------------------------------------------------- scalars

std::uint64_t decode_unsigned(ValueRef v, std::uint64_t max, std::string_view type_name);

template <>
struct Codec<std::string> {
  static std::string decode(ValueRef v) {
    if (!v.is_string()) fail_invalid_type(v, "a string");
    return std::string(v.as_string());
  }
  static void encode(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static bool decode(ValueRef v) {
    if (!v.is_bool()) fail_invalid_type(v, "a boolean");
    return v.as_bool();
  }
  static void encode(Writer& w, bool b) { w.boolean(b); }
};

template <class T, const char* Name>
struct UnsignedCodec {
  static T decode(ValueRef v) {
    return static_cast<T>(decode_unsigned(v, std::numeric_limits<T>::max(), Name));
  }
  static void encode(Writer& w, T value) { w.unsigned_integer(value); }
};

inline constexpr char kU8Name[] = "u8";
inline constexpr char kU16Name[] = "u16";
inline constexpr char kU32Name[] = "u32";
inline constexpr char kU64Name[] = "u64";
inline constexpr char kUsizeName[] = "usize";

template <>
struct Codec<std::uint8_t> : UnsignedCodec<std::uint8_t, kU8Name> {};
template <>
struct Codec<std::uint16_t> : UnsignedCodec<std::uint16_t, kU16Name> {};
template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, kU32Name> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, kU64Name> {};
// A 64-bit size that errors name "usize".
using UsizeCodec = UnsignedCodec<std::uint64_t, kUsizeName>;

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> decode(ValueRef v) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::decode(v);
  }
  static void encode(Writer& w, const std::optional<T>& o) {
    if (o) {
      Codec<T>::encode(w, *o);
    } else {
      w.null();
    }
  }
};

// File-system paths are texts. One that is not UTF-8 cannot be written: encoding fails with
// "path contains invalid UTF-8 characters" before anything of the value is written.
template <>
struct Codec<std::filesystem::path> {
  static std::filesystem::path decode(ValueRef v);
  static void encode(Writer& w, const std::filesystem::path& path);
};

// Byte strings: arrays of numbers 0 to 255.
template <>
struct Codec<std::vector<std::uint8_t>> {
  static std::vector<std::uint8_t> decode(ValueRef v);
  static void encode(Writer& w, const std::vector<std::uint8_t>& bytes) { w.byte_array(bytes); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> decode(ValueRef v) {
    if (!v.is_array()) fail_invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (ValueRef e : v.elements())
      out.push_back(Codec<T>::decode(e));
    return out;
  }
  static void encode(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items)
      Codec<T>::encode(w, item);
    w.end_array();
  }
};

// Maps keep their entries ordered by key; a repeated key keeps its later value.
template <class V>
struct Codec<std::map<std::string, V>> {
  static std::map<std::string, V> decode(ValueRef v) {
    if (!v.is_object()) fail_invalid_type(v, "a map");
    std::map<std::string, V> out;
    for (auto m : v.members())
      out.insert_or_assign(std::string(m.key), Codec<V>::decode(m.value));
    return out;
  }
  static void encode(Writer& w, const std::map<std::string, V>& map) {
    w.begin_object();
    for (const auto& [k, value] : map) {
      w.key(k);
      Codec<V>::encode(w, value);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------- enumerations by name

// Looks `v` up among `names`: a string, or an object whose only key is the name and whose
// value is null or an empty object. Returns the index.
std::size_t decode_enum_index(ValueRef v, const std::string_view* names, std::size_t count);

template <NamedEnum E>
requires(!HandWrittenCodec<E>) struct Codec<E> {
  static E decode(ValueRef v) {
    constexpr auto& names = EnumNames<E>::names;
    return static_cast<E>(decode_enum_index(v, names.data(), names.size()));
  }
  static void encode(Writer& w, E e) { w.string(enum_name(e)); }
};

// ---------------------------------------------------------------- records

enum class Presence : std::uint8_t {
  Required,         // must be present and not null
  Optional,         // absent or null gives none; in the array form it must be given
  OptionalDefault,  // as Optional, and may be left out at the end of the array form
  Default,          // absent keeps the default; null fails
};

enum class Emit : std::uint8_t {
  Always,
  OmitIfNone,  // optional values: left out when absent
  // Optional values left out when absent from the compact form (the wire) but written as
  // null in the pretty form, where a report shows every member a reader may look for.
  OmitIfNoneWhenCompact,
  OmitIfFalse,  // booleans: written only when true
  OmitIfEmpty,  // lists: left out when empty
};

// What a record's reader does with a key that its table does not list. A record that refuses is
// declared with TOLVO_JSON_STRICT_RECORD. A record without fields (a unit variant) ignores every
// key.
enum class UnknownKeys : std::uint8_t {
  Skip,    // the key is passed over with its whole value
  Refuse,  // "unknown field `{key}`, expected {the record's keys}"
};

struct DefaultCodec {};

namespace detail {
template <class C, class M>
M member_type_of(M C::*);
template <class C, class M>
C owner_type_of(M C::*);
}  // namespace detail

template <auto Member, class C = DefaultCodec>
struct Field {
  using Value = decltype(detail::member_type_of(Member));
  using Owner = decltype(detail::owner_type_of(Member));
  using CodecType = std::conditional_t<std::is_same_v<C, DefaultCodec>, Codec<Value>, C>;

  std::string_view key;
  Presence presence = Presence::Required;
  Emit emit = Emit::Always;

  bool has_default() const {
    return presence == Presence::Default || presence == Presence::OptionalDefault;
  }
  void decode(ValueRef v, Owner& out) const { out.*Member = CodecType::decode(v); }
  void encode(Writer& w, const Owner& in) const {
    const Value& value = in.*Member;
    if constexpr (requires { value.has_value(); }) {
      if (emit == Emit::OmitIfNone && !value.has_value()) return;
      if (emit == Emit::OmitIfNoneWhenCompact && !value.has_value() && !w.pretty()) return;
    }
    if constexpr (std::is_same_v<Value, bool>) {
      if (emit == Emit::OmitIfFalse && !value) return;
    }
    if constexpr (requires { value.empty(); }) {
      if (emit == Emit::OmitIfEmpty && value.empty()) return;
    }
    w.key(key);
    CodecType::encode(w, value);
  }
};

template <auto Member, class C = DefaultCodec>
constexpr Field<Member, C> field(std::string_view key, Presence presence = Presence::Required,
                                 Emit emit = Emit::Always) {
  return Field<Member, C>{key, presence, emit};
}

// A record's table, as tolvo_json_record returns it: its name (for a variant of an internally
// tagged union "Union::Variant"), a std::tuple of field<…>(…), and its rule for unknown keys.
template <class Fields>
struct RecordTable {
  std::string_view name;
  Fields fields;
  UnknownKeys unknown_keys = UnknownKeys::Skip;
};

template <class Fields>
constexpr RecordTable<Fields> record_table(std::string_view name, UnknownKeys unknown,
                                           Fields fields) {
  return {name, fields, unknown};
}

template <class T>
concept RecordType = requires(const T* p) {
  tolvo_json_record(p);
};

// The table of record T, found beside T.
template <RecordType T>
struct Record {
  static constexpr auto table = tolvo_json_record(static_cast<const T*>(nullptr));
  static constexpr std::string_view name = table.name;
  static constexpr const auto& fields = table.fields;
  static constexpr UnknownKeys unknown_keys = table.unknown_keys;
};

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Record<T>::fields);
}

template <class T>
constexpr UnknownKeys unknown_keys() {
  return Record<T>::unknown_keys;
}

template <class T>
std::size_t find_field(std::string_view key) {
  static constexpr auto keys = field_keys<T>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return i;
  }
  return keys.size();
}

template <class T, std::size_t... I>
void decode_field_at([[maybe_unused]] std::size_t index, [[maybe_unused]] ValueRef v,
                     [[maybe_unused]] T& out, std::index_sequence<I...>) {
  (void)((index == I && (std::get<I>(Record<T>::fields).decode(v, out), true)) || ...);
}

std::string elements_text(std::string_view prefix, std::string_view name, std::size_t count);

}  // namespace detail

// Reads the fields of T from the members of an object. Keys T does not have are skipped or
// refused by T's policy; `tag_key`, when not empty, is the tag of the union T is a variant of,
// which a refusing variant passes over.
template <RecordType T>
void decode_fields(ValueRef object, T& out, std::string_view tag_key = {}) {
  constexpr std::size_t n = detail::field_count<T>();
  static_assert(n <= 64);
  constexpr bool refuse = n > 0 && detail::unknown_keys<T>() == UnknownKeys::Refuse;
  std::uint64_t seen = 0;
  for (auto m : object.members()) {
    std::size_t index = detail::find_field<T>(m.key);
    if (index == n) {
      if constexpr (refuse) {
        if (tag_key.empty() || m.key != tag_key) {
          static constexpr auto keys = detail::field_keys<T>();
          fail_unknown_field(m.key, keys.data(), keys.size());
        }
      }
      continue;
    }
    if ((seen >> index) & 1) fail_duplicate_field(m.key);
    seen |= std::uint64_t{1} << index;
    detail::decode_field_at(index, m.value, out, std::make_index_sequence<n>{});
  }
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] std::size_t i = 0;
        ((((seen >> i) & 1) == 0 && f.presence == Presence::Required ? fail_missing_field(f.key)
                                                                     : void(),
          ++i),
         ...);
      },
      Record<T>::fields);
}

// Reads the fields of T from the elements of an array after the first `skip` ones.
// `length_expected` names the record in a too-short error ("struct X with N elements").
template <RecordType T>
void decode_fields_seq(ValueRef array, std::size_t skip, T& out, std::string_view length_expected) {
  constexpr std::size_t n = detail::field_count<T>();
  const std::size_t given = array.size() - skip;
  auto it = array.elements().begin();
  for (std::size_t k = 0; k < skip; ++k)
    ++it;
  std::apply(
      [&](const auto&... f) {
        [[maybe_unused]] std::size_t i = 0;
        (([&] {
           if (i < given) {
             f.decode(*it, out);
             ++it;
           } else if (!f.has_default()) {
             fail_invalid_length(i, length_expected);
           }
           ++i;
         }()),
         ...);
      },
      Record<T>::fields);
  if (given > n) fail_too_long(given, n);
}

// Reads T from an object or an array into `out`; fields that are absent keep the values `out`
// had (for defaults that are only known at run time).
template <RecordType T>
void decode_record_into(ValueRef v, T& out) {
  if (v.is_object()) {
    decode_fields(v, out);
  } else if (v.is_array()) {
    static const std::string expected =
        detail::elements_text("struct ", Record<T>::name, detail::field_count<T>());
    decode_fields_seq(v, 0, out, expected);
  } else {
    static const std::string expected = "struct " + std::string(Record<T>::name);
    fail_invalid_type(v, expected);
  }
}

template <RecordType T>
T decode_record(ValueRef v) {
  T out{};
  decode_record_into(v, out);
  return out;
}

template <RecordType T>
void encode_fields(Writer& w, const T& value) {
  std::apply([&](const auto&... f) { (f.encode(w, value), ...); }, Record<T>::fields);
}

template <RecordType T>
void encode_record(Writer& w, const T& value) {
  w.begin_object();
  encode_fields(w, value);
  w.end_object();
}

template <RecordType T>
requires(!HandWrittenCodec<T>) struct Codec<T> {
  static T decode(ValueRef v) { return decode_record<T>(v); }
  static void encode(Writer& w, const T& value) { encode_record(w, value); }
};

// Declares the field table of a record in one statement, in the record's namespace; R names the
// record inside it, and the field rules are at hand without json::.
#define TOLVO_JSON_RECORD(Type, Name, ...) \
  TOLVO_JSON_RECORD_TABLE(Type, Name, ::tolvo::base::json::UnknownKeys::Skip, __VA_ARGS__)

// The same for a record whose reader refuses keys it does not list.
#define TOLVO_JSON_STRICT_RECORD(Type, Name, ...) \
  TOLVO_JSON_RECORD_TABLE(Type, Name, ::tolvo::base::json::UnknownKeys::Refuse, __VA_ARGS__)

#define TOLVO_JSON_RECORD_TABLE(Type, Name, Unknown, ...)                                 \
  [[maybe_unused]] constexpr auto tolvo_json_record(const Type*) {                        \
    using R = Type;                                                                       \
    static_cast<void>(static_cast<R*>(nullptr)); /* a record without fields names no R */ \
    using ::tolvo::base::json::Emit;                                                      \
    using ::tolvo::base::json::field;                                                     \
    using ::tolvo::base::json::Presence;                                                  \
    using ::tolvo::base::json::UsizeCodec;                                                \
    return ::tolvo::base::json::record_table(Name, Unknown, std::tuple{__VA_ARGS__});     \
  }

// ---------------------------------------------------------------- internally tagged unions

// A std::variant of records tagged by one key: its name ("internally tagged enum Event"), the
// key, and the tags of the alternatives in variant order, as tolvo_json_tagged_union returns
// them. A variant's own namespace is std, so the function lives in the namespace of its
// alternatives, which argument-dependent lookup searches too.
template <std::size_t N>
struct UnionTable {
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> tags;
};

template <class V>
concept TaggedUnionType = requires(const V* p) {
  tolvo_json_tagged_union(p);
};

template <TaggedUnionType V>
struct TaggedUnion {
  static constexpr auto table = tolvo_json_tagged_union(static_cast<const V*>(nullptr));
  static constexpr std::string_view name = table.name;
  static constexpr std::string_view tag_key = table.tag_key;
  static constexpr const auto& tags = table.tags;
};

// Declares a union's tagging in one statement; the tags must name every alternative in order.
#define TOLVO_JSON_TAGGED_UNION(Type, Name, TagKey, ...)                                 \
  [[maybe_unused]] constexpr auto tolvo_json_tagged_union(const Type*) {                 \
    constexpr auto tags = std::to_array<std::string_view>({__VA_ARGS__});                \
    static_assert(tags.size() == std::variant_size_v<Type>, "one tag per alternative");  \
    return ::tolvo::base::json::UnionTable<tags.size()>{std::string_view(Name),          \
                                                        std::string_view(TagKey), tags}; \
  }

// The tag of a nested union: a string naming one of `tags`, or a non-negative integer index.
std::size_t decode_tag(ValueRef v, const std::string_view* tags, std::size_t count);

namespace detail {

template <class V, std::size_t I>
V decode_alternative(ValueRef v, std::size_t skip) {
  using Alt = std::variant_alternative_t<I, V>;
  Alt alt{};
  if (v.is_object()) {
    decode_fields(v, alt, TaggedUnion<V>::tag_key);
  } else {
    static const std::string expected =
        elements_text("struct variant ", Record<Alt>::name, field_count<Alt>());
    decode_fields_seq(v, skip, alt, expected);
  }
  return V(std::in_place_index<I>, std::move(alt));
}

template <class V, std::size_t... I>
V decode_alternative_at(std::size_t index, ValueRef v, std::index_sequence<I...>) {
  using Fn = V (*)(ValueRef, std::size_t);
  static constexpr Fn table[] = {&decode_alternative<V, I>...};
  return table[index](v, 1);
}

}  // namespace detail

// Second stage of a union whose tag is already known (the root of a tagged parse, or a
// nested value after its tag was read): builds the variant from the object's other members
// or from the array's elements after the tag.
template <TaggedUnionType V>
V decode_tagged_body(ValueRef v, std::size_t tag) {
  return detail::decode_alternative_at<V>(tag, v,
                                          std::make_index_sequence<std::variant_size_v<V>>{});
}

template <TaggedUnionType V>
V decode_tagged(ValueRef v) {
  constexpr auto& tags = TaggedUnion<V>::tags;
  constexpr std::string_view key = TaggedUnion<V>::tag_key;
  std::size_t tag = tags.size();
  if (v.is_object()) {
    for (auto m : v.members()) {
      if (m.key != key) continue;
      if (tag != tags.size()) fail_duplicate_field(key);
      tag = decode_tag(m.value, tags.data(), tags.size());
    }
    if (tag == tags.size()) fail_missing_field(key);
  } else if (v.is_array()) {
    if (v.size() == 0) fail_missing_field(key);
    tag = decode_tag(*v.elements().begin(), tags.data(), tags.size());
  } else {
    static const std::string expected =
        "internally tagged enum " + std::string(TaggedUnion<V>::name);
    fail_invalid_type(v, expected);
  }
  return decode_tagged_body<V>(v, tag);
}

template <TaggedUnionType V>
void encode_tagged(Writer& w, const V& value) {
  w.begin_object();
  w.key(TaggedUnion<V>::tag_key);
  w.string(TaggedUnion<V>::tags[value.index()]);
  std::visit([&](const auto& alt) { encode_fields(w, alt); }, value);
  w.end_object();
}

template <TaggedUnionType V>
requires(!HandWrittenCodec<V>) struct Codec<V> {
  static V decode(ValueRef v) { return decode_tagged<V>(v); }
  static void encode(Writer& w, const V& value) { encode_tagged(w, value); }
};

// A whole line holding a tagged union: the tag is checked while the text is read (faults
// with position), the rest afterwards (faults without). `doc` keeps the buffered value.
template <TaggedUnionType V>
V parse_tagged_line(Document& doc, std::string_view line) {
  static const std::string expected = "internally tagged enum " + std::string(TaggedUnion<V>::name);
  constexpr auto& tags = TaggedUnion<V>::tags;
  const TagSpec spec{TaggedUnion<V>::tag_key, std::span<const std::string_view>(tags), expected};
  std::size_t tag = parse_tagged_into(doc, line, spec);
  return decode_tagged_body<V>(doc.root(), tag);
}

template <TaggedUnionType V>
V parse_tagged_line(std::string_view line) {
  Document doc;
  return parse_tagged_line<V>(doc, line);
}

// Compact JSON text of any value with a codec.
template <class T>
std::string to_json(const T& value, bool pretty = false) {
  Writer w(pretty);
  Codec<T>::encode(w, value);
  return w.str();
}

// Reads one value of T from a whole text (no tag stage).
template <class T>
T from_json(std::string_view text) {
  Document doc;
  parse_into(doc, text);
  return Codec<T>::decode(doc.root());
}

}  // namespace tolvo::base::json
