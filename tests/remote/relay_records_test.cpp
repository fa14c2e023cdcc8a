// The relay's messages, read and written.

#include <gtest/gtest.h>

#include "remote/relay/messages.hpp"
#include "remote_testing.hpp"

namespace tolvo::remote {
namespace {

using testing::outcome;

// A frame as it reads, written back through the records' own writers so that the table shows
// what was kept.
std::string read_frame(const std::string& text) {
  // The outcome helper turns a thrown json::Error into its bare message with no position, so each
  // table row compares either the rendered frame or the plain fault text.
  return outcome([&] {
    // Returns one of the RelayToConnector alternatives, or throws on any text that is not exactly
    // one well-formed frame.
    RelayToConnector frame = wire::parse_relay_frame(text);
    // Each alternative is rendered as its tag followed by its fields, joined by single spaces, so
    // one string comparison covers both the chosen variant and every field it kept.
    return std::visit(
        [](const auto& m) -> std::string {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, from_relay::Call>) {
            // The call is written back through serialize_host_call, so the expected text shows the
            // call's members in the writer's order rather than as they arrived.
            return "call " + m.device_id + " " + wire::serialize_host_call(m.call);
          } else if constexpr (std::is_same_v<M, from_relay::PairPending>) {
            return "pair_pending " + m.pairing_id + " " + m.device_id + " " + m.device_name;
          } else if constexpr (std::is_same_v<M, from_relay::DeviceRevoked>) {
            return "device_revoked " + m.device_id;
          } else {
            // Any alternative not matched above prints "ready", so an alternative added to
            // RelayToConnector would also show as "ready" in this table.
            return std::string("ready");
          }
        },
        frame);
  });
}

TEST(RelayFrames, ReadTable) {
  struct Case {
    std::string text;
    std::string result;
  };
  // The rows show that `ready` ignores extra members of any shape, while the other tags refuse
  // unknown members. Duplicate members are refused even when both values match. Member order does
  // not matter, trailing whitespace is accepted but a second object is not, and tags are matched
  // case-sensitively.
  const Case cases[] = {
      {R"({"type":"ready"})", "ready"},
      {R"({"type":"ready","since":[1,{"x":2}]})", "ready"},
      {R"({"type":"ready","type":"ready"})", "duplicate field `type`"},
      {"{\"type\":\"ready\"}  \r\n", "ready"},
      {R"({"type":"ready"}{"type":"ready"})", "trailing characters"},
      {R"({"deviceId":"d1","type":"device_revoked"})", "device_revoked d1"},
      {R"({"type":"device_revoked","deviceId":"d1","why":1})",
       "unknown field `why`, expected `deviceId`"},
      {R"({"type":"device_revoked"})", "missing field `deviceId`"},
      {R"({"type":"device_revoked","deviceId":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"pair_pending","pairingId":"p","deviceId":"d","deviceName":"Phone"})",
       "pair_pending p d Phone"},
      {R"({"type":"pair_pending","pairingId":"p","deviceId":"d"})", "missing field `deviceName`"},
      {R"({"type":"pair_pending","pairingId":"p","pairingId":"q"})", "duplicate field `pairingId`"},
      {R"({"type":"Ready"})",
       "unknown variant `Ready`, expected one of `call`, `pair_pending`, `device_revoked`, "
       "`ready`"},
      {R"({"deviceId":"d"})", "missing field `type`"},
      {R"("ready")",
       "invalid type: string \"ready\", expected internally tagged enum RelayToConnector"},
      {R"(null)", "invalid type: null, expected internally tagged enum RelayToConnector"},
      {R"({"type":"call","deviceId":"d","call":{"id":"c1","request":{"type":"sessions"}}})",
       R"(call d {"id":"c1","request":{"type":"sessions"}})"},
      {R"({"type":"call","deviceId":"d","call":{"id":"c1"}})", "missing field `request`"},
      {R"({"type":"call","deviceId":"d","call":{"id":"c1","request":{"type":"sessions"},"x":0}})",
       "unknown field `x`, expected `id` or `request`"},
      {R"({"type":"call","deviceId":"d","call":{"id":"c1","request":{"type":"sessions"}},"x":0})",
       "unknown field `x`, expected `deviceId` or `call`"},
      {R"({"type":"call","deviceId":"d","call":{"id":"c1","request":{"type":"nap"}}})",
       "unknown variant `nap`, expected one of `sessions`, `saved_transcript`, `history`, "
       "`models`, `projects`, `create_task`, `creation_status`, `snapshot`, `command`, "
       "`command_status`, `workspace`"},
      {"", "EOF while parsing a value"},
      {R"({"type":"ready",})", "trailing comma"},
  };
  // Streaming the input text makes a failing row name the frame that produced it.
  for (const auto& c : cases)
    EXPECT_EQ(read_frame(c.text), c.result) << c.text;
}

TEST(RelayFrames, FaultsOfTheTagCarryTheirPosition) {
  try {
    wire::parse_relay_frame("{\n  \"type\": \"x\"}");
    // Reached only when the parse does not throw.
    ADD_FAILURE();
  } catch (const json::Error& e) {
    EXPECT_STREQ(e.what(),
                 "unknown variant `x`, expected one of `call`, `pair_pending`, `device_revoked`, "
                 "`ready` at line 2 column 13");
  }
}

TEST(HostReplies, ReadTable) {
  struct Case {
    std::string line;
    std::string result;
  };
  // Each row is read and then written again. Data object keys come out sorted (b and a become a
  // and b), the number 1.50 keeps its written form, a null data member is dropped, and members are
  // reordered to id, ok, data, error.
  const Case cases[] = {
      {R"({"id":"c1","ok":true,"data":{"b":[1.50,2],"a":null}})",
       R"({"id":"c1","ok":true,"data":{"a":null,"b":[1.50,2]}})"},
      {R"({"ok":true,"id":"c1","data":null})", R"({"id":"c1","ok":true})"},
      {R"({"id":"c1","ok":false,"error":{"code":"x","message":"m"}})",
       R"({"id":"c1","ok":false,"error":{"code":"x","message":"m"}})"},
      // No relation between ok, data and error is checked while reading.
      {R"({"id":"c1","ok":true,"error":{"message":"m","code":"x"}})",
       R"({"id":"c1","ok":true,"error":{"code":"x","message":"m"}})"},
      {R"({"id":"c1"})", "missing field `ok`"},
      {R"({"ok":true})", "missing field `id`"},
      {R"({"id":"c1","ok":true,"extra":1})",
       "unknown field `extra`, expected one of `id`, `ok`, `data`, `error`"},
      {R"({"id":"c1","ok":false,"error":{"code":"x"}})", "missing field `message`"},
      {R"({"id":"c1","ok":false,"error":{"code":"x","message":"m","at":1}})",
       "unknown field `at`, expected `code` or `message`"},
      {R"({"id":"c1","ok":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"{\"id\":\"c1\",\"ok\":true}\n", R"({"id":"c1","ok":true})"},
  };
  for (const auto& c : cases) {
    // A failure at either step becomes the row's result text through outcome.
    EXPECT_EQ(outcome([&] { return wire::serialize_host_reply(wire::parse_host_reply(c.line)); }),
              c.result)
        << c.line;
  }
}

TEST(RelayWriting, GoldenBytes) {
  // The braces fill id, ok, data and error in that order, here with no data and an error whose
  // message holds a quote and a newline.
  HostReply failed{"c7", false, std::nullopt, RemoteError{"unauthorized", "Device \"x\"\n"}};
  // The quote and the newline in the message appear escaped in the output, and the reply is nested
  // whole under the device it is for.
  EXPECT_EQ(
      wire::serialize_connector_to_relay(to_relay::Reply{"dev-1", failed}),
      R"({"type":"reply","deviceId":"dev-1","reply":{"id":"c7","ok":false,"error":{"code":"unauthorized","message":"Device \"x\"\n"}}})");
  // The largest 64-bit value is written as its full integer digits, which confirms that
  // expiresAtMs is not passed through a double.
  EXPECT_EQ(
      wire::serialize_connector_to_relay(to_relay::PairOffer{
          "0b9e2a41-6f43-4d61-a3a8-2f4bb0b4a3c1", std::string(64, 'a'), 18446744073709551615u}),
      R"({"type":"pair_offer","pairingId":"0b9e2a41-6f43-4d61-a3a8-2f4bb0b4a3c1","secretHash":")" +
          std::string(64, 'a') + R"(","expiresAtMs":18446744073709551615})");
  EXPECT_EQ(wire::serialize_connector_to_relay(to_relay::PairDecision{"p", "d", true}),
            R"({"type":"pair_decision","pairingId":"p","deviceId":"d","approved":true})");
  EXPECT_EQ(wire::serialize_connector_to_relay(to_relay::RevokeDevice{"d"}),
            R"({"type":"revoke_device","deviceId":"d"})");
  HostReply ok{"c8", true, json::Value("héllo/\x01"), std::nullopt};
  EXPECT_EQ(wire::serialize_host_reply(ok),
            "{\"id\":\"c8\",\"ok\":true,\"data\":\"héllo/\\u0001\"}");
}

}  // namespace
}  // namespace tolvo::remote
