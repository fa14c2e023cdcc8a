// The TLS set-up runs once per process.

#include "remote/core/tls.hpp"

#include <gtest/gtest.h>

#include "remote_testing.hpp"

namespace tolvo::remote::tls {
namespace {

TEST(TlsProvider, InstalledOnce) {
  EXPECT_EQ(testing::passes([] { install_default_provider(); }), "ok");
  EXPECT_EQ(testing::passes([] { install_default_provider(); }),
            "TLS provider was already initialized");
}

}  // namespace
}  // namespace tolvo::remote::tls
