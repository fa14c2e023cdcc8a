#pragma once

// The command-line parser every program uses. It fixes the rules all our programs share:
//
// - Options are long-only ("--name VALUE" or "--name=VALUE"); -h/--help and -V/--version are
//   the only short forms.
// - "--name=" gives the empty value. A separate value word that begins with "-" (a lone "-"
//   excepted) is never taken as a value: "--socket --version" is a usage error, not a socket
//   named "--version". Such values are written "--name=-x"; positionals take them only after
//   "--". Options marked allow_hyphen_values() are the exception.
// - Giving an option, flag or positional twice is a usage error, except for list options,
//   which keep every value in order.
// - Text values must be UTF-8; paths are bytes, but never empty.
// - Numbers are strict decimal of the field's width: digits only (a leading "-" for signed
//   fields, a leading "+" where the option allows it); letters, an overflow, hexadecimal,
//   spaces are refused.
// - An option may fall back on an environment variable, read once when the option is
//   declared (an empty value counts as unset); the command line wins. A value from the
//   environment satisfies required() but never counts as given for excludes() or needs().
// - A command with subcommands that is given nothing at all prints its help with status 2;
//   given options but no subcommand it is a usage error. "help [COMMAND]..." prints the help
//   of a subcommand.
// - Words after the first "--" go to the command's trailing list when it has one, else to its
//   positionals.
// - An option marked global() is accepted after any subcommand below the command that declares
//   it, as well as before it, and is listed in their help.
// - Help and version print to standard output with status 0; a usage error prints the
//   message and the usage line to standard error with status 2.
//
//   cli::Command cmd("tolvod", "Persistent local PTY supervisor for tolvo");
//   cmd.version("0.1.0");
//   cmd.path("socket", "SOCKET", &args.socket).env("TOLVO_SOCKET");
//   cmd.number("max-active-agents", "MAX_ACTIVE_AGENTS", &args.max_active_agents, 32);
//   cmd.trailing("ARGV", &args.argv);
//   if (auto exit = cmd.parse(argc, argv)) return *exit;

#include <charconv>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolvo::base::cli {

// Exit statuses of the parser's own endings.
inline constexpr int kExitHelp = 0;
inline constexpr int kExitUsage = 2;

enum class Sign {
  kDigitsOnly,   // "5" (and "-5" for a signed type)
  kPlusAllowed,  // "+5" too
};

// A decimal integer of exactly the type's range: ASCII digits, with one leading "-" only for a
// signed type and one leading "+" only where allowed; nothing else (no spaces, no "0x", no
// exponent).
template <std::integral Int>
std::optional<Int> parse_decimal(std::string_view text, Sign sign = Sign::kDigitsOnly) {
  if (!text.empty() && text.front() == '+' && sign == Sign::kPlusAllowed) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t digits_from = 0;
  if (text.front() == '-') {
    if constexpr (std::is_unsigned_v<Int>) {
      return std::nullopt;
    } else {
      digits_from = 1;
    }
  }
  if (digits_from == text.size()) return std::nullopt;
  for (std::size_t i = digits_from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What a raw value word must be before its own check runs.
enum class ValueKind {
  kText,  // valid UTF-8
  kPath,  // any bytes but not empty
};

// How one value of an option or positional is checked and stored.
struct Value {
  ValueKind kind = ValueKind::kText;
  // When set, the value must be one of these words (case-sensitive); a refusal lists them.
  std::vector<std::string> choices;
  // The reason a value is refused, or "" when it is accepted.
  std::function<std::string(const std::string&)> check;
  // Stores an accepted value (called once per value, in command-line order).
  std::function<void(const std::string&)> apply;
  // A separate word that is a negative decimal ("-5") is this option's value.
  bool negative_numbers = false;
};

// A value that must be one of `words`, stored as the enumerator at the word's position.
template <class E>
Value enum_value(std::vector<std::string> words, E* out) {
  Value v;
  v.choices = words;
  v.apply = [out, words = std::move(words)](const std::string& text) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == text) *out = static_cast<E>(i);
    }
  };
  return v;
}

// Whether a number value may be below zero.
enum class Range {
  kAny,
  kNotNegative,  // a signed field whose negative values mean nothing: "-5" is refused
};

// A decimal number of Int's width.
template <std::integral Int>
Value number_value(Sign sign, std::function<void(Int)> store, Range range = Range::kAny) {
  Value v;
  v.negative_numbers = std::is_signed_v<Int>;
  v.check = [sign, range](const std::string& text) -> std::string {
    auto parsed = parse_decimal<Int>(text, sign);
    if (parsed && (range == Range::kAny || *parsed >= 0)) return {};
    std::string expected = std::string("expected ") +
                           (std::is_signed_v<Int> ? "a" : "an unsigned") + " decimal integer of " +
                           std::to_string(sizeof(Int) * 8) + " bits";
    if (parsed) expected += " that is not negative";
    return expected;
  };
  v.apply = [sign, store = std::move(store)](const std::string& text) {
    store(*parse_decimal<Int>(text, sign));
  };
  return v;
}

