/*
 * Talks to the account service over HTTPS, one awaited exchange per call. build_http_client makes
 * the AccountApi first, and every later call only reads it. Each endpoint wrapper builds its body
 * and sends it through call_api, which resolves the path against the validated origin and turns
 * each transport failure into one fixed error text. The wrapper then decodes the reply with
 * decode_reply and refuses replies whose ids, tokens or expiry times do not hold. The Login
 * returned by verify_code supplies the bearer token that logout and revoke_mac send.
 */
#include "remote/account/client.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/core/tls.hpp"
#include "remote/net/https.hpp"

namespace tolvo::remote::account {

namespace asio = boost::asio;
namespace urls = boost::urls;
using asio::awaitable;

namespace {

constexpr std::string_view kRequestFailed = "account server request failed";
constexpr std::string_view kResponseUnavailable = "account response unavailable";

// Folds only the bytes A to Z. Every other byte, UTF-8 included, passes through unchanged, so
// comparisons built on it ignore case for ASCII letters only.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gives 0 for any scheme other than https and http, so for such schemes has_explicit_port counts
// any nonzero port as explicit.
std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

bool has_explicit_port(const urls::url_view& url) {
  return url.has_port() && !url.port().empty() &&
         url.port_number() != default_port(lower_ascii(url.scheme()));
}

}  // namespace

std::string origin_text(const urls::url& origin) {
  std::string text = lower_ascii(origin.scheme());
  text += "://";
  text += lower_ascii(origin.encoded_host());
  if (has_explicit_port(origin)) {
    text += ':';
    text += origin.port();
  }
  return text;
}

bool same_origin(const urls::url& a, const urls::url& b) {
  auto key = [](const urls::url& u) {
    std::string k = origin_text(u);
    k += u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
    k += u.has_query() ? "?" + std::string(u.encoded_query()) : "";
    k += u.has_fragment() ? "#" + std::string(u.encoded_fragment()) : "";
    return k;
  };
  return key(a) == key(b);
}

// Whitespace is trimmed before lowering. Non-ASCII letters keep their case.
std::string normalise_email(std::string_view email) {
  return lower_ascii(base::trim_unicode_whitespace(email));
}

bool is_valid_credential(std::string_view credential) {
  return config::detail::is_valid_token(credential);
}

// The e-mail only has to pass the label rule with the e-mail length limit and contain an '@'. It
// is checked here and never stored in the returned AccountApi.
AccountApi build_http_client(std::string_view origin, std::string_view email, bool dev_loopback) {
  AccountApi api;
  api.origin = config::validate_account_origin(origin, dev_loopback);
  if (!config::is_valid_label(email, config::kMaxEmailChars) ||
      email.find('@') == std::string_view::npos) {
    throw remote_error::msg("invalid email address");
  }
  try {
    api.tls = tls::shared_client_context();
  } catch (...) {
    remote_error::context("could not initialize account connection");
  }
  return api;
}

awaitable<std::string> call_api(const AccountApi& api, std::string path,
                                std::optional<std::string> credential,
                                std::optional<json::Value> body) {
  // The path is parsed as a URI reference and resolved against the origin. A parse or resolution
  // failure throws before any connection is made.
  urls::url resolved;
  {
    auto reference = urls::parse_uri_reference(path);
    if (!reference || !urls::resolve(api.origin, *reference, resolved)) {
      throw remote_error::msg("invalid account API path");
    }
  }
  net::HttpsRequest to;
  // For an IPv6 host, the address used to connect is the bare address. host_header keeps the
  // encoded host and port as written in the URL.
  to.secure = lower_ascii(resolved.scheme()) == "https";
  to.host = resolved.host_type() == urls::host_type::ipv6 ? resolved.host_address()
                                                          : std::string(resolved.host());
  to.port = resolved.has_port() && !resolved.port().empty()
                ? std::string(resolved.port())
                : std::to_string(default_port(lower_ascii(resolved.scheme())));
  to.host_header = std::string(resolved.encoded_host_and_port());
  to.target = std::string(resolved.encoded_target());
  if (to.target.empty()) to.target = "/";
  to.origin = origin_text(api.origin);
  if (body) to.json_body = body->dump();
  // A credential is checked before anything is sent, so a malformed token throws without
  // contacting the server.
  if (credential) {
    if (!is_valid_credential(*credential)) throw remote_error::msg("invalid account credential");
    to.authorization = "Bearer " + *credential;
  }

  // With the default timeouts this allows 10 seconds to connect, 20 seconds for the whole exchange
  // and at most 65536 reply bytes.
  const net::HttpsLimits limits{api.timeouts.connect, api.timeouts.whole, kMaxResponseBytes};
  net::HttpsResult result = co_await net::exchange(std::move(to), limits, api.tls);
  // Each failure kind maps to a fixed message, and the underlying cause is not passed on.
  switch (result.failure) {
    case net::HttpsFailure::kNone:
      break;
    case net::HttpsFailure::kRequest:
      throw remote_error::msg(kRequestFailed);
    case net::HttpsFailure::kRejected:
      throw remote_error::msg(
          "account server rejected the request; check sign-in, cooldown and server settings");
    case net::HttpsFailure::kResponse:
      throw remote_error::msg(kResponseUnavailable);
    case net::HttpsFailure::kTooLarge:
      throw remote_error::msg("account response too large");
  }
  co_return std::move(result.body);
}

// Appends mac_id without escaping: "abc" gives "/api/v2/macs/abc/revoke". revoke_mac checks the id
// as a UUID before building this path.
std::string revoke_path(std::string_view mac_id) {
  return "/api/v2/macs/" + std::string(mac_id) + "/revoke";
}

// The reply must carry a challenge id that parses as a UUID, an expiry later than now_ms and a
// resend delay of at most 3600 seconds. A missing delay counts as 0.
awaitable<Challenge> request_code(const AccountApi& api, std::string email) {
  const std::string reply =
      co_await call_api(api, "/api/v2/auth/request", std::nullopt, request_code_body(email));
  Challenge challenge = decode_reply<Challenge>(reply);
  if (!base::parse_uuid(challenge.challenge_id) || challenge.expires_at <= base::now_ms() ||
      challenge.resend_after_seconds.value_or(0) > kMaxResendAfterSeconds) {
    throw remote_error::msg("invalid or expired email challenge");
  }
  co_return challenge;
}

// These local checks run before any request, so an expired challenge or a malformed code never
// reaches the server. For example, "1234 5678" has nine characters and fails.
awaitable<Login> verify_code(const AccountApi& api, Challenge challenge, std::string code) {
  if (challenge.expires_at <= base::now_ms()) {
    throw remote_error::msg("email code expired; request a new code");
  }
  bool digits = code.size() == 8;
  for (char c : code)
    digits = digits && c >= '0' && c <= '9';
  if (!digits) throw remote_error::msg("email code must have eight digits");
  const std::string reply = co_await call_api(api, "/api/v2/auth/verify", std::nullopt,
                                              verify_body(challenge.challenge_id, code));
  // The token must pass the credential rule, the login must not already be expired, and the owner
  // must have a UUID id and a valid e-mail label.
  Login login = decode_reply<Login>(reply);
  if (!is_valid_credential(login.token) || login.expires_at <= base::now_ms() ||
      !base::parse_uuid(login.account.id) ||
      !config::is_valid_label(login.account.email, config::kMaxEmailChars)) {
    throw remote_error::msg("invalid account login response");
  }
  co_return login;
}

// Succeeds only when the reply decodes with revoked set to true. A reply of false throws even
// though the HTTP call succeeded.
awaitable<void> logout(const AccountApi& api, Login login) {
  const std::string reply =
      co_await call_api(api, "/api/v2/auth/logout", std::move(login.token), empty_body());
  if (!decode_reply<Revoked>(reply).revoked) {
    throw remote_error::msg("temporary login was not revoked");
  }
}

// The id is checked as a UUID before it becomes a path segment. As with logout, only a reply with
// revoked true counts as success.
awaitable<void> revoke_mac(const AccountApi& api, Login login, std::string mac_id) {
  if (!base::parse_uuid(mac_id)) throw remote_error::msg("invalid registration ID");
  const std::string reply =
      co_await call_api(api, revoke_path(mac_id), std::move(login.token), empty_body());
  if (!decode_reply<Revoked>(reply).revoked) {
    throw remote_error::msg("server did not confirm Mac removal");
  }
}

}  // namespace tolvo::remote::account
