/*
 * Turns [keys] text into a validated Keymap and matches key events against it. load reads the
 * config text and passes its [keys] table to load_overrides. That starts from default_bindings and
 * parses the prefix and each action entry with parse_binding, whose pieces go through the modifier
 * word table and parse_key. It then withdraws some untouched defaults that a file binding
 * duplicates and checks the whole map for conflicts. The label functions turn bindings back into
 * text for messages, and action_for_key scans bindings in action order, asking binding_matches,
 * which loosens the event's Meta and Shift bits.
 */
#include "ui/config/keymap.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "ui/config/config_file.hpp"
#include "ui/config/i18n_pick.hpp"

namespace tolvo::ui::keymap {

namespace {

using Type = tui::KeyCode::Type;
using Mods = tui::KeyModifiers;

// Bit values taken from tui::KeyModifiers so the tables below and the matching code can combine
// them as plain bytes.
constexpr std::uint8_t kShift = Mods::kShift;
constexpr std::uint8_t kCtrl = Mods::kCtrl;
constexpr std::uint8_t kAlt = Mods::kAlt;
constexpr std::uint8_t kSuper = Mods::kSuper;
constexpr std::uint8_t kMeta = Mods::kMeta;

// A binding pressed on its own, without the prefix key first.
constexpr KeyBinding direct(char c, std::uint8_t mods) {
  return {tui::KeyCode::character(static_cast<char32_t>(c)), Mods{mods}, false};
}
// A binding that fires only after the prefix key; modifiers default to none, which validation
// allows because only direct bindings must not be bare characters.
constexpr KeyBinding prefixed(char c, std::uint8_t mods = 0) {
  return {tui::KeyCode::character(static_cast<char32_t>(c)), Mods{mods}, true};
}

// One binding per action, indexed by the KeyAction number, so its order must follow the enum:
// entry 0 is kQuit (Ctrl-q), entry 2 is kNewTab (prefix then c). Only quit and the two top tab
// moves are direct, each with a modifier, and no two entries are equal, so the defaults pass the
// checks in load_overrides.
constexpr std::array<KeyBinding, kKeyActionCount> kDefaults = {
    direct('q', kCtrl),   prefixed('n'),        prefixed('c'), direct('n', kAlt), direct('p', kAlt),
    prefixed('j', kCtrl), prefixed('k', kCtrl), prefixed('h'), prefixed('j'),     prefixed('k'),
    prefixed('l'),        prefixed('v'),        prefixed('s'), prefixed('x'),     prefixed('r'),
    prefixed(','),        prefixed('&'),        prefixed('i'), prefixed('t'),     prefixed('b'),
    prefixed('z'),        prefixed('?'),        prefixed('a'), prefixed('e'),     prefixed('p'),
    prefixed('w'),        prefixed('m'),
};

// A spelled-out key word and the key it names; several keys have two spellings.
struct NamedKey {
  std::string_view word;
  tui::KeyCode key;
};

// Words that parse_key checks first, against the lowercased piece; the character entries give a
// way to write keys the grammar would otherwise split or trim away, such as '+' and space.
constexpr NamedKey kKeyNames[] = {
    {"backspace", Type::kBackspace},
    {"enter", Type::kEnter},
    {"return", Type::kEnter},
    {"left", Type::kLeft},
    {"right", Type::kRight},
    {"up", Type::kUp},
    {"down", Type::kDown},
    {"home", Type::kHome},
    {"end", Type::kEnd},
    {"pageup", Type::kPageUp},
    {"page-up", Type::kPageUp},
    {"pagedown", Type::kPageDown},
    {"page-down", Type::kPageDown},
    {"tab", Type::kTab},
    {"backtab", Type::kBackTab},
    {"back-tab", Type::kBackTab},
    {"delete", Type::kDelete},
    {"del", Type::kDelete},
    {"insert", Type::kInsert},
    {"ins", Type::kInsert},
    {"esc", Type::kEsc},
    {"escape", Type::kEsc},
    {"space", tui::KeyCode::character(U' ')},
    {"plus", tui::KeyCode::character(U'+')},
    {"minus", tui::KeyCode::character(U'-')},
    {"comma", tui::KeyCode::character(U',')},
    {"quote", tui::KeyCode::character(U'"')},
    {"percent", tui::KeyCode::character(U'%')},
    {"question", tui::KeyCode::character(U'?')},
    {"ampersand", tui::KeyCode::character(U'&')},
};

struct ModifierWord {
  std::string_view word;
  std::uint8_t bit;
};

// Modifier words, matched after lowercasing; synonyms share one bit, so writing both ctrl and
// control counts as a duplicate. Meta has no word and cannot be bound.
constexpr ModifierWord kModifierWords[] = {
    {"shift", kShift}, {"ctrl", kCtrl}, {"control", kCtrl},  {"alt", kAlt},
    {"option", kAlt},  {"cmd", kSuper}, {"command", kSuper}, {"super", kSuper},
};

// Lowercases ASCII letters only; every byte of a multi-byte UTF-8 sequence is 0x80 or above and
// stays as it is.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Every grammar fault leaves through here; load_overrides catches it and prefixes the entry name.
[[noreturn]] void parse_fault(std::string message) {
  throw tolvo::Error(std::move(message));
}

// Resolves one non-modifier piece: a key word, an F-key, or exactly one character. For example
// "F12" lowers to "f12", passes the digit check and gives function key 12, while "f0" or "f25"
// fails the range check. A single ASCII capital such as "Q" becomes 'q'; other characters keep
// their case.
tui::KeyCode parse_key(std::string_view piece) {
  std::string lower = ascii_lower(piece);
  for (const auto& named : kKeyNames)
    if (named.word == lower) return named.key;
  if ((lower.size() == 2 || lower.size() == 3) && lower[0] == 'f') {
    std::string_view digits = std::string_view(lower).substr(1);
    for (char c : digits)
      if (c < '0' || c > '9') parse_fault("unknown key " + lower);
    int number = 0;
    for (char c : digits)
      number = number * 10 + (c - '0');
    if (number < 1 || number > 24) parse_fault("function key must be f1 through f24");
    return tui::KeyCode::function(static_cast<std::uint8_t>(number));
  }
  // Decoding uses the piece as written, not the lowered copy; a piece longer than one scalar
  // decodes a shorter first step and is rejected.
  auto step = base::decode_utf8(piece, 0);
  if (step.length != piece.size() || !step.valid) parse_fault("unknown key " + std::string(piece));
  char32_t c = step.scalar;
  if (c >= U'A' && c <= U'Z') c += 32;
  return tui::KeyCode::character(c);
}

// Letters and numbers by Unicode general category; binding_matches uses this to decide whether
// Shift may be ignored.
bool is_alphanumeric(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Four bytes is the longest UTF-8 encoding of one scalar; n is the byte count written.
std::string utf8(char32_t c) {
  utf8proc_uint8_t out[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// Display spelling of a key for labels; a space gets a word so the label is not blank, and kinds
// without a case fall back to the key's own name().
std::string key_name(tui::KeyCode key) {
  switch (key.type()) {
    case Type::kBackspace:
      return "Backspace";
    case Type::kEnter:
      return "Enter";
    case Type::kLeft:
      return "Left";
    case Type::kRight:
      return "Right";
    case Type::kUp:
      return "Up";
    case Type::kDown:
      return "Down";
    case Type::kHome:
      return "Home";
    case Type::kEnd:
      return "End";
    case Type::kPageUp:
      return "PageUp";
    case Type::kPageDown:
      return "PageDown";
    case Type::kTab:
      return "Tab";
    case Type::kBackTab:
      return "BackTab";
    case Type::kDelete:
      return "Delete";
    case Type::kInsert:
      return "Insert";
    case Type::kF:
      return fmt::format("F{}", key.function());
    case Type::kChar:
      return key.character() == U' ' ? "Space" : utf8(key.character());
    case Type::kNull:
      return "Null";
    case Type::kEsc:
      return "Esc";
    default:
      return key.name();
  }
}

// Packs type, character, modifier bits and prefix flag at separate shifts into one 64-bit value
// and hashes it; equality still comes from KeyBinding's operator==.
struct BindingHash {
  std::size_t operator()(const KeyBinding& b) const {
    return std::hash<std::uint64_t>()(
        (std::uint64_t{static_cast<std::uint8_t>(b.key.type())} << 48) ^
        (std::uint64_t{b.key.character()} << 16) ^ (std::uint64_t{b.modifiers.bits} << 8) ^
        b.prefix);
  }
};

}  // namespace

// The starting point of every load: prefix Ctrl-b and the kDefaults table copied in action order.
Keymap default_bindings() {
  Keymap map;
  map.prefix = PrefixKey{tui::KeyCode::character(U'b'), Mods{kCtrl}};
  for (std::size_t i = 0; i < kKeyActionCount; ++i)
    map.bindings[i] = kDefaults[i];
  return map;
}

// Splits the trimmed text on '+', trims each piece, then reads an optional leading "prefix",
// modifiers, and exactly one key. For example "prefix + Ctrl + j" gives prefix true, Ctrl and 'j';
// "ctrl++" fails on its empty pieces, which is why '+' itself is written "plus".
std::optional<KeyBinding> parse_binding(std::string_view text, bool allow_prefix) {
  text = base::trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  // On the last piece find returns npos, and npos - start stays huge, so substr takes the rest of
  // the text.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    pieces.push_back(base::trim_unicode_whitespace(text.substr(start, plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  KeyBinding binding;
  std::size_t first = 0;
  // The prefix word is compared exactly as written, unlike modifier words, which are lowercased
  // first.
  if (pieces.front() == "prefix") {
    if (!allow_prefix) parse_fault("prefix+ is not allowed here");
    binding.prefix = true;
    first = 1;
    if (pieces.size() == 1) parse_fault("binding must contain one key");
  }
  // An empty piece anywhere, as from a doubled or trailing '+', is rejected before any word is
  // read.
  for (std::size_t i = first; i < pieces.size(); ++i)
    if (pieces[i].empty()) parse_fault("binding must contain one key");
  bool have_key = false;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    std::string lower = ascii_lower(pieces[i]);
    const ModifierWord* modifier = nullptr;
    for (const auto& word : kModifierWords)
      if (word.word == lower) modifier = &word;
    if (modifier != nullptr) {
      // Modifiers after the key, as in "j+ctrl", are rejected rather than reordered.
      if (have_key) parse_fault("modifiers must appear before the key");
      if (binding.modifiers.has(modifier->bit)) parse_fault("duplicate modifier in binding");
      binding.modifiers.bits |= modifier->bit;
      continue;
    }
    // parse_key runs before the one-key check, so in "a+b" the second key is parsed first and, if
    // valid, reported as an extra key.
    tui::KeyCode key = parse_key(pieces[i]);
    if (have_key) parse_fault("binding must contain exactly one key");
    binding.key = key;
    have_key = true;
  }
  if (!have_key) parse_fault("binding is missing a key");
  return binding;
}

std::optional<std::string_view> override_for(const KeyOverrides& overrides, KeyAction action) {
  const auto& entry = overrides.actions[static_cast<std::size_t>(action)];
  if (!entry) return std::nullopt;
  return std::string_view(*entry);
}

Keymap load(std::string_view config_text) {
  return load_overrides(config::read_config_file(config_text).keys);
}

// Builds the map in order: defaults, the prefix, each action entry, the withdrawal of displaced
// defaults, then validation, which comes last so it sees the final prefix and every binding
// together.
Keymap load_overrides(const KeyOverrides& overrides) {
  Keymap map = default_bindings();
  if (overrides.prefix) {
    std::optional<KeyBinding> prefix;
    try {
      // Parsed with allow_prefix false, so "prefix+..." is refused here; only the key and
      // modifiers are kept.
      prefix = parse_binding(*overrides.prefix, false);
    } catch (const tolvo::Error& e) {
      throw tolvo::Error(fmt::format("invalid keys.prefix: {}", e.what()));
    }
    // A whitespace-only prefix parses to nothing; unlike an action, the prefix cannot be unbound.
    if (!prefix) throw tolvo::Error("keys.prefix cannot be empty");
    map.prefix = PrefixKey{prefix->key, prefix->modifiers};
  }
  // Which actions the file binds to a key (an entry that unbinds does not count).
  std::array<bool, kKeyActionCount> file_bound{};
  for (std::size_t i = 0; i < kKeyActionCount; ++i) {
    auto action = static_cast<KeyAction>(i);
    auto text = override_for(overrides, action);
    if (!text) continue;
    try {
      // A whitespace-only entry stores nothing, which unbinds the action even though it had a
      // default.
      map.bindings[i] = parse_binding(*text, true);
    } catch (const tolvo::Error& e) {
      throw tolvo::Error(fmt::format("invalid keys.{}: {}", config_name(action), e.what()));
    }
    file_bound[i] = map.bindings[i].has_value();
  }

  // Defaults that give way to a file binding equal to them.
  auto bound_by_file = [&](std::size_t other, const KeyBinding& binding) {
    return file_bound[other] && map.bindings[other] == binding;
  };
  // Drops an action's default only when the file has no entry for that action and the comparison
  // finds an equal file binding; an action the file names keeps what the file said and can still
  // conflict.
  auto give_way = [&](KeyAction action, auto&& compared_with) {
    std::size_t i = static_cast<std::size_t>(action);
    if (overrides.actions[i] || !map.bindings[i]) return;
    if (compared_with(*map.bindings[i])) map.bindings[i].reset();
  };
  // New workspace yields only to new_tab. Its default is prefix then n, so a file setting new_tab
  // = "prefix+n" leaves new_workspace unbound instead of failing the duplicate check.
  give_way(KeyAction::kNewWorkspace, [&](const KeyBinding& b) {
    return bound_by_file(static_cast<std::size_t>(KeyAction::kNewTab), b);
  });
  // These five defaults yield to any other action the file binds to the same keys.
  for (KeyAction action :
       {KeyAction::kRenameWorkspace, KeyAction::kAgentList, KeyAction::kRemoteSettings,
        KeyAction::kCommandPalette, KeyAction::kOverview}) {
    give_way(action, [&](const KeyBinding& b) {
      for (std::size_t other = 0; other < kKeyActionCount; ++other)
        if (other != static_cast<std::size_t>(action) && bound_by_file(other, b)) return true;
      return false;
    });
  }

  // Records the first action that took each binding, so a duplicate names the later action first
  // and the earlier one second.
  std::unordered_map<KeyBinding, KeyAction, BindingHash> seen;
  for (std::size_t i = 0; i < kKeyActionCount; ++i) {
    if (!map.bindings[i]) continue;
    const KeyBinding& binding = *map.bindings[i];
    auto action = static_cast<KeyAction>(i);
    // The prefix-key and bare-character rules apply to direct bindings only; a prefixed binding
    // may be a plain character.
    if (!binding.prefix) {
      if (binding.key == map.prefix.key && binding.modifiers == map.prefix.modifiers) {
        throw tolvo::Error(fmt::format("keys.{} conflicts with keys.prefix ({})",
                                       config_name(action),
                                       key_label(map.prefix.key, map.prefix.modifiers)));
      }
      // A direct character with no modifier would fire during ordinary typing; Shift alone is
      // enough to pass this check.
      if (binding.key.type() == Type::kChar && binding.modifiers.empty()) {
        throw tolvo::Error(
            fmt::format("keys.{} is an unsafe direct typing key; add prefix+ or a modifier",
                        config_name(action)));
      }
    }
    auto [at, fresh] = seen.emplace(binding, action);
    if (!fresh) {
      throw tolvo::Error(fmt::format("keys.{} conflicts with keys.{} ({})", config_name(action),
                                     config_name(at->second), bound_label(map, binding)));
    }
  }
  return map;
}

// Modifier words always come in Ctrl, Alt, Shift, Cmd order, whatever order the config text used,
// and Meta is never shown: Alt and Ctrl with 'n' reads Ctrl-Alt-n.
std::string key_label(tui::KeyCode key, tui::KeyModifiers modifiers) {
  std::string label;
  for (auto [bit, word] : {std::pair{kCtrl, "Ctrl"}, std::pair{kAlt, "Alt"},
                           std::pair{kShift, "Shift"}, std::pair{kSuper, "Cmd"}}) {
    if (modifiers.has(bit)) {
      label += word;
      label += '-';
    }
  }
  return label + key_name(key);
}

// A prefixed binding is shown after the current prefix's label, separated by a space, as in Ctrl-b
// c.
std::string bound_label(const Keymap& keymap, const KeyBinding& binding) {
  std::string label = key_label(binding.key, binding.modifiers);
  if (!binding.prefix) return label;
  return key_label(keymap.prefix.key, keymap.prefix.modifiers) + " " + label;
}

std::string binding_label(bool korean, const Keymap& keymap, KeyAction action) {
  const auto& binding = keymap.binding(action);
  if (!binding) return std::string(i18n::pick(korean, {.ko = "미지정", .en = "Unassigned"}));
  return bound_label(keymap, *binding);
}

// Compares the key, then normalises a copy of the event's bits. Meta counts as Alt only when the
// binding has Alt: an event with Ctrl and Meta against a Ctrl-Alt binding becomes Ctrl and Alt and
// matches. Shift is dropped for a binding of a non-alphanumeric character such as '?', so Shift-?
// still matches, while a bound letter needs its exact Shift state.
bool binding_matches(const KeyBinding& binding, const tui::KeyEvent& event) {
  if (!(binding.key == event.code)) return false;
  std::uint8_t mods = event.modifiers.bits;
  if (binding.modifiers.has(kAlt) && (mods & kMeta)) mods = (mods & ~(kAlt | kMeta)) | kAlt;
  if (binding.key.type() == Type::kChar && !binding.modifiers.has(kShift) &&
      !is_alphanumeric(binding.key.character())) {
    mods &= static_cast<std::uint8_t>(~kShift);
  }
  return mods == binding.modifiers.bits;
}

// If two bindings could match one event, the lower KeyAction wins; requiring the prefix flag to
// equal prefix_armed keeps prefixed and direct bindings of one key apart.
std::optional<KeyAction> action_for_key(const Keymap& keymap, const tui::KeyEvent& event,
                                        bool prefix_armed) {
  for (std::size_t i = 0; i < kKeyActionCount; ++i) {
    const auto& binding = keymap.bindings[i];
    if (binding && binding->prefix == prefix_armed && binding_matches(*binding, event)) {
      return static_cast<KeyAction>(i);
    }
  }
  return std::nullopt;
}

}  // namespace tolvo::ui::keymap
