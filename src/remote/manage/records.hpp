#pragma once

// The lines of the account set-up exchange that the terminal client drives through
// `tolvo-remote account manage`: one manage::Request per line in, one manage::Response with
// the whole set-up state per line out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "proto/setup_json.hpp"

namespace tolvo::remote::manage {

namespace action = proto::setup::action;
using proto::setup::Action;
using proto::setup::RegisteredMac;
using proto::setup::Request;
using proto::setup::Response;
using proto::setup::ServiceState;
using proto::setup::Snapshot;

// Longest reply line, its line feed not counted.
inline constexpr std::size_t kMaxResponseText = 16383;

// One request line without its line break. Throws json::Error.
Request parse_request(std::string_view line);

// The reply line with its line feed; absent values are written as null. Throws "setup response
// exceeds bounded frame" when the text would be longer than kMaxResponseText.
std::string response_line(const Response& response);

}  // namespace tolvo::remote::manage
