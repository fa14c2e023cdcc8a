#include "proto/terminal_snapshot_json.hpp"

namespace tolvo::proto {

namespace {

constexpr std::array<std::string_view, 3> kColorNames = {"default", "indexed", "rgb"};

}  // namespace

TerminalColor TerminalColorCodec::decode(json::ValueRef v) {
  using namespace json;
  auto lookup = [](std::string_view name) {
    for (std::size_t i = 0; i < kColorNames.size(); ++i) {
      if (kColorNames[i] == name) return i;
    }
    fail_unknown_variant(name, kColorNames.data(), kColorNames.size());
  };
  if (v.is_string()) {
    switch (lookup(v.as_string())) {
      case 0:
        return TerminalColor::default_color();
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
      if (!(payload.is_null() || (payload.is_object() && payload.size() == 0))) {
        fail_invalid_type(payload, "unit");
      }
      return TerminalColor::default_color();
    case 1:
      return TerminalColor::indexed(Codec<std::uint8_t>::decode(payload));
    default: {
      if (!payload.is_array()) fail_invalid_type(payload, "tuple variant");
      std::uint8_t c[3] = {};
      std::size_t i = 0;
      for (ValueRef e : payload.elements()) {
        if (i == 3) break;
        c[i++] = Codec<std::uint8_t>::decode(e);
      }
      if (i < 3) fail_invalid_length(i, "tuple variant TerminalColor::Rgb with 3 elements");
      if (payload.size() > 3) fail_too_long(payload.size(), 3);
      return TerminalColor::rgb(c[0], c[1], c[2]);
    }
  }
}

void TerminalColorCodec::encode(json::Writer& w, const TerminalColor& c) {
  switch (c.kind) {
    case TerminalColor::Kind::Default:
      w.raw_value("\"default\"");
      return;
    case TerminalColor::Kind::Indexed:
      w.begin_object();
      w.key_literal("indexed");
      w.unsigned_integer(c.r);
      w.end_object();
      return;
    case TerminalColor::Kind::Rgb:
      w.begin_object();
      w.key_literal("rgb");
      w.begin_array();
      w.unsigned_integer(c.r);
      w.unsigned_integer(c.g);
      w.unsigned_integer(c.b);
      w.end_array();
      w.end_object();
      return;
  }
}

void encode_terminal_span(json::Writer& w, std::string_view text, const TerminalStyle& style) {
  using ColorCodec = TerminalColorCodec;
  w.begin_object();
  w.key_literal("text");
  w.string(text);
  w.key_literal("style");
  w.begin_object();
  w.key_literal("foreground");
  ColorCodec::encode(w, style.foreground);
  w.key_literal("background");
  ColorCodec::encode(w, style.background);
  w.key_literal("attributes");
  w.unsigned_integer(style.attributes);
  w.end_object();
  w.end_object();
}

void encode_terminal_tail(json::Writer& w, const TerminalSnapshot& s) {
  w.key_literal("cursor_row");
  w.unsigned_integer(s.cursor_row);
  w.key_literal("cursor_col");
  w.unsigned_integer(s.cursor_col);
  w.key_literal("cursor_hidden");
  w.boolean(s.cursor_hidden);
  if (s.bracketed_paste) {
    w.key_literal("bracketed_paste");
    w.boolean(true);
  }
  if (s.mouse_reporting) {
    w.key_literal("mouse_reporting");
    w.string(json::enum_name(*s.mouse_reporting));
  }
  if (s.alternate_screen) {
    w.key_literal("alternate_screen");
    w.boolean(true);
  }
}

void TerminalSnapshotCodec::encode(json::Writer& w, const TerminalSnapshot& s) {
  w.begin_object();
  w.key_literal("contents");
  w.string(s.contents);
  w.key_literal("lines");
  w.begin_array();
  for (const auto& line : s.lines) {
    w.begin_object();
    w.key_literal("spans");
    w.begin_array();
    for (const auto& span : line.spans)
      encode_terminal_span(w, span.text, span.style);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  encode_terminal_tail(w, s);
  w.end_object();
}

void serialize_terminal_snapshot(json::Writer& w, std::string_view key, const TerminalSnapshot& s) {
  w.key(key);
  json::Codec<TerminalSnapshot>::encode(w, s);
}

}  // namespace tolvo::proto
