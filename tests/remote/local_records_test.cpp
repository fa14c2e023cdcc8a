// The admin socket's requests and replies, the set-up exchange's lines, the account service's
// bodies and the creation records.

#include <gtest/gtest.h>

#include "remote/account/bodies.hpp"
#include "remote/admin/records.hpp"
#include "remote/creation/records.hpp"
#include "remote/manage/records.hpp"
#include "remote_testing.hpp"

namespace tolvo::remote {
namespace {

using testing::outcome;

// Checks the records the connector exchanges locally: admin socket requests and replies, set-up
// lines, account service bodies and replies, and creation intents. Each table feeds text through a
// reader and back through a writer, expecting either the rewritten JSON or the exact error. The
// reply tests also fix the byte form, the trailing newline and the size bound of a frame. Admin
// values and account bodies dump with sorted keys, while set-up lines, account replies and intents
// follow declaration order.
TEST(AdminRequests, ReadTable) {
  struct Case {
    std::string frame;
    std::string result;  // the request as the command would build it
  };
  const Case cases[] = {
      {R"({"type":"pair"})", R"({"type":"pair"})"},
      {R"({"type":"pair","since":1})", R"({"type":"pair"})"},
      {R"({"approved":true,"type":"pair_decision"})",
       R"({"approved":true,"type":"pair_decision"})"},
      {R"({"type":"pair_decision"})", "missing field `approved`"},
      {R"({"type":"pair_decision","approved":false,"device":1})",
       "unknown field `device`, expected `approved`"},
      {R"({"type":"pair_decision","approved":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"devices","x":[]})", R"({"type":"devices"})"},
      {R"({"deviceId":"d","type":"revoke"})", R"({"deviceId":"d","type":"revoke"})"},
      {R"({"type":"revoke","deviceId":"d","all":true})",
       "unknown field `all`, expected `deviceId`"},
      {R"({"type":"unpair"})",
       "unknown variant `unpair`, expected one of `pair`, `pair_decision`, `devices`, `revoke`"},
      {R"({"type":"pair"} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] {
                // request_value rebuilds the JSON the command would send. A frame that reads
                // cleanly therefore comes back without the members its variant ignores, such as
                // since on pair or x on devices. Variants with fields reject unknown members, and
                // anything after the object fails as trailing characters.
                return admin::request_value(wire::deserialize_admin_request(c.frame)).dump();
              }),
              c.result)
        << c.frame;
  }
}

// frame dumps a reply with sorted keys and ends it with a newline. Devices keep the order they
// were passed in, while unsaved revocations come out sorted, d1 before d2. Every error reply
// carries the same fixed message, and only not_saved_reply adds notSaved.
TEST(AdminReplies, WrittenInByteOrderWithinTheirBound) {
  EXPECT_EQ(
      admin::frame(admin::offer_reply(1700000000000, "tolvo://pair?x=1")),
      "{\"expiresAtMs\":1700000000000,\"type\":\"pair_offer\",\"url\":\"tolvo://pair?x=1\"}\n");
  EXPECT_EQ(admin::frame(admin::pending_reply("d", "Phone")),
            "{\"deviceId\":\"d\",\"deviceName\":\"Phone\",\"type\":\"pair_pending\"}\n");
  EXPECT_EQ(admin::frame(admin::ok_reply()), "{\"type\":\"ok\"}\n");
  EXPECT_EQ(
      admin::frame(admin::error_reply()),
      "{\"message\":\"Local operation unavailable, declined, or expired\",\"type\":\"error\"}\n");
  EXPECT_EQ(admin::frame(admin::devices_reply({}, false)), "{\"devices\":[],\"online\":false}\n");
  EXPECT_EQ(admin::frame(admin::devices_reply({{"d2", "B", 2}, {"d1", "A", 1}}, true)),
            "{\"devices\":[{\"approvedAtMs\":2,\"deviceId\":\"d2\",\"name\":\"B\"},"
            "{\"approvedAtMs\":1,\"deviceId\":\"d1\",\"name\":\"A\"}],\"online\":true}\n");
  EXPECT_EQ(admin::frame(admin::devices_reply({}, true, {"d2", "d1"})),
            "{\"devices\":[],\"online\":true,\"unsavedRevocations\":[\"d1\",\"d2\"]}\n");
  EXPECT_EQ(admin::frame(admin::not_saved_reply("folder F")),
            "{\"message\":\"Local operation unavailable, declined, or expired\",\"notSaved\":"
            "\"folder F\",\"type\":\"error\"}\n");
  // 16383 bytes of JSON are written, one more is not.
  const std::size_t overhead = std::string(R"({"type":"ok","x":""})").size();
  json::Value fits = admin::ok_reply();
  fits.set("x", std::string(admin::kMaxFrame - overhead, 'a'));
  EXPECT_EQ(admin::frame(fits).size(), admin::kMaxFrame + 1);
  // One more letter pushes the dump past kMaxFrame, so frame fails instead of writing.
  fits.set("x", std::string(admin::kMaxFrame - overhead + 1, 'a'));
  EXPECT_EQ(outcome([&] { return admin::frame(fits); }), "admin response too large");
}

