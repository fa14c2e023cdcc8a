#pragma once

// The command-line parser every program uses: a thin layer over CLI11 that fixes the rules
// all our programs share.
//
// - Options are long-only ("--name VALUE" or "--name=VALUE"); -h/--help and -V/--version are
//   the only short forms.
// - Giving an option or flag twice is a usage error.
// - Numbers are strict decimal of the field's width: digits only (a leading "-" for signed
//   fields); letters, a sign on an unsigned field, an overflow, hexadecimal are refused.
// - An option may fall back on an environment variable when it is not on the command line
//   (an empty value counts as unset); the command line wins.
// - Words after the first "--" go to the command's trailing list when it has one; a bare word
//   before "--" is a usage error unless a positional takes it.
// - Help and version print to standard output with status 0; a usage error prints the
//   message and the usage line to standard error with status 2.
//
//   cli::Command cmd("tolvod", "Persistent local PTY supervisor for tolvo");
//   cmd.version("0.1.0");
//   cmd.text("socket", "SOCKET", &args.socket).env("TOLVO_SOCKET");
//   cmd.number("max-active-agents", "MAX_ACTIVE_AGENTS", &args.max_active_agents, 32);
//   cmd.trailing("ARGV", &args.argv);
//   if (auto exit = cmd.parse(argc, argv)) return *exit;

#include <charconv>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tolvo::cli {

// Exit statuses of the parser's own endings.
inline constexpr int kExitHelp = 0;
inline constexpr int kExitUsage = 2;

// A decimal integer of exactly the type's range: ASCII digits, with one leading "-" only for a
// signed type; nothing else (no "+", no spaces, no "0x", no exponent).
template <std::integral Int>
std::optional<Int> parse_decimal(std::string_view text) {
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

class Command;

// One option of a command, for the settings that not every option has.
class Option {
 public:
  // Read when the option is not on the command line; an empty value counts as unset.
  Option& env(std::string variable);
  Option& required();
  // Usage error when both are given.
  Option& excludes(Option& other);
  // Usage error when this one is given without `other`.
  Option& needs(Option& other);
  // Leaves the option out of the help text.
  Option& hidden();
  // A sentence shown beside the option in the help text.
  Option& help(std::string text);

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
  Option& number(std::string name, std::string value_name, Int* out, Int default_value) {
    *out = default_value;
    return add_value(std::move(name), std::move(value_name), number_check<Int>(),
                     [out](const std::string& v) { *out = *parse_decimal<Int>(v); },
                     std::to_string(default_value), {});
  }
  template <std::integral Int>
  Option& number(std::string name, std::string value_name, std::optional<Int>* out) {
    return add_value(std::move(name), std::move(value_name), number_check<Int>(),
                     [out](const std::string& v) { *out = *parse_decimal<Int>(v); }, std::nullopt,
                     {});
  }
  // As number(), but a value may also start with one "+" ("+5" is 5).
  template <std::unsigned_integral Int>
  Option& number_plus(std::string name, std::string value_name, Int* out, Int default_value) {
    *out = default_value;
    auto digits = [](const std::string& v) -> std::string_view {
      std::string_view text = v;
      if (!text.empty() && text.front() == '+') text.remove_prefix(1);
      return text;
    };
    Check check = [digits](const std::string& v) -> std::string {
      if (parse_decimal<Int>(digits(v))) return {};
      return number_error(v, false, sizeof(Int) * 8);
    };
    return add_value(std::move(name), std::move(value_name), std::move(check),
                     [out, digits](const std::string& v) { *out = *parse_decimal<Int>(digits(v)); },
                     std::to_string(default_value), {});
  }
  // A flag without a value.
  Option& flag(std::string name, bool* out);

  // A positional argument, in the order they are added.
  Option& positional(std::string value_name, std::string* out);
  Option& positional(std::string value_name, std::optional<std::string>* out);
  // The words after "--", in order, any number, those that begin with "-" included.
  Command& trailing(std::string value_name, std::vector<std::string>* out);

  // A subcommand, owned by this command.
  Command& subcommand(std::string name, std::string about);
  // A usage error when no subcommand is given.
  Command& require_subcommand();
  // True after parse() when this (sub)command was on the command line.
  bool selected() const;

  // Parses the whole command line (argv[0] is skipped). Nothing: go on with the values set.
  // Otherwise the process should exit with the returned status, the help, version or error
  // text having been written to `out` or `err`.
  std::optional<int> parse(int argc, const char* const* argv);
  std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out,
                           std::ostream& err);

  // The generated help and usage texts.
  std::string help() const;
  std::string usage() const;

 private:
  using Check = std::function<std::string(const std::string&)>;
  using Apply = std::function<void(const std::string&)>;

  Command(std::string name, std::string about, Command* parent);

  Option& add_value(std::string name, std::string value_name, Check check, Apply apply,
                    std::optional<std::string> default_text, std::vector<std::string> choices);
  Option& add_positional(std::string value_name, bool required, Apply apply);

  template <std::integral Int>
  static Check number_check() {
    return [](const std::string& v) -> std::string {
      if (parse_decimal<Int>(v)) return {};
      return number_error(v, std::is_signed_v<Int>, sizeof(Int) * 8);
    };
  }
  static std::string number_error(const std::string& value, bool is_signed, std::size_t bits);

  void attach();
  void apply_results();
  const Command* deepest_selected() const;
  Command* deepest_selected();
  std::string path_name() const;

  std::string name_;
  std::string about_;
  std::string version_;
  Command* parent_ = nullptr;
  std::unique_ptr<CLI::App> owned_app_;  // the root's
  CLI::App* app_ = nullptr;
  std::vector<std::unique_ptr<Option::State>> options_;
  std::vector<std::unique_ptr<Command>> subcommands_;
  std::string trailing_name_;
  std::vector<std::string>* trailing_ = nullptr;
};

}  // namespace tolvo::cli
