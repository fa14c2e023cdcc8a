/*
 * Reads config.toml strictly into a ConfigFile. parse_document gives the table. read_document then
 * walks the top-level keys in written order and hands each section to its reader, which walks its
 * own keys the same way. Any unknown key, wrong type, unlisted name, negative number or missing
 * `kind` throws a Fault that carries the source region. read_config_file turns that Fault into a
 * TomlError report over the text, then wraps it and syntax errors alike as tolvo::Error. Because
 * keys are visited in written order, the reported fault is the earliest one in its table.
 */
#include "ui/config/config_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "base/text.hpp"
#include "ui/config/toml_document.hpp"

namespace tolvo::ui::config {

namespace {

// A schema fault and where it is: the key of an unknown field, the value of a wrong type or
// value, the header of a table that misses a field.
struct Fault {
  std::string message;
  toml::source_region where;
};

// Fault is a plain struct and is caught only in read_config_file, so every schema check must run
// below that call.
[[noreturn]] void fail(std::string message, const toml::source_region& where) {
  throw Fault{std::move(message), where};
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <typename Names>
std::string expected_list(const Names& names) {
  std::string out;
  if (names.size() > 2) out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = base::decode_utf8(text, pos);
    switch (step.scalar) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (base::is_control_character(step.scalar)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(step.scalar));
        } else {
          out.append(text.substr(pos, step.length));
        }
    }
    pos += step.length;
  }
  return out + "\"";
}

namespace {

// fmt's shortest form prints 3.0 as "3", so ".0" is added to give "3.0". Forms such as "1e+20",
// "nan" and "inf" already contain one of the listed characters and are left as they are.
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// The found value as the reports name it.
std::string unexpected(const toml::node& node) {
  // Arrays are named "sequence". Tables, and any other type not listed, are named "map".
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + debug_quoted(*node.value<std::string_view>());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", *node.value<std::int64_t>());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", float_text(*node.value<double>()));
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", *node.value<bool>());
    case toml::node_type::array:
      return "sequence";
    default:
      return "map";
  }
}

[[noreturn]] void wrong_type(const toml::node& node, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", unexpected(node), expected), node.source());
}

// The entries of a table in the order they are written.
std::vector<std::pair<const toml::key*, const toml::node*>> in_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : table)
    entries.emplace_back(&key, &node);
  auto before = [](const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  return entries;
}

// `name` only fills the report, for example "expected struct ThemeConfig".
const toml::table& as_struct(const toml::node& node, std::string_view name) {
  if (const auto* table = node.as_table()) return *table;
  wrong_type(node, fmt::format("struct {}", name));
}

std::string string_value(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  wrong_type(node, "a string");
}

// Returns the position of the string within `names`. Callers cast that position to an enum, so
// each array must follow its enum's order; for example, "always-ask" gives 0.
template <std::size_t N>
std::size_t variant(const toml::node& node, const std::array<std::string_view, N>& names) {
  std::string text = string_value(node);
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return i;
  fail(fmt::format("unknown variant `{}`, expected {}", text, expected_list(names)), node.source());
}

// TOML integers are signed 64-bit, so only negatives need refusing; -1 reports "invalid value:
// integer `-1`, expected u64".
std::uint64_t u64_value(const toml::node& node) {
  if (const auto* i = node.as_integer()) {
    if (i->get() < 0) {
      fail(fmt::format("invalid value: integer `{}`, expected u64", i->get()), node.source());
    }
    return static_cast<std::uint64_t>(i->get());
  }
  wrong_type(node, "u64");
}

// Points the report at the key itself, not at its value.
template <std::size_t N>
[[noreturn]] void unknown_field(const toml::key& key,
                                const std::array<std::string_view, N>& names) {
  fail(fmt::format("unknown field `{}`, expected {}", key.str(), expected_list(names)),
       key.source());
}

constexpr std::array<std::string_view, 5> kTopFields = {"language", "theme", "keys", "verification",
                                                        "agents"};
constexpr std::array<std::string_view, 2> kThemeFields = {"name", "colors"};
constexpr std::array<std::string_view, 2> kVerificationFields = {"mode", "auto_run_budget_seconds"};
constexpr std::array<std::string_view, 4> kAgentFields = {"kind", "program", "args", "cwd"};

