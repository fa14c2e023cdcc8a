// Keys as the bytes an xterm-compatible terminal sends for them.

#include <fmt/format.h>

#include "base/text.hpp"
#include "ui/input/input.hpp"

namespace tolvo::ui::input {

namespace {

using Type = tui::KeyCode::Type;
using Mods = tui::KeyModifiers;

constexpr char kEsc = '\x1b';

// 1 + Shift + 2 Alt + 4 Ctrl; 1 means none of the three.
int modifier_parameter(Mods mods) {
  return 1 + (mods.has(Mods::kShift) ? 1 : 0) + (mods.has(Mods::kAlt) ? 2 : 0) +
         (mods.has(Mods::kCtrl) ? 4 : 0);
}

// ESC [ X without modifiers, ESC [ 1 ; m X with them.
std::string letter_sequence(char letter, int m) {
  if (m == 1) return fmt::format("\x1b[{}", letter);
  return fmt::format("\x1b[1;{}{}", m, letter);
}

// ESC [ n ~ without modifiers, ESC [ n ; m ~ with them.
std::string tilde_sequence(int n, int m) {
  if (m == 1) return fmt::format("\x1b[{}~", n);
  return fmt::format("\x1b[{};{}~", n, m);
}

// The numbers of F5 to F12 (and of F17 to F24, which are Shift+F5 to Shift+F12).
constexpr int kFunctionNumbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
constexpr char kFunctionLetters[] = {'P', 'Q', 'R', 'S'};

std::optional<std::string> function_key(int n, int m) {
  if (n >= 1 && n <= 4) {
    const char letter = kFunctionLetters[n - 1];
    if (m == 1) return fmt::format("\x1bO{}", letter);
    return letter_sequence(letter, m);
  }
  if (n >= 5 && n <= 12) return tilde_sequence(kFunctionNumbers[n - 5], m);
  // F13 and above exist only as the shifted forms of F1 to F12, so they take no modifiers.
  if (m != 1) return std::nullopt;
  if (n >= 13 && n <= 16) return letter_sequence(kFunctionLetters[n - 13], 2);
  if (n >= 17 && n <= 24) return tilde_sequence(kFunctionNumbers[n - 17], 2);
  return std::nullopt;
}

// The control byte of Ctrl with a character, when the character has one.
std::optional<char> control_byte(char32_t c) {
  switch (c) {
    case U' ':
    case U'2':
    case U'@':
      return '\x00';
    case U'3':
    case U'[':
      return '\x1b';
    case U'4':
    case U'\\':
      return '\x1c';
    case U'5':
    case U']':
      return '\x1d';
    case U'6':
    case U'^':
      return '\x1e';
    case U'7':
    case U'_':
      return '\x1f';
    case U'8':
    case U'?':
      return '\x7f';
    default:
      break;
  }
  if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 1);
  if (c >= U'A' && c <= U'Z') return static_cast<char>(c - U'A' + 1);
  return std::nullopt;
}

std::optional<std::string> character_bytes(char32_t c, Mods mods) {
  if (mods.bits & (Mods::kSuper | Mods::kHyper | Mods::kMeta)) return std::nullopt;
  std::string bytes;
  if (mods.has(Mods::kCtrl)) {
    const auto control = control_byte(c);
    if (!control) return std::nullopt;
    bytes.push_back(*control);
  } else {
    // The character already carries its case: Shift adds nothing.
    base::append_utf8(bytes, c);
  }
  if (mods.has(Mods::kAlt)) bytes.insert(bytes.begin(), kEsc);
  return bytes;
}

}  // namespace

std::optional<std::string> alt_prefix(std::string bytes, tui::KeyModifiers modifiers) {
  if (modifiers.empty()) return bytes;
  if (modifiers.bits == Mods::kAlt) return std::string(1, kEsc) + bytes;
  return std::nullopt;
}

std::optional<std::string> key_to_pty_bytes(const tui::KeyEvent& key) {
  const Mods mods = key.modifiers;
  const int m = modifier_parameter(mods);
  switch (key.code.type()) {
    case Type::kBackspace:
      return alt_prefix("\x7f", mods);
    case Type::kEnter:
      return alt_prefix("\r", mods);
    case Type::kNull:
      return alt_prefix(std::string(1, '\0'), mods);
    case Type::kTab:
      if (mods.has(Mods::kShift)) return "\x1b[Z";
      return alt_prefix("\t", mods);
    case Type::kBackTab:
      return "\x1b[Z";
    case Type::kEsc:
      return std::string(1, kEsc);
    case Type::kUp:
      return letter_sequence('A', m);
    case Type::kDown:
      return letter_sequence('B', m);
    case Type::kRight:
      return letter_sequence('C', m);
    case Type::kLeft:
      return letter_sequence('D', m);
    case Type::kHome:
      return letter_sequence('H', m);
    case Type::kEnd:
      return letter_sequence('F', m);
    case Type::kInsert:
      return tilde_sequence(2, m);
    case Type::kDelete:
      return tilde_sequence(3, m);
    case Type::kPageUp:
      return tilde_sequence(5, m);
    case Type::kPageDown:
      return tilde_sequence(6, m);
    case Type::kF:
      return function_key(key.code.function(), m);
    case Type::kChar:
      return character_bytes(key.code.character(), mods);
    default:
      // Lock keys, Menu, keypad Begin, media and modifier keys send nothing.
      return std::nullopt;
  }
}

}  // namespace tolvo::ui::input
