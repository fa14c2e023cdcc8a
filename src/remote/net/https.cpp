/*
 * Carries out one HTTP/1.1 exchange and reports where it stopped as an HttpsFailure value.
 * exchange builds the request, then runs connect_and_exchange under the whole deadline. That
 * coroutine resolves and connects under the connect deadline, adds TLS for a secure request, and
 * hands the stream to send_and_read, which writes the request and reads the status and the body in
 * bounded chunks. The inner steps throw Stopped with their failure kind, and a shared Progress
 * flag records whether the body had begun, so that an elapsed deadline can be classed as well.
 */
#include "remote/net/https.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/core/tls.hpp"

namespace tolvo::remote::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::awaitable;
using tcp = asio::ip::tcp;

namespace {

// An exchange that stopped: how far it got.
struct Stopped {
  HttpsFailure failure;
};

awaitable<void> connect_tcp(beast::tcp_stream& stream, const HttpsRequest& to) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] =
      co_await resolver.async_resolve(to.host, to.port, asio::as_tuple(asio::use_awaitable));
  // A failed lookup and a failed connect to the resolved addresses both end as kRequest.
  if (rec) throw Stopped{HttpsFailure::kRequest};
  auto [cec, endpoint] =
      co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (cec) throw Stopped{HttpsFailure::kRequest};
}

// Where an exchange is, for the failure that its whole deadline means.
struct Progress {
  bool reading_body = false;
};

template <class Stream>
awaitable<std::string> send_and_read(Stream& stream, http::request<http::string_body>& request,
                                     std::size_t max_body, std::shared_ptr<Progress> progress) {
  auto [wec, written] =
      co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) throw Stopped{HttpsFailure::kRequest};
  beast::flat_buffer buffer;
  // buffer_body lets each read fill a caller-supplied chunk, so its size can be checked before
  // anything is kept.
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);  // counted below, before each chunk is kept
  auto [hec, header_bytes] =
      co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)header_bytes;
  if (hec) throw Stopped{HttpsFailure::kRequest};
  const unsigned status = parser.get().result_int();
  // A status outside 200 to 299 stops the exchange before the body is touched, so that body is
  // never read or returned.
  if (status < 200 || status > 299) throw Stopped{HttpsFailure::kRejected};
  // Set only after a 2xx header, so a deadline that elapses from here on is classed as kResponse.
  progress->reading_body = true;
  std::string body;
  char chunk[8192];
  while (!parser.is_done()) {
    // Each pass points the parser at the whole chunk again; the parser lowers size by the bytes it
    // writes.
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    auto [ec, n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    // need_buffer only means the chunk is full; the next pass of the loop supplies a fresh one.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw Stopped{HttpsFailure::kResponse};
    // Remaining space subtracted from the chunk size gives the bytes written in this pass.
    const std::size_t got = sizeof chunk - parser.get().body().size;
    // The right side is the room left, never negative because body.size() is capped at max_body:
    // with max_body 100 and 95 bytes kept, 8 new bytes exceed the 5 left and end as kTooLarge.
    if (got > max_body - std::min(body.size(), max_body)) throw Stopped{HttpsFailure::kTooLarge};
    body.append(chunk, got);
  }
  co_return body;
}

awaitable<std::string> connect_and_exchange(HttpsRequest to,
                                            http::request<http::string_body> request,
                                            std::shared_ptr<ssl::context> tls, HttpsLimits limits,
                                            std::shared_ptr<Progress> progress) {
  auto executor = co_await asio::this_coro::executor;
  if (to.secure) {
    beast::ssl_stream<beast::tcp_stream> stream(executor, *tls);
    // The connect deadline covers only resolving and TCP; the TLS handshake, the write and the
    // reads are bounded only by the whole deadline set in exchange.
    co_await async::with_deadline(connect_tcp(beast::get_lowest_layer(stream), to), limits.connect);
    // A false result from the peer check stops the exchange as kRequest before any handshake is
    // tried.
    if (!tls::expect_peer(stream.native_handle(), to.host)) throw Stopped{HttpsFailure::kRequest};
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::client,
                                                asio::as_tuple(asio::use_awaitable));
    if (ec) throw Stopped{HttpsFailure::kRequest};
    co_return co_await send_and_read(stream, request, limits.max_body, progress);
  }
  beast::tcp_stream stream(executor);
  co_await async::with_deadline(connect_tcp(stream, to), limits.connect);
  co_return co_await send_and_read(stream, request, limits.max_body, progress);
}

}  // namespace

awaitable<HttpsResult> exchange(HttpsRequest to, HttpsLimits limits,
                                std::shared_ptr<ssl::context> tls) {
  http::request<http::string_body> request;
  request.version(11);
  // The presence of a JSON body alone picks the method.
  request.method(to.json_body ? http::verb::post : http::verb::get);
  request.target(to.target);
  request.set(http::field::host, to.host_header);
  request.set(http::field::accept, "*/*");
  request.set("origin", to.origin);
  if (to.json_body) {
    request.set(http::field::content_type, "application/json");
    request.body() = *to.json_body;
  }
  if (to.authorization) request.set(http::field::authorization, *to.authorization);
  // Sets the length fields from the body just assigned, so it must come after every change to the
  // body.
  request.prepare_payload();

  // Shared with the inner coroutines so the flag can still be read here after a deadline has cut
  // them off.
  auto progress = std::make_shared<Progress>();
  HttpsFailure failure = HttpsFailure::kNone;
  try {
    std::string body = co_await async::with_deadline(
        connect_and_exchange(std::move(to), std::move(request), std::move(tls), limits, progress),
        limits.whole);
    co_return HttpsResult{HttpsFailure::kNone, std::move(body)};
  } catch (const Stopped& stopped) {
    failure = stopped.failure;
  } catch (const tolvo::Error& e) {
    // A deadline: the connect's, or the whole request's.
    if (remote_error::text(e) != remote_error::kDeadlineElapsed) throw;
    // An elapsed deadline before the body began counts as kRequest, and during the body as
    // kResponse; any other error was rethrown above.
    failure = progress->reading_body ? HttpsFailure::kResponse : HttpsFailure::kRequest;
  }
  // Every stopped exchange returns its failure with an empty body.
  co_return HttpsResult{failure, {}};
}

}  // namespace tolvo::remote::net