TEST(AdminReplies, AnErrorReplyFailsTheCommandWithItsOneText) {
  // read_reply turns any error reply into a failure and replaces the socket's message with the
  // fixed text.
  EXPECT_EQ(outcome([] { return admin::read_reply(R"({"message":"x","type":"error"})").dump(); }),
            "Local operation unavailable, declined, or expired");
  // A trailing newline, as frame writes it, is accepted.
  EXPECT_EQ(outcome([] { return admin::read_reply("{\"type\":\"ok\"}\n").dump(); }),
            R"({"type":"ok"})");
  // A revocation that was not saved is a failure that says why.
  EXPECT_EQ(
      outcome([] { return admin::read_reply(R"({"notSaved":"folder F","type":"error"})").dump(); }),
      "device revoked only until the connector stops: the revocation could not be saved: "
      "folder F");
  // Only a string notSaved yields the longer text; any other type falls back to the fixed message.
  EXPECT_EQ(outcome([] { return admin::read_reply(R"({"notSaved":1,"type":"error"})").dump(); }),
            "Local operation unavailable, declined, or expired");
  // Empty input is a parse failure, not an ok reply.
  EXPECT_EQ(outcome([] { return admin::read_reply("").dump(); }), "EOF while parsing a value");
}

// parse_request reads one line holding an id and an internally tagged action. to_json writes the
// id first, then the action's members in declaration order. status drops an unknown origin, but
// actions with fields and the outer line reject unknown members. In the array form, revoke's one
// confirmed element cannot be left out.
TEST(SetupRequests, ReadTable) {
  struct Case {
    std::string line;
    std::string result;
  };
  const Case cases[] = {
      {R"({"id":1,"action":{"type":"status"}})", R"({"id":1,"action":{"type":"status"}})"},
      {R"({"id":1,"action":{"type":"status","origin":"x"}})",
       R"({"id":1,"action":{"type":"status"}})"},
      {R"({"action":{"email":"a@b","origin":"https://o","type":"request_code"},"id":2})",
       R"({"id":2,"action":{"type":"request_code","origin":"https://o","email":"a@b"}})"},
      {R"({"id":3,"action":{"type":"verify_code","code":"12345678","x":1}})",
       "unknown field `x`, expected `code`"},
      {R"({"id":3,"action":{"type":"register","name":"Mac"}})", "missing field `confirmed`"},
      {R"({"id":3,"action":{"type":"revoke","confirmed":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":3,"action":{"type":"reboot"}})",
       "unknown variant `reboot`, expected one of `status`, `request_code`, `verify_code`, "
       "`register`, `start`, `stop`, `revoke`, `cancel`"},
      {R"({"id":3,"action":"status"})",
       "invalid type: string \"status\", expected internally tagged enum Action"},
      {R"({"id":3,"action":{"type":"stop"},"trace":true})",
       "unknown field `trace`, expected `id` or `action`"},
      {R"({"id":-1,"action":{"type":"stop"}})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"action":{"type":"status"}} x)", "trailing characters"},
      {R"([4,["register","Mac",true]])",
       R"({"id":4,"action":{"type":"register","name":"Mac","confirmed":true}})"},
      {R"([4,["revoke"]])",
       "invalid length 0, expected struct variant Action::Revoke with 1 element"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return json::to_json(manage::parse_request(c.line)); }), c.result)
        << c.line;
  }
}

