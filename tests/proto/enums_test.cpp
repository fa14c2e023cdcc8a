#include "proto/enums.hpp"

#include <gtest/gtest.h>

namespace tolvo::proto {
namespace {

// Shown words and id segments come from the wire names; a name of several words is where a
// derivation goes wrong.
TEST(EnumWords, DisplayAndHyphenatedNamesFollowTheWireNames) {
  EXPECT_EQ(display_name(CheckState::AwaitingEvidence), "AwaitingEvidence");
  EXPECT_EQ(display_name(CheckState::Skipped), "Skipped");
  EXPECT_EQ(display_name(RequestKind::Approval), "Approval");
  EXPECT_EQ(display_name(AgentKind::Custom), "Custom");
  EXPECT_EQ(hyphenated_name(AttentionKind::RequestOpened), "request-opened");
  EXPECT_EQ(hyphenated_name(AttentionKind::ProcessExited), "process-exited");
  EXPECT_EQ(hyphenated_name(AttentionKind::Failed), "failed");
  EXPECT_EQ(display_name(CheckState::kCount), "");
}

}  // namespace
}  // namespace tolvo::proto
