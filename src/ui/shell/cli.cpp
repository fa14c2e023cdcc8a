/*
 * Builds the option table of the tolvo client on a base::cli::Command whose options write straight
 * into an Args and a RawArgs. Once parsing succeeds, the raw language and theme names become
 * enumerations. help_text builds the same table against throwaway structs only to render it, so
 * help and parsing share one definition.
 */
#include "ui/shell/cli.hpp"

#include <sstream>

#include "base/cli.hpp"

namespace tolvo::ui {

namespace {

// The raw values as the parser leaves them, before they become enumerations.
struct RawArgs {
  // Kept as text because the parser only checks the word against the listed names, and conversion
  // happens in parse_args.
  std::optional<std::string> language;
  std::optional<std::string> theme;
};

// Copies any range of names, such as an array of string_views, into the vector of strings that
// choice() takes.
template <typename Names>
std::vector<std::string> name_list(const Names& names) {
  return {names.begin(), names.end()};
}

// The option table, in the order the help lists it.
std::unique_ptr<base::cli::Command> ui_cli_command(Args& args, RawArgs& raw) {
  auto cmd = std::make_unique<base::cli::Command>(
      "tolvo", "Personal terminal workspace for local coding agents");
  cmd->version("0.1.0");
  cmd->choice("language", "LANGUAGE", name_list(i18n::kLanguageNames), &raw.language)
      .env("TOLVO_LANGUAGE")
      .help("UI language: auto uses your system locale; overrides the saved preference");
  cmd->choice("theme", "THEME", name_list(theme::kThemeNames), &raw.theme)
      .env("TOLVO_THEME")
      .help("Use a built-in theme for this UI, ignoring file color overrides");
  cmd->flag("list-themes", &args.list_themes).help("List built-in themes and exit");
  // Has an environment fallback but no help line.
  cmd->path("socket", "SOCKET", &args.socket).env("TOLVO_SOCKET");
  auto& demo =
      cmd->flag("demo", &args.demo.demo).help("Render representative data without a supervisor");
  auto& demo_tide = cmd->flag("demo-tide", &args.demo.demo_tide)
                        .help("Explore the Tide design with offline Korean task fixtures");
  auto& demo_done_gate = cmd->flag("demo-done-gate", &args.demo.demo_done_gate)
                             .help("Render the proof-first Done Gate without a supervisor");
  // The default given here, 16, matches Args::refresh_ms.
  cmd->number_plus("refresh-ms", "REFRESH_MS", &args.refresh_ms, std::uint64_t{16});
  cmd->path("config", "CONFIG", &args.config)
      .env("TOLVO_CONFIG")
      .help("Load user settings from this TOML file");
  cmd->flag("print-default-config", &args.print_default_config)
      .help("Print the default key configuration and exit");
  auto& remote = cmd->flag("remote", &args.remote.remote)
                     .help("Open iPhone remote settings without starting or attaching a workspace");
  cmd->path("remote-config", "REMOTE_CONFIG", &args.remote.remote_config)
      .help("Private account config (default: ~/.tolvo-remote/account.json)");
  cmd->path("remote-runtime-dir", "REMOTE_RUNTIME_DIR", &args.remote.remote_runtime_dir)
      .help("Explicit zep remote runtime directory for this Mac registration");
  cmd->flag("remote-dev-loopback", &args.remote.remote_dev_loopback)
      .help("Allow literal-loopback HTTP for local remote setup tests only");

  // Together with the two lines below, every one of the six pairs among demo, demo-tide,
  // demo-done-gate and remote is declared exclusive, so at most one of these four modes can be
  // given. list-themes and print-default-config are not part of this.
  demo_tide.excludes(demo).excludes(demo_done_gate);
  demo_done_gate.excludes(demo);
  remote.excludes(demo).excludes(demo_tide).excludes(demo_done_gate);
  return cmd;
}

}  // namespace

std::optional<int> parse_args(const std::vector<std::string>& words, Args& args, std::ostream& out,
                              std::ostream& err) {
  RawArgs raw;
  auto cmd = ui_cli_command(args, raw);
  // A returned status (help, version or usage error) ends parsing before any conversion, and
  // `args` may then be partly filled.
  if (auto exit = cmd->parse(words, out, err)) return exit;
  // The name has already passed the choice check against kLanguageNames, so the lookup gets only a
  // listed name.
  if (raw.language) args.language = i18n::language_from_name(*raw.language);
  if (raw.theme) args.theme = theme::theme_from_name(*raw.theme);
  return std::nullopt;
}

std::string help_text() {
  // Throwaway targets: the options need somewhere to point, but nothing is parsed.
  Args args;
  RawArgs raw;
  return ui_cli_command(args, raw)->help();
}

}  // namespace tolvo::ui
