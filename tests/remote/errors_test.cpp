// The connector's errors: only the outermost text is shown, causes stay in the chain, and the
// exclusion marker is told apart by its kind.

#include <gtest/gtest.h>

#include "base/os_error.hpp"
#include "remote/config/records.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote {
namespace {

template <class F>
std::exception_ptr failure_of(F&& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string text_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return remote_error::text(ex);
  }
}

bool excluded(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return remote_error::is_automated_conversation_excluded(ex);
  }
}

TEST(ConnectorErrors, AContextHidesItsCause) {
  auto e = failure_of([] {
    remote_error::with_context("invalid connector config",
                               [] { return wire::decode_config("{\n  \"relayUrl\": 1}", "/r"); });
  });
  EXPECT_EQ(text_of(e), "invalid connector config");
  auto chain = error_chain(e);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1], "invalid type: integer `1`, expected a string");

  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    EXPECT_EQ(remote_error::failure_line(ex), "tolvo-remote: invalid connector config\n");
  }

  // A context over a context keeps only the outermost text; a converted cause shows its own.
  auto nested = failure_of([] {
    remote_error::with_context(remote_error::kRunTolvoRemoteFirst, [] {
      remote_error::with_context("inner", [] { base::throw_os_error(ECONNREFUSED); });
    });
  });
  EXPECT_EQ(text_of(nested), "run tolvo-remote first");
  EXPECT_EQ(error_chain(nested).back(), "Connection refused (os error 111)");
  EXPECT_EQ(text_of(failure_of([] { base::throw_os_error(ENOENT); })),
            "No such file or directory (os error 2)");
  EXPECT_EQ(text_of(failure_of([] { throw remote_error::msg("home directory unavailable"); })),
            "home directory unavailable");
}

TEST(ConnectorErrors, TheExclusionMarkerIsItsOwnKind) {
  auto marker = failure_of([] { throw remote_error::AutomatedConversationExcluded(); });
  EXPECT_EQ(text_of(marker), "automated conversation excluded from the main history");
  EXPECT_TRUE(excluded(marker));
  auto wrapped = failure_of([] {
    remote_error::with_context("history unavailable",
                               [] { throw remote_error::AutomatedConversationExcluded(); });
  });
  EXPECT_EQ(text_of(wrapped), "history unavailable");
  EXPECT_TRUE(excluded(wrapped));
  // The same text made as a plain message is not the marker.
  EXPECT_FALSE(excluded(
      failure_of([] { throw remote_error::msg(remote_error::kAutomatedConversationExcluded); })));
  EXPECT_FALSE(excluded(failure_of(
      [] { remote_error::with_context("x", [] { return wire::decode_observation("{}"); }); })));
}

}  // namespace
}  // namespace tolvo::remote
