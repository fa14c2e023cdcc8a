/*
 * Prepares OpenSSL once per process and builds the client side of each TLS connection.
 * install_default_provider must run before any context is made; client_context returns a fresh
 * verifying context on every call, and expect_peer ties one connection's certificate check to the
 * host it dials.
 */
#include "remote/core/tls.hpp"

#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include "remote/core/remote_error.hpp"

namespace tolvo::remote::tls {

namespace {

// Set by the first call even if that call then fails, so any later call throws the
// already-initialized error instead of retrying.
std::atomic<bool> g_installed{false};

// Holds the provider for the life of the process: the clients take their algorithms from it.
// Made after OpenSSL's own start-up, so it is given back before OpenSSL cleans up at exit.
struct LoadedProvider {
  OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, "default");
  LoadedProvider() = default;
  LoadedProvider(const LoadedProvider&) = delete;
  LoadedProvider& operator=(const LoadedProvider&) = delete;
  ~LoadedProvider() {
    if (provider) OSSL_PROVIDER_unload(provider);
  }
};

}  // namespace

void install_default_provider() {
  if (g_installed.exchange(true)) {
    throw remote_error::msg(remote_error::kTlsProviderAlreadyInitialized);
  }
  if (OPENSSL_init_ssl(0, nullptr) != 1) throw remote_error::msg("TLS provider unavailable");
  // A function-local static, so the provider stays loaded until static destruction at exit.
  static const LoadedProvider loaded;
  if (!loaded.provider) throw remote_error::msg("TLS provider unavailable");
}

boost::asio::ssl::context client_context() {
  namespace ssl = boost::asio::ssl;
  ssl::context context(ssl::context::tls_client);
  boost::system::error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) throw remote_error::msg(ec.message());
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

std::shared_ptr<boost::asio::ssl::context> shared_client_context() {
  return std::make_shared<boost::asio::ssl::context>(client_context());
}

bool expect_peer(SSL* ssl, const std::string& host) {
  boost::system::error_code not_address;
  boost::asio::ip::make_address(host, not_address);
  if (not_address) {
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
           SSL_set1_host(ssl, host.c_str()) == 1;
  }
  return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
}

}  // namespace tolvo::remote::tls
