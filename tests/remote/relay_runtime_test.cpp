// The private connector's pieces that need no relay: device names as they are shown, the
// invitation drawing, a call's reply measured against its bound, and the finishing step of a
// pairing on its injected wall clock.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "async_testing.hpp"
#include "base/text.hpp"
#include "remote/config/config.hpp"
#include "remote/main/relay_commands.hpp"
#include "remote/runtime/private_relay.hpp"
#include "remote_testing.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote {
namespace {

TEST(DeviceName, ControlAndDirectionCharactersAreDroppedAndSixtyKept) {
  const std::string seventy = std::string(70, 'a');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Kim\tphone", "Kimphone"}, {"a\u202Eb\u2066c", "abc"},      {"Café 📱", "Café 📱"},
      {"x\u0085y\x7f", "xy"},     {seventy, std::string(60, 'a')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runtime::sanitize_device_name(c.in), c.out) << c.in;
}

TEST(Invitation, DrawnWithAQuietZoneTwoRowsALine) {
  const std::string drawing = main::draw_qr("https://relay.example/#pair=x");
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = drawing.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(drawing.substr(at, nl - at));
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(drawing.back(), '\n');
  // A standard version has 21 + 4k modules a side; with the quiet zone, 29 + 4k columns.
  const std::size_t columns = base::count_scalar_values(lines[0]);
  EXPECT_EQ((columns - 29) % 4, 0u);
  EXPECT_EQ(lines.size(), (columns + 1) / 2);
  // The quiet zone: two light lines on top, four light columns at each side.
  EXPECT_EQ(lines[0], std::string(columns, ' '));
  EXPECT_EQ(lines[1], std::string(columns, ' '));
  for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 4), "    ") << i;
  }
  // The finder pattern's first two rows: a dark edge over a dark-light-dark row.
  EXPECT_EQ(lines[2].substr(4, 7 * 3), "█▀▀▀▀▀█");
}

