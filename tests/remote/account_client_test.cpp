// The account service client against the stand-in account service on 127.0.0.1: bodies and
// headers byte for byte, the status, size and decoding rules of every reply, redirects, the
// certificate check and the checks made before anything is sent.

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include "async_testing.hpp"
#include "base/clock.hpp"
#include "remote/account/client.hpp"
#include "remote/core/remote_error.hpp"
#include "stand_in_account_service.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote::account {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using tolvo::testing::AccountRequest;
using tolvo::testing::ScriptedReply;
using tolvo::testing::StandInAccountService;

// An account id in UUID form, reused as the challenge, owner and registration id.
constexpr std::string_view kAccountUuid = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
// Forty characters, a length the client's credential check accepts, while 31 is refused.
const std::string kAccountToken(40, 't');

// Fills @LATER@ (ten minutes from now) and @NOW@ in a scripted body.
std::string timed(std::string body) {
  // Both marks are read from one clock value, so @NOW@ and @LATER@ in the same body stay exactly
  // 600000 ms apart. Every occurrence of a mark is replaced.
  const std::uint64_t now = base::now_ms();
  for (auto [mark, value] :
       {std::pair<std::string, std::uint64_t>{"@LATER@", now + 600000}, {"@NOW@", now}}) {
    for (std::size_t at; (at = body.find(mark)) != std::string::npos;) {
      body.replace(at, mark.size(), std::to_string(value));
    }
  }
  return body;
}

// A challenge for the test account that expires ten minutes ahead with no resend delay, so
// verify_code passes its expiry check.
Challenge live_challenge() {
  return Challenge{std::string(kAccountUuid), base::now_ms() + 600000, std::nullopt};
}
// A login whose token has the accepted forty characters and which expires ten minutes ahead.
Login live_login() {
  return Login{Owner{std::string(kAccountUuid), "a@b.co"}, kAccountToken, base::now_ms() + 600000};
}

using Call = std::function<awaitable<void>(const AccountApi&)>;

// One scripted exchange. Routes are method-and-path keys answered by the given replies, and call
// runs against the client. requests counts what actually reached the service, which is 0 for
// checks the client makes before sending.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, ScriptedReply>> script;
  Call call;
  std::string error;                             // empty: success
  std::size_t requests;                          // requests the service received
  std::vector<AccountRequest> expect_sent = {};  // compared in full when given
};

// Pads a valid logout reply with trailing spaces to the given size, so the body-size limit is
// tested with JSON that otherwise parses. 65536 bytes is accepted and 65537 refused.
std::string reply_of(std::size_t size) {
  std::string body = R"({"revoked":true})";
  body.resize(size, ' ');
  return body;
}

