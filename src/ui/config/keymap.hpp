#pragma once

// The key map: which keys run the client's 27 actions. Built once from [keys] of config.toml
// laid over the defaults, validated as a whole; also the labels that show keys and the lookups
// that match key events against the map.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tui/input.hpp"
#include "ui/config/key_action.hpp"

namespace tolvo::ui::keymap {

// One binding: a key with Shift, Ctrl, Alt and Super bits (never others); a character is never
// an ASCII capital (its small letter stands for it). A prefixed binding runs after the prefix key.
struct KeyBinding {
  tui::KeyCode key;
  tui::KeyModifiers modifiers;
  bool prefix = false;
  friend constexpr bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

struct PrefixKey {
  tui::KeyCode key;
  tui::KeyModifiers modifiers;
  friend constexpr bool operator==(const PrefixKey&, const PrefixKey&) = default;
};

// Invariants of a loaded map: no two actions share a binding; no direct binding is the prefix
// key; no direct binding is a character without modifiers.
struct Keymap {
  PrefixKey prefix;
  // By action; none: the action has no binding.
  std::array<std::optional<KeyBinding>, kKeyActionCount> bindings;

  const std::optional<KeyBinding>& binding(KeyAction action) const {
    return bindings[static_cast<std::size_t>(action)];
  }
  friend bool operator==(const Keymap&, const Keymap&) = default;
};

// Prefix Ctrl-b and the 27 default bindings (the same as the [keys] of the built-in text).
Keymap default_bindings();

// Reads one binding text. Nothing when it holds only white space; throws tolvo::Error with the
// grammar's message ("binding is missing a key", "unknown key xyz", ...) otherwise.
std::optional<KeyBinding> parse_binding(std::string_view text, bool allow_prefix);

// The text of the action's [keys] entry, or nothing when the entry is absent.
std::optional<std::string_view> override_for(const KeyOverrides& overrides, KeyAction action);

// Builds and validates the key map of a configuration text. Throws tolvo::Error: the reading
// report ("invalid tolvo config TOML: ..."), "invalid keys.{}: {}", "keys.prefix cannot be
// empty" or a conflict.
Keymap load(std::string_view config_text);
// The same from an already read [keys] table.
Keymap load_overrides(const KeyOverrides& overrides);

// "Ctrl-Alt-Shift-Cmd-" words for the modifiers present, then the key's name: Ctrl-b, Alt-n,
// F5, Space, Esc, Char('x')-style names for keys without a word.
std::string key_label(tui::KeyCode key, tui::KeyModifiers modifiers);
// The label of a binding that is set: its keys, after the prefix's when it follows the prefix.
std::string bound_label(const Keymap& keymap, const KeyBinding& binding);
// The label of the action's binding ("Ctrl-b c" for a prefixed one), or "미지정" through tr
// when it has none.
std::string binding_label(bool korean, const Keymap& keymap, KeyAction action);

// Same key, and same modifiers once an event's Meta counts as Alt for a binding with Alt and
// an event's Shift is ignored for a binding of a character that is not a letter or a digit and
// has no Shift. The binding's prefix flag is not looked at.
bool binding_matches(const KeyBinding& binding, const tui::KeyEvent& event);
// The first action, in action order, whose binding has prefix flag `prefix_armed` and matches.
std::optional<KeyAction> action_for_key(const Keymap& keymap, const tui::KeyEvent& event,
                                        bool prefix_armed);

// Whether the event's key is `code` (with the same character, F-key number, media or modifier
// key); modifiers and kind are not looked at.
constexpr bool is_key(const tui::KeyEvent& event, tui::KeyCode code) {
  return event.code == code;
}

}  // namespace tolvo::ui::keymap
