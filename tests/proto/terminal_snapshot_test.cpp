// The terminal snapshot: the daemon's writer and the one reader every client uses.

#include <gtest/gtest.h>

#include <string>

#include "base/json/codec.hpp"
#include "proto/terminal_snapshot_json.hpp"
#include "samples.hpp"

namespace {

using namespace tolvo::proto;
using proto_samples::error_of;
using tolvo::json::from_json;
using tolvo::json::to_json;

// Builds a style from foreground, background and an attribute bit set, in that field order.
TerminalStyle style(TerminalColor fg, TerminalColor bg, std::uint8_t attributes) {
  return TerminalStyle{fg, bg, attributes};
}

// Each case must be written by to_json as an exact string and read back equal, which pins the
// writer's key order and the reader together.
TEST(TerminalSnapshotWriter, Cases) {
  // A blank two-row screen. The default colour is written as the bare string default, and no
  // attributes as 0.
  TerminalSnapshot blank;
  blank.contents = "\n";
  // TerminalLine and TerminalSpan are built positionally, and the empty braces give a default
  // style.
  blank.lines = {TerminalLine{{TerminalSpan{"   ", {}}}}, TerminalLine{{TerminalSpan{"   ", {}}}}};
  const std::string blank_json =
      R"({"contents":"\n","lines":[{"spans":[{"text":"   ","style":{"foreground":"default","background":"default","attributes":0}}]},{"spans":[{"text":"   ","style":{"foreground":"default","background":"default","attributes":0}}]}],"cursor_row":0,"cursor_col":0,"cursor_hidden":false})";

  TerminalSnapshot styled;
  styled.contents = "ok";
  // Colours take three JSON forms: default, an object holding indexed and a palette number, or an
  // object holding rgb and three channels. Bold writes as 1 and dim as 2, while italic, underline
  // and inverse together write as 28. A span with empty text is still written.
  styled.lines = {TerminalLine{{
      TerminalSpan{"o",
                   style(TerminalColor::indexed(1), TerminalColor::default_color(), kAttrBold)},
      TerminalSpan{"k", style(TerminalColor::indexed(1), TerminalColor::default_color(), kAttrDim)},
      TerminalSpan{"", style(TerminalColor::rgb(255, 128, 0), TerminalColor::indexed(196),
                             kAttrItalic | kAttrUnderline | kAttrInverse)},
  }}};
  // 65535, the largest u16, is written as given.
  styled.cursor_row = 65535;
  styled.cursor_col = 7;
  // cursor_hidden is written as a plain boolean in every case here, unlike the mode fields.
  styled.cursor_hidden = true;
  const std::string styled_json =
      R"({"contents":"ok","lines":[{"spans":[)"
      R"({"text":"o","style":{"foreground":{"indexed":1},"background":"default","attributes":1}},)"
      R"({"text":"k","style":{"foreground":{"indexed":1},"background":"default","attributes":2}},)"
      R"({"text":"","style":{"foreground":{"rgb":[255,128,0]},"background":{"indexed":196},"attributes":28}}]}],)"
      R"("cursor_row":65535,"cursor_col":7,"cursor_hidden":true})";

  // An all-default snapshot without its closing brace, so each mode case can append what follows
  // cursor_hidden.
  const std::string tail =
      R"({"contents":"","lines":[],"cursor_row":0,"cursor_col":0,"cursor_hidden":false)";
  // The modes are written after cursor_hidden only when set, in the order bracketed_paste,
  // mouse_reporting, alternate_screen. A set mouse encoding appears as its lower-case name.
  auto modes = [](bool paste, std::optional<MouseEncoding> mouse, bool alternate) {
    TerminalSnapshot s;
    s.bracketed_paste = paste;
    s.mouse_reporting = mouse;
    s.alternate_screen = alternate;
    return s;
  };

  struct Case {
    const char* what;
    TerminalSnapshot snapshot;
    std::string json;
  } cases[] = {
      {"blank 2 x 3 screen", blank, blank_json},
      {"colours and attributes", styled, styled_json},
      {"modes off: nothing after cursor_hidden", modes(false, std::nullopt, false), tail + "}"},
      {"bracketed paste", modes(true, std::nullopt, false), tail + R"(,"bracketed_paste":true})"},
      {"sgr mouse", modes(false, MouseEncoding::Sgr, false), tail + R"(,"mouse_reporting":"sgr"})"},
      {"utf8 mouse", modes(false, MouseEncoding::Utf8, false),
       tail + R"(,"mouse_reporting":"utf8"})"},
      {"classic mouse", modes(false, MouseEncoding::Default, false),
       tail + R"(,"mouse_reporting":"default"})"},
      {"alternate screen", modes(false, std::nullopt, true), tail + R"(,"alternate_screen":true})"},
      {"every mode", modes(true, MouseEncoding::Sgr, true),
       tail + R"(,"bracketed_paste":true,"mouse_reporting":"sgr","alternate_screen":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.snapshot), c.json) << c.what;
    // Reading the written text must give back an equal snapshot, unset optionals included.
    EXPECT_EQ(from_json<TerminalSnapshot>(c.json), c.snapshot) << c.what;
  }
}

// serialize_terminal_snapshot writes a key and its value into an object the caller has opened, so
// the snapshot can sit beside other members such as pane_id.
TEST(TerminalSnapshotWriter, WritesItsKeyAsAMemberOfTheCallersObject) {
  tolvo::json::Writer w;
  w.begin_object();
  w.key("pane_id");
  w.string("pane-1");
  // prompt_screen and kPromptScreenJson come from the shared samples and must agree.
  serialize_terminal_snapshot(w, "screen", proto_samples::prompt_screen());
  w.end_object();
  EXPECT_EQ(w.view(), R"({"pane_id":"pane-1","screen":)" + proto_samples::kPromptScreenJson + "}");
}

// A snapshot whose one span has the given style, or whose style has the given foreground.
std::string with_style(const std::string& style_json) {
  // These texts leave out cursor_hidden and the modes, so every accepted case also relies on their
  // defaults.
  return R"({"contents":"","lines":[{"spans":[{"text":"a","style":)" + style_json +
         R"(}]}],"cursor_row":0,"cursor_col":0})";
}
// Wraps a foreground colour in an otherwise default style, so each colour case varies only one
// thing.
std::string with_fg(const std::string& color) {
  return with_style(R"({"foreground":)" + color + R"(,"background":"default","attributes":0})");
}

// Returns error_of's text for the parse, which is ok when the snapshot reads without error.
std::string read_snapshot(const std::string& json) {
  return error_of([&] { (void)from_json<TerminalSnapshot>(json); });
}

// Each case pins the exact message, or ok. A missing flag defaults, but an explicit null flag is
// refused; only mouse_reporting takes null as none. Cursor fields take whole numbers from 0 to
// 65535 and are never checked against contents or lines. Unknown keys such as blink or x are
// ignored. Structs may also come as arrays in field order: a snapshot needs at least its first
// four fields and at most eight, a style three, a span two, a line one. A colour or mouse encoding
// is a bare name or a one-key object.
TEST(TerminalSnapshotReader, RefusalsAndAcceptedForms) {
  struct Case {
    std::string json;
    std::string result;
  } cases[] = {
      // flags and lists
      {R"({"contents":"x","cursor_row":1,"cursor_col":2,"mouse_reporting":null})", "ok"},
      {R"({"contents":"x","cursor_row":1,"cursor_col":2,"bracketed_paste":null})",
       "invalid type: null, expected a boolean"},
      {R"({"contents":"x","cursor_row":1,"cursor_col":2,"cursor_hidden":null})",
       "invalid type: null, expected a boolean"},
      {R"({"contents":"x","cursor_row":1,"cursor_col":2,"alternate_screen":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"contents":"x","cursor_row":1,"cursor_col":2,"lines":null})",
       "invalid type: null, expected a sequence"},
      {R"({"contents":"x","cursor_row":1})", "missing field `cursor_col`"},
      {R"({"cursor_col":1})", "missing field `contents`"},
      {R"({"contents":"x","contents":"y","cursor_row":1,"cursor_col":2})",
       "duplicate field `contents`"},
      // cursor range
      {R"({"contents":"","cursor_row":65535,"cursor_col":0})", "ok"},
      {R"({"contents":"","cursor_row":65536,"cursor_col":0})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"contents":"","cursor_row":-1,"cursor_col":0})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"contents":"","cursor_row":3.0,"cursor_col":0})",
       "invalid type: floating point `3.0`, expected u16"},
      // mouse encoding
      {R"({"contents":"","cursor_row":0,"cursor_col":0,"mouse_reporting":{"sgr":{}}})", "ok"},
      {R"({"contents":"","cursor_row":0,"cursor_col":0,"mouse_reporting":"SGR"})",
       "unknown variant `SGR`, expected one of `default`, `utf8`, `sgr`"},
      {R"({"contents":"","cursor_row":0,"cursor_col":0,"mouse_reporting":{"sgr":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"contents":"","cursor_row":0,"cursor_col":0,"mouse_reporting":{"sgr":null,"utf8":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"contents":"","cursor_row":0,"cursor_col":0,"mouse_reporting":2})",
       "invalid type: integer `2`, expected string or map"},
      // styles and spans
      {with_style(R"({"foreground":"default","background":"default"})"),
       "missing field `attributes`"},
      {R"({"contents":"","lines":[{"spans":[{"text":"a"}]}],"cursor_row":0,"cursor_col":0})",
       "missing field `style`"},
      {with_style(
           R"({"foreground":"default","background":"default","attributes":255,"blink":[{}]})"),
       "ok"},
      {with_style(R"({"foreground":"default","background":"default","attributes":256})"),
       "invalid value: integer `256`, expected u8"},
      {with_style("null"), "invalid type: null, expected struct TerminalStyle"},
      {with_style(R"(["default","default"])"),
       "invalid length 2, expected struct TerminalStyle with 3 elements"},
      {with_style(R"(["default",{"indexed":2},1])"), "ok"},
      {R"({"contents":"","lines":[{"spans":[1]}],"cursor_row":0,"cursor_col":0})",
       "invalid type: integer `1`, expected struct TerminalSpan"},
      {R"({"contents":"","lines":[{"spans":[["a"]]}],"cursor_row":0,"cursor_col":0})",
       "invalid length 1, expected struct TerminalSpan with 2 elements"},
      {R"({"contents":"","lines":[{"spans":null}],"cursor_row":0,"cursor_col":0})",
       "invalid type: null, expected a sequence"},
      {R"({"contents":"","lines":["x"],"cursor_row":0,"cursor_col":0})",
       "invalid type: string \"x\", expected struct TerminalLine"},
      {R"({"contents":"","lines":[[]],"cursor_row":0,"cursor_col":0})",
       "invalid length 0, expected struct TerminalLine with 1 element"},
      {R"({"contents":"","lines":[[[]],{"spans":[],"x":1}],"cursor_row":0,"cursor_col":0})", "ok"},
      // colours
      {with_fg(R"("default")"), "ok"},
      {with_fg(R"({"default":null})"), "ok"},
      {with_fg(R"({"default":{}})"), "ok"},
      {with_fg(R"({"default":0})"), "invalid type: integer `0`, expected unit"},
      {with_fg(R"({"indexed":255})"), "ok"},
      {with_fg(R"({"indexed":256})"), "invalid value: integer `256`, expected u8"},
      {with_fg(R"({"indexed":null})"), "invalid type: null, expected u8"},
      {with_fg(R"("indexed")"), "invalid type: unit variant, expected newtype variant"},
      {with_fg(R"({"rgb":[1,2,3]})"), "ok"},
      {with_fg(R"({"rgb":[1,2]})"),
       "invalid length 2, expected tuple variant TerminalColor::Rgb with 3 elements"},
      {with_fg(R"({"rgb":[1,2,3,4]})"), "invalid length 4, expected 3 elements in sequence"},
      {with_fg(R"({"rgb":[1,2,300]})"), "invalid value: integer `300`, expected u8"},
      {with_fg(R"("rgb")"), "invalid type: unit variant, expected tuple variant"},
      {with_fg(R"({"rgb":5})"), "invalid type: integer `5`, expected tuple variant"},
      {with_fg(R"({"indexed":1,"rgb":[1,2,3]})"),
       "invalid value: map, expected map with a single key"},
      {with_fg("{}"), "invalid value: map, expected map with a single key"},
      {with_fg(R"("Default")"),
       "unknown variant `Default`, expected one of `default`, `indexed`, `rgb`"},
      {with_fg("7"), "invalid type: integer `7`, expected string or map"},
      // the array form and what is never cross-checked
      {R"(["x",[],2,5])", "ok"},
      {R"(["x",[],2,5,false,false,null,false])", "ok"},
      {"[]", "invalid length 0, expected struct TerminalSnapshot with 8 elements"},
      {R"(["x"])", "invalid length 2, expected struct TerminalSnapshot with 8 elements"},
      {R"(["x",[]])", "invalid length 2, expected struct TerminalSnapshot with 8 elements"},
      {R"(["x",[],2])", "invalid length 3, expected struct TerminalSnapshot with 8 elements"},
      {R"(["x",[],2,5,false,false,null,false,1])",
       "invalid length 9, expected 8 elements in sequence"},
      {"5", "invalid type: integer `5`, expected struct TerminalSnapshot"},
      {R"({"contents":"abc","lines":[],"cursor_row":900,"cursor_col":900})", "ok"},
  };
  // read_snapshot catches the codec's exception, so each refusal is compared as text and labelled
  // with its input.
  for (const auto& c : cases)
    EXPECT_EQ(read_snapshot(c.json), c.result) << c.json;
}

// Object keys may come in any order. Absent lines and flags become empty or false, and an absent
// mouse_reporting stays unset.
TEST(TerminalSnapshotReader, AbsentKeysTakeTheirDefaults) {
  auto s = from_json<TerminalSnapshot>(R"({"cursor_col":5,"contents":"x","cursor_row":2})");
  EXPECT_EQ(s.contents, "x");
  EXPECT_TRUE(s.lines.empty());
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(s.cursor_col, 5);
  EXPECT_FALSE(s.cursor_hidden);
  EXPECT_FALSE(s.bracketed_paste);
  EXPECT_FALSE(s.mouse_reporting.has_value());
  EXPECT_FALSE(s.alternate_screen);
  // The array form holds contents, lines, cursor_row and cursor_col in the writer's order, and the
  // remaining fields take the same defaults.
  EXPECT_EQ(from_json<TerminalSnapshot>(R"(["x",[],2,5])"), s);

  // An rgb colour reads back equal to TerminalColor::rgb with the same channels. A one-key mouse
  // object with a null value selects that encoding.
  auto colored = from_json<TerminalSnapshot>(with_fg(R"({"rgb":[1,2,3]})"));
  EXPECT_EQ(colored.lines.at(0).spans.at(0).style.foreground, TerminalColor::rgb(1, 2, 3));
  auto mouse = from_json<TerminalSnapshot>(
      R"({"contents":"","cursor_row":0,"cursor_col":0,"mouse_reporting":{"sgr":null}})");
  EXPECT_EQ(mouse.mouse_reporting, MouseEncoding::Sgr);
}

}  // namespace
