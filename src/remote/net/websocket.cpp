/*
 * Implements the WebSocket interface over a plain or a TLS stream. connect splits the URL into the
 * host to dial and verify, the port, the Host header and the target, builds a Connection around
 * the matching stream, dials it, checks the peer and runs the TLS handshake for wss, and then
 * upgrades with the authorization header. Connection maps each read outcome to a Message kind,
 * turns transport errors of writes and pings into thrown descriptions through fail, and forwards
 * control frames to a callback as Control values.
 */
#include "remote/net/websocket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/url.hpp>

#include "remote/core/remote_error.hpp"
#include "remote/core/tls.hpp"

namespace tolvo::remote::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;

namespace {

// Throws the error's message text as the remote error, so callers see the transport's own
// description.
[[noreturn]] void fail(const error_code& ec) {
  throw remote_error::msg(ec.message());
}

// Ping and pong map one to one; close, and any value the switch does not match, ends as kClose.
Control control_of(websocket::frame_type kind) {
  switch (kind) {
    case websocket::frame_type::ping:
      return Control::kPing;
    case websocket::frame_type::pong:
      return Control::kPong;
    case websocket::frame_type::close:
      break;
  }
  return Control::kClose;
}

// Next is the layer beneath the WebSocket: a tcp_stream, or an ssl_stream over one.
template <class Next>
class Connection final : public WebSocket {
 public:
  // `tls` (for a TLS stream) must outlive the stream: it is kept here, before it.
  template <class... Args>
  Connection(std::shared_ptr<ssl::context> tls, WebSocketLimits limits, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {
    // A message longer than max_message_bytes makes the read fail, so read returns kFailed for it.
    ws_.read_message_max(limits.max_message_bytes);
    ws_.write_buffer_bytes(limits.write_buffer_bytes);
  }

  websocket::stream<Next>& ws() { return ws_; }

  awaitable<Message> read() override {
    // flat_buffer keeps earlier data, so it is emptied first to hold only the message about to be
    // read.
    buffer_.clear();
    auto [ec, n] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
    (void)n;
    // The peer sent a close message; this is reported apart from a transport failure.
    if (ec == websocket::error::closed) co_return Message{Kind::kClosed, {}, {}};
    // Both mean the connection ended without a close message; stream_truncated is a TLS stream cut
    // off without its closing notice.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      co_return Message{Kind::kEnded, {}, {}};
    }
    if (ec) co_return Message{Kind::kFailed, {}, ec.message()};
    // got_text tells whether the message just read was text; either kind returns its payload as a
    // string.
    co_return Message{
        ws_.got_text() ? Kind::kText : Kind::kBinary, beast::buffers_to_string(buffer_.data()), {}};
  }

  awaitable<void> write_text(const std::string& text) override {
    // Marks the outgoing message as text before every write.
    ws_.text(true);
    auto [ec, n] =
        co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) fail(ec);
  }

  awaitable<void> ping() override {
    auto [ec] = co_await ws_.async_ping({}, asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
  }

  void on_control(std::function<void(Control)> callback) override {
    // An empty function removes the stream's callback instead of being wrapped and called.
    if (!callback) {
      ws_.control_callback();
      return;
    }
    ws_.control_callback(
        [callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
          callback(control_of(kind));
        });
  }

  void shut() override {
    error_code ignored;
    // Closes the lowest socket directly, beneath any TLS layer; an error from the close is
    // discarded.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // Declared before ws_, so it is destroyed after the stream that uses it; null for a plain TCP
  // connection.
  std::shared_ptr<ssl::context> tls_;
  websocket::stream<Next> ws_;
  beast::flat_buffer buffer_;
};

template <class Ws>
awaitable<void> upgrade(Ws& ws, const std::string& host, const std::string& target,
                        const std::string& authorization) {
  // The decorator adds the authorization header to the upgrade request that the handshake below
  // sends.
  ws.set_option(
      websocket::stream_base::decorator([authorization](websocket::request_type& request) {
        request.set(beast::http::field::authorization, authorization);
      }));
  auto [ec] = co_await ws.async_handshake(host, target, asio::as_tuple(asio::use_awaitable));
  if (ec) fail(ec);
}

awaitable<void> connect_tcp(beast::tcp_stream& stream, const std::string& host,
                            const std::string& port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [rec, results] =
      co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (rec) fail(rec);
  auto [cec, endpoint] =
      co_await stream.async_connect(results, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (cec) fail(cec);
}

}  // namespace

// Any scheme other than wss is dialed as plain TCP.
awaitable<std::shared_ptr<WebSocket>> connect(const urls::url& url, std::string authorization,
                                              WebSocketLimits limits,
                                              std::string_view invalid_host) {
  auto executor = co_await asio::this_coro::executor;
  const bool secure = url.scheme_id() == urls::scheme::wss;
  // An IPv6 host is taken without its brackets for the resolver and the certificate check, while
  // host_header keeps the URL's encoded form.
  const std::string host =
      url.host_type() == urls::host_type::ipv6 ? url.host_address() : std::string(url.host());
  const std::string port = url.has_port() ? std::string(url.port()) : (secure ? "443" : "80");
  const std::string host_header(url.encoded_host_and_port());
  std::string target(url.encoded_target());
  // A URL with no path sends its upgrade request to "/".
  if (target.empty()) target = "/";

  if (secure) {
    auto tls = tls::shared_client_context();
    auto c = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(tls, limits,
                                                                                executor, *tls);
    co_await connect_tcp(beast::get_lowest_layer(c->ws()), host, port);
    // Checked after TCP connects and before the TLS handshake; a false result throws invalid_host.
    if (!tls::expect_peer(c->ws().next_layer().native_handle(), host)) {
      throw remote_error::msg(invalid_host);
    }
    auto [ec] = co_await c->ws().next_layer().async_handshake(ssl::stream_base::client,
                                                              asio::as_tuple(asio::use_awaitable));
    if (ec) fail(ec);
    co_await upgrade(c->ws(), host_header, target, authorization);
    co_return c;
  }
  // A plain connection holds no TLS context.
  auto c = std::make_shared<Connection<beast::tcp_stream>>(nullptr, limits, executor);
  co_await connect_tcp(c->ws().next_layer(), host, port);
  co_await upgrade(c->ws(), host_header, target, authorization);
  co_return c;
}

}  // namespace tolvo::remote::net