// A colour name's position in kColorKeyNames is taken as its ThemeColorKey. Values are stored as
// written and checked later by the settings loader.
ThemeConfig read_theme(const toml::node& node) {
  ThemeConfig theme;
  for (auto [key, value] : in_order(as_struct(node, "ThemeConfig"))) {
    if (key->str() == "name") {
      theme.name = static_cast<theme::ThemeName>(variant(*value, theme::kThemeNames));
    } else if (key->str() == "colors") {
      const auto* colors = value->as_table();
      if (colors == nullptr) wrong_type(*value, "a map");
      for (auto [color_key, color] : in_order(*colors)) {
        auto at =
            std::find(theme::kColorKeyNames.begin(), theme::kColorKeyNames.end(), color_key->str());
        if (at == theme::kColorKeyNames.end()) {
          fail(fmt::format("unknown variant `{}`, expected {}", color_key->str(),
                           expected_list(theme::kColorKeyNames)),
               color_key->source());
        }
        theme.colors[static_cast<theme::ThemeColorKey>(at - theme::kColorKeyNames.begin())] =
            string_value(*color);
      }
    } else {
      unknown_field(*key, kThemeFields);
    }
  }
  return theme;
}

// Position 0 of kKeyEntryNames is `prefix` and each later name maps to actions[index - 1]; for
// example, the name at position 1 fills actions[0].
KeyOverrides read_keys(const toml::node& node) {
  KeyOverrides keys;
  for (auto [key, value] : in_order(as_struct(node, "KeyOverrides"))) {
    auto at = std::find(kKeyEntryNames.begin(), kKeyEntryNames.end(), key->str());
    if (at == kKeyEntryNames.end()) unknown_field(*key, kKeyEntryNames);
    std::size_t index = static_cast<std::size_t>(at - kKeyEntryNames.begin());
    (index == 0 ? keys.prefix : keys.actions[index - 1]) = string_value(*value);
  }
  return keys;
}

VerificationFile read_verification(const toml::node& node) {
  VerificationFile verification;
  for (auto [key, value] : in_order(as_struct(node, "VerificationFile"))) {
    if (key->str() == "mode") {
      verification.mode = static_cast<VerificationMode>(variant(*value, kVerificationModeNames));
    } else if (key->str() == "auto_run_budget_seconds") {
      verification.auto_run_budget_seconds = u64_value(*value);
    } else {
      unknown_field(*key, kVerificationFields);
    }
  }
  return verification;
}

// Only `kind` is required. `program` and `cwd` stay unset when absent, and `args` stays empty.
AgentProfileFile read_agent(const toml::node& node) {
  AgentProfileFile agent;
  bool has_kind = false;
  const toml::table& table = as_struct(node, "AgentProfileFile");
  for (auto [key, value] : in_order(table)) {
    if (key->str() == "kind") {
      agent.kind = static_cast<AgentKind>(variant(*value, kAgentKindNames));
      has_kind = true;
    } else if (key->str() == "program") {
      agent.program = string_value(*value);
    } else if (key->str() == "args") {
      // Each element must be a string, and a wrong element is reported at that element.
      const auto* args = value->as_array();
      if (args == nullptr) wrong_type(*value, "a sequence");
      for (const auto& arg : *args)
        agent.args.push_back(string_value(arg));
    } else if (key->str() == "cwd") {
      agent.cwd = string_value(*value);
    } else {
      unknown_field(*key, kAgentFields);
    }
  }
  // A missing `kind` is reported at the agent's table header, since no key exists to point at.
  if (!has_kind) fail("missing field `kind`", table.source());
  return agent;
}

// Sections left out keep their defaults. Agents are kept in written order, so the first table in
// the file comes first.
ConfigFile read_document(const toml::table& document) {
  ConfigFile file;
  for (auto [key, value] : in_order(document)) {
    std::string_view name = key->str();
    if (name == "language") {
      file.language = static_cast<i18n::LanguagePreference>(variant(*value, i18n::kLanguageNames));
    } else if (name == "theme") {
      file.theme = read_theme(*value);
    } else if (name == "keys") {
      file.keys = read_keys(*value);
    } else if (name == "verification") {
      file.verification = read_verification(*value);
    } else if (name == "agents") {
      const auto* agents = value->as_table();
      if (agents == nullptr) wrong_type(*value, "a map");
      for (auto [agent_name, agent] : in_order(*agents))
        file.agents.emplace_back(agent_name->str(), read_agent(*agent));
    } else {
      unknown_field(*key, kTopFields);
    }
  }
  return file;
}

}  // namespace

// The inner handler turns a schema Fault into the same TomlError form a syntax error has. The
// outer handler then gives both the same prefix.
ConfigFile read_config_file(std::string_view text) {
  try {
    toml::table document = parse_document(text);
    try {
      return read_document(document);
    } catch (const Fault& fault) {
      throw TomlError(
          toml_report(text, point_of(fault.where.begin), point_of(fault.where.end), fault.message));
    }
  } catch (const TomlError& e) {
    throw tolvo::Error(fmt::format("invalid tolvo config TOML: {}", e.what()));
  }
}

}  // namespace tolvo::ui::config