// response_line writes every snapshot member, nulls included, in a fixed order and ends the line
// with a newline. The four service booleans fill checked, supported, installed and loaded in that
// order.
TEST(SetupResponses, GoldenLineAndItsBound) {
  manage::Response unregistered;
  unregistered.id = 1;
  unregistered.ok = true;
  unregistered.snapshot.stage = "unauthenticated";
  unregistered.snapshot.service = {false, true, false, false};
  unregistered.snapshot.connector = "unknown";
  EXPECT_EQ(
      manage::response_line(unregistered),
      R"({"id":1,"ok":true,"snapshot":{"stage":"unauthenticated","origin":null,"email":null,"expires_at":null,"resend_after_seconds":null,"local_test":false,"authenticated":false,"registered":null,"service":{"checked":false,"supported":true,"installed":false,"loaded":false},"connector":"unknown","warning":null},"error":null})"
      "\n");
  // The copy flips ok and sets error, registered and expires_at; only those pieces of the line are
  // checked.
  manage::Response registered = unregistered;
  registered.ok = false;
  registered.error = "invalid setup request";
  registered.snapshot.registered = manage::RegisteredMac{"id-1", "Mac"};
  registered.snapshot.expires_at = 5;
  std::string line = manage::response_line(registered);
  EXPECT_NE(line.find(R"("expires_at":5,)"), std::string::npos);
  EXPECT_NE(line.find(R"("registered":{"id":"id-1","name":"Mac"},)"), std::string::npos);
  EXPECT_NE(line.find(R"(,"error":"invalid setup request"})"), std::string::npos);

  // A reply of 16383 bytes of text is written; one byte more is not.
  manage::Response big = unregistered;
  // An empty warning is written as two quotes, so base counts everything except the warning's
  // letters and the newline.
  big.snapshot.warning = "";
  const std::size_t base = manage::response_line(big).size() - 1;
  // Adding kMaxResponseText - base letters, none of which needs escaping, makes the text exactly
  // kMaxResponseText bytes, plus one for the newline.
  big.snapshot.warning = std::string(manage::kMaxResponseText - base, 'w');
  EXPECT_EQ(manage::response_line(big).size(), manage::kMaxResponseText + 1);
  // The extra letter takes the text to kMaxResponseText + 1, so response_line fails instead of
  // writing.
  big.snapshot.warning->push_back('w');
  EXPECT_EQ(outcome([&] { return manage::response_line(big); }),
            "setup response exceeds bounded frame");
}

