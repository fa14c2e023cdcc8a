/*
 * Builds the tolvo-remote command tree on the base::cli parser, lets the parser write every option
 * into one shared Values record, then turns whichever subcommand was selected into the matching
 * alternative of CliCommand. build must run before parse, and the take_ functions only after a
 * parse that returned no exit status, because they read the selected() flags and dereference
 * required options. The Tree holds both the commands and the values their options point into, so
 * it stays alive from build until the record is made. kCommandNames is indexed by the CliCommand
 * variant's index, so its order must follow the variant's alternatives.
 */
#include "remote/main/cli.hpp"

#include <array>
#include <memory>

#include "base/cli.hpp"

namespace tolvo::remote::cli {

namespace {

// Read by command_name through CliCommand::index(): entry i names the i-th alternative of the
// variant, so reordering either the variant or this array gives wrong names; the size 8 matches
// the variant's eight alternatives.
constexpr std::array<std::string_view, 8> kCommandNames = {
    "saved-transcript", "history", "account", "run", "init", "pair", "devices", "revoke"};

// Where the parser stores the values before the chosen subcommand's record is built.
struct Values {
  // Stays empty unless --language or TOLVO_LANGUAGE was given; take_language turns it into the
  // enum.
  std::optional<std::string> language;
  SavedTranscript saved_transcript;
  History history;
  LoginArgs login;
  // Required only by register (name) and revoke (device), and dereferenced only when those
  // subcommands were selected.
  std::optional<std::string> name, device;
  // config is required on every subcommand that adds it, so the take_ functions dereference it
  // unchecked; saved-transcript and history have no config and return before any dereference.
  std::optional<path> config, runtime_dir, relay_config;
  // dev_loopback here is manage's own flag; register and macs set login.dev_loopback instead.
  bool dev_loopback = false, json = false;
};

// The commands whose selection decides the record.
struct Tree {
  // The subcommands are created as children of this root in build, and the pointers below keep the
  // references those calls return, so they are only used while this Tree lives.
  tolvo::base::cli::Command root{
      std::string(kProgramName),
      "Connect the same live zep sessions in tolvo to a paired remote app"};
  Values v;
  tolvo::base::cli::Command* saved_transcript = nullptr;
  tolvo::base::cli::Command* history = nullptr;
  tolvo::base::cli::Command* account = nullptr;
  tolvo::base::cli::Command* manage = nullptr;
  tolvo::base::cli::Command* register_ = nullptr;
  tolvo::base::cli::Command* macs = nullptr;
  tolvo::base::cli::Command* account_run = nullptr;
  tolvo::base::cli::Command* service = nullptr;
  // Filled in the order of the services table in build, 0 install, 1 status, 2 uninstall, 3 print;
  // take_service depends on that order.
  std::array<tolvo::base::cli::Command*, 4>
      service_commands{};  // install, status, uninstall, print
  tolvo::base::cli::Command* run = nullptr;
  tolvo::base::cli::Command* init = nullptr;
  tolvo::base::cli::Command* pair = nullptr;
  tolvo::base::cli::Command* devices = nullptr;
  tolvo::base::cli::Command* revoke = nullptr;
};

// Every subcommand stores into one shared field per identifier: only one subcommand is ever
// chosen, so no two of them fill a field in one parse.
void add_config(tolvo::base::cli::Command& cmd, Values& v, std::string help = {}) {
  // Every subcommand that calls this makes config required; only register passes its own help
  // text, the others leave the option's help as path() set it.
  auto& option = cmd.path("config", "CONFIG", &v.config).required();
  if (!help.empty()) option.help(std::move(help));
}

// Shared by register and macs, both filling v.login.
void add_login_args(tolvo::base::cli::Command& cmd, Values& v) {
  cmd.text("origin", "ORIGIN", &v.login.origin)
      .required()
      .help("HTTPS origin of your account server, without a path");
  cmd.text("email", "EMAIL", &v.login.email).required();
  cmd.flag("dev-loopback", &v.login.dev_loopback)
      .help("Permit HTTP only for a literal loopback address in local development");
}

// Every option gets a pointer into t.v, so parse writes straight into the values;
// require_subcommand on root, account and service makes parse demand a child at each level, which
// lets each take_ function treat its last branch as the only choice left.
void build(Tree& t) {
  Values& v = t.v;
  tolvo::base::cli::Command& root = t.root;
  root.version(std::string(kVersion));
  root.require_subcommand();
  // The choices are kLanguageNames, so only "auto", "en" or "ko" can reach v.language, whether
  // from the option or from TOLVO_LANGUAGE.
  root.choice("language", "LANGUAGE",
              std::vector<std::string>(main::kLanguageNames.begin(), main::kLanguageNames.end()),
              &v.language)
      .env("TOLVO_LANGUAGE")
      .global()
      .help(
          "Language for CLI guidance: auto, en or ko (uses the saved tolvo preference by "
          "default)");

  t.saved_transcript = &root.subcommand(
      "saved-transcript", "Read a saved conversation without launching or resuming a provider");
  t.saved_transcript->text("saved-id", "SAVED_ID", &v.saved_transcript.saved_id).required();
  t.saved_transcript->flag("summary", &v.saved_transcript.summary)
      .help("Print only page/message counts, never message text");

  t.history = &root.subcommand(
      "history", "Read saved conversation metadata without opening a model or running a task");
  History& h = v.history;
  t.history->text("directory-id", "DIRECTORY_ID", &h.directory_id);
  t.history->text("cursor", "CURSOR", &h.cursor);
  t.history->text("query", "QUERY", &h.query);
  t.history->text("provider", "PROVIDER", &h.provider);
  t.history->text("engine", "ENGINE", &h.engine);
  // kDigitsOnly and kNotNegative keep after and before from ever holding a negative value.
  t.history->number("after", "AFTER", &h.after, tolvo::base::cli::Sign::kDigitsOnly,
                    tolvo::base::cli::Range::kNotNegative);
  t.history->number("before", "BEFORE", &h.before, tolvo::base::cli::Sign::kDigitsOnly,
                    tolvo::base::cli::Range::kNotNegative);
  t.history->text("scope", "SCOPE", &h.scope);
  t.history->flag("wait", &h.wait);
  t.history->flag("summary", &h.summary);

  t.account = &root.subcommand(
      "account", "Email account sign-in, Mac registration and account connector service");
  // Because account demands a child, take_account reaches its final Service branch only when
  // service was chosen.
  t.account->require_subcommand();
  t.manage =
      &t.account->subcommand("manage", "Private JSON-lines setup channel used by the tolvo TUI");
  add_config(*t.manage, v);
  t.manage->path("runtime-dir", "RUNTIME_DIR", &v.runtime_dir);
  t.manage->flag("dev-loopback", &v.dev_loopback);
  t.register_ = &t.account->subcommand(
      "register", "Sign in by email and explicitly grant your account access to this Mac");
  add_login_args(*t.register_, v);
  t.register_->text("name", "NAME", &v.name).required();
  add_config(*t.register_, v,
             "New absolute path in an owner-only directory. Existing files are never replaced");
  t.register_->path("runtime-dir", "RUNTIME_DIR", &v.runtime_dir);
  t.macs = &t.account->subcommand(
      "macs", "Sign in by email and list your registered Macs. The login is not stored");
  add_login_args(*t.macs, v);
  t.account_run =
      &t.account->subcommand("run", "Run an explicitly enrolled Mac's account connector");
  add_config(*t.account_run, v);
  t.service = &t.account->subcommand(
      "service", "Opt in to running this connector automatically after Mac login");
  t.service->require_subcommand();
  const std::array<std::pair<const char*, const char*>, 4> services = {{
      {"install",
       "Install and start this Mac's account connector in the current user's login session"},
      {"status", "Show whether this connector is installed and enabled as a systemd user service"},
      {"uninstall",
       "Stop and remove this connector's login service; retain its private registration config"},
      {"print", "Print the proposed systemd user unit without installing or starting anything"},
  }};
  // Each of the four children gets its own required config; service itself has none, so
  // take_service reads the value the chosen child filled.
  for (std::size_t i = 0; i < services.size(); ++i) {
    t.service_commands[i] = &t.service->subcommand(services[i].first, services[i].second);
    add_config(*t.service_commands[i], v);
  }

  t.run =
      &root.subcommand("run", "Run the outbound connector and private local administration socket");
  add_config(*t.run, v);
  t.init = &root.subcommand(
      "init", "Create private connector config from the relay setup file. Prints no secrets");
  add_config(*t.init, v);
  t.init->path("relay-config", "RELAY_CONFIG", &v.relay_config);
  t.init->path("runtime-dir", "RUNTIME_DIR", &v.runtime_dir);
  t.pair = &root.subcommand(
      "pair", "Display a two-minute QR invitation and approve the incoming device locally");
  add_config(*t.pair, v);
  t.pair->flag("json", &v.json)
      .help("Machine-readable invitation. Local \"yes\" approval is still required");
  t.devices = &root.subcommand("devices", "List devices allowed on this Mac");
  add_config(*t.devices, v);
  t.revoke = &root.subcommand(
      "revoke", "Immediately revoke a paired device on this Mac and the connected relay");
  add_config(*t.revoke, v);
  t.revoke->text("device", "DEVICE", &v.device).required();
}

// Tests install, status and uninstall by index and treats anything else as print, which is only
// right because service requires one of its four children.
account::ServiceCommand take_service(Tree& t) {
  path config = *t.v.config;
  if (t.service_commands[0]->selected()) return account::service::Install{config};
  if (t.service_commands[1]->selected()) return account::service::Status{config};
  if (t.service_commands[2]->selected()) return account::service::Uninstall{config};
  return account::service::Print{config};
}

// Tests manage, register, macs and run in turn; runtime_dir stays optional while config and name
// are dereferenced, since both are required where they appear.
AccountCommand take_account(Tree& t) {
  Values& v = t.v;
  if (t.manage->selected()) return account::Manage{*v.config, v.runtime_dir, v.dev_loopback};
  if (t.register_->selected()) return account::Register{v.login, *v.name, *v.config, v.runtime_dir};
  if (t.macs->selected()) return account::Macs{v.login};
  if (t.account_run->selected()) return account::Run{*v.config};
  return account::Service{take_service(t)};
}

// Tests the alternatives in the variant's order; the final Revoke branch is reached only when
// revoke was chosen, as root requires a subcommand, and revoke requires both config and device.
CliCommand take_command(Tree& t) {
  Values& v = t.v;
  if (t.saved_transcript->selected()) return v.saved_transcript;
  if (t.history->selected()) return v.history;
  if (t.account->selected()) return Account{take_account(t)};
  if (t.run->selected()) return Run{*v.config};
  if (t.init->selected()) return Init{*v.config, v.relay_config, v.runtime_dir};
  if (t.pair->selected()) return Pair{*v.config, v.json};
  if (t.devices->selected()) return Devices{*v.config};
  return Revoke{*v.config, *v.device};
}

// The position in kLanguageNames becomes the enum value, so the enum's order kAuto, kEn, kKo must
// match the names; "ko" is at index 2 and gives Language::kKo.
std::optional<main::Language> take_language(const std::optional<std::string>& word) {
  if (!word) return std::nullopt;
  for (std::size_t i = 0; i < main::kLanguageNames.size(); ++i) {
    if (main::kLanguageNames[i] == *word) return static_cast<main::Language>(i);
  }
  return std::nullopt;  // the parser accepts only the three names
}

}  // namespace

// When parse returns a status (help, version or a refused line) nothing is selected, so the take_
// functions are skipped and that status is returned.
std::variant<Args, int> parse_command_line(const std::vector<std::string>& words, std::ostream& out,
                                           std::ostream& err) {
  // Options keep pointers into tree->v, so the Tree stays at one heap address until take_command
  // has read the values.
  auto tree = std::make_unique<Tree>();
  build(*tree);
  if (auto exit = tree->root.parse(words, out, err)) return *exit;
  return Args{take_language(tree->v.language), take_command(*tree)};
}

// index() runs from 0 to 7 and picks the name at the same position; an Account command has index 2
// and gives "account".
std::string_view command_name(const CliCommand& command) {
  return kCommandNames[command.index()];
}

}  // namespace tolvo::remote::cli
