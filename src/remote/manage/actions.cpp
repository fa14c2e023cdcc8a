// The eight actions of the set-up helper, each carried out on the helper's session.

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "platform/file_ops.hpp"
#include "remote/account/registration.hpp"
#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/manage/helper.hpp"
#include "remote/service/login_service.hpp"

namespace tolvo::remote::manage {

namespace asio = boost::asio;
using asio::awaitable;
using service::ServiceOperation;

namespace {

// Thrown by both `verify_code` and `revoke` when the signed-in account is not the one the
// registration names.
constexpr std::string_view kNotOwned = "verified account does not own this registration";
constexpr std::string_view kNotRegistered = "this Mac is not registered";

// Folds only ASCII A–Z, and every other byte must match exactly. For example "Ab@x" and "aB@X" are
// equal, while strings of different byte lengths never are.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An expired login stays in the session but counts as absent here. Its `expires_at` is compared
// with the current time in milliseconds.
bool holds_valid_login(const SetupSession& session) {
  return session.login && session.login->expires_at > base::now_ms();
}

using account::normalise_email;
using async::attempt;

awaitable<void> request_code(SetupSession& session, const action::RequestCode& a) {
  const std::string email = normalise_email(a.email);
  account::AccountApi connection =
      account::build_http_client(a.origin, email, session.dev_loopback);
  // On a registered Mac, a code may be requested only from the registration's server and for its
  // owner email. This limits a new sign-in to one that can remove that registration.
  if (const auto registered = config::registration_exists(session.config)) {
    const auto origin =
        config::validate_account_origin(registered->origin, registered->dev_loopback);
    if (!account::same_origin(origin, connection.origin) ||
        !iequals_ascii(registered->owner.email, email)) {
      throw remote_error::msg(
          "use this Mac's existing server and owner email to remove registration");
    }
  }
  const auto delivery = account::decode_reply<account::PublicConfig>(co_await account::call_api(
      connection, std::string(account::kConfigPath), std::nullopt, std::nullopt));
  // Any other delivery mode is refused before any session state changes.
  if (delivery.email_delivery != "smtp" && delivery.email_delivery != "local-test") {
    throw remote_error::msg("unsupported account email delivery mode");
  }
  co_await revoke_temporary_login(session);
  session.challenge.reset();
  session.connection = std::move(connection);
  session.email = email;
  session.local_test = delivery.email_delivery == "local-test";
  // Set last. If the request fails, the session keeps the new connection and email but has no
  // challenge, so `verify_code` refuses until a code is requested again.
  session.challenge = co_await account::request_code(*session.connection, email);
}

awaitable<void> verify_code(SetupSession& session, const action::VerifyCode& a) {
  if (!session.connection || !session.challenge) {
    throw remote_error::msg("request an email code first");
  }
  account::Login login =
      co_await account::verify_code(*session.connection, *session.challenge, a.code);
  // Ownership needs the same email, compared without ASCII case, plus either no registration or a
  // registration whose owner id equals the account id. A registration that cannot be read counts
  // as not owned.
  bool owned = session.email && iequals_ascii(login.account.email, *session.email);
  if (owned) {
    try {
      const auto registered = config::registration_exists(session.config);
      owned = !registered || registered->owner.id == login.account.id;
    } catch (const std::exception&) {
      owned = false;
    }
  }
  // Reached only after verification succeeded. A `verify_code` that throws leaves the challenge in
  // place for another try.
  session.challenge.reset();
  if (owned) {
    session.login = std::move(login);
    co_return;
  }
  // `attempt` captures any logout failure, so `kNotOwned` is thrown whether or not the logout
  // succeeded.
  co_await attempt(
      [&]() -> awaitable<void> { co_await account::logout(*session.connection, login); });
  throw remote_error::msg(kNotOwned);
}

awaitable<void> register_mac(SetupSession& session, const action::Register& a) {
  if (!a.confirmed) throw remote_error::msg("confirm remote access before registering this Mac");
  if (config::registration_exists(session.config)) {
    throw remote_error::msg("this Mac is already registered");
  }
  if (!config::is_valid_label(a.name, config::kMaxMacNameChars)) {
    throw remote_error::msg("Mac name must contain 1–60 printable characters");
  }
  if (!holds_valid_login(session))
    throw remote_error::msg("verify an email code before registering");
  config::check_new_config_path(session.config);
  if (!session.connection) throw remote_error::msg("account connection missing");
  const account::AccountApi& connection = *session.connection;
  // A copy, because `revoke_temporary_login` moves the login out of the session, while the
  // rollback below still needs it.
  const account::Login login = *session.login;
  const auto registered = account::decode_reply<account::Registered>(co_await account::call_api(
      connection, std::string(account::kMacsPath), login.token, account::register_body(a.name)));
  AccountConfig config = account::registration_config(a.name, connection, login, registered,
                                                      session.runtime_dir, session.dev_loopback);
  // The save failure is captured instead of handled in the catch block, because the rollback below
  // must `co_await`, and C++ forbids `co_await` inside a handler.
  std::exception_ptr saved;
  try {
    config::save_account_config(config, session.config);
  } catch (...) {
    saved = std::current_exception();
  }
  if (!saved) {
    co_await revoke_temporary_login(session);
    co_return;
  }
  // The server's Mac is revoked only when the id it returned parses as a UUID. Otherwise the save
  // error is rethrown with no rollback.
  if (base::parse_uuid(registered.mac.id)) {
    const std::exception_ptr rollback = co_await attempt([&]() -> awaitable<void> {
      co_await account::revoke_mac(connection, login, registered.mac.id);
    });
    // A failed rollback only adds a warning. The error thrown is still the save error.
    if (rollback) {
      session.warning =
          "Registration could not be saved or rolled back. Remove the unfinished Mac in the "
          "phone's account settings.";
    }
  }
  std::rethrow_exception(saved);
}

void start(SetupSession& session) {
  const AccountConfig registered = config::require_account_config(
      config::registration_exists(session.config), "register this Mac first");
  const ServiceState state =
      service::run_service_operation(session.config, ServiceOperation::kInspect, session.systemctl);
  // With the service not loaded, a failed lock probe means a connector was started by hand, and
  // installing the service then is refused.
  if (!state.loaded && !config::probe_connector_lock(session.config)) {
    throw remote_error::msg(
        "connector is already running outside this login service; stop it before enabling "
        "auto-start");
  }
  if (registered.dev_loopback && !session.dev_loopback) {
    throw remote_error::msg("development registration requires explicit loopback mode");
  }
  // Reached only after every check has passed, so a refused start installs nothing.
  service::run_service_operation(session.config, ServiceOperation::kInstall, session.systemctl);
}

void stop(SetupSession& session) {
  config::require_account_config(config::registration_exists(session.config), kNotRegistered);
  service::run_service_operation(session.config, ServiceOperation::kUninstall, session.systemctl);
  // A failed probe after uninstalling does not fail `stop`. It only warns that a foreground
  // connector may still hold the lock.
  if (!config::probe_connector_lock(session.config)) {
    session.warning =
        "Login auto-start is disabled. A foreground connector may still be running; stop it in "
        "its terminal.";
  }
}

// Removes the service, the status file and the configuration of a registration whose server
// access is gone, holding the process lock so that no connector starts meanwhile.
void remove_local_registration(SetupSession& session, const AccountConfig& removed) {
  // Reloads the configuration and compares `host_id` and `connector_token`. It runs once before
  // anything is removed and again under the lock, so a registration replaced in between is left
  // alone.
  auto unchanged = [&](std::string_view message) {
    const AccountConfig now = config::load_account_config(session.config);
    if (now.host_id != removed.host_id || now.connector_token != removed.connector_token) {
      throw remote_error::msg(message);
    }
  };
  unchanged("registration changed; refresh before removing it");
  service::run_service_operation(session.config, ServiceOperation::kUninstall, session.systemctl);
  // The lock is held until this function returns, so it covers both unlinks below. An exception
  // from the lock attempt is treated the same as finding the lock held.
  const base::UniqueFd lock = config::open_account_config_file(session.config);
  bool locked = false;
  try {
    locked = platform::try_lock_exclusive(lock.get());
  } catch (const std::exception&) {
  }
  // By this point the service has already been uninstalled, so a refusal here leaves only the
  // files in place.
  if (!locked) {
    throw remote_error::msg(
        "connector is still running; stop it before removing local registration");
  }
  unchanged("registration changed during cleanup");
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(session.config, ec);
  if (ec) throw std::filesystem::filesystem_error("canonical", session.config, ec);
  // Derived from the canonical configuration path, the same way `connector_state` finds the status
  // file.
  const std::filesystem::path status = config::status_path(canonical);
  struct stat st {};
  // `lstat` sees an entry even if it is a symlink. A missing status file is not an error, and only
  // an existing one is removed.
  if (::lstat(status.c_str(), &st) == 0) {
    config::open_account_config_file(status);
    if (::unlink(status.c_str()) != 0) base::throw_last_os_error();
  }
  // The unlink error is rethrown under the context "could not remove revoked private
  // registration".
  if (::unlink(session.config.c_str()) != 0) {
    try {
      base::throw_last_os_error();
    } catch (...) {
      remote_error::context("could not remove revoked private registration");
    }
  }
}

awaitable<void> revoke(SetupSession& session, const action::Revoke& a) {
  if (!a.confirmed) throw remote_error::msg("confirm Mac registration removal");
  const AccountConfig removed =
      config::require_account_config(config::registration_exists(session.config), kNotRegistered);
  if (!holds_valid_login(session)) {
    throw remote_error::msg("verify the owner's email again before removing this Mac");
  }
  if (!session.connection) throw remote_error::msg("account connection missing");
  const account::AccountApi& connection = *session.connection;
  const account::Login login = *session.login;
  const auto origin = config::validate_account_origin(removed.origin, removed.dev_loopback);
  // The login must belong to the registration's owner and come from the registration's server.
  // Otherwise nothing is revoked.
  if (login.account.id != removed.owner.id || !account::same_origin(origin, connection.origin)) {
    throw remote_error::msg(kNotOwned);
  }
  const auto macs = account::decode_reply<account::Macs>(co_await account::call_api(
      connection, std::string(account::kMacsPath), login.token, std::nullopt));
  // Starts from the count limit, and each entry can only clear it. One bad id or name makes the
  // whole list invalid, and then nothing is revoked.
  bool valid = macs.macs.size() <= kMaxListedMacs;
  bool listed = false;
  for (const account::Mac& mac : macs.macs) {
    valid = valid && base::parse_uuid(mac.id) &&
            config::is_valid_label(mac.name, config::kMaxMacNameChars);
    listed = listed || mac.id == removed.host_id;
  }
  if (!valid) throw remote_error::msg("invalid account Mac list");
  // A Mac missing from the server's list is treated as already revoked, and local cleanup still
  // runs.
  if (listed) co_await account::revoke_mac(connection, login, removed.host_id);
  std::exception_ptr cleanup;
  // The cleanup failure is captured so that the temporary login can be revoked with `co_await`
  // first, which is not allowed inside a catch block.
  try {
    remove_local_registration(session, removed);
  } catch (...) {
    cleanup = std::current_exception();
  }
  co_await revoke_temporary_login(session);
  if (cleanup) {
    // Appended, not assigned, because `revoke_temporary_login` may already have set a warning. The
    // connection and email are kept so that the user can authenticate again and retry.
    append_warning(session.warning,
                   "Server access was revoked. Local service/config cleanup is incomplete; stop "
                   "the connector, then authenticate and retry removal.");
    std::rethrow_exception(cleanup);
  }
  session.connection.reset();
  session.email.reset();
  session.challenge.reset();
}

awaitable<void> cancel(SetupSession& session) {
  // Runs before the connection is reset, because the logout needs it.
  co_await revoke_temporary_login(session);
  session.challenge.reset();
  session.connection.reset();
  session.email.reset();
  session.local_test = false;
}

}  // namespace

awaitable<void> revoke_temporary_login(SetupSession& session) {
  // Moving out of the optional leaves it engaged, so the reset is needed. After this call the
  // session never holds the login, even if the logout fails. Without a connection, the login is
  // dropped with no server call.
  std::optional<account::Login> login = std::move(session.login);
  session.login.reset();
  if (!login || !session.connection) co_return;
  const std::exception_ptr failure = co_await attempt(
      [&]() -> awaitable<void> { co_await account::logout(*session.connection, *login); });
  if (failure) {
    // Assigned, so it replaces any earlier warning. `revoke` appends its own warning only after
    // this call.
    session.warning =
        "Temporary sign-in could not be revoked on the server. No account token was saved "
        "locally.";
  }
}

awaitable<void> run_action(SetupSession& session, const Action& action) {
  // Status only reads the registration, which throws if it is unreadable, and keeps the previous
  // action's warning. Every other action clears the warning first.
  if (const auto* status = std::get_if<action::Status>(&action)) {
    (void)status;
    config::registration_exists(session.config);
    co_return;
  }
  session.warning.reset();
  if (const auto* a = std::get_if<action::RequestCode>(&action)) {
    co_await request_code(session, *a);
  } else if (const auto* v = std::get_if<action::VerifyCode>(&action)) {
    co_await verify_code(session, *v);
  } else if (const auto* r = std::get_if<action::Register>(&action)) {
    co_await register_mac(session, *r);
  } else if (std::holds_alternative<action::Start>(action)) {
    // `start` and `stop` run synchronously, with nothing awaited.
    start(session);
  } else if (std::holds_alternative<action::Stop>(action)) {
    stop(session);
  } else if (const auto* k = std::get_if<action::Revoke>(&action)) {
    co_await revoke(session, *k);
  } else if (std::holds_alternative<action::Cancel>(action)) {
    co_await cancel(session);
  }
}

}  // namespace tolvo::remote::manage
