#pragma once

// The tolvo-remote command line: the top command with its global --language, the subcommands
// in their order (saved-transcript, history, account with its own tree, run, init, pair,
// devices, revoke), parsed into one Args record.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote/main/language.hpp"
#include "remote/main/version.hpp"

namespace tolvo::remote::cli {

using std::filesystem::path;

// The sign-in options of `account register` and `account macs`.
struct LoginArgs {
  std::string origin;
  std::string email;
  bool dev_loopback = false;
  friend bool operator==(const LoginArgs&, const LoginArgs&) = default;
};

struct SavedTranscript {
  std::string saved_id;
  bool summary = false;
  friend bool operator==(const SavedTranscript&, const SavedTranscript&) = default;
};

struct History {
  std::optional<std::string> directory_id;
  std::optional<std::string> cursor;
  std::optional<std::string> query;
  std::optional<std::string> provider;
  std::optional<std::string> engine;
  std::optional<std::int64_t> after;  // never negative: the filter it feeds is unsigned
  std::optional<std::int64_t> before;
  std::optional<std::string> scope;
  bool wait = false;
  bool summary = false;
  friend bool operator==(const History&, const History&) = default;
};

namespace account {

struct Manage {
  path config;
  std::optional<path> runtime_dir;
  bool dev_loopback = false;
  friend bool operator==(const Manage&, const Manage&) = default;
};
struct Register {
  LoginArgs login;
  std::string name;
  path config;
  std::optional<path> runtime_dir;
  friend bool operator==(const Register&, const Register&) = default;
};
struct Macs {
  LoginArgs login;
  friend bool operator==(const Macs&, const Macs&) = default;
};
struct Run {
  path config;
  friend bool operator==(const Run&, const Run&) = default;
};

namespace service {
struct Install {
  path config;
  friend bool operator==(const Install&, const Install&) = default;
};
struct Status {
  path config;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Uninstall {
  path config;
  friend bool operator==(const Uninstall&, const Uninstall&) = default;
};
struct Print {
  path config;
  friend bool operator==(const Print&, const Print&) = default;
};
}  // namespace service

using ServiceCommand =
    std::variant<service::Install, service::Status, service::Uninstall, service::Print>;

struct Service {
  ServiceCommand command;
  friend bool operator==(const Service&, const Service&) = default;
};

}  // namespace account

using AccountCommand =
    std::variant<account::Manage, account::Register, account::Macs, account::Run, account::Service>;

struct Account {
  AccountCommand command;
  friend bool operator==(const Account&, const Account&) = default;
};
struct Run {
  path config;
  friend bool operator==(const Run&, const Run&) = default;
};
struct Init {
  path config;
  std::optional<path> relay_config;
  std::optional<path> runtime_dir;
  friend bool operator==(const Init&, const Init&) = default;
};
struct Pair {
  path config;
  bool json = false;
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct Devices {
  path config;
  friend bool operator==(const Devices&, const Devices&) = default;
};
struct Revoke {
  path config;
  std::string device;
  friend bool operator==(const Revoke&, const Revoke&) = default;
};

using CliCommand =
    std::variant<SavedTranscript, History, Account, Run, Init, Pair, Devices, Revoke>;

struct Args {
  std::optional<main::Language> language;  // --language, else TOLVO_LANGUAGE
  CliCommand command;
  friend bool operator==(const Args&, const Args&) = default;
};

// Parses the words after the program name. The parsed command line, or the status to exit with
// after help or version (0) or a refused command line (2), whose text has been written to
// `out` or `err`. TOLVO_LANGUAGE is read while the command tree is built and checked like the
// option.
std::variant<Args, int> parse_command_line(const std::vector<std::string>& words, std::ostream& out,
                                           std::ostream& err);

// The subcommand's name as the user typed it at the top level ("history", "account", …).
std::string_view command_name(const CliCommand& command);

}  // namespace tolvo::remote::cli
