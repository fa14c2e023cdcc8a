// The connector's configuration and status records: their exact bytes and how they read.

#include <gtest/gtest.h>

#include "remote/config/records.hpp"
#include "remote/history/records.hpp"
#include "remote_testing.hpp"
#include "testing/lookup.hpp"

namespace tolvo::remote {
namespace {

using testing::outcome;
using testing::passes;

// 32 characters, the token length the account checks accept at minimum.
const std::string kRecordToken(32, 'T');
const std::string kRecordUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Builds a relay configuration: relay URL, host id, token, runtime directory, the given devices,
// and dev loopback off.
Config relay_config(std::vector<Device> devices) {
  return Config{"wss://relay.example:8443",  "host-1",           kRecordToken,
                "/run/user/1000/zep-remote", std::move(devices), false};
}

TEST(ConfigFiles, RelayConfigBytes) {
  // The encoder writes pretty-printed JSON with two-space indents, a fixed key order and a
  // trailing newline. An empty device list is written as [].
  EXPECT_EQ(wire::encode_config(relay_config({})),
            "{\n"
            "  \"relayUrl\": \"wss://relay.example:8443\",\n"
            "  \"hostId\": \"host-1\",\n"
            "  \"hostToken\": \"" +
                kRecordToken +
                "\",\n"
                "  \"runtimeDir\": \"/run/user/1000/zep-remote\",\n"
                "  \"allowedDevices\": [],\n"
                "  \"devLoopback\": false\n"
                "}\n");
  // The second device's timestamp is the largest 64-bit unsigned value, written in full as an
  // integer. The first name checks quote escaping, and the Hangul name is written unescaped.
  Config two =
      relay_config({{kRecordUuid, "Jae's \"phone\"", 1700000000000},
                    {"0b9e2a41-6f43-4d61-a3a8-2f4bb0b4a3c1", "탭", 18446744073709551615u}});
  two.dev_loopback = true;
  EXPECT_EQ(wire::encode_config(two),
            "{\n"
            "  \"relayUrl\": \"wss://relay.example:8443\",\n"
            "  \"hostId\": \"host-1\",\n"
            "  \"hostToken\": \"" +
                kRecordToken +
                "\",\n"
                "  \"runtimeDir\": \"/run/user/1000/zep-remote\",\n"
                "  \"allowedDevices\": [\n"
                "    {\n"
                "      \"deviceId\": \"" +
                kRecordUuid +
                "\",\n"
                "      \"name\": \"Jae's \\\"phone\\\"\",\n"
                "      \"approvedAtMs\": 1700000000000\n"
                "    },\n"
                "    {\n"
                "      \"deviceId\": \"0b9e2a41-6f43-4d61-a3a8-2f4bb0b4a3c1\",\n"
                "      \"name\": \"탭\",\n"
                "      \"approvedAtMs\": 18446744073709551615\n"
                "    }\n"
                "  ],\n"
                "  \"devLoopback\": true\n"
                "}\n");
  // The second argument is a default runtime directory. It goes unused here because the text
  // already has runtimeDir.
  EXPECT_EQ(wire::decode_config(wire::encode_config(two), "/unused"), two);
}

TEST(ConfigFiles, AccountConfigBytes) {
  AccountConfig account{2,           std::nullopt, "https://accounts.example",
                        kRecordUuid, kRecordToken, Owner{kRecordUuid, "a@b.c"},
                        "/run/zep",  std::nullopt, false};
  const std::string text = wire::encode_account_config(account);
  // An absent name is written explicitly as null, while an absent mux socket is left out entirely.
  EXPECT_EQ(text,
            "{\n"
            "  \"version\": 2,\n"
            "  \"name\": null,\n"
            "  \"origin\": \"https://accounts.example\",\n"
            "  \"hostId\": \"" +
                kRecordUuid +
                "\",\n"
                "  \"connectorToken\": \"" +
                kRecordToken +
                "\",\n"
                "  \"owner\": {\n"
                "    \"id\": \"" +
                kRecordUuid +
                "\",\n"
                "    \"email\": \"a@b.c\"\n"
                "  },\n"
                "  \"runtimeDir\": \"/run/zep\",\n"
                "  \"devLoopback\": false\n"
                "}\n");
  EXPECT_EQ(wire::decode_account_config(text), account);
  account.name = "Mac";
  account.mux_socket = "/tmp/t.sock";
  const std::string with = wire::encode_account_config(account);
  // When set, muxSocket appears right after runtimeDir.
  EXPECT_NE(with.find("  \"runtimeDir\": \"/run/zep\",\n  \"muxSocket\": \"/tmp/t.sock\",\n"),
            std::string::npos);
  EXPECT_EQ(wire::decode_account_config(with), account);
  account.runtime_dir = "/run/\xff";
  // A path that is not valid UTF-8 cannot be encoded, so encoding throws instead of writing
  // altered bytes.
  EXPECT_EQ(outcome([&] { return wire::encode_account_config(account); }),
            "path contains invalid UTF-8 characters");
}

TEST(ConfigFiles, ObservationBytes) {
  Observation o{kRecordUuid,
                "/home/j/.config/acc.json",
                "/run/zep",
                2049,
                18446744073709551615u,
                4294967295u,
                kRecordUuid,
                1700000000123,
                true};
  const std::string text = wire::encode_observation(o);
  // Observations are written as one compact line with snake_case keys and a trailing newline. The
  // inode and pid here are the largest 64-bit and 32-bit unsigned values.
  EXPECT_EQ(
      text,
      R"({"host_id":")" + kRecordUuid +
          R"(","config":"/home/j/.config/acc.json","runtime":"/run/zep","device":2049,"inode":18446744073709551615,"pid":4294967295,"instance":")" +
          kRecordUuid + R"(","observed_at":1700000000123,"online":true})" + "\n");
  EXPECT_EQ(wire::decode_observation(text), o);
}

