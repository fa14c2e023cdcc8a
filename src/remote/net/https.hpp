#pragma once

// One HTTP/1.1 request and its response, over TLS (the peer's certificate verified against the
// trust store and the request's host) or plain TCP, under a connect and a whole-request
// deadline. The transport library stays inside https.cpp; this header is all its users see.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace tolvo::remote::net {

struct HttpsRequest {
  bool secure = true;
  std::string host;  // for the connection and the certificate check
  std::string port;
  std::string target;                        // path and query
  std::string host_header;                   // host[:port] as the URL writes it
  std::string origin;                        // the `origin` header
  std::optional<std::string> authorization;  // the whole header value, when sent
  std::optional<std::string> json_body;      // POST with it, GET without
};

struct HttpsLimits {
  std::chrono::steady_clock::duration connect{};  // resolving and TCP
  std::chrono::steady_clock::duration whole{};    // everything
  std::size_t max_body = 0;
};

// How far an exchange got.
enum class HttpsFailure {
  kNone,
  kRequest,   // no response status: connecting, TLS, sending, reading the header, a deadline
  kRejected,  // a status outside 200 to 299 (its body is not read)
  kResponse,  // the body could not be read, or the whole deadline passed while reading it
  kTooLarge,  // the body passed max_body
};

struct HttpsResult {
  HttpsFailure failure = HttpsFailure::kNone;
  std::string body;  // on success
};

// Sends `request` and reads the response. `tls` is used for a secure request and must verify
// peers (as tls::client_context makes it). Failures of the exchange are given as values;
// anything else (such as running out of memory) is thrown.
boost::asio::awaitable<HttpsResult> exchange(HttpsRequest request, HttpsLimits limits,
                                             std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace tolvo::remote::net
