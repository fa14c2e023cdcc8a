/*
 * Tests the input decoder by feeding it byte strings and comparing the events it yields with
 * expected ones. The helpers build expected events, and decode() feeds all pieces at one instant,
 * expires every deadline and then drains next(), so a trailing lone Esc or unfinished prefix is
 * resolved before comparing. The table test runs each case whole, split at every byte boundary and
 * one byte at a time, so the result must not depend on how input is chunked. The other tests drive
 * the clock by hand to check the Esc timeout, the limits on sequence and paste size, and that
 * terminal replies go to next_reply() rather than into the events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tui/input.hpp"

namespace tolvo::tui {
namespace {

using namespace std::chrono_literals;
using Clock = Decoder::Clock;
using M = KeyModifiers;
using T = KeyCode::Type;

// Wraps a KeyEvent in Event; mods are the raw KeyModifiers bits, and the defaults give no
// modifiers and a press.
Event key(KeyCode code, std::uint8_t mods = 0, KeyKind kind = KeyKind::kPress) {
  return KeyEvent{code, KeyModifiers{mods}, kind};
}
Event ch(char32_t c, std::uint8_t mods = 0, KeyKind kind = KeyKind::kPress) {
  return key(KeyCode::character(c), mods, kind);
}
// Expected columns and rows are 0-based, so the report "\x1b[<64;10;5M" in the table expects
// column 9 and row 4.
Event mouse(MouseKind kind, MouseButton button, std::uint16_t col, std::uint16_t row,
            std::uint8_t mods = 0) {
  return MouseEvent{kind, button, col, row, KeyModifiers{mods}};
}

// Renders an event only for failure messages. The visitor has one overload per alternative, so
// std::visit stops compiling if Event gains an alternative not handled here.
std::string describe(const Event& e) {
  struct {
    std::string operator()(const KeyEvent& k) {
      return "Key(" + k.code.name() + " mods " + std::to_string(k.modifiers.bits) + " kind " +
             std::to_string(static_cast<int>(k.kind)) + ")";
    }
    std::string operator()(const MouseEvent& m) {
      return "Mouse(kind " + std::to_string(static_cast<int>(m.kind)) + " button " +
             std::to_string(static_cast<int>(m.button)) + " at " + std::to_string(m.column) + "," +
             std::to_string(m.row) + " mods " + std::to_string(m.modifiers.bits) + ")";
    }
    std::string operator()(const PasteEvent& p) { return "Paste(" + p.text + ")"; }
    std::string operator()(const PasteTooLargeEvent& p) {
      return "PasteTooLarge(" + std::to_string(p.bytes) + ")";
    }
    std::string operator()(const ResizeEvent& r) {
      return "Resize(" + std::to_string(r.cols) + "x" + std::to_string(r.rows) + ")";
    }
    std::string operator()(const FocusEvent& f) { return f.gained ? "FocusGained" : "FocusLost"; }
  } visitor;
  return std::visit(visitor, e);
}

// Joins the descriptions with a trailing space after each, for use in one failure line.
std::string describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events)
    out += describe(e) + " ";
  return out;
}

// Pulls events until next() returns an empty optional, moving each one out.
std::vector<Event> drain(Decoder& d) {
  std::vector<Event> out;
  while (auto e = d.next())
    out.push_back(std::move(*e));
  return out;
}

// Feeds the pieces at one moment, then lets every deadline pass.
std::vector<Event> decode(const std::vector<std::string_view>& pieces) {
  Decoder d;
  const Clock::time_point t0 = Clock::now();
  for (std::string_view piece : pieces)
    d.feed(piece, t0);
  // One second after t0 is far past the Esc timeout checked below, so nothing is left pending when
  // drain runs.
  d.expire(t0 + 1s);
  return drain(d);
}

struct Case {
  std::string input;
  std::vector<Event> events;
};

// Legacy mouse report: the button byte and both coordinate bytes are offset by 32, and coordinates
// are also 1-based, so char(33) and char(34) expect column 0 and row 1.
const std::string kMouseLegacy = std::string("\x1b[M") + char(32 + 0) + char(33) + char(34);

// Each input with the exact events it must decode to; an empty list means every byte is dropped
// with no event. Mouse coordinates past 65535 are expected to clamp to 65535, and a 0 coordinate
// to stay 0 rather than wrap below zero.
const Case kCases[] = {
    // Cursor and editing keys, legacy and with modifiers.
    {"\x1b[1;5A", {key(T::kUp, M::kCtrl)}},
    {"\x1b[5;2~", {key(T::kPageUp, M::kShift)}},
    {"\x1b[Z", {key(T::kBackTab, M::kShift)}},
    {"\x1bOP", {key(KeyCode::function(1))}},
    {"\x1b[15;3~", {key(KeyCode::function(5), M::kAlt)}},
    {"\x1b[24~", {key(KeyCode::function(12))}},
    {"\x1b[1;3:2C", {key(T::kRight, M::kAlt, KeyKind::kRepeat)}},
    {"\x1b[H\x1b[4~", {key(T::kHome), key(T::kEnd)}},
    // Enhanced keys.
    {"\x1b[97:65;2u", {ch('A', M::kShift)}},
    {"\x1b[99;5:3u", {ch('c', M::kCtrl, KeyKind::kRelease)}},
    {"\x1b[97;2u", {ch('A', M::kShift)}},  // no shifted key: an ASCII letter is upper-cased
    {"\x1b[49:33;2u", {ch('!', M::kShift)}},
    {"\x1b[57441;2u", {key(KeyCode::modifier(ModifierKey::kLeftShift), M::kShift)}},
    {"\x1b[57428u", {key(KeyCode::media(MediaKey::kPlay))}},
    {"\x1b[57376u", {key(KeyCode::function(13))}},
    {"\x1b[57399u\x1b[57414u\x1b[57419u", {ch('0'), key(T::kEnter), key(T::kUp)}},
    {"\x1b[57358u", {key(T::kCapsLock)}},
    {"\x1b[13u\x1b[27u\x1b[127;3u", {key(T::kEnter), key(T::kEsc), key(T::kBackspace, M::kAlt)}},
    {"\x1b[9;2u", {key(T::kBackTab, M::kShift)}},
    {"\x1b[104;9u", {ch('h', M::kSuper)}},
    {"\x1b[44032u", {ch(U'가')}},
    // Legacy bytes.
    {"a", {ch('a')}},
    {"A", {ch('A', M::kShift)}},
    {"\r\t\x7f\x08", {key(T::kEnter), key(T::kTab), key(T::kBackspace), key(T::kBackspace)}},
    {std::string("\0", 1), {ch(' ', M::kCtrl)}},
    {"\x01\x1a\x0a", {ch('a', M::kCtrl), ch('z', M::kCtrl), ch('j', M::kCtrl)}},
    {"\x1c\x1f", {ch('4', M::kCtrl), ch('7', M::kCtrl)}},
    {"한", {ch(U'한')}},
    {"\x1bn", {ch('n', M::kAlt)}},
    {"\x1b\x01", {ch('a', M::kCtrl | M::kAlt)}},
    {"\x1b\x1b[A", {key(T::kUp, M::kAlt)}},
    {"\x1b", {key(T::kEsc)}},
    {"\x1b\x1b", {key(T::kEsc, M::kAlt)}},
    // Mouse.
    {"\x1b[<64;10;5M", {mouse(MouseKind::kScrollUp, MouseButton::kNone, 9, 4)}},
    {"\x1b[<0;1;1m", {mouse(MouseKind::kUp, MouseButton::kLeft, 0, 0)}},
    {"\x1b[<2;3;4M", {mouse(MouseKind::kDown, MouseButton::kRight, 2, 3)}},
    {"\x1b[<32;3;4M", {mouse(MouseKind::kDrag, MouseButton::kLeft, 2, 3)}},
    {"\x1b[<35;3;4M", {mouse(MouseKind::kMoved, MouseButton::kNone, 2, 3)}},
    {"\x1b[<81;3;4M", {mouse(MouseKind::kScrollDown, MouseButton::kNone, 2, 3, M::kCtrl)}},
    {"\x1b[<4;3;4M", {mouse(MouseKind::kDown, MouseButton::kLeft, 2, 3, M::kShift)}},
    {"\x1b[<0;99999;70000M", {mouse(MouseKind::kDown, MouseButton::kLeft, 65535, 65535)}},
    {"\x1b[<0;0;0M", {mouse(MouseKind::kDown, MouseButton::kLeft, 0, 0)}},
    {"\x1b[32;5;6M", {mouse(MouseKind::kDown, MouseButton::kLeft, 4, 5)}},
    {"\x1b[35;5;6M", {mouse(MouseKind::kUp, MouseButton::kLeft, 4, 5)}},
    {kMouseLegacy, {mouse(MouseKind::kDown, MouseButton::kLeft, 0, 1)}},
    // Paste: text, never keys.
    {"\x1b[200~a\x1b[31mb\r\nc\x1b[201~", {PasteEvent{"a\x1b[31mb\r\nc"}}},
    {"\x1b[200~a\x1b[20b\x1b[201~", {PasteEvent{"a\x1b[20b"}}},
    {"\x1b[200~x\x1b[201~y\x1b[201~", {PasteEvent{"x"}, ch('y')}},
    {"\x1b[200~a\xff"
     "b\x1b[201~",
     {PasteEvent{"a\xef\xbf\xbd"
                 "b"}}},
    {"\x1b[200~\x1b[201~", {PasteEvent{""}}},
    // Focus.
    {"\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
    // Dropped whole: unknown, malformed, stray, replies, invalid UTF-8.
    {"\x1b[99x", {}},
    {"\x1b[1;\x1b[B", {key(T::kDown)}},
    {"\x1b[201~", {}},
    {"\x1b]11;rgb:0000/0000/0000\x07q", {ch('q')}},
    {"\x1b[?1u\x1b[?62;22c", {}},
    {"\x1b[>1;2c\x1b[12;40R", {}},
    {"\xff\x80z", {ch('z')}},
    {"\xe2\x82", {}},
    {"\x1b[1:2:3:4A", {}},
    {"\x1b[[Ax", {ch('x')}},
    {"\x1b[?2026;2$y", {}},
    {"\x1b[57370u", {}},
};

// For an input of n bytes each case is checked whole, at all n-1 two-piece cuts, and once more fed
// byte by byte, so a cut inside a UTF-8 character or escape sequence must not change the events.
TEST(DecoderTest, TableWholeAndSplitAtEveryByte) {
  for (const Case& c : kCases) {
    // Labels every failure in this iteration with the printable form of the input.
    SCOPED_TRACE(::testing::PrintToString(c.input));
    const std::vector<Event> whole = decode({c.input});
    EXPECT_EQ(whole, c.events) << describe(whole);
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      const std::string_view in(c.input);
      const std::vector<Event> split = decode({in.substr(0, cut), in.substr(cut)});
      EXPECT_EQ(split, c.events) << "cut at " << cut << ": " << describe(split);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.input.size(); ++i)
      bytes.push_back(std::string_view(c.input).substr(i, 1));
    EXPECT_EQ(decode(bytes), c.events) << "a byte at a time";
  }
}

// The parameters grow by "1;" until they alone are longer than kMaxSequence, so the CSI passes the
// limit before its final byte; it must be discarded whole and the x after it still decoded.
TEST(DecoderTest, OverLongSequencesAreDroppedWhole) {
  std::string params;
  while (params.size() <= Decoder::kMaxSequence)
    params += "1;";
  // Whole, and arriving in pieces so that the limit is passed before the final byte.
  const std::string csi = "\x1b[" + params + "5A";
  EXPECT_EQ(decode({csi + "x"}), (std::vector<Event>{ch('x')}));
  // Three feeds check that the discarding state carries across calls and ends at the sequence's
  // final byte.
  EXPECT_EQ(decode({csi.substr(0, 200), csi.substr(200), "x"}), (std::vector<Event>{ch('x')}));
  // A 400-byte OSC payload ended by BEL is skipped up to its terminator the same way.
  const std::string osc = "\x1b]0;" + std::string(400, 'y') + "\x07";
  EXPECT_EQ(decode({osc.substr(0, 300), osc.substr(300), "x"}), (std::vector<Event>{ch('x')}));
}

// A lone Esc is held until kEscTimeout after the byte arrived; the expectations at 24 ms and 25 ms
// require that timeout to be more than 24 ms and at most 25 ms.
TEST(DecoderTest, LoneEscWaitsForItsDeadline) {
  Decoder d;
  const Clock::time_point t0 = Clock::now();
  d.feed("\x1b", t0);
  EXPECT_FALSE(d.next());
  ASSERT_TRUE(d.deadline());
  EXPECT_EQ(*d.deadline(), t0 + Decoder::kEscTimeout);
  d.expire(t0 + 24ms);
  EXPECT_FALSE(d.next());
  d.expire(t0 + 25ms);
  EXPECT_EQ(d.next(), key(T::kEsc));
  // With the Esc emitted nothing is pending, so deadline() is empty again.
  EXPECT_FALSE(d.deadline());

  // ESC n inside the deadline is Alt+n.
  d.feed("\x1b", t0);
  // Expiring at 10 ms is inside the timeout, so the Esc is still pending when n arrives and the
  // two combine.
  d.expire(t0 + 10ms);
  d.feed("n", t0 + 10ms);
  EXPECT_EQ(drain(d), (std::vector<Event>{ch('n', M::kAlt)}));

  // After the deadline, Esc and then n.
  d.feed("\x1b", t0);
  d.expire(t0 + 30ms);
  d.feed("n", t0 + 30ms);
  EXPECT_EQ(drain(d), (std::vector<Event>{key(T::kEsc), ch('n')}));

  // The deadline counts from the last byte of an unfinished sequence.
  d.feed("\x1b[", t0);
  d.feed("1;", t0 + 20ms);
  d.expire(t0 + 30ms);
  d.feed("5A", t0 + 30ms);
  EXPECT_EQ(drain(d), (std::vector<Event>{key(T::kUp, M::kCtrl)}));
}

// Sends 5 MiB of body as 80 chunks of 64 KiB; the body is dropped but its byte count is reported,
// and the z after the end marker still decodes.
TEST(DecoderTest, PasteOverTheLimitIsDroppedWhole) {
  Decoder d;
  const Clock::time_point t0 = Clock::now();
  const std::string chunk(64 * 1024, 'k');
  const std::size_t size = 5 * 1024 * 1024;
  d.feed("\x1b[200~", t0);
  for (std::size_t sent = 0; sent < size; sent += chunk.size())
    d.feed(chunk, t0);
  EXPECT_FALSE(d.deadline());  // no deadline inside a paste
  d.feed("\x1b[201~z", t0);
  EXPECT_EQ(drain(d), (std::vector<Event>{PasteTooLargeEvent{size}, ch('z')}));

  // Exactly at the limit it arrives whole.
  d.feed("\x1b[200~", t0);
  // The loop lands on kMaxPaste exactly only when it is a multiple of the 64 KiB chunk, which the
  // size check below depends on.
  for (std::size_t sent = 0; sent < Decoder::kMaxPaste; sent += chunk.size())
    d.feed(chunk, t0);
  d.feed("\x1b[201~", t0);
  const auto events = drain(d);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PasteEvent>(events[0]).text.size(), Decoder::kMaxPaste);
}

// Replies inside the input are removed from the events and queued in arrival order for
// next_reply(); the a and b around them still decode, and an empty queue yields an empty optional.
TEST(DecoderTest, RepliesAreKeptApart) {
  Decoder d;
  d.feed("a\x1b[?15u\x1b[?62;22cb", Clock::now());
  EXPECT_EQ(drain(d), (std::vector<Event>{ch('a'), ch('b')}));
  EXPECT_EQ(d.next_reply(), Reply::kKeyboardFlags);
  EXPECT_EQ(d.next_reply(), Reply::kDeviceAttributes);
  EXPECT_FALSE(d.next_reply());
}

TEST(KeyCodeTest, VariantNames) {
  struct {
    KeyCode code;
    const char* name;
  } cases[] = {
      {KeyCode::character('0'), "Char('0')"},
      {KeyCode::character('\''), "Char('\\'')"},
      {KeyCode::character(U'한'), "Char('한')"},
      {KeyCode::character(0x1b), "Char('\\u{1b}')"},
      {KeyCode::function(5), "F(5)"},
      {T::kUp, "Up"},
      {T::kBackTab, "BackTab"},
      {T::kKeypadBegin, "KeypadBegin"},
      {KeyCode::media(MediaKey::kPlay), "Media(Play)"},
      {KeyCode::media(MediaKey::kMuteVolume), "Media(MuteVolume)"},
      {KeyCode::modifier(ModifierKey::kLeftShift), "Modifier(LeftShift)"},
      {KeyCode::modifier(ModifierKey::kIsoLevel5Shift), "Modifier(IsoLevel5Shift)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.code.name(), c.name);
}

// Every control byte except tab, CR and LF is dropped, including ESC, BEL, DEL and a two-byte
// UTF-8 C1 character, while the invalid byte 0xff becomes U+FFFD.
TEST(PasteTest, SanitizeKeepsOnlyTabLineFeedAndCarriageReturn) {
  EXPECT_EQ(sanitize_paste("a\x1b[201~b\tc\r\nd\x07\x7f\xc2\x9b\xff"),
            "a[201~b\tc\r\nd\xef\xbf\xbd");
}

}  // namespace
}  // namespace tolvo::tui
