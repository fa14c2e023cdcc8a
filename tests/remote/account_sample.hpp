#pragma once

// A registered Mac's account configuration as `account register` writes it, for the tests and
// benchmarks of the account commands.

#include <filesystem>
#include <string>

#include "remote/config/records.hpp"

namespace tolvo::testing {

inline constexpr const char* kSampleHostId = "2d6f3c1a-8b7e-4f90-a1b2-c3d4e5f60718";
inline constexpr const char* kSampleOwnerId = "0b8f8a3e-5d2c-4c51-9a53-2a8f0f6b7d11";

inline remote::AccountConfig sample_account_config(std::string origin,
                                                   std::filesystem::path runtime_dir) {
  remote::AccountConfig account;
  account.version = 2;
  account.name = "Studio";
  account.origin = std::move(origin);
  account.host_id = kSampleHostId;
  account.connector_token = std::string(48, 'C');
  account.owner = remote::Owner{kSampleOwnerId, "owner@example.com"};
  account.runtime_dir = std::move(runtime_dir);
  return account;
}

}  // namespace tolvo::testing