class AccountClient : public ::testing::Test {
 protected:
  // Each test gets a fresh service in its own temporary directory. SSL_CERT_FILE is pointed at
  // that service's CA file for the client's certificate check, and TearDown unsets it.
  void SetUp() override {
    service_ = std::make_unique<StandInAccountService>(dir_.path());
    ::setenv("SSL_CERT_FILE", service_->ca_file().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Builds a client for the service's origin with development HTTP off and runs the call on the
  // test's io_context until it finishes. Returns the error text, or an empty string on success.
  std::string run(const Call& call) {
    AccountApi api = build_http_client(service_->origin(), "a@b.co", false);
    try {
      testing::run(io_, call(api));
    } catch (const std::exception& e) {
      return remote_error::text(e);
    }
    return {};
  }

  // dir_ is declared before service_, so the service is destroyed before its directory.
  tolvo::testing::TempDir dir_;
  std::unique_ptr<StandInAccountService> service_;
  asio::io_context io_;
};

// Covers request bodies and headers, reply decoding, status and size limits, and the checks that
// fail before any request is sent.
TEST_F(AccountClient, CallsAndReplies) {
  const std::string origin = service_->origin();
  const std::string bearer = "Bearer " + kAccountToken;
  const std::vector<Case> cases = {
      {"request body",
       {{"POST /api/v2/auth/request",
         {200,
          timed(R"({"challengeId":"6F1C2A9E3B4D4E5F8A7B9C0D1E2F3A4B","expiresAt":@LATER@})")}}},
       [](const AccountApi& api) -> awaitable<void> {
         // The challenge id arrives upper-case without hyphens and is still accepted. With no
         // resendAfterSeconds, that field stays unset.
         Challenge c = co_await request_code(api, "a@b.co");
         EXPECT_FALSE(c.resend_after_seconds.has_value());
       },
       "",
       1,
       {{"POST", "/api/v2/auth/request", "", origin, "application/json", R"({"email":"a@b.co"})"}}},
      {"verify body, extra top-level keys ignored",
       {{"POST /api/v2/auth/verify",
         {200, timed(R"({"account":{"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","email":"a@b.co"},)"
                     R"("token":")" +
                     kAccountToken + R"(","expiresAt":@LATER@,"extra":[1]})")}}},
       [](const AccountApi& api) -> awaitable<void> {
         // The login reply carries an extra top-level key that the decoder ignores, unlike an
         // extra key inside account, which a later case refuses.
         Login login = co_await verify_code(api, live_challenge(), "01234567");
         EXPECT_EQ(login.account.email, "a@b.co");
       },
       "",
       1,
       {{"POST", "/api/v2/auth/verify", "", origin, "application/json",
         R"({"challengeId":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","code":"01234567",)"
         R"("deviceName":"tolvo Mac setup"})"}}},
      {"logout body and bearer",
       {{"POST /api/v2/auth/logout", {200, R"({"revoked":true,"more":1})"}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "",
       1,
       {{"POST", "/api/v2/auth/logout", bearer, origin, "application/json", "{}"}}},
      {"list without a body is a GET",
       {{"GET /api/v2/macs", {200, R"({"macs":[]})"}}},
       [](const AccountApi& api) -> awaitable<void> {
         // call_api with no body sends a GET with neither content type nor body, and decode_reply
         // reads the reply as Macs.
         auto macs = decode_reply<Macs>(
             co_await call_api(api, std::string(kMacsPath), kAccountToken, std::nullopt));
         EXPECT_TRUE(macs.macs.empty());
       },
       "",
       1,
       {{"GET", "/api/v2/macs", bearer, origin, "", ""}}},
      {"logout not revoked",
       {{"POST /api/v2/auth/logout", {200, R"({"revoked":false})"}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "temporary login was not revoked",
       1},
      {"removal not confirmed",
       {{"POST /api/v2/macs/6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b/revoke",
         {200, R"({"revoked":false})"}}},
       [](const AccountApi& api) -> awaitable<void> {
         co_await revoke_mac(api, live_login(), std::string(kAccountUuid));
       },
       "server did not confirm Mac removal",
       1},
      {"body of 65536 bytes",
       {{"POST /api/v2/auth/logout", {200, reply_of(65536)}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "",
       1},
      {"body of 65537 bytes",
       {{"POST /api/v2/auth/logout", {200, reply_of(65537)}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "account response too large",
       1},
      {"204 without a body",
       {{"POST /api/v2/auth/logout", {204, ""}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "invalid account response",
       1},
      {"401",
       {{"POST /api/v2/auth/logout", {401, R"({"revoked":true})"}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "account server rejected the request; check sign-in, cooldown and server settings",
       1},
      {"503",
       {{"GET /api/v2/config", {503, "busy"}}},
       [](const AccountApi& api) -> awaitable<void> {
         // A 503 with a non-JSON body gets the rejection message rather than a decoding error.
         co_await call_api(api, std::string(kConfigPath), std::nullopt, std::nullopt);
       },
       "account server rejected the request; check sign-in, cooldown and server settings",
       1},
      {"a redirect is not followed",
       {{"POST /api/v2/auth/logout", {302, "", {{"Location", "/api/v2/elsewhere"}}}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "account server rejected the request; check sign-in, cooldown and server settings",
       1},
      {"trailing data",
       {{"POST /api/v2/auth/logout", {200, R"({"revoked":true} x)"}}},
       [](const AccountApi& api) -> awaitable<void> { co_await logout(api, live_login()); },
       "invalid account response",
       1},
      {"a login whose account has a third key",
       {{"POST /api/v2/auth/verify",
         {200, timed(R"({"account":{"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","email":"a@b.co",)"
                     R"("role":"x"},"token":")" +
                     kAccountToken + R"(","expiresAt":@LATER@})")}}},
       [](const AccountApi& api) -> awaitable<void> {
         // The account object must hold exactly id and email; a third key fails decoding.
         co_await verify_code(api, live_challenge(), "01234567");
       },
       "invalid account response",
       1},
      {"a login with a short token",
       {{"POST /api/v2/auth/verify",
         {200, timed(R"({"account":{"id":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","email":"a@b.co"},)"
                     R"("token":"short","expiresAt":@LATER@})")}}},
       [](const AccountApi& api) -> awaitable<void> {
         // A token that fails the length rule is refused with its own message, distinct from a
         // malformed reply.
         co_await verify_code(api, live_challenge(), "01234567");
       },
       "invalid account login response",
       1},
      {"challenge resend 3600",
       {{"POST /api/v2/auth/request",
         {200, timed(R"({"challengeId":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b",)"
                     R"("expiresAt":@LATER@,"resendAfterSeconds":3600})")}}},
       [](const AccountApi& api) -> awaitable<void> { co_await request_code(api, "a@b.co"); },
       "",
       1},
      {"challenge resend 3601",
       {{"POST /api/v2/auth/request",
         {200, timed(R"({"challengeId":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b",)"
                     R"("expiresAt":@LATER@,"resendAfterSeconds":3601})")}}},
       [](const AccountApi& api) -> awaitable<void> { co_await request_code(api, "a@b.co"); },
       "invalid or expired email challenge",
       1},
      {"challenge expiring now",
       {{"POST /api/v2/auth/request",
         {200,
          timed(R"({"challengeId":"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b","expiresAt":@NOW@})")}}},
       [](const AccountApi& api) -> awaitable<void> { co_await request_code(api, "a@b.co"); },
       "invalid or expired email challenge",
       1},
      {"challenge id not a UUID",
       {{"POST /api/v2/auth/request",
         {200, timed(R"({"challengeId":"nope","expiresAt":@LATER@})")}}},
       [](const AccountApi& api) -> awaitable<void> { co_await request_code(api, "a@b.co"); },
       "invalid or expired email challenge",
       1},
      {"expired challenge before the code's length",
       {},
       [](const AccountApi& api) -> awaitable<void> {
         // Expiry is checked before the code's length, so the one-digit code yields the expiry
         // error and no request is sent.
         Challenge c = live_challenge();
         c.expires_at = 1;
         co_await verify_code(api, c, "1");
       },
       "email code expired; request a new code",
       0},
      {"seven digits",
       {},
       [](const AccountApi& api) -> awaitable<void> {
         // A code must be exactly eight digits. Seven digits, or a space inside, fail before
         // anything is sent.
         co_await verify_code(api, live_challenge(), "1234567");
       },
       "email code must have eight digits",
       0},
      {"a space inside the code",
       {},
       [](const AccountApi& api) -> awaitable<void> {
         co_await verify_code(api, live_challenge(), "1234 567");
       },
       "email code must have eight digits",
       0},
      {"removal of a Mac id that is no UUID",
       {},
       [](const AccountApi& api) -> awaitable<void> {
         // A registration id that is not a UUID is refused before it can become part of the
         // request path.
         co_await revoke_mac(api, live_login(), "../config");
       },
       "invalid registration ID",
       0},
  };
  // Tokens of 31 or 1025 characters, or holding a dot or plus, are refused as credentials before
  // any request. The check after the loop confirms the service saw nothing.
  for (const std::string& bad : {std::string(31, 'a'), std::string(1025, 'a'),
                                 std::string(31, 'a') + ".", std::string(31, 'a') + "+"}) {
    Login login = live_login();
    login.token = bad;
    std::string error;
    try {
      AccountApi api = build_http_client(service_->origin(), "a@b.co", false);
      testing::run(io_, logout(api, login));
    } catch (const std::exception& e) {
      error = remote_error::text(e);
    }
    EXPECT_EQ(error, "invalid account credential") << bad.size();
  }
  EXPECT_TRUE(service_->requests().empty());

  // Each case gets a new service, so scripts and request logs don't carry over; the old service is
  // destroyed when the pointer is replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_ = std::make_unique<StandInAccountService>(dir_.path());
    for (const auto& [route, reply] : c.script)
      service_->script(route, reply);
    EXPECT_EQ(run(c.call), c.error);
    const auto sent = service_->requests();
    EXPECT_EQ(sent.size(), c.requests);
    // When expected requests are given, they are compared field by field, and each must carry the
    // origin of the service's own port.
    if (!c.expect_sent.empty()) {
      ASSERT_EQ(sent.size(), c.expect_sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].method, c.expect_sent[i].method);
        EXPECT_EQ(sent[i].target, c.expect_sent[i].target);
        EXPECT_EQ(sent[i].authorization, c.expect_sent[i].authorization);
        EXPECT_EQ(sent[i].content_type, c.expect_sent[i].content_type);
        EXPECT_EQ(sent[i].body, c.expect_sent[i].body);
        EXPECT_EQ(sent[i].origin, "https://127.0.0.1:" + std::to_string(service_->port()));
      }
    }
  }
}

// The client is pointed at this second service's own CA file, yet the call fails with the generic
// request error and the service records no request. So nothing is sent when that service's
// certificate is not accepted.
TEST_F(AccountClient, UntrustedCertificateSendsNothing) {
  StandInAccountService untrusted(dir_.path(), false);
  ::setenv("SSL_CERT_FILE", untrusted.ca_file().c_str(), 1);
  AccountApi api = build_http_client(untrusted.origin(), "a@b.co", false);
  std::string error;
  try {
    testing::run(io_, call_api(api, std::string(kConfigPath), std::nullopt, std::nullopt));
  } catch (const std::exception& e) {
    error = remote_error::text(e);
  }
  EXPECT_EQ(error, "account server request failed");
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST(AccountOrigin, HeaderTextAndComparison) {
  // Parses text into a boost::urls::url by dereferencing the parse result, so each text here must
  // be a valid URI.
  auto url = [](std::string_view text) { return boost::urls::url(*boost::urls::parse_uri(text)); };
  // origin_text lower-cases the host and drops the path and the scheme's default port, but keeps a
  // non-default port or a bracketed IPv6 host. same_origin compares these forms, so an explicit
  // 443 matches no port for https.
  EXPECT_EQ(origin_text(url("https://Example.com:443/")), "https://example.com");
  EXPECT_EQ(origin_text(url("https://example.com/")), "https://example.com");
  EXPECT_EQ(origin_text(url("http://127.0.0.1:8080")), "http://127.0.0.1:8080");
  EXPECT_EQ(origin_text(url("https://[::1]:8443/")), "https://[::1]:8443");
  EXPECT_TRUE(same_origin(url("https://example.com"), url("https://example.com:443/")));
  EXPECT_FALSE(same_origin(url("https://example.com"), url("https://example.com:8443/")));
  EXPECT_FALSE(same_origin(url("https://example.com"), url("https://example.org/")));
}

// build_http_client checks its inputs when it is built. The email needs an at sign and non-blank
// text within a length limit that 255 characters exceeds. Plain HTTP is allowed only with the
// development flag and a literal loopback host.
TEST(AccountClientSetup, OriginAndAddressChecks) {
  struct Row {
    std::string origin, email;
    bool dev;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"https://example.com", "a@b.co", false, ""},
      {"https://example.com", "no-at-sign", false, "invalid email address"},
      {"https://example.com", "   ", false, "invalid email address"},
      {"https://example.com", std::string(250, 'a') + "@b.co", false, "invalid email address"},
      {"http://127.0.0.1:8080", "a@b.co", true, ""},
      {"http://127.0.0.1:8080", "a@b.co", false,
       "HTTPS is required; development HTTP requires explicit literal loopback"},
  };
  // An empty error means the client was built.
  for (const Row& row : rows) {
    std::string error;
    try {
      build_http_client(row.origin, row.email, row.dev);
    } catch (const std::exception& e) {
      error = remote_error::text(e);
    }
    EXPECT_EQ(error, row.error) << row.origin << " " << row.email;
  }
}

}  // namespace
}  // namespace tolvo::remote::account
