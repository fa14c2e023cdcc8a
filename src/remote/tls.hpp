#pragma once

// The TLS set-up that the HTTPS and WebSocket clients share: OpenSSL's library and its default
// cryptographic provider, installed once per process before any subcommand runs.

namespace tolvo::remote::tls {

// Installs the process-wide provider. Throws "TLS provider was already initialized" when it was
// installed before, and "TLS provider unavailable" when OpenSSL cannot load it.
void install_default_provider();

}  // namespace tolvo::remote::tls