// Each body dumps without spaces and with sorted keys. verify_body adds a fixed device name, and
// the apostrophe in a name is written unescaped.
TEST(AccountBodies, RequestBodiesAreCompactInKeyOrder) {
  EXPECT_EQ(account::verify_body("c-1", "01234567").dump(),
            R"({"challengeId":"c-1","code":"01234567","deviceName":"tolvo Mac setup"})");
  EXPECT_EQ(account::request_code_body("a@b.c").dump(), R"({"email":"a@b.c"})");
  EXPECT_EQ(account::register_body("Jae's Mac").dump(), R"({"name":"Jae's Mac"})");
  EXPECT_EQ(account::empty_body().dump(), "{}");
}

// Unknown members at the top of a reply are dropped, such as debugCode, at, os and k, but the
// nested account rejects role. resendAfterSeconds may be left out of both the object and the
// array, but the array needs at least the first two members. Duplicate members fail.
TEST(AccountBodies, ReplyTable) {
  struct Case {
    std::string result;
    std::string expected;
  };
  // The tag is a default-constructed value used only to fix T for parse_reply.
  auto reply = [](auto tag, const std::string& body) {
    using T = decltype(tag);
    return outcome([&] { return json::to_json(account::parse_reply<T>(body)); });
  };
  const Case cases[] = {
      {reply(account::PublicConfig{}, R"({"emailDelivery":"smtp","extra":{"a":[1]}})"),
       R"({"emailDelivery":"smtp"})"},
      {reply(account::Challenge{}, R"({"challengeId":"c","expiresAt":9,"debugCode":"1"})"),
       R"({"challengeId":"c","expiresAt":9,"resendAfterSeconds":null})"},
      {reply(account::Challenge{},
             R"({"challengeId":"c","expiresAt":9,"resendAfterSeconds":3601})"),
       R"({"challengeId":"c","expiresAt":9,"resendAfterSeconds":3601})"},
      {reply(account::Challenge{}, R"(["c",9])"),
       R"({"challengeId":"c","expiresAt":9,"resendAfterSeconds":null})"},
      {reply(account::Challenge{}, R"(["c"])"),
       "invalid length 1, expected struct Challenge with 3 elements"},
      {reply(account::Challenge{}, R"("c")"),
       "invalid type: string \"c\", expected struct Challenge"},
      {reply(account::Login{},
             R"({"account":{"id":"i","email":"e"},"token":"t","expiresAt":1,"x":0})"),
       R"({"account":{"id":"i","email":"e"},"token":"t","expiresAt":1})"},
      {reply(account::Login{},
             R"({"account":{"id":"i","email":"e","role":"admin"},"token":"t","expiresAt":1})"),
       "unknown field `role`, expected `id` or `email`"},
      {reply(account::Revoked{}, R"({"revoked":false,"at":1})"), R"({"revoked":false})"},
      {reply(account::Revoked{}, R"({"revoked":true,"revoked":true})"),
       "duplicate field `revoked`"},
      {reply(account::Macs{}, R"({"macs":[]})"), R"({"macs":[]})"},
      {reply(account::Macs{}, R"({"macs":[{"id":"a","name":"n","online":true,"os":"x"}]})"),
       R"({"macs":[{"id":"a","name":"n","online":true}]})"},
      {reply(account::Macs{}, R"({})"), "missing field `macs`"},
      {reply(account::Macs{}, R"({"macs":[{"id":"a","name":"n"}]})"), "missing field `online`"},
      {reply(account::Registered{},
             R"({"mac":{"id":"a","name":"n","online":false},"connectorToken":"t","k":1})"),
       R"({"mac":{"id":"a","name":"n","online":false},"connectorToken":"t"})"},
  };
  // Every parse ran while the table was being built, so this loop only compares strings.
  for (const auto& c : cases)
    EXPECT_EQ(c.result, c.expected);
}

TEST(CreationIntents, ReadAndWritten) {
  const creation::Intent intent{"c-1", "p-1", "i-1", false};
  // serialize_intent writes creationId, projectId, instance and rejected in that order, and
  // parse_intent on that text gives back an equal intent.
  const std::string text = wire::serialize_intent(intent);
  EXPECT_EQ(text, R"({"creationId":"c-1","projectId":"p-1","instance":"i-1","rejected":false})");
  EXPECT_EQ(wire::parse_intent(text), intent);
  struct Case {
    std::string text;
    std::string result;
  };
  // Input order does not matter. rejected defaults to false when absent, but null is refused.
  // Unknown and duplicate members fail, and trailing whitespace, newline and tab included, is
  // accepted.
  const Case cases[] = {
      {R"({"instance":"i","rejected":true,"projectId":"p","creationId":"c"})",
       R"({"creationId":"c","projectId":"p","instance":"i","rejected":true})"},
      {R"({"creationId":"c","projectId":"p","instance":"i"})",
       R"({"creationId":"c","projectId":"p","instance":"i","rejected":false})"},
      {R"({"creationId":"c","projectId":"p","instance":"i","rejected":null})",
       "invalid type: null, expected a boolean"},
      {R"({"creationId":"c","projectId":"p","instance":"i","message":"m"})",
       "unknown field `message`, expected one of `creationId`, `projectId`, `instance`, "
       "`rejected`"},
      {R"({"creationId":"c","projectId":"p"})", "missing field `instance`"},
      {R"({"creationId":"c","creationId":"c"})", "duplicate field `creationId`"},
      {"{\"creationId\":\"c\",\"projectId\":\"p\",\"instance\":\"i\"}\n\t ",
       R"({"creationId":"c","projectId":"p","instance":"i","rejected":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome([&] { return wire::serialize_intent(wire::parse_intent(c.text)); }), c.result)
        << c.text;
  }
}

}  // namespace
}  // namespace tolvo::remote
