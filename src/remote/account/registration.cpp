/*
 * Assembles an AccountConfig from one registration by plain copies and moves. Only two values are
 * derived: the daemon socket path, looked up through local::daemon_socket_path at call time, and
 * the origin, stored as the text of the parsed URL.
 */
#include "remote/account/registration.hpp"

#include <utility>

#include "remote/local/framing.hpp"

namespace tolvo::remote::account {

AccountConfig registration_config(std::string name, const AccountApi& api, const Login& login,
                                  const Registered& registered, std::filesystem::path runtime_dir,
                                  bool dev_loopback) {
  AccountConfig account;
  account.version = 2;
  account.name = std::move(name);
  account.origin = std::string(api.origin.buffer());
  account.host_id = registered.mac.id;
  account.connector_token = registered.connector_token;
  account.owner = login.account;
  account.runtime_dir = std::move(runtime_dir);
  account.mux_socket = local::daemon_socket_path();
  account.dev_loopback = dev_loopback;
  return account;
}

}  // namespace tolvo::remote::account
