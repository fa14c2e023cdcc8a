// The key map: binding texts, building and validating the map, labels and lookups.

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "ui/config/config.hpp"
#include "ui/config/keymap.hpp"

namespace tolvo::ui::keymap {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyModifiers;
using Type = KeyCode::Type;

constexpr std::uint8_t kShift = KeyModifiers::kShift;
constexpr std::uint8_t kCtrl = KeyModifiers::kCtrl;
constexpr std::uint8_t kAlt = KeyModifiers::kAlt;
constexpr std::uint8_t kMeta = KeyModifiers::kMeta;

// Builds a character-key binding; `prefix` set means the key is pressed after the prefix key, as
// "prefix+Z" reads back as `chr(U'z', 0, true)` below.
KeyBinding chr(char32_t c, std::uint8_t mods = 0, bool prefix = false) {
  return {KeyCode::character(c), KeyModifiers{mods}, prefix};
}

// The error of loading a [keys] table, or "" when it loads.
std::string keys_error(const std::string& keys) {
  // Each case writes only the entries, so the `[keys]` header is added here. Any `std::exception`
  // becomes its message, which lets a table compare the exact text; an empty result means `load`
  // returned.
  try {
    load("[keys]\n" + keys);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Unlike `keys_error`, a throw escapes here and fails the test with the loader's own message.
Keymap keys_map(const std::string& keys) {
  return load("[keys]\n" + keys);
}

TEST(Keymap, LoadsOrRefusesAsTheRulesSay) {
  struct Case {
    std::string keys;
    std::string error;
  };
  // Each expected text is the whole message. When several entries are wrong, the one shown is the
  // first listed: "ctrl+" on the prefix is reported before the bare "ctrl" on quit, and the bare
  // "ctrl" before "xyz". Rebinding one action onto another's default drops that default instead of
  // conflicting. For example, new_tab on prefix+n loads, but tasks on prefix+n clashes with
  // new_workspace's default Ctrl-b n.
  const std::vector<Case> cases = {
      {"prefix = \"\"", "keys.prefix cannot be empty"},
      {"prefix = \"  \"", "keys.prefix cannot be empty"},
      {"prefix = \"prefix+x\"", "invalid keys.prefix: prefix+ is not allowed here"},
      {"prefix = \"prefix\"", "invalid keys.prefix: prefix+ is not allowed here"},
      {"prefix = \"a\"", ""},
      {"prefix = \"ctrl+q\"", "keys.quit conflicts with keys.prefix (Ctrl-q)"},
      {"prefix = \"ctrl+q\"\nquit = \"prefix+ctrl+q\"", ""},
      {"zoom = \"z\"", "keys.zoom is an unsafe direct typing key; add prefix+ or a modifier"},
      {"zoom = \"space\"", "keys.zoom is an unsafe direct typing key; add prefix+ or a modifier"},
      {"zoom = \"shift+z\"", ""},
      {"zoom = \"f5\"", ""},
      {"zoom = \"esc\"", ""},
      {"zoom = \"PREFIX+z\"", "invalid keys.zoom: unknown key PREFIX"},
      {"zoom = \"prefix+FX\"", "invalid keys.zoom: unknown key fx"},
      {"zoom = \"xyz\"", "invalid keys.zoom: unknown key xyz"},
      {"zoom = \"ctrl+f25\"", "invalid keys.zoom: function key must be f1 through f24"},
      {"zoom = \"ctrl+f0\"", "invalid keys.zoom: function key must be f1 through f24"},
      {"zoom = \"ctrl+f100\"", "invalid keys.zoom: unknown key f100"},
      {"quit = \"ctrl+ctrl+q\"", "invalid keys.quit: duplicate modifier in binding"},
      {"quit = \"ctrl+control+q\"", "invalid keys.quit: duplicate modifier in binding"},
      {"quit = \"q+ctrl\"", "invalid keys.quit: modifiers must appear before the key"},
      {"quit = \"ctrl+a+b\"", "invalid keys.quit: binding must contain exactly one key"},
      {"quit = \"ctrl\"", "invalid keys.quit: binding is missing a key"},
      {"quit = \"prefix+ctrl\"", "invalid keys.quit: binding is missing a key"},
      {"quit = \"ctrl+\"", "invalid keys.quit: binding must contain one key"},
      {"quit = \"+a\"", "invalid keys.quit: binding must contain one key"},
      {"quit = \"prefix+\"", "invalid keys.quit: binding must contain one key"},
      {"tasks = \"prefix+c\"", "keys.tasks conflicts with keys.new_tab (Ctrl-b c)"},
      {"new_tab = \"prefix+n\"", ""},
      {"tasks = \"prefix+n\"", "keys.tasks conflicts with keys.new_workspace (Ctrl-b n)"},
      {"help = \"prefix+e\"", ""},
      {"help = \"prefix+e\"\nagent_list = \"prefix+e\"",
       "keys.agent_list conflicts with keys.help (Ctrl-b e)"},
      {"help = \"prefix+w\"", ""},
      {"help = \"prefix+m\"", ""},
      {"help = \"prefix+p\"", ""},
      {"help = \"prefix+r\"", ""},
      {"help = \"prefix+h\"", "keys.help conflicts with keys.pane_left (Ctrl-b h)"},
      {"prefix = \"ctrl+\"\nquit = \"ctrl\"", "invalid keys.prefix: binding must contain one key"},
      {"quit = \"ctrl\"\nzoom = \"xyz\"", "invalid keys.quit: binding is missing a key"},
      {"zoom = \"prefix+ctrl+b\"", ""},
      {"top_tab_next = \"alt+p\"",
       "keys.top_tab_previous conflicts with keys.top_tab_next (Alt-p)"},
  };
  // The case text is streamed so a failure names the entry that broke.
  for (const auto& c : cases) {
    EXPECT_EQ(keys_error(c.keys), c.error) << c.keys;
  }
}

TEST(Keymap, BindingTextsReadAsTheirKeys) {
  struct Case {
    std::string zoom;
    KeyBinding expected;
  };
  // Names are read without regard to case, and spaces around "+" are allowed. Option and Command
  // stand for Alt and Super, "f05" is F5, and "plus", "quote", "page-down" and "RETURN" name keys.
  // A Latin letter comes back lower-cased ("Z" becomes 'z'), while "É" keeps its form.
  const std::vector<Case> cases = {
      {"Ctrl+Shift+F5", {KeyCode::function(5), KeyModifiers{kCtrl | kShift}, false}},
      {"prefix+Z", chr(U'z', 0, true)},
      {"ctrl + x", chr(U'x', kCtrl)},
      {"Option+Command+f05", {KeyCode::function(5), KeyModifiers{kAlt | KeyModifiers::kSuper}}},
      {"prefix+plus", chr(U'+', 0, true)},
      {"prefix+quote", chr(U'"', 0, true)},
      {"alt+page-down", {KeyCode(Type::kPageDown), KeyModifiers{kAlt}}},
      {"shift+RETURN", {KeyCode(Type::kEnter), KeyModifiers{kShift}}},
      {"prefix+É", chr(U'É', 0, true)},
      {"prefix+f", chr(U'f', 0, true)},
  };
  for (const auto& c : cases) {
    // Each text goes into the zoom entry. The comparison covers the whole binding, the prefix flag
    // included.
    Keymap map = keys_map("zoom = \"" + c.zoom + "\"");
    EXPECT_EQ(map.binding(KeyAction::kZoom), c.expected) << c.zoom;
  }
}

TEST(Keymap, DefaultsAndUnbinding) {
  Keymap defaults = default_bindings();
  // An empty table, a quit entry equal to the default (spaced differently) and a file without a
  // `[keys]` table all give the defaults.
  EXPECT_EQ(keys_map(""), defaults);
  EXPECT_EQ(keys_map("quit = \"ctrl + q\""), defaults);
  EXPECT_EQ(load("language = \"en\"\n"), defaults);
  EXPECT_EQ(defaults.prefix, (PrefixKey{KeyCode::character(U'b'), KeyModifiers{kCtrl}}));
  EXPECT_EQ(defaults.binding(KeyAction::kQuit), chr(U'q', kCtrl));
  EXPECT_EQ(defaults.binding(KeyAction::kRenameTab), chr(U',', 0, true));
  EXPECT_EQ(defaults.binding(KeyAction::kHelp), chr(U'?', 0, true));
  EXPECT_EQ(defaults.binding(KeyAction::kSidebarNext), chr(U'j', kCtrl, true));

  // An empty or blank string unbinds the action. Its label is "Unassigned", or "미지정" when the
  // first argument is true.
  for (const char* empty : {"quit = \"\"", "quit = \"   \""}) {
    Keymap map = keys_map(empty);
    EXPECT_FALSE(map.binding(KeyAction::kQuit));
    EXPECT_EQ(binding_label(false, map, KeyAction::kQuit), "Unassigned");
    EXPECT_EQ(binding_label(true, map, KeyAction::kQuit), "미지정");
  }
  // Taking another action's default key removes that default, so new_workspace and agent_list lose
  // their bindings here.
  EXPECT_FALSE(keys_map("new_tab = \"prefix+n\"").binding(KeyAction::kNewWorkspace));
  EXPECT_FALSE(keys_map("help = \"prefix+e\"").binding(KeyAction::kAgentList));
  // A default gives way only to a binding the file sets, not to an unbinding entry.
  EXPECT_TRUE(keys_map("help = \"\"").binding(KeyAction::kAgentList));
}

TEST(Keymap, LabelsNameModifiersAndKeys) {
  struct Case {
    KeyCode key;
    std::uint8_t mods;
    std::string label;
  };
  // Modifiers appear in the order Ctrl, Alt, Shift, Cmd, with Super shown as Cmd. Meta and Hyper
  // are not named, so `Up` with them reads "Up". A key without its own label falls back to
  // `KeyCode::name()`.
  const std::vector<Case> cases = {
      {KeyCode::character(U'b'), kCtrl, "Ctrl-b"},
      {KeyCode::character(U'n'), kAlt, "Alt-n"},
      {KeyCode::function(5), 0, "F5"},
      {KeyCode::character(U' '), 0, "Space"},
      {KeyCode::character(U'한'), kCtrl | kAlt | kShift | KeyModifiers::kSuper,
       "Ctrl-Alt-Shift-Cmd-한"},
      {KeyCode(Type::kPageDown), kShift, "Shift-PageDown"},
      {KeyCode(Type::kBackTab), 0, "BackTab"},
      {KeyCode(Type::kEsc), 0, "Esc"},
      {KeyCode(Type::kNull), 0, "Null"},
      {KeyCode(Type::kUp), kMeta | KeyModifiers::kHyper, "Up"},
      {KeyCode(Type::kCapsLock), 0, KeyCode(Type::kCapsLock).name()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_label(c.key, KeyModifiers{c.mods}), c.label);
  }
  Keymap defaults = default_bindings();
  // A binding behind the prefix is labelled as the prefix's label, a space, then the key's label:
  // "Ctrl-b c", "Ctrl-b Ctrl-k".
  EXPECT_EQ(binding_label(false, defaults, KeyAction::kNewTab), "Ctrl-b c");
  EXPECT_EQ(binding_label(false, defaults, KeyAction::kQuit), "Ctrl-q");
  EXPECT_EQ(binding_label(false, defaults, KeyAction::kSidebarPrevious), "Ctrl-b Ctrl-k");
}

TEST(Keymap, EventsMatchBindings) {
  auto key = [](KeyCode code, std::uint8_t mods) { return KeyEvent{code, KeyModifiers{mods}}; };
  struct Case {
    KeyBinding binding;
    KeyEvent event;
    bool matches;
  };
  // A prefix binding without modifiers accepts Shift on punctuation such as '?' and '&', but not
  // on letters, digits or '한'. Meta satisfies an Alt binding but not a Ctrl one. An extra Shift
  // breaks Ctrl-q, and a Shift binding on '?' needs the Shift.
  const std::vector<Case> cases = {
      {chr(U'?', 0, true), key(KeyCode::character(U'?'), kShift), true},
      {chr(U'&', 0, true), key(KeyCode::character(U'&'), kShift), true},
      {chr(U'v', 0, true), key(KeyCode::character(U'V'), kShift), false},
      {chr(U'v', 0, true), key(KeyCode::character(U'v'), kShift), false},
      {chr(U'한', 0, true), key(KeyCode::character(U'한'), kShift), false},
      {chr(U'7', 0, true), key(KeyCode::character(U'7'), kShift), false},
      {chr(U'n', kAlt), key(KeyCode::character(U'n'), kMeta), true},
      {chr(U'n', kAlt), key(KeyCode::character(U'n'), kAlt | kMeta), true},
      {chr(U'n', kCtrl), key(KeyCode::character(U'n'), kMeta), false},
      {chr(U'q', kCtrl), key(KeyCode::character(U'q'), kCtrl | kShift), false},
      {{KeyCode::function(5), {}}, key(KeyCode::function(5), kShift), false},
      {{KeyCode::function(5), {}}, key(KeyCode::function(6), 0), false},
      {{KeyCode(Type::kUp), {}}, key(KeyCode(Type::kUp), 0), true},
      {chr(U'?', kShift), key(KeyCode::character(U'?'), 0), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index names the failing case, since bindings and events have no readable print form
    // here.
    EXPECT_EQ(binding_matches(cases[i].binding, cases[i].event), cases[i].matches) << "case " << i;
  }

  Keymap map = default_bindings();
  auto ev = [](char32_t c, std::uint8_t mods = 0) {
    return KeyEvent{KeyCode::character(c), KeyModifiers{mods}};
  };
  // The third argument says whether the prefix was just pressed. Ctrl-q acts only outside that
  // state, and a plain 'c' acts only inside it.
  EXPECT_EQ(action_for_key(map, ev(U'q', kCtrl), false), KeyAction::kQuit);
  EXPECT_EQ(action_for_key(map, ev(U'q', kCtrl), true), std::nullopt);
  EXPECT_EQ(action_for_key(map, ev(U'c'), true), KeyAction::kNewTab);
  EXPECT_EQ(action_for_key(map, ev(U'c'), false), std::nullopt);
  EXPECT_EQ(action_for_key(map, ev(U'?', kShift), true), KeyAction::kHelp);
  // Two bindings matching one event: the lower action wins.
  map.bindings[static_cast<std::size_t>(KeyAction::kAgentLauncher)] = chr(U'?', kShift, true);
  // By the rule stated above, kHelp lies before kAgentLauncher in the action order. Setting kZoom
  // to the same key and seeing it win shows kZoom lies before kHelp.
  EXPECT_EQ(action_for_key(map, ev(U'?', kShift), true), KeyAction::kHelp);
  map.bindings[static_cast<std::size_t>(KeyAction::kZoom)] = chr(U'?', kShift, true);
  EXPECT_EQ(action_for_key(map, ev(U'?', kShift), true), KeyAction::kZoom);
}

TEST(Keymap, TheBuiltInTextSpellsOutTheDefaults) {
  // The built-in config text must load to exactly the defaults, so changing a default means
  // changing both together.
  EXPECT_EQ(load(config::kDefaultConfig), default_bindings());
}

}  // namespace
}  // namespace tolvo::ui::keymap
