/*
 * Loads, checks and writes the account configuration and the connector's status file. A
 * configuration is read through open_account_config_file, decoded, then passed through
 * validate_account_config, which also gates every save, so no unchecked record is returned or
 * written. Saving creates a new file only, refusing any path where something exists, while the
 * status file beside it is replaced on each write. registration_exists separates "nothing there"
 * from every other failure, so a link or a foreign file is reported rather than treated as absent.
 */
#include <sys/stat.h>

#include <cerrno>

#include <boost/url/url.hpp>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/durable_file.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::config {

// Checks run from cheapest to most detailed; the per-character scan relies on the earlier UTF-8
// check, so decode_utf8 only sees well-formed text. The two rejected ranges are U+202A to U+202E
// and U+2066 to U+2069.
bool is_valid_label(std::string_view text, std::size_t max_chars) {
  if (!base::is_valid_utf8(text)) return false;
  if (base::trim_unicode_whitespace(text).empty()) return false;
  // The limit counts Unicode scalar values, not bytes: a 60-character name in Hangul is about 180
  // bytes and still passes.
  if (base::count_scalar_values(text) > max_chars) return false;
  for (std::size_t i = 0; i < text.size();) {
    auto step = base::decode_utf8(text, i);
    char32_t c = step.scalar;
    if (base::is_control_character(c) || (c >= 0x202a && c <= 0x202e) ||
        (c >= 0x2066 && c <= 0x2069)) {
      return false;
    }
    i += step.length;
  }
  return true;
}

boost::urls::url validate_account_origin(std::string_view origin, bool dev_loopback) {
  boost::urls::url url = detail::parse_url(origin, "invalid account server origin");
  if (!url.has_authority() || url.encoded_host().empty() || !detail::is_origin(url)) {
    throw remote_error::msg(
        "account server must be an origin without credentials, path, query or fragment");
  }
  std::string scheme = detail::scheme_of(url);
  if (scheme != "https" &&
      !(scheme == "http" && dev_loopback && detail::is_literal_loopback(url))) {
    throw remote_error::msg(
        "HTTPS is required; development HTTP requires explicit literal loopback");
  }
  url.normalize_scheme();
  return detail::with_root_path(std::move(url));
}

// Checks run in a fixed order and the first failure is thrown, so a record with both a bad origin
// and a bad token reports the origin.
void validate_account_config(const AccountConfig& account) {
  validate_account_origin(account.origin, account.dev_loopback);
  if (account.version != 2) throw remote_error::msg("unsupported account config version");
  if (account.name && !is_valid_label(*account.name, kMaxMacNameChars)) {
    throw remote_error::msg("invalid Mac name");
  }
  if (!base::parse_uuid(account.host_id)) throw remote_error::msg("invalid Mac ID");
  if (!base::parse_uuid(account.owner.id) || !is_valid_label(account.owner.email, kMaxEmailChars)) {
    throw remote_error::msg("invalid account identity");
  }
  if (!detail::is_valid_token(account.connector_token)) {
    throw remote_error::msg("invalid connector credential");
  }
  if (!is_absolute(account.runtime_dir)) {
    throw remote_error::msg("runtime directory must be absolute");
  }
  if (account.mux_socket && !is_absolute(*account.mux_socket)) {
    throw remote_error::msg("tolvo socket must be absolute");
  }
}

AccountConfig load_account_config(const path& config) {
  base::UniqueFd fd = open_account_config_file(config);
  // One byte past the limit is requested so that a file grown since the size check in
  // open_account_config_file is still caught: 16385 bytes read means too large.
  std::string bytes = base::read_up_to(fd.get(), kMaxAccountConfigBytes + 1);
  if (bytes.size() > kMaxAccountConfigBytes) throw remote_error::msg("account config too large");
  AccountConfig account = remote_error::with_context(
      "invalid account config", [&] { return wire::decode_account_config(bytes); });
  validate_account_config(account);
  return account;
}

void save_account_config(const AccountConfig& account, const path& config) {
  validate_account_config(account);
  check_new_config_path(config);
  std::string bytes = wire::encode_account_config(account);
  // Only a failure at the final move step gets the "without replacing a file" context; a failure
  // at any other step is rethrown unchanged.
  try {
    platform::write_new_file(config, bytes);
  } catch (const platform::FileWriteError& e) {
    if (e.step() != platform::WriteStep::kMove) throw;
    remote_error::context("account config could not be saved without replacing a file");
  }
}

std::optional<AccountConfig> registration_exists(const path& config) {
  struct stat st {};
  // lstat does not follow a final link, so a dangling link still counts as present and then fails
  // in load_account_config, which opens with O_NOFOLLOW.
  if (::lstat(config.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    detail::fail_with_os_context(errno, "private registration cannot be inspected");
  }
  return load_account_config(config);
}

AccountConfig require_account_config(std::optional<AccountConfig> account,
                                     std::string_view message) {
  if (!account) throw remote_error::msg(message);
  return std::move(*account);
}

path status_path(const path& config) {
  // The suffix is appended to the native text, so "/d/acct.json" gives "/d/acct.json.status.json".
  return path(config.native() + ".status.json");
}

void write_connector_status(Observation observation, const path& status_file, bool online) {
  std::optional<path> parent = detail::parent_of(status_file);
  if (!parent) throw remote_error::msg("missing status directory");
  // The parent must already be private; nothing here creates it.
  check_private_resource(*parent, true);
  struct stat st {};
  // An existing status file must pass the owner-only regular-file checks before it is replaced;
  // the descriptor is closed at once.
  if (::lstat(status_file.c_str(), &st) == 0) open_account_config_file(status_file);
  observation.observed_at = base::now_ms();
  observation.online = online;
  std::string bytes = wire::encode_observation(observation);
  platform::WriteOptions options;
  // Not flushed to disk, because a lost status write only loses a report of state.
  options.durable = false;
  try {
    platform::replace_file(status_file, bytes, options);
  } catch (const platform::FileWriteError& e) {
    if (e.step() != platform::WriteStep::kMove) throw;
    remote_error::context("could not update connector status");
  }
}

}  // namespace tolvo::remote::config
