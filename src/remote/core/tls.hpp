#pragma once

// The TLS set-up that the HTTPS and WebSocket clients share: OpenSSL's library and its default
// cryptographic provider, installed once per process before any subcommand runs, and the one
// verification rule of every client connection.

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

struct ssl_st;  // OpenSSL's connection, SSL

namespace tolvo::remote::tls {

// Installs the process-wide provider. Throws "TLS provider was already initialized" when it was
// installed before, and "TLS provider unavailable" when OpenSSL cannot load it.
void install_default_provider();

// A client context whose peers are verified against OpenSSL's default paths (SSL_CERT_FILE
// honoured). Nothing turns the check off. Throws the system error when the paths cannot be set.
boost::asio::ssl::context client_context();
// The same, shared by the requests of one client.
std::shared_ptr<boost::asio::ssl::context> shared_client_context();

// Asks the connection `ssl` to check the peer's certificate for `host` (a name, checked and
// sent for SNI, or a literal address). False when OpenSSL refused the host.
bool expect_peer(ssl_st* ssl, const std::string& host);

}  // namespace tolvo::remote::tls
