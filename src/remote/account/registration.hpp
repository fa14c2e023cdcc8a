#pragma once

// What a registration leaves behind: the account configuration of the Mac just registered, made
// alike by `account register` and by the set-up helper.

#include <filesystem>
#include <string>

#include "remote/account/client.hpp"
#include "remote/config/records.hpp"

namespace tolvo::remote::account {

// The account configuration of a registration just made: version 2, the Mac's name, the
// connection's origin, the new Mac's id and connector token, the signed-in owner, the runtime
// directory and the daemon socket as found now.
AccountConfig registration_config(std::string name, const AccountApi& api, const Login& login,
                                  const Registered& registered, std::filesystem::path runtime_dir,
                                  bool dev_loopback);

}  // namespace tolvo::remote::account
