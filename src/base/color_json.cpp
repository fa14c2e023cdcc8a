/*
 * Reads and writes a Color as JSON: the bare string "default", or a map with one key naming the
 * variant and its payload as the value. Decoding checks each shape and fails with a message naming
 * what it expected.
 */
#include "base/color_json.hpp"

#include <array>
#include <string_view>

namespace tolvo::base {

namespace {

// Order matters: decode switches on the index found here, 0 for default, 1 for indexed, 2 for rgb.
constexpr std::array<std::string_view, 3> kColorNames = {"default", "indexed", "rgb"};

}  // namespace

Color ColorCodec::decode(json::ValueRef v) {
  using namespace json;
  auto lookup = [](std::string_view name) {
    for (std::size_t i = 0; i < kColorNames.size(); ++i) {
      if (kColorNames[i] == name) return i;
    }
    fail_unknown_variant(name, kColorNames.data(), kColorNames.size());
  };
  if (v.is_string()) {
    // A bare string is accepted only for "default"; "indexed" and "rgb" need a payload and are
    // refused with the message for their variant.
    switch (lookup(v.as_string())) {
      case 0:
        return Color::default_color();
      case 1:
        fail("invalid type: unit variant, expected newtype variant");
      default:
        fail("invalid type: unit variant, expected tuple variant");
    }
  }
  if (!v.is_object()) fail_invalid_type(v, "string or map");
  if (v.size() != 1) fail_invalid_value(v, "map with a single key");
  auto member = *v.members().begin();
  ValueRef payload = member.value;
  switch (lookup(member.key)) {
    case 0:
      // The default variant also accepts a null payload or an empty map.
      if (!(payload.is_null() || (payload.is_object() && payload.size() == 0))) {
        fail_invalid_type(payload, "unit");
      }
      return Color::default_color();
    case 1:
      return Color::indexed(Codec<std::uint8_t>::decode(payload));
    default: {
      if (!payload.is_array()) fail_invalid_type(payload, "tuple variant");
      std::uint8_t c[3] = {};
      std::size_t i = 0;
      for (ValueRef e : payload.elements()) {
        // At most three elements are read; extra ones are judged afterwards by size, so [1,2]
        // fails on length and [1,2,3,4] on being too long.
        if (i == 3) break;
        c[i++] = Codec<std::uint8_t>::decode(e);
      }
      if (i < 3) fail_invalid_length(i, "tuple variant TerminalColor::Rgb with 3 elements");
      if (payload.size() > 3) fail_too_long(payload.size(), 3);
      return Color::rgb(c[0], c[1], c[2]);
    }
  }
}

void ColorCodec::encode(json::Writer& w, Color c) {
  switch (c.kind()) {
    case Color::Kind::kDefault:
      w.raw_value("\"default\"");
      return;
    case Color::Kind::kIndexed:
      w.begin_object();
      w.key_literal("indexed");
      w.unsigned_integer(c.index());
      w.end_object();
      return;
    case Color::Kind::kRgb:
      w.begin_object();
      w.key_literal("rgb");
      w.begin_array();
      w.unsigned_integer(c.r());
      w.unsigned_integer(c.g());
      w.unsigned_integer(c.b());
      w.end_array();
      w.end_object();
      return;
  }
}

}  // namespace tolvo::base
