// The private connector's pieces that need no relay: device names as they are shown, the
// invitation drawing, and a call's reply measured against its bound.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "async_testing.hpp"
#include "base/text.hpp"
#include "remote/main/relay_commands.hpp"
#include "remote/runtime/private_relay.hpp"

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

TEST(Invitation, TooLongForAnyVersionFailsWithTheEncodersText) {
  EXPECT_THROW(main::draw_qr(std::string(4000, 'x')), tolvo::Error);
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

}  // namespace
}  // namespace tolvo::remote
