#include "remote/account/client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "remote/async.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/tls.hpp"

namespace tolvo::remote::account {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kRequestFailed = "account server request failed";
constexpr std::string_view kResponseUnavailable = "account response unavailable";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

bool has_explicit_port(const urls::url_view& url) {
  return url.has_port() && !url.port().empty() &&
         url.port_number() != default_port(lower_ascii(url.scheme()));
}

// Where the request goes and how it reads on the wire.
struct Target {
  bool secure = false;
  std::string host;  // for the connection and the certificate check
  std::string port;
  std::string host_header;  // host[:port] as written in the URL
  std::string target;       // path and query
};

// How far a call got when its whole-request deadline passed.
enum class Phase { kSend, kBody };

awaitable<void> connect_tcp(beast::tcp_stream& stream, const Target& to) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] =
      co_await resolver.async_resolve(to.host, to.port, asio::as_tuple(asio::use_awaitable));
  if (rec) throw remote_error::msg(kRequestFailed);
  auto [cec, endpoint] =
      co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (cec) throw remote_error::msg(kRequestFailed);
}

template <class Stream>
awaitable<std::string> exchange(Stream& stream, http::request<http::string_body>& request,
                                std::shared_ptr<Phase> phase) {
  auto [wec, written] =
      co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) throw remote_error::msg(kRequestFailed);
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // counted below, before each chunk is kept
  auto [hec, header_bytes] =
      co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)header_bytes;
  if (hec) throw remote_error::msg(kRequestFailed);
  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    throw remote_error::msg(
        "account server rejected the request; check sign-in, cooldown and server settings");
  }
  *phase = Phase::kBody;
  std::string body;
  char chunk[8192];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    auto [ec, n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw remote_error::msg(kResponseUnavailable);
    const std::size_t got = sizeof chunk - parser.get().body().size;
    if (got > kMaxResponseBytes - std::min(body.size(), kMaxResponseBytes)) {
      throw remote_error::msg("account response too large");
    }
    body.append(chunk, got);
  }
  co_return body;
}

awaitable<std::string> send_request(Target to, http::request<http::string_body> request,
                                    std::shared_ptr<ssl::context> tls, HttpTimeouts timeouts,
                                    std::shared_ptr<Phase> phase) {
  auto executor = co_await asio::this_coro::executor;
  if (to.secure) {
    beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
    co_await async::with_deadline(connect_tcp(beast::get_lowest_layer(stream), to),
                                  timeouts.connect);
    if (!tls::expect_peer(stream.native_handle(), to.host)) {
      throw remote_error::msg(kRequestFailed);
    }
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::client,
                                                asio::as_tuple(asio::use_awaitable));
    if (ec) throw remote_error::msg(kRequestFailed);
    co_return co_await exchange(stream, request, phase);
  }
  beast::tcp_stream stream(executor);
  co_await async::with_deadline(connect_tcp(stream, to), timeouts.connect);
  co_return co_await exchange(stream, request, phase);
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

std::string normalise_email(std::string_view email) {
  return lower_ascii(base::trim_unicode_whitespace(email));
}

bool is_valid_credential(std::string_view credential) {
  return config::detail::is_valid_token(credential);
}

AccountApi build_http_client(std::string_view origin, std::string_view email, bool dev_loopback) {
  AccountApi api;
  api.origin = config::validate_account_origin(origin, dev_loopback);
  if (!config::is_valid_label(email, config::kMaxEmailChars) ||
      email.find('@') == std::string_view::npos) {
    throw remote_error::msg("invalid email address");
  }
  try {
    api.tls = std::make_shared<ssl::context>(tls::client_context());
  } catch (...) {
    remote_error::context("could not initialize account connection");
  }
  return api;
}

awaitable<std::string> call_api(const AccountApi& api, std::string path,
                                std::optional<std::string> credential,
                                std::optional<json::Value> body) {
  urls::url resolved;
  {
    auto reference = urls::parse_uri_reference(path);
    if (!reference || !urls::resolve(api.origin, *reference, resolved)) {
      throw remote_error::msg("invalid account API path");
    }
  }
  Target to;
  to.secure = lower_ascii(resolved.scheme()) == "https";
  to.host = resolved.host_type() == urls::host_type::ipv6 ? resolved.host_address()
                                                          : std::string(resolved.host());
  to.port = resolved.has_port() && !resolved.port().empty()
                ? std::string(resolved.port())
                : std::to_string(default_port(lower_ascii(resolved.scheme())));
  to.host_header = std::string(resolved.encoded_host_and_port());
  to.target = std::string(resolved.encoded_target());
  if (to.target.empty()) to.target = "/";

  http::request<http::string_body> request;
  request.version(11);
  request.method(body ? http::verb::post : http::verb::get);
  request.target(to.target);
  request.set(http::field::host, to.host_header);
  request.set(http::field::accept, "*/*");
  request.set("origin", origin_text(api.origin));
  if (body) {
    request.set(http::field::content_type, "application/json");
    request.body() = body->dump();
  }
  if (credential) {
    if (!is_valid_credential(*credential)) throw remote_error::msg("invalid account credential");
    request.set(http::field::authorization, "Bearer " + *credential);
  }
  request.prepare_payload();

  auto phase = std::make_shared<Phase>(Phase::kSend);
  try {
    co_return co_await async::with_deadline(
        send_request(std::move(to), std::move(request), api.tls, api.timeouts, phase),
        api.timeouts.whole);
  } catch (const tolvo::Error& e) {
    if (remote_error::text(e) != remote_error::kDeadlineElapsed) throw;
  }
  throw remote_error::msg(*phase == Phase::kBody ? kResponseUnavailable : kRequestFailed);
}

std::string revoke_path(std::string_view mac_id) {
  return "/api/v2/macs/" + std::string(mac_id) + "/revoke";
}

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
  Login login = decode_reply<Login>(reply);
  if (!is_valid_credential(login.token) || login.expires_at <= base::now_ms() ||
      !base::parse_uuid(login.account.id) ||
      !config::is_valid_label(login.account.email, config::kMaxEmailChars)) {
    throw remote_error::msg("invalid account login response");
  }
  co_return login;
}

awaitable<void> logout(const AccountApi& api, Login login) {
  const std::string reply =
      co_await call_api(api, "/api/v2/auth/logout", std::move(login.token), empty_body());
  if (!decode_reply<Revoked>(reply).revoked) {
    throw remote_error::msg("temporary login was not revoked");
  }
}

awaitable<void> revoke_mac(const AccountApi& api, Login login, std::string mac_id) {
  if (!base::parse_uuid(mac_id)) throw remote_error::msg("invalid registration ID");
  const std::string reply =
      co_await call_api(api, revoke_path(mac_id), std::move(login.token), empty_body());
  if (!decode_reply<Revoked>(reply).revoked) {
    throw remote_error::msg("server did not confirm Mac removal");
  }
}

}  // namespace tolvo::remote::account
