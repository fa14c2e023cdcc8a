/*
 * Manages a per-config systemd user unit that runs `account run --config` for the account
 * connector. The unit text is built from the canonical executable and config paths; each config
 * gets its own label from a hash of its path. run_service_operation finds the user unit folder,
 * checking every level's owner and permissions and creating levels only for install. It refuses to
 * act if an existing unit file differs from the expected text, or if the unit is enabled without
 * its file. Install, uninstall and inspect all go through an injected systemctl runner, and
 * results are read back from disk and systemctl.
 */
#include "remote/service/login_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/digest.hpp"
#include "base/env_paths.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "platform/process_info.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::service {

namespace {

constexpr std::string_view kDirectoryRefused =
    "login service directory must be owned by you and not writable by others";
constexpr std::string_view kDiffers =
    "installed service differs from this executable/config; refusing to modify it";
constexpr std::string_view kRejected = "systemctl rejected the account connector service operation";

std::string unit_name(const std::string& label) {
  return label + ".service";
}

// A failed canonicalization is thrown as a base::OsError inside try, so the catch hands that
// in-flight exception to remote_error::context together with the message.
path canonical_or(const path& p, std::string_view message) {
  std::error_code ec;
  path canonical = std::filesystem::canonical(p, ec);
  if (ec) {
    try {
      throw base::OsError(ec.value());
    } catch (...) {
      remote_error::context(message);
    }
  }
  return canonical;
}

path canonical_executable() {
  return canonical_or(platform::executable_path(), "could not resolve connector executable");
}

// A directory of the user's own that nobody else may write; a link is refused.
void check_service_directory(const path& dir) {
  // lstat does not follow links, so a symlink fails S_ISDIR and is refused. The directory must
  // also belong to the effective user and must not be group- or world-writable.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    try {
      base::throw_last_os_error();
    } catch (...) {
      remote_error::context("login service directory unavailable");
    }
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    throw remote_error::msg(kDirectoryRefused);
  }
}

bool exists_no_follow(const path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  base::throw_last_os_error();
}

// The folder that holds the user's units: XDG_CONFIG_HOME when absolute, else ~/.config, then
// systemd/user; each level checked, and made 0700 when `create`.
path unit_folder(bool create) {
  // HOME itself passes the same ownership check as the folders below it.
  const char* home_env = std::getenv("HOME");
  if (!home_env) throw remote_error::msg("home directory unavailable");
  const path home(home_env);
  if (!config::is_absolute(home)) throw remote_error::msg("home directory must be absolute");
  check_service_directory(home);
  const path config_home = base::absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
  path folder = config_home;
  // The "" step checks config_home itself before systemd and user are appended. Without create, a
  // missing level is skipped and the path is still returned, so inspect and uninstall work on a
  // folder that does not exist.
  for (const char* step : {"", "systemd", "user"}) {
    if (*step) folder /= step;
    if (!exists_no_follow(folder)) {
      if (!create) continue;
      if (::mkdir(folder.c_str(), 0700) != 0) base::throw_last_os_error();
      if (!exists_no_follow(folder)) continue;
    }
    check_service_directory(folder);
  }
  return folder;
}

bool inspect_installed_service(const path& unit) {
  struct stat st {};
  if (::lstat(unit.c_str(), &st) == 0) return true;
  // ENOTDIR also counts as absent, for when a path component is not a directory.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  try {
    base::throw_last_os_error();
  } catch (...) {
    remote_error::context("could not inspect installed service");
  }
}

void check_installed_service(const path& unit, const std::string& expected) {
  const std::string bytes =
      config::detail::read_private_file(unit, kMaxUnitBytes, "invalid installed account service");
  // Any byte difference refuses, including a file this code wrote for another executable path.
  if (bytes != expected) throw remote_error::msg(kDiffers);
}

void run_accepted(const platform::SystemctlRunner& systemctl, std::vector<std::string> args) {
  if (!systemctl(args).status.success()) throw remote_error::msg(kRejected);
}

bool is_loaded(const platform::SystemctlRunner& systemctl, const std::string& unit) {
  const platform::SystemctlResult result =
      systemctl({"--user", "show", "--property=UnitFileState", "--value", unit});
  if (!result.status.success()) {
    throw remote_error::msg("login service inspection failed; its loaded state is unknown");
  }
  const std::string_view out = result.out;
  // Only the first line of output is compared, so "loaded" here means a UnitFileState of exactly
  // "enabled"; "disabled" or an empty value counts as not loaded.
  return out.substr(0, out.find('\n')) == "enabled";
}

void write_unit(const path& unit, const std::string& text) {
  if (!unit.has_parent_path()) throw remote_error::msg("invalid service path");
  try {
    platform::write_new_file(unit, text);
  } catch (const platform::FileWriteError& e) {
    // Only a failure at the final move step gets the "already exists" context; failures at other
    // steps are rethrown as they are.
    if (e.step() != platform::WriteStep::kMove) throw;
    remote_error::context("login service already exists or cannot be installed");
  }
}

}  // namespace

