// The broadcast channel: what it holds is bounded by count and by bytes, and a receiver that
// falls behind is told how much it lost.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "proto/session_snapshot_json.hpp"
#include "proto/terminal_snapshot_json.hpp"
#include "session/event_items.hpp"
#include "supervisor/core/events.hpp"

namespace tolvo::supervisor {
namespace {

using Kind = EventChannel::Received::Kind;

// A bell event whose line takes about `bytes` bytes.
proto::Event bell(std::size_t bytes, char fill) {
  return proto::event::Bell{std::string(bytes, fill)};
}

struct Taken {
  std::vector<char> fills;  // the first character of each item's request id, in order
  std::uint64_t lost = 0;
};

Taken take_all(EventChannel::Receiver& r) {
  Taken out;
  for (;;) {
    auto got = r.receive();
    if (got.kind == Kind::Lagged) {
      out.lost += got.lost;
      continue;
    }
    if (got.kind != Kind::Item) return out;
    auto event = std::get<proto::event::Bell>(testing::event_of(*got.item));
    out.fills.push_back(event.request_id.front());
  }
}

struct BoundCase {
  const char* name;
  std::size_t capacity;
  std::size_t capacity_bytes;
  std::vector<std::size_t> sizes;  // request id lengths, sent in order as 'a', 'b', …
  std::vector<char> kept;          // what a receiver that took nothing gets afterwards
};

void PrintTo(const BoundCase& k, std::ostream* os) {
  *os << k.name;
}

class ChannelBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ChannelBound, OldestGoFirstAndTheLaggardIsToldHowMany) {
  const BoundCase& k = GetParam();
  EventChannel channel(k.capacity, k.capacity_bytes);
  auto slow = channel.subscribe();
  auto fast = channel.subscribe();
  std::vector<char> all;
  for (std::size_t i = 0; i < k.sizes.size(); ++i) {
    const char fill = static_cast<char>('a' + i);
    all.push_back(fill);
    channel.send(bell(k.sizes[i], fill));
    // A receiver that keeps up loses nothing, however large the items.
    Taken now = take_all(*fast);
    EXPECT_EQ(now.lost, 0u);
    EXPECT_EQ(now.fills, std::vector<char>{fill});
  }
  EXPECT_TRUE(channel.held_bytes() <= k.capacity_bytes || k.kept.size() == 1)
      << channel.held_bytes();
  Taken late = take_all(*slow);
  EXPECT_EQ(late.fills, k.kept);
  EXPECT_EQ(late.lost, all.size() - k.kept.size());
}

// Every bell line is 57 bytes besides its request id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelBound,
    ::testing::Values(BoundCase{"CountBound", 3, 1 << 20, {10, 10, 10, 10, 10}, {'c', 'd', 'e'}},
                      BoundCase{"ByteBound", 100, 350, {100, 100, 100, 100}, {'c', 'd'}},
                      BoundCase{"OneLargeItemStaysAlone", 100, 350, {10, 10, 1000}, {'c'}},
                      BoundCase{"SmallItemsAfterALargeOne", 100, 350, {1000, 10, 10}, {'b', 'c'}},
                      BoundCase{"NothingLost", 100, 1 << 20, {10, 500, 10}, {'a', 'b', 'c'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Channel, NothingIsHeldForNobody) {
  EventChannel channel;
  channel.send(bell(1000, 'x'));
  EXPECT_EQ(channel.held_bytes(), 0u);
  {
    auto r = channel.subscribe();
    channel.send(bell(1000, 'y'));
    EXPECT_GT(channel.held_bytes(), 1000u);
  }
  EXPECT_EQ(channel.held_bytes(), 0u);
}

// An item is held while some receiver has yet to take it, and no longer: clients that keep up
// leave the channel empty, and one that does not keeps what it has not taken.
TEST(Channel, ItemsEveryReceiverTookAreLetGo) {
  EventChannel channel;
  auto first = channel.subscribe();
  auto second = channel.subscribe();
  channel.send(bell(1000, 'x'));
  channel.send(bell(1000, 'y'));
  EXPECT_EQ(take_all(*first).fills, (std::vector<char>{'x', 'y'}));
  EXPECT_GT(channel.held_bytes(), 2000u);
  ASSERT_EQ(second->receive().kind, Kind::Item);
  EXPECT_GT(channel.held_bytes(), 1000u);
  EXPECT_LT(channel.held_bytes(), 2000u);
  Taken rest = take_all(*second);
  EXPECT_EQ(rest.fills, std::vector<char>{'y'});
  EXPECT_EQ(rest.lost, 0u);
  EXPECT_EQ(channel.held_bytes(), 0u);
  // A receiver that joins later starts at the end and misses nothing it should have.
  auto third = channel.subscribe();
  channel.send(bell(10, 'z'));
  for (auto* r : {first.get(), second.get(), third.get()})
    EXPECT_EQ(take_all(*r).fills, std::vector<char>{'z'});
  EXPECT_EQ(channel.held_bytes(), 0u);
}

// The pane output line written from a screen the caller keeps is the event's own line.
TEST(Channel, PaneOutputLineIsTheEventsLine) {
  proto::TerminalSnapshot screen;
  screen.contents = "a\"b\nc";
  screen.lines.resize(2);
  screen.lines[0].spans.push_back(
      {"a\"b", proto::TerminalStyle{proto::TerminalColor::rgb(1, 2, 3),
                                    proto::TerminalColor::indexed(7), 9}});
  screen.lines[1].spans.push_back({"c", proto::TerminalStyle{}});
  screen.cursor_row = 1;
  screen.cursor_col = 2;
  screen.bracketed_paste = true;
  screen.mouse_reporting = proto::MouseEncoding::Sgr;
  const std::vector<std::uint8_t> data = {0, 27, 'x', 255};

  for (const auto& bytes : {data, std::vector<std::uint8_t>{}}) {
    EventChannel channel;
    auto r = channel.subscribe();
    channel.send_pane_output("pane-\"1", bytes, screen);
    channel.send(proto::event::PaneOutput{"pane-\"1", bytes, screen});
    // A screen already rendered and shared, as a pane's output thread sends it.
    const auto shared_json = std::make_shared<const std::string>(json::to_json(screen));
    channel.send_pane_output("pane-\"1", bytes, shared_json);
    auto first = r->receive();
    auto second = r->receive();
    auto third = r->receive();
    ASSERT_EQ(first.kind, Kind::Item);
    ASSERT_EQ(second.kind, Kind::Item);
    ASSERT_EQ(third.kind, Kind::Item);
    EXPECT_EQ(first.item->text(), second.item->text());
    EXPECT_EQ(third.item->text(), second.item->text());
    EXPECT_EQ(third.item->size(), second.item->size());
    // The shared screen is carried, not copied: a large screen is held once however many
    // lines and connections carry it.
    ASSERT_EQ(third.item->splices.size(), 1u);
    EXPECT_EQ(third.item->splices[0].text, shared_json);
    EXPECT_EQ(third.item->own.find("\"contents\""), std::string_view::npos);
    EXPECT_EQ(std::get<proto::event::PaneOutput>(testing::event_of(*first.item)),
              (proto::event::PaneOutput{"pane-\"1", bytes, screen}));
  }
}

// The snapshot_changed line written from a snapshot's text is the event's own line, and the
// screens spliced into that text stay shared in the line.
TEST(Channel, SnapshotChangedLineIsTheEventsLine) {
  proto::SessionSnapshot snapshot;
  snapshot.revision = 7;
  snapshot.session.id = "session-\"1";
  proto::Workspace workspace;
  workspace.id = "workspace-1";
  proto::Tab tab;
  tab.id = "tab-1";
  proto::Pane pane;
  pane.id = "pane-1";
  pane.terminal.contents = "a\"b";
  tab.panes.push_back(pane);
  proto::Pane rendered;
  rendered.id = "pane-2";
  json::Writer screen;
  proto::TerminalSnapshot shown;
  shown.contents = "rendered screen";
  json::Codec<proto::TerminalSnapshot>::encode(screen, shown);
  rendered.terminal_json.text = std::make_shared<const std::string>(screen.view());
  tab.panes.push_back(rendered);
  workspace.tabs.push_back(tab);
  snapshot.session.workspaces.push_back(workspace);
  json::Writer text;
  text.keep_splices();
  json::Codec<proto::SessionSnapshot>::encode(text, snapshot);
  const json::SplicedText session{std::string(text.view()), text.take_splices()};
  ASSERT_EQ(session.splices.size(), 1u);

  EventChannel channel;
  auto r = channel.subscribe();
  channel.send_snapshot_changed(session);
  channel.send(proto::event::SnapshotChanged{snapshot});
  auto first = r->receive();
  auto second = r->receive();
  ASSERT_EQ(first.kind, Kind::Item);
  ASSERT_EQ(second.kind, Kind::Item);
  EXPECT_EQ(first.item->text(), second.item->text());
  // The rendered screen is held by the line, not copied into its own bytes.
  EXPECT_EQ(first.item->own.find("rendered screen"), std::string::npos);
  ASSERT_EQ(first.item->splices.size(), 1u);
  EXPECT_EQ(first.item->splices[0].text, session.splices[0].text);
}

// Large lines are written into buffers of lines that every receiver has finished with. A line
// still held by one receiver (a slow client in the middle of writing it) must stay as it was
// while later lines are written, whoever else has let it go and after the channel has dropped
// it.
TEST(Channel, LineBufferIsReusedOnlyOnceEveryReceiverIsDone) {
  EventChannel channel;
  auto slow = channel.subscribe();
  auto fast = channel.subscribe();
  proto::TerminalSnapshot screen;
  screen.contents = "screen";
  const std::vector<std::uint8_t> first_data(40000, 'a');
  channel.send_pane_output("pane-1", first_data, screen);

  auto held = slow->receive();
  ASSERT_EQ(held.kind, Kind::Item);
  const std::string original = held.item->text();
  {
    auto got = fast->receive();
    ASSERT_EQ(got.kind, Kind::Item);
  }
  // Many more lines of the same size, each taken and let go by both receivers, while the slow
  // one still holds the first; the channel drops it too once it holds too many.
  for (int i = 0; i < 300; ++i) {
    channel.send_pane_output("pane-1", std::vector<std::uint8_t>(40000, 'b' + i % 20), screen);
    for (auto* r : {slow.get(), fast.get()}) {
      for (auto got = r->receive(); got.kind != Kind::Empty; got = r->receive()) {
      }
    }
  }
  EXPECT_EQ(held.item->text(), original);
  EXPECT_EQ(testing::pane_output_of(*held.item).data, first_data);
}

}  // namespace
}  // namespace tolvo::supervisor