class Command;

// One option or positional of a command, for the settings that not every one has.
class Option {
 public:
  // Read now, once; used when the option is not on the command line. An empty value counts
  // as unset.
  Option& env(std::string variable);
  Option& required();
  // Usage error when both are given on the command line (either way round).
  Option& excludes(Option& other);
  // Usage error when this one is given on the command line without `other`.
  Option& needs(Option& other);
  // Leaves the option out of the help text.
  Option& hidden();
  // Takes a separate value word that begins with "-".
  Option& allow_hyphen_values();
  // A sentence shown beside the option in the help text.
  Option& help(std::string text);
  // Accepted after every subcommand below the command that declares it, too (counted as one
  // option: given before and after a subcommand, it is given twice).
  Option& global();

 private:
  friend class Command;
  struct State;
  explicit Option(State& state) : state_(&state) {}
  State* state_;
};

class Command {
 public:
  Command(std::string name, std::string about);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds -V/--version, which prints "<name> <version>".
  Command& version(std::string version);

  // An option with one value; `default_text` is shown in the help.
  Option& value(std::string name, std::string value_name, Value value,
                std::optional<std::string> default_text = std::nullopt);
  // An option that may be given any number of times; each value is applied in order.
  Option& list(std::string name, std::string value_name, Value value);
  // A positional argument, in the order they are added.
  Option& positional(std::string value_name, Value value, bool required);

  // A text option; `out` stays untouched when the option is absent.
  Option& text(std::string name, std::string value_name, std::optional<std::string>* out);
  Option& text(std::string name, std::string value_name, std::string* out,
               std::optional<std::string> default_text = std::nullopt);
  // A path, kept exactly as written.
  Option& path(std::string name, std::string value_name, std::optional<std::filesystem::path>* out);
  // One of a fixed list, case-sensitive. `out` is preset with the default when there is one.
  Option& choice(std::string name, std::string value_name, std::vector<std::string> choices,
                 std::string* out, std::optional<std::string> default_value = std::nullopt);
  Option& choice(std::string name, std::string value_name, std::vector<std::string> choices,
                 std::optional<std::string>* out);
  // A decimal number of Int's width; `out` is set to the default first.
  template <std::integral Int>
  Option& number(std::string name, std::string value_name, Int* out, Int default_value,
                 Sign sign = Sign::kDigitsOnly) {
    *out = default_value;
    return value(std::move(name), std::move(value_name),
                 number_value<Int>(sign, [out](Int v) { *out = v; }),
                 std::to_string(default_value));
  }
  template <std::integral Int>
  Option& number(std::string name, std::string value_name, std::optional<Int>* out,
                 Sign sign = Sign::kDigitsOnly, Range range = Range::kAny) {
    return value(std::move(name), std::move(value_name),
                 number_value<Int>(
                     sign, [out](Int v) { *out = v; }, range));
  }
  // As number(), but a value may also start with one "+" ("+5" is 5).
  template <std::unsigned_integral Int>
  Option& number_plus(std::string name, std::string value_name, Int* out, Int default_value) {
    return number(std::move(name), std::move(value_name), out, default_value, Sign::kPlusAllowed);
  }
  // A flag without a value.
  Option& flag(std::string name, bool* out);

  // Text positionals.
  Option& positional(std::string value_name, std::string* out);
  Option& positional(std::string value_name, std::optional<std::string>* out);
  // The words after "--", in order, any number, those that begin with "-" included.
  Command& trailing(std::string value_name, std::vector<std::string>* out);

  // A subcommand, owned by this command.
  Command& subcommand(std::string name, std::string about = {});
  // A subcommand must follow; given nothing at all, the command prints its help (status 2).
  Command& require_subcommand();
  // True after parse() when this (sub)command was on the command line.
  bool selected() const;

  // Parses the whole command line (argv[0] is skipped). Nothing: go on with the values set.
  // Otherwise the process should exit with the returned status, the help, version or error
  // text having been written to `out` or `err`. Nothing is stored unless the whole command
  // line is accepted.
  std::optional<int> parse(int argc, const char* const* argv);
  std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err);

  // The generated help and usage texts.
  std::string help() const;
  std::string usage() const;

 private:
  struct Parse;

  Command(std::string name, std::string about, Command* parent);

  Option& add(std::unique_ptr<Option::State> state);
  Option::State* find_option(std::string_view name) const;
  Option::State* positional_at(std::size_t index) const;
  Command* find_subcommand(std::string_view name) const;
  // Its own options, then the global ones of the commands above it.
  std::vector<const Option::State*> options_in_scope() const;
  std::string path_name() const;

  std::string name_;
  std::string about_;
  std::string version_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Option::State>> options_;
  std::vector<std::unique_ptr<Command>> subcommands_;
  bool requires_subcommand_ = false;
  bool selected_ = false;
  std::string trailing_name_;
  std::vector<std::string>* trailing_ = nullptr;
};

}  // namespace tolvo::base::cli