std::string service_label(const path& canonical_config) {
  // Example: a config path whose SHA-256 hex begins "0123456789abcdef…" gives kLabelPrefix
  // followed by those 16 digits, so two configs produce two distinct units.
  return std::string(kLabelPrefix) + base::sha256_hex(canonical_config.native()).substr(0, 16);
}

std::string unit_escape(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    // Decodes UTF-8 scalar by scalar and rejects C0 controls and the range 0x7f–0x9f.
    if (step.scalar < 0x20 || (step.scalar >= 0x7f && step.scalar <= 0x9f)) {
      throw remote_error::msg("service paths must not contain control characters");
    }
    const std::string_view bytes = text.substr(pos, step.length);
    pos += step.length;
    // Backslash and double quote get a backslash for the quoted ExecStart arguments, while % and $
    // are doubled so systemd reads no specifier or variable. Example: "a$b%" becomes "a$$b%%".
    if (bytes == "\\" || bytes == "\"") out += '\\';
    if (bytes == "%" || bytes == "$") out += bytes;
    out += bytes;
  }
  return out;
}

std::string check_service_paths(const path& executable, const path& canonical_config) {
  if (!config::is_absolute(executable) || !config::is_absolute(canonical_config)) {
    throw remote_error::msg("service paths must be absolute");
  }
  // UTF-8 is checked before escaping, because unit_escape decodes the text as UTF-8.
  if (!base::is_valid_utf8(executable.native())) {
    throw remote_error::msg("service executable path must be UTF-8");
  }
  const std::string exe = unit_escape(executable.native());
  if (!base::is_valid_utf8(canonical_config.native())) {
    throw remote_error::msg("service config path must be UTF-8");
  }
  const std::string config = unit_escape(canonical_config.native());
  return "[Unit]\n"
         "Description=tolvo account connector\n"
         "\n"
         "[Service]\n"
         "ExecStart=\"" +
         exe + "\" account run --config \"" + config +
         "\"\n"
         "Restart=always\n"
         "RestartSec=30\n"
         "KillSignal=SIGINT\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

std::string render_unit(const path& config) {
  // Loading the config first makes an invalid config fail before any path is resolved.
  config::load_account_config(config);
  const path canonical_config = canonical_or(config, "could not resolve account config path");
  return check_service_paths(canonical_executable(), canonical_config);
}

ServiceState run_service_operation(const path& config, ServiceOperation operation,
                                   const platform::SystemctlRunner& systemctl) {
  config::load_account_config(config);
  const path canonical_config = canonical_or(config, "could not resolve account config path");
  const path executable = canonical_executable();
  // The unit folder is created only for install.
  const path folder = unit_folder(operation == ServiceOperation::kInstall);
  const std::string label = service_label(canonical_config);
  const path unit_file = folder / unit_name(label);
  const std::string expected = check_service_paths(executable, canonical_config);
  const std::string unit = unit_name(label);

  bool installed = inspect_installed_service(unit_file);
  if (installed) check_installed_service(unit_file, expected);
  bool loaded = is_loaded(systemctl, unit);
  // Refuses an enabled unit that has no file in the folder, since that unit is not one this code
  // installed.
  if (loaded && !installed) {
    throw remote_error::msg(
        "service label is loaded without its owned unit file; refusing to modify it");
  }
  // Reads the file's presence and the enabled state again after the operation, instead of assuming
  // the commands took effect.
  auto state = [&] {
    return ServiceState{true, true, inspect_installed_service(unit_file),
                        is_loaded(systemctl, unit)};
  };
  switch (operation) {
    case ServiceOperation::kInspect:
      return ServiceState{true, true, installed, loaded};
    case ServiceOperation::kInstall:
      // An enabled unit is reported as it is, and nothing is run.
      if (loaded) return ServiceState{true, true, installed, loaded};
      // An existing file is kept, since its contents were already checked against the expected
      // text.
      if (!installed) write_unit(unit_file, expected);
      if (!base::is_valid_utf8(unit_file.native())) throw remote_error::msg("invalid service path");
      run_accepted(systemctl, {"--user", "daemon-reload"});
      run_accepted(systemctl, {"--user", "enable", "--now", unit});
      return state();
    case ServiceOperation::kUninstall:
      // The unit is disabled and stopped before its file is touched.
      if (loaded) run_accepted(systemctl, {"--user", "disable", "--now", unit});
      if (installed) {
        // The contents are checked again just before unlink, then daemon-reload makes systemd drop
        // the removed unit.
        check_installed_service(unit_file, expected);
        if (::unlink(unit_file.c_str()) != 0) base::throw_last_os_error();
        run_accepted(systemctl, {"--user", "daemon-reload"});
      }
      return state();
  }
  return ServiceState{true, true, installed, loaded};
}

}  // namespace tolvo::remote::service
