#pragma once

// The account service client: one HTTPS call at a time to the REST endpoints of the account
// service that signs the Mac in by e-mail code and registers it. Nothing is retried, cached or
// kept: the temporary login token lives in a Login for one command or one set-up session and
// travels only in bearer headers; the connector token of a registration is handed to the
// caller, who keeps it in the owner-only account configuration.
//
// Redirects are never followed (a 3xx is a refusal, its target never contacted), and the
// server certificate is always verified.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "base/json/generic.hpp"
#include "remote/account/bodies.hpp"
#include "remote/core/remote_error.hpp"

namespace boost::asio::ssl {
class context;
}

namespace tolvo::remote::account {

inline constexpr std::size_t kMaxResponseBytes = 65536;
inline constexpr std::uint64_t kMaxResendAfterSeconds = 3600;

struct HttpTimeouts {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(10);
  std::chrono::steady_clock::duration whole = std::chrono::seconds(20);
};

// One per command or set-up session.
struct AccountApi {
  boost::urls::url origin;  // validated, with the root path
  std::shared_ptr<boost::asio::ssl::context> tls;
  HttpTimeouts timeouts;
};

// The origin as the `origin` header writes it: scheme://host, then :port only when it is not
// the scheme's default.
std::string origin_text(const boost::urls::url& origin);

// Whether two origins are the same URL once parsed (an empty path counts as "/").
bool same_origin(const boost::urls::url& a, const boost::urls::url& b);

// The e-mail address as the account service keeps it: surrounding white space removed, ASCII
// letters in lower case.
std::string normalise_email(std::string_view email);

// 32 to 1024 letters, digits, "_" or "-".
bool is_valid_credential(std::string_view credential);

// Validates the origin (its own error), the e-mail address ("invalid email address"; only
// checked, not kept) and builds the client ("could not initialize account connection").
AccountApi build_http_client(std::string_view origin, std::string_view email, bool dev_loopback);

// The generic call: `path` resolved against the origin; GET without a body, POST with it. The
// reply body's bytes on a 2xx status, else the error of the failed step.
boost::asio::awaitable<std::string> call_api(const AccountApi& api, std::string path,
                                             std::optional<std::string> credential,
                                             std::optional<json::Value> body);

// A reply body decoded as Reply; "invalid account response" over the JSON error otherwise.
template <class Reply>
Reply decode_reply(std::string_view body) {
  return remote_error::with_context("invalid account response",
                                    [&] { return json::from_json<Reply>(body); });
}

boost::asio::awaitable<Challenge> request_code(const AccountApi& api, std::string email);
boost::asio::awaitable<Login> verify_code(const AccountApi& api, Challenge challenge,
                                          std::string code);
boost::asio::awaitable<void> logout(const AccountApi& api, Login login);
boost::asio::awaitable<void> revoke_mac(const AccountApi& api, Login login, std::string mac_id);

// The paths of the calls the callers make through call_api.
inline constexpr std::string_view kConfigPath = "/api/v2/config";
inline constexpr std::string_view kMacsPath = "/api/v2/macs";
std::string revoke_path(std::string_view mac_id);

}  // namespace tolvo::remote::account
