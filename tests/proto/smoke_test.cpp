/*
 * Round-trips protocol messages through their JSON text. A server hello built from a daemon
 * identity must serialize to one exact line and parse back equal. A client command read with its
 * keys out of order must be written back in the writer's own key order.
 */
#include <gtest/gtest.h>

#include "proto/client_message.hpp"
#include "proto/server_message.hpp"

namespace {
using namespace tolvo::proto;
TEST(ProtoSmoke, HelloRoundTrip) {
  auto hello = make_hello(DaemonIdentity{42, "ab", "id"});
  std::string line = serialize_server_message(ServerMessage{hello});
  EXPECT_EQ(line, R"({"type":"hello","schema_version":9,"capabilities":["workspace_hierarchy_v1","workspace_rename_v1","adaptive_verification_v1","claude_hook_bridge_v1","agent_spawn_budget_v1","graceful_shutdown_v1","scrollback_read_v1","attention_replay_v1"],"daemon_identity":{"pid":42,"executable_sha256":"ab","instance_id":"id"}})");
  auto back = parse_server_message(line);
  EXPECT_EQ(std::get<server::Hello>(back), hello);
}
TEST(ProtoSmoke, Command) {
  auto m = deserialize_client_message(R"({"command":{"rows":40,"type":"resize","cols":120,"pane_id":"pane-1"},"type":"command"})");
  EXPECT_EQ(serialize_client_message(m), R"({"type":"command","command":{"type":"resize","pane_id":"pane-1","rows":40,"cols":120}})");
}
}  // namespace
