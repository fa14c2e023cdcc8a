#include "remote/tls.hpp"

#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <atomic>

#include "remote/remote_error.hpp"

namespace tolvo::remote::tls {

namespace {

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
  static const LoadedProvider loaded;
  if (!loaded.provider) throw remote_error::msg("TLS provider unavailable");
}

}  // namespace tolvo::remote::tls
