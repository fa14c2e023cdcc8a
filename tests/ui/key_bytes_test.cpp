// Keys as the bytes a terminal sends, and back through the client's own decoder.

#include <gtest/gtest.h>

#include "tui/input.hpp"
#include "ui/input/input.hpp"
#include "ui/key_fixture.hpp"

namespace tolvo::ui {
namespace {

using namespace keys;

// Each case pairs a key with the bytes key_to_pty_bytes must give, or nullopt where it gives none.
// The xterm modifier parameter is 1 plus Shift 1, Alt 2 and Ctrl 4: Ctrl+Up carries 5 in
// "\x1b[1;5A", and Shift+Alt+Right carries 4.
TEST(KeyBytes, XtermEncodings) {
  struct Case {
    std::string name;
    tui::KeyEvent key;
    std::optional<std::string> bytes;
  };
  // Super is dropped on a cursor key (Super+Up is plain Up) but refuses a letter or Backspace; F13
  // and F24 borrow the Shift form of F1 and F12.
  const std::vector<Case> cases = {
      {"Ctrl+c", ch(U'c', kCtrl), "\x03"},
      {"Ctrl+C", ch(U'C', kCtrl | kShift), "\x03"},
      {"Ctrl+Alt+c", ch(U'c', kCtrl | kAlt), "\x1b\x03"},
      {"Ctrl+1", ch(U'1', kCtrl), std::nullopt},
      {"Ctrl+space", ch(U' ', kCtrl), std::string(1, '\0')},
      {"Ctrl+[", ch(U'[', kCtrl), "\x1b"},
      {"Ctrl+?", ch(U'?', kCtrl), "\x7f"},
      {"Alt+x", ch(U'x', kAlt), "\x1bx"},
      {"Shift+A", ch(U'A', kShift), "A"},
      {"Super+x", ch(U'x', kSuper), std::nullopt},
      {"Meta+x", ch(U'x', kMeta), std::nullopt},
      {"Hangul", ch(U'한'), "\xED\x95\x9C"},
      {"Backspace", key(Type::kBackspace), "\x7f"},
      {"Alt+Backspace", key(Type::kBackspace, kAlt), "\x1b\x7f"},
      {"Ctrl+Backspace", key(Type::kBackspace, kCtrl), std::nullopt},
      {"Super+Backspace", key(Type::kBackspace, kSuper), std::nullopt},
      {"Enter", key(Type::kEnter), "\r"},
      {"Shift+Enter", key(Type::kEnter, kShift), std::nullopt},
      {"Null", key(Type::kNull), std::string(1, '\0')},
      {"Tab", key(Type::kTab), "\t"},
      {"Ctrl+Tab", key(Type::kTab, kCtrl), std::nullopt},
      {"Shift+Tab", key(Type::kTab, kShift), "\x1b[Z"},
      {"BackTab with Ctrl", key(Type::kBackTab, kCtrl), "\x1b[Z"},
      {"Esc", key(Type::kEsc, kCtrl), "\x1b"},
      {"Up", key(Type::kUp), "\x1b[A"},
      {"Ctrl+Up", key(Type::kUp, kCtrl), "\x1b[1;5A"},
      {"Shift+Alt+Right", key(Type::kRight, kShift | kAlt), "\x1b[1;4C"},
      {"Super+Up", key(Type::kUp, kSuper), "\x1b[A"},
      {"End", key(Type::kEnd), "\x1b[F"},
      {"Ctrl+Home", key(Type::kHome, kCtrl), "\x1b[1;5H"},
      {"Delete", key(Type::kDelete), "\x1b[3~"},
      {"Shift+PageUp", key(Type::kPageUp, kShift), "\x1b[5;2~"},
      {"F1", fn(1), "\x1bOP"},
      {"Ctrl+F4", fn(4, kCtrl), "\x1b[1;5S"},
      {"F12", fn(12), "\x1b[24~"},
      {"Shift+F5", fn(5, kShift), "\x1b[15;2~"},
      {"F13", fn(13), "\x1b[1;2P"},
      {"Ctrl+F13", fn(13, kCtrl), std::nullopt},
      {"F24", fn(24), "\x1b[24;2~"},
      {"F0", fn(0), std::nullopt},
      {"F25", fn(25), std::nullopt},
      {"CapsLock", key(Type::kCapsLock), std::nullopt},
      {"media", key(tui::KeyCode::media(tui::MediaKey::kPlay)), std::nullopt},
  };
  // SCOPED_TRACE puts the case name on any failing expectation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(input::key_to_pty_bytes(c.key), c.bytes);
  }
}

// Every key the legacy encoding can tell apart decodes to itself.
TEST(KeyBytes, LegacyKeysDecodeBackToThemselves) {
  // Only keys whose bytes are unique go in here, so the decoder can read each one back without
  // ambiguity.
  std::vector<tui::KeyEvent> keys;
  // All eight combinations of Shift, Alt and Ctrl, including none.
  const std::uint8_t sequence_mods[] = {
      0, kShift, kAlt, kCtrl, kShift | kAlt, kShift | kCtrl, kAlt | kCtrl, kShift | kAlt | kCtrl};
  for (Type t : {Type::kUp, Type::kDown, Type::kLeft, Type::kRight, Type::kHome, Type::kEnd,
                 Type::kInsert, Type::kDelete, Type::kPageUp, Type::kPageDown}) {
    for (std::uint8_t m : sequence_mods)
      keys.push_back(key(t, m));
  }
  // F13 to F24 are left out: their bytes carry a Shift parameter ("\x1b[1;2P" for F13), so they
  // could not decode back to themselves.
  for (std::uint8_t n = 1; n <= 12; ++n)
    for (std::uint8_t m : sequence_mods)
      keys.push_back(fn(n, m));
  // Only plain and Alt: Ctrl+Backspace, Ctrl+Tab and Shift+Enter have no bytes at all.
  for (Type t : {Type::kBackspace, Type::kEnter, Type::kTab}) {
    keys.push_back(key(t));
    keys.push_back(key(t, kAlt));
  }
  keys.push_back(key(Type::kBackTab, kShift));  // CSI Z reads as Shift+BackTab
  // Plain Esc only: Ctrl+Esc encodes to the same single ESC.
  keys.push_back(key(Type::kEsc));
  for (char32_t c = U'a'; c <= U'z'; ++c) {
    keys.push_back(ch(c));
    keys.push_back(ch(c, kAlt));
    // Shift+A encodes as plain "A", so the decoder must report the uppercase letter with Shift.
    keys.push_back(ch(c - U'a' + U'A', kShift));
    if (c != U'i' && c != U'm' && c != U'h') {
      // Ctrl+i, Ctrl+m and Ctrl+h are Tab, Enter and Backspace on the wire.
      keys.push_back(ch(c, kCtrl));
      keys.push_back(ch(c, kCtrl | kAlt));
    }
  }
  // Punctuation, space and two non-ASCII letters, which travel as UTF-8.
  for (char32_t c : std::u32string(U"0123456789-=;',./`\\[] ~!@#$%^&*()_+{}|:\"<>?한é")) {
    keys.push_back(ch(c));
  }
  for (const auto& k : keys) {
    const auto bytes = input::key_to_pty_bytes(k);
    SCOPED_TRACE(k.code.name() + " mods " + std::to_string(k.modifiers.bits));
    // Every key in the list must have an encoding; a missing one stops the loop.
    ASSERT_TRUE(bytes);
    // A fresh decoder per key keeps bytes from one key out of the next.
    tui::Decoder decoder;
    const auto start = tui::Decoder::Clock::now();
    decoder.feed(*bytes, start);
    // A lone ESC waits for the next byte until its deadline.
    decoder.expire(start + tui::Decoder::kEscTimeout + std::chrono::milliseconds(1));
    // Exactly one event must come out, equal to the key that was encoded.
    auto event = decoder.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::get<tui::KeyEvent>(*event), k);
    EXPECT_FALSE(decoder.next());
  }
}

}  // namespace
}  // namespace tolvo::ui