// The drawing of a fixed invitation, compared with tests/remote/golden/<name>.txt;
// TOLVO_UPDATE_GOLDEN=1 rewrites the file instead, for the diff to be reviewed.
TEST(Invitation, GoldenDrawing) {
  const std::filesystem::path golden =
      std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/remote/golden/invitation_qr.txt";
  const std::string drawing = main::draw_qr(
      "https://127.0.0.1:8443/#pair=0f8d5a36-2c1e-4b7a-9e3d-5a6b7c8d9e0f."
      "q3Xv_9kLm2Np8Rt5Wz-1Ab4Cd7Ef0Gh3Ij6Kl9Mn2Op");
  if (const char* update = std::getenv("TOLVO_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << drawing;
    GTEST_SKIP() << "rewrote " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << golden << " (run with TOLVO_UPDATE_GOLDEN=1)";
  EXPECT_EQ(drawing, testing::slurp(golden));
}

TEST(Invitation, TooLongForAnyVersionFailsWithTheEncodersText) {
  // 2331 bytes is the most that version 40 at level M holds in byte mode.
  EXPECT_EQ(testing::passes([] { main::draw_qr(std::string(2331, 'x')); }), "ok");
  EXPECT_EQ(testing::passes([] { main::draw_qr(std::string(2332, 'x')); }), std::strerror(ERANGE));
}

// A call whose reply serialises to `size` bytes.
HostReply reply_of_size(const std::string& id, std::size_t size) {
  HostReply reply{id, true, json::Value(std::string()), std::nullopt};
  const std::size_t base = wire::serialize_host_reply(reply).size();
  reply.data = json::Value(std::string(size - base, 'x'));
  return reply;
}

TEST(CallTask, RepliesAreBoundedAndRevokedDevicesRefused) {
  const std::string phone = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  struct Case {
    std::size_t size;
    bool approved;
    std::string code;
  } cases[] = {
      {relay::kMaxReplyBytes, true, ""},
      {relay::kMaxReplyBytes + 1, true, "response_too_large"},
      {100, false, "unauthorized"},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    Config config;
    if (c.approved) config.allowed_devices.push_back(Device{phone, "p", 1000});
    runtime::Clocks clocks;
    clocks.now_ms = [] { return std::uint64_t{2000}; };
    auto shared = std::make_shared<runtime::SharedState>(
        config, "/nonexistent", clocks,
        [size = c.size](std::filesystem::path, HostCall call) -> boost::asio::awaitable<HostReply> {
          co_return reply_of_size(call.id, size);
        });
    auto in_flight = std::make_shared<runtime::InFlight>();
    in_flight->insert({phone, "c1"});
    auto outgoing = std::make_shared<relay::OutgoingQueue>(1);
    HostCall call{"c1", host_request::Sessions{}};
    testing::run(io, runtime::call_task(shared, in_flight, outgoing, 0, phone, call, "/rt"));
    EXPECT_TRUE(in_flight->empty());
    auto frame = outgoing->try_receive();
    ASSERT_TRUE(frame);
    const auto& sent = std::get<to_relay::Reply>(*frame);
    EXPECT_EQ(sent.device_id, phone);
    EXPECT_EQ(sent.reply.id, "c1");
    if (c.code.empty()) {
      EXPECT_TRUE(sent.reply.ok);
      EXPECT_EQ(wire::serialize_host_reply(sent.reply).size(), c.size);
    } else {
      ASSERT_TRUE(sent.reply.error);
      EXPECT_EQ(sent.reply.error->code, c.code);
    }
    if (!c.approved) {
      EXPECT_EQ(sent.reply.error->message, "Device disconnected or revoked");
    }
  }
}

// ---- Finishing a pairing ----------------------------------------------------------------------

constexpr std::uint64_t kOfferedAt = 1'700'000'000'000;
constexpr std::uint64_t kSevenDaysMs = 604'800'000;
const std::string kPhone = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

Device device_n(int n, std::uint64_t approved_at) {
  return Device{"00000000-0000-4000-8000-00000000000" + std::to_string(n), "phone", approved_at};
}

// A connector with a ready relay queue and its configuration file, whose wall clock the test
// sets, and one offer made at kOfferedAt.
struct FinishPairing : ::testing::Test {
  tolvo::testing::TempDir tmp;
  std::filesystem::path config_path = tmp / "relay.json";
  std::uint64_t now = kOfferedAt;
  std::shared_ptr<runtime::SharedState> shared;
  std::shared_ptr<relay::OutgoingQueue> outgoing = std::make_shared<relay::OutgoingQueue>(8);
  boost::asio::io_context io;
  std::string pairing_id;

  void offer(std::vector<Device> listed) {
    Config config{"https://relay.example", "mac", std::string(40, 't'), "/run/rt",
                  std::move(listed),       false};
    config::save_relay_config(config, config_path);
    runtime::Clocks clocks;
    clocks.now_ms = [this] { return now; };
    shared = std::make_shared<runtime::SharedState>(config, config_path, clocks);
    shared->state.relay = outgoing;
    runtime::Offer made = testing::run(io, runtime::make_offer(*shared));
    pairing_id = made.pairing_id;
    EXPECT_EQ(made.expires_at_ms, kOfferedAt + 120000);
    auto sent = outgoing->try_receive();
    ASSERT_TRUE(sent && std::holds_alternative<to_relay::PairOffer>(*sent));
    EXPECT_EQ(std::get<to_relay::PairOffer>(*sent).expires_at_ms, kOfferedAt + 120000);
  }
  // What the relay loop records when the phone presents the invitation.
  void report(const std::string& device_id) {
    shared->state.pending_pairings.at(pairing_id).device =
        runtime::ReportedDevice{device_id, "Kim"};
  }
  std::string finish(const std::string& id, bool approved) {
    return testing::passes(
        [&] { testing::run(io, runtime::finish_pairing(*shared, id, approved)); });
  }
  std::optional<bool> decision_sent() {
    auto sent = outgoing->try_receive();
    if (!sent) return std::nullopt;
    const auto& decision = std::get<to_relay::PairDecision>(*sent);
    EXPECT_EQ(decision.pairing_id, pairing_id);
    EXPECT_EQ(decision.device_id, kPhone);
    return decision.approved;
  }
};

TEST_F(FinishPairing, DecisionOnTheWallClock) {
  struct Case {
    const char* name;
    std::vector<Device> listed;       // in the file before the offer
    std::uint64_t finished_after_ms;  // since the offer
    bool approved;
    int more_listed_meanwhile;  // devices added while the user decides
    std::string outcome;
    std::optional<bool> decision;  // the pair_decision sent, if any
  } cases[] = {
      {"approved in time", {}, 119999, true, 0, "ok", true},
      {"approved at 120 s", {}, 120000, true, 0, "pairing was declined or expired", false},
      {"declined", {}, 1, false, 0, "pairing was declined or expired", false},
      {"five listed meanwhile", {}, 1, true, 5, "pairing was declined or expired", false},
      // A listed phone whose 7-day approval ran out stays listed: the save refuses it again.
      {"listed, its approval lapsed",
       {Device{kPhone, "old", kOfferedAt - kSevenDaysMs - 1}},
       1,
       true,
       0,
       "invalid or duplicate device ID",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = kOfferedAt;
    offer(c.listed);
    report(kPhone);
    for (int i = 0; i < c.more_listed_meanwhile; ++i)
      shared->state.config.allowed_devices.push_back(device_n(i, kOfferedAt));
    const std::string before = testing::slurp(config_path);
    now = kOfferedAt + c.finished_after_ms;
    EXPECT_EQ(finish(pairing_id, c.approved), c.outcome);
    EXPECT_EQ(decision_sent(), c.decision);
    EXPECT_TRUE(shared->state.pending_pairings.empty());
    const Config saved = config::load_relay_config(config_path);
    if (c.outcome == "ok") {
      ASSERT_EQ(saved.allowed_devices.size(), 1u);
      EXPECT_EQ(saved.allowed_devices[0], (Device{kPhone, "Kim", now}));
      // Approved for 7 days from the approval, not from the offer.
      EXPECT_TRUE(
          config::device_is_approved(saved.allowed_devices, kPhone, now + kSevenDaysMs - 1));
      EXPECT_FALSE(config::device_is_approved(saved.allowed_devices, kPhone, now + kSevenDaysMs));
    } else {
      EXPECT_EQ(testing::slurp(config_path), before);
      EXPECT_EQ(shared->state.config.allowed_devices.size(),
                c.listed.size() + static_cast<std::size_t>(c.more_listed_meanwhile));
    }
  }
}

TEST_F(FinishPairing, WithoutAPhoneOrAnEntryOrARelay) {
  offer({});
  // The user's decision came before the phone was reported: the entry goes, nothing is sent.
  EXPECT_EQ(finish(pairing_id, true), "no device requested this pairing");
  EXPECT_FALSE(decision_sent().has_value());
  EXPECT_EQ(finish(pairing_id, true), "pairing expired or relay disconnected");
  // The relay went away while the user decided: the approved phone stays paired.
  offer({});
  report(kPhone);
  shared->state.relay.reset();
  EXPECT_EQ(finish(pairing_id, true), "relay is offline");
  EXPECT_FALSE(decision_sent().has_value());
  ASSERT_EQ(config::load_relay_config(config_path).allowed_devices.size(), 1u);
}

}  // namespace
}  // namespace tolvo::remote