TEST(ConfigFiles, ReadTable) {
  // Only the three required relay fields, with the closing brace left off so each case can append
  // more.
  const std::string head = R"({"relayUrl":"wss://r","hostId":"h","hostToken":"t")";
  // Leaves out name, muxSocket and devLoopback, so the cases show what those fields default to.
  const std::string account_head =
      R"({"version":2,"origin":"https://o","hostId":"h","connectorToken":"t","owner":{"id":"i","email":"e"},"runtimeDir":"/r")";
  const std::string observation =
      R"({"host_id":"h","config":"/c","runtime":"/r","device":1,"inode":2,"pid":3,"instance":"i","observed_at":4,"online":false)";
  struct Case {
    std::string result;
    std::string expected;
  };
  // Each helper yields the decoded record re-encoded as compact JSON, or the error text. A
  // successful read therefore shows its filled-in defaults.
  auto config = [](const std::string& text) {
    return outcome([&] { return json::to_json(wire::decode_config(text, "/default/run")); });
  };
  auto account = [](const std::string& text) {
    return outcome([&] { return json::to_json(wire::decode_account_config(text)); });
  };
  auto status = [](const std::string& text) {
    return outcome([&] { return json::to_json(wire::decode_observation(text)); });
  };
  // From the cases: a relay config takes runtimeDir from the default argument, an empty device
  // list and devLoopback false, but an explicit null runtimeDir is refused. An array of three
  // values is read positionally with the same defaults, while two values fail. For an account
  // config, null name and null muxSocket read the same as absent ones. A pid of 4294967296 (2^32)
  // overflows u32 and is reported ahead of the missing fields.
  const Case cases[] = {
      {config(head + "}"),
       R"({"relayUrl":"wss://r","hostId":"h","hostToken":"t","runtimeDir":"/default/run","allowedDevices":[],"devLoopback":false})"},
      {config(head + R"(,"muxSocket":"/s"})"),
       "unknown field `muxSocket`, expected one of `relayUrl`, `hostId`, `hostToken`, "
       "`runtimeDir`, `allowedDevices`, `devLoopback`"},
      {config(head + R"(,"runtimeDir":null})"), "invalid type: null, expected path string"},
      {config(head + R"(,"allowedDevices":[{"deviceId":"d","name":"n"}]})"),
       "missing field `approvedAtMs`"},
      {config(head + R"(,"allowedDevices":[{"deviceId":"d","name":"n","approvedAtMs":1,"k":1}]})"),
       "unknown field `k`, expected one of `deviceId`, `name`, `approvedAtMs`"},
      {config(head + R"(,"allowedDevices":[{"deviceId":"d","name":"n","approvedAtMs":-1}]})"),
       "invalid value: integer `-1`, expected u64"},
      {config(head + R"(,"allowedDevices":[{"deviceId":"d","name":"n","approvedAtMs":1.0}]})"),
       "invalid type: floating point `1.0`, expected u64"},
      {config(head + R"(,"devLoopback":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {config(R"({"hostId":"h"})"), "missing field `relayUrl`"},
      {config(R"(["wss://r","h"])"), "invalid length 2, expected struct Config with 6 elements"},
      {config(R"(["wss://r","h","t"])"),
       R"({"relayUrl":"wss://r","hostId":"h","hostToken":"t","runtimeDir":"/default/run","allowedDevices":[],"devLoopback":false})"},
      {config("7"), "invalid type: integer `7`, expected struct Config"},
      {config(head + "} {}"), "trailing characters"},
      {account(account_head + "}"),
       R"({"version":2,"name":null,"origin":"https://o","hostId":"h","connectorToken":"t","owner":{"id":"i","email":"e"},"runtimeDir":"/r","devLoopback":false})"},
      {account(account_head + R"(,"name":null,"muxSocket":null})"),
       R"({"version":2,"name":null,"origin":"https://o","hostId":"h","connectorToken":"t","owner":{"id":"i","email":"e"},"runtimeDir":"/r","devLoopback":false})"},
      {account(R"({"version":300})"), "invalid value: integer `300`, expected u8"},
      {account(account_head + R"(,"relayUrl":"x"})"),
       "unknown field `relayUrl`, expected one of `version`, `name`, `origin`, `hostId`, "
       "`connectorToken`, `owner`, `runtimeDir`, `muxSocket`, `devLoopback`"},
      {account(R"({"version":2,"owner":{"id":"i","email":"e","x":1}})"),
       "unknown field `x`, expected `id` or `email`"},
      {account(R"({"version":2,"owner":{"id":"i"}})"), "missing field `email`"},
      {status(observation + "}"),
       R"({"host_id":"h","config":"/c","runtime":"/r","device":1,"inode":2,"pid":3,"instance":"i","observed_at":4,"online":false})"},
      {status(
           R"({"host_id":"h","config":"/c","runtime":"/r","device":1,"inode":2,"pid":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {status(observation + R"(,"x":1})"),
       "unknown field `x`, expected one of `host_id`, `config`, `runtime`, `device`, `inode`, "
       "`pid`, `instance`, `observed_at`, `online`"},
      {status(R"({"host_id":"h"})"), "missing field `config`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.result, c.expected);
}

TEST(ConfigFiles, LanguageValues) {
  EXPECT_EQ(wire::parse_language_value("auto"), Language::Auto);
  EXPECT_EQ(wire::parse_language_value("en"), Language::En);
  EXPECT_EQ(wire::parse_language_value("ko"), Language::Ko);
  // Matching is exact: uppercase and empty values are refused with the list of variants.
  for (const char* other : {"fr", "EN", ""}) {
    EXPECT_EQ(passes([&] { wire::parse_language_value(other); }),
              "unknown variant `" + std::string(other) + "`, expected one of `auto`, `en`, `ko`");
  }
}

TEST(HistoryReplies, ScanStatusAndSourcesAreInKeyOrder) {
  // The dump orders keys alphabetically, not in the order the fields were given.
  EXPECT_EQ(history::scan_status_value({0, false, 3, 3, 1}).dump(),
            R"({"partial":0,"pending":false,"scanned":3,"total":3,"unreadable":1})");
  EXPECT_EQ(
      history::sources_value({{"codex", true, 12}, {"claude", false, 0}}).dump(),
      R"([{"available":true,"count":12,"name":"codex"},{"available":false,"count":0,"name":"claude"}])");
}

TEST(HistoryReplies, FolderOrder) {
  auto folder = [](const char* id, const char* location) {
    json::Value v = json::Value::empty_object();
    v.set("id", id);
    v.set("location", location);
    return v;
  };
  // Pairs that differ only in case ("zeta"/"Zeta", "~/Work"/"~/work") test the tie-break by id.
  std::vector<json::Value> folders = {
      folder("5", "Éclair"),  folder("4", "zeta"),    folder("3", "Zeta"),  folder("2", "alpha"),
      folder("1b", "~/Work"), folder("1a", "~/work"), folder("0", "eclair")};
  history::sort_folders(folders);
  std::string ids;
  for (const auto& f : folders)
    ids += tolvo::testing::member(f, "id").as_string() + " ";
  // alpha < eclair < zeta (3, 4 tie, by id) < ~/work (1a, 1b tie) < éclair (after every ASCII
  // character).
  EXPECT_EQ(ids, "2 0 3 4 1a 1b 5 ");
  // Every capital sigma becomes σ, including at word ends, so no final-form rule is applied.
  EXPECT_EQ(history::to_lower("ΟΔΟΣ ΟΔΟΣ'. Σ"), "οδος οδος'. σ");
  EXPECT_EQ(history::to_lower("İ"), "i\xcc\x87");
}

}  // namespace
}  // namespace tolvo::remote
