#pragma once

// The account connector as a systemd user service started at login: the unit's label, the unit
// file exactly as the connector writes it, the checks that a unit found on disk belongs to this
// executable and this configuration, and the three operations inspect, install (install and
// start) and uninstall (stop and remove). A unit the connector did not write is never touched:
// every operation first proves that an existing unit file is byte for byte the one it would
// write now, and refuses a unit that systemd has enabled while its file is missing.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/login_service.hpp"
#include "proto/setup.hpp"

namespace tolvo::remote::service {

using proto::setup::ServiceState;
using std::filesystem::path;

enum class ServiceOperation { kInspect, kInstall, kUninstall };

inline constexpr std::string_view kLabelPrefix = "com.tolvo.account-connector.";
inline constexpr std::size_t kMaxUnitBytes = 32768;

// "com.tolvo.account-connector." and the first 16 hexadecimal digits of the SHA-256 of the
// canonical configuration path.
std::string service_label(const path& canonical_config);

// The path as one double-quoted word of ExecStart: refused unless UTF-8 without control
// characters ("service paths must not contain control characters"); then "\" "\"" "%" "$"
// doubled or escaped so that no specifier, variable or word split changes the command.
std::string unit_escape(std::string_view path_text);

// The unit text for the canonical executable and configuration paths.
std::string check_service_paths(const path& executable, const path& canonical_config);

// The unit text for this program and the configuration at `config`, after loading and
// checking the configuration (`account service print`).
std::string render_unit(const path& config);

// Inspects, installs or uninstalls the service of the configuration at `config`; the state
// found afterwards.
ServiceState run_service_operation(
    const path& config, ServiceOperation operation,
    const platform::SystemctlRunner& systemctl = platform::run_systemctl);

}  // namespace tolvo::remote::service
