// One connection's lines and replies, who may connect, and many clients at once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "base/json/reader.hpp"
#include "e2e/daemon.hpp"

namespace tolvo::e2e {
namespace {

class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    box_.extra_env = {{"TOLVO_LOG", "tolvo=debug"}};
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  }
  void TearDown() override {
    Client c(box_.socket);
    c.greet();
    c.request(R"({"type":"shutdown","force":true})");
    EXPECT_EQ(daemon_->wait_exit(), 0) << daemon_->err();
  }
  Sandbox box_;
  std::optional<Daemon> daemon_;
};

TEST_F(Connection, FaultyLinesAreAnsweredAndTheConnectionGoesOn) {
  Client c(box_.socket);
  c.greet();
  const std::string hello = R"({"type":"hello","schema_version":9})";
  struct Case {
    std::string line;
    std::string error;  // a prefix of the reply's message
  };
  const std::vector<Case> cases = {
      {"", "invalid JSON message: "},
      {R"({"type":"hello","schema_version":8})", "schema version mismatch"},
      {std::string(1024 * 1024 + 1, ' '), "frame exceeds 1 MiB"},
      {R"({"type":"command","command":{"type":"resize","pane_id":"pane-1","rows":1.5,"cols":80}})",
       "invalid JSON message: "},
      {R"({"type":"command","command":{"type":"focus_pane","pane_id":"pane-404"}})",
       "unknown pane"},
  };
  for (const auto& k : cases) {
    c.send_line(k.line);
    auto reply = c.reply();
    EXPECT_EQ(error_text(reply).rfind(k.error, 0), 0u) << error_text(reply);
    // Still usable.
    EXPECT_EQ(error_text(c.request(R"({"type":"get_snapshot"})")), "");
  }
  // Exactly 1 MiB is decoded; "\r\n" ends a line like "\n".
  c.send_line(hello + std::string(1024 * 1024 - hello.size(), ' '));
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(c.reply()));
  c.send_raw(R"({"type":"command","command":{"type":"get_snapshot"}})"
             "\r\n");
  EXPECT_TRUE(std::holds_alternative<proto::server::Snapshot>(c.reply()));
  // A command before any hello, and a second hello, are fine.
  c.send_line(hello);
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(c.reply()));
}

TEST_F(Connection, InvalidUtf8EndsTheConnectionWithoutAReply) {
  Client c(box_.socket);
  c.greet();
  c.send_raw("{\"type\":\"hello\",\"schema_version\":9,\"x\":\"\xff\"}\n");
  std::optional<std::string> line;
  while ((line = c.read_line(20s))) {
    // Only re-sent screens and live events may come before the end.
    EXPECT_EQ(line->rfind(R"({"type":"event")", 0), 0u) << *line;
  }
  EXPECT_TRUE(c.ended());
  EXPECT_TRUE(testing::wait_until([&] {
    return daemon_->out().find("client disconnected error=stream did not contain valid UTF-8") !=
           std::string::npos;
  }));
}

TEST_F(Connection, ALastLineWithoutLineEndIsAnswered) {
  Client c(box_.socket);
  c.greet();
  c.send_raw(R"({"type":"hello","schema_version":9})");
  c.close_sending();
  EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(c.reply()));
  while (c.read_line(20s)) {
  }
  EXPECT_TRUE(c.ended());
}

// Only the daemon's own user may talk to it; anyone else is closed before the greeting.
TEST_F(Connection, AnotherUserIsClosedBeforeTheGreeting) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Let uid 65534 reach the socket at all, so that the daemon's own check is what stops it.
  ::chmod(box_.tmp.path().c_str(), 0755);
  ::chmod(box_.socket.parent_path().c_str(), 0755);
  ::chmod(box_.socket.c_str(), 0666);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // 0: closed with nothing said; 1: got bytes; 2: could not become that user; 3: could
    // not reach the socket at all (a folder above it is closed to others).
    char result = 2;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      try {
        Client c(box_.socket);
        auto line = c.read_line(20s);
        result = (!line && c.ended() && c.bytes_received() == 0) ? 0 : 1;
      } catch (...) {
        result = 3;
      }
    }
    (void)!::write(pipe_fds[1], &result, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char result = 4;
  ASSERT_EQ(::read(pipe_fds[0], &result, 1), 1);
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  if (result == 2 || result == 3) {
    GTEST_SKIP() << "uid 65534 cannot " << (result == 2 ? "be taken" : "reach the socket");
  }
  EXPECT_EQ(result, 0);

  Client mine(box_.socket);
  EXPECT_EQ(mine.greet().session.workspaces.size(), 1u);
}

// A pane_output event whose screen shows the text.
bool screen_shows(const proto::ServerMessage& message, std::string_view text) {
  const auto* e = std::get_if<proto::server::EventMessage>(&message);
  if (!e) return false;
  const auto* o = std::get_if<proto::event::PaneOutput>(&e->event);
  return o && o->screen.contents.find(text) != std::string::npos;
}

// A client that sends requests without pause still gets the events between its replies: the
// lines it keeps sending never hold the event stream back.
// Replies and published snapshots that carry the whole session share its text while nothing
// changed; a client must still see in each one whatever changed before it: the pane's echo of
// a key, a resize, a new tab.
TEST_F(Connection, EverySnapshotShowsWhatChangedBeforeIt) {
  Client c(box_.socket);
  c.greet();
  auto pane_1 = [](const proto::SessionSnapshot& s) -> const proto::Pane* {
    for (const auto& w : s.session.workspaces)
      for (const auto& t : w.tabs)
        for (const auto& p : t.panes)
          if (p.id == "pane-1") return &p;
    return nullptr;
  };
  auto shows = [&](const proto::SessionSnapshot& s, std::string_view text) {
    const proto::Pane* p = pane_1(s);
    return p != nullptr && p->terminal.contents.find(text) != std::string::npos;
  };
  // Reads until pane-1's output shows `text`.
  auto wait_for_output = [&](std::string_view text) {
    for (;;) {
      auto m = c.read_message();
      const auto* e = std::get_if<proto::server::EventMessage>(&m);
      if (e == nullptr) continue;
      const auto* out = std::get_if<proto::event::PaneOutput>(&e->event);
      if (out != nullptr && out->pane_id == "pane-1" &&
          out->screen.contents.find(text) != std::string::npos) {
        return;
      }
    }
  };
  const std::string empty_input = R"({"type":"pty_input","pane_id":"pane-1","data":[]})";

  for (const std::string word : {"first", "second", "third"}) {
    // The reply to the key comes before its echo; the one after the echo shows it.
    auto typed = c.request(R"({"type":"pty_input","pane_id":"pane-1","data":)" +
                           bytes_json("echo mark''er-" + word + "\n") + "}");
    ASSERT_EQ(error_text(typed), "");
    ASSERT_NO_THROW(wait_for_output("marker-" + word));
    auto after = c.request(empty_input);
    EXPECT_TRUE(shows(snapshot_of(after), "marker-" + word)) << word;
    // Asked again with nothing changed, the same session.
    EXPECT_EQ(snapshot_of(c.request(empty_input)).session, snapshot_of(after).session);
  }

  // A resize renders the screen anew at its size; the next reply has as many rows.
  auto resized = c.request(R"({"type":"resize","pane_id":"pane-1","rows":21,"cols":77})");
  ASSERT_EQ(error_text(resized), "");
  const auto after_resize = c.request(empty_input);
  const proto::Pane* pane = pane_1(snapshot_of(after_resize));
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->terminal.lines.size(), 21u);

  // A new tab is published: its snapshot_changed and the replies after it show it and the
  // screens as they are.
  c.events.clear();
  ASSERT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
  auto tabs_of = [](const proto::SessionSnapshot& s) {
    std::size_t n = 0;
    for (const auto& w : s.session.workspaces)
      n += w.tabs.size();
    return n;
  };
  // The event may come before the reply or after it.
  std::optional<proto::SessionSnapshot> published;
  for (const auto& e : c.events) {
    if (const auto* changed = std::get_if<proto::event::SnapshotChanged>(&e)) {
      published = changed->snapshot;
    }
  }
  while (!published) {
    auto m = c.read_message();
    if (const auto* e = std::get_if<proto::server::EventMessage>(&m)) {
      if (const auto* changed = std::get_if<proto::event::SnapshotChanged>(&e->event)) {
        published = changed->snapshot;
      }
    }
  }
  EXPECT_EQ(tabs_of(*published), 2u);
  EXPECT_TRUE(shows(*published, "marker-third"));
  EXPECT_EQ(tabs_of(snapshot_of(c.request(empty_input))), 2u);
}

// Three clients of different sizes show one pane: it has the size of the client that last asked
// for one or typed into it, and once that client has gone, the size of the latest of those that
// stay (not the oldest).
TEST_F(Connection, APaneTakesTheSizeOfTheClientsStillAttached) {
  // A client that never asks for a size reads the pane's rows; its empty input types nothing.
  Client watcher(box_.socket);
  watcher.greet();
  const auto rows = [&] {
    const auto reply = watcher.request(R"({"type":"pty_input","pane_id":"pane-1","data":[]})");
    for (const auto& w : snapshot_of(reply).session.workspaces)
      for (const auto& t : w.tabs)
        for (const auto& p : t.panes)
          if (p.id == "pane-1") return p.terminal.lines.size();
    return std::size_t{0};
  };
  const auto ask = [](Client& client, int rows, int cols) {
    ASSERT_EQ(error_text(client.request(R"({"type":"resize","pane_id":"pane-1","rows":)" +
                                        std::to_string(rows) + R"(,"cols":)" +
                                        std::to_string(cols) + "}")),
              "");
  };
  const auto types = [](Client& client) {
    ASSERT_EQ(error_text(client.request(R"({"type":"pty_input","pane_id":"pane-1","data":)" +
                                        bytes_json("true\n") + "}")),
              "");
  };

  Client large(box_.socket);
  large.greet();
  ask(large, 41, 164);
  EXPECT_EQ(rows(), 41u);
  std::optional<Client> middle;
  middle.emplace(box_.socket);
  middle->greet();
  ask(*middle, 30, 120);
  EXPECT_EQ(rows(), 30u);
  std::optional<Client> small;
  small.emplace(box_.socket);
  small->greet();
  ask(*small, 15, 76);
  EXPECT_EQ(rows(), 15u);
  // Typing takes the pane for the client typed in; from the oldest to the latest: large,
  // middle, small.
  types(large);
  EXPECT_EQ(rows(), 41u);
  types(*middle);
  EXPECT_EQ(rows(), 30u);
  types(*small);
  EXPECT_EQ(rows(), 15u);

  // The small client quits: the middle one's size applies, though it sends nothing new.
  small.reset();
  EXPECT_TRUE(testing::wait_until([&] { return rows() == 30u; }, 30s, 50ms)) << rows();
  // Then the middle one: the large one's.
  middle.reset();
  EXPECT_TRUE(testing::wait_until([&] { return rows() == 41u; }, 30s, 50ms)) << rows();
}

TEST_F(Connection, AFloodOfRequestsStillLetsEventsThrough) {
  Client flooder(box_.socket);
  flooder.greet();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string batch;
    for (int i = 0; i < 500; ++i)
      batch += R"({"type":"hello","schema_version":9})"
               "\n";
    try {
      while (!stop)
        flooder.send_raw(batch);
    } catch (const std::exception&) {
      // The sending side was shut down while a send waited.
    }
  });
  struct StopWriter {
    std::atomic<bool>& stop;
    Client& flooder;
    std::thread& writer;
    ~StopWriter() {
      stop = true;
      flooder.close_sending();
      writer.join();
    }
  } stop_writer{stop, flooder, writer};

  // The flood is under way: the daemon is answering it, and more lines are always waiting.
  int replies = 0;
  while (replies < 1000) {
    auto message = flooder.read_message();
    replies += std::holds_alternative<proto::server::Hello>(message) ? 1 : 0;
  }
  Client driver(box_.socket);
  driver.greet();
  EXPECT_EQ(error_text(driver.request(R"({"type":"pty_input","pane_id":"pane-1","data":)" +
                                      bytes_json("echo FLOOD''MARK\n") + "}")),
            "");
  // The flooder sees the pane print while its lines keep coming.
  bool seen = false;
  auto deadline = Clock::now() + 120s;
  while (!seen && Clock::now() < deadline) {
    auto message = flooder.read_message();
    seen = screen_shows(message, "FLOODMARK");
  }
  EXPECT_TRUE(seen) << "the pane's output never reached a client that floods requests";
}

// A pane that prints without pause still lets a client's requests through: the events that
// keep coming never hold its lines back.
TEST_F(Connection, AFloodOfEventsStillLetsRequestsThrough) {
  Client c(box_.socket);
  c.greet();
  // Only bounds a failure: a loaded machine may take long, but the events never stop coming.
  const auto deadline = Clock::now() + 300s;
  auto reply = [&]() -> std::optional<proto::ServerMessage> {
    while (Clock::now() < deadline) {
      auto message = c.read_message(120s);
      if (!std::holds_alternative<proto::server::EventMessage>(message) &&
          !std::holds_alternative<proto::server::Snapshot>(message))
        return message;
    }
    return std::nullopt;
  };
  // Commands are answered with snapshots, as a client that falls behind is: the typing is not
  // waited for.
  auto type = [&](std::string_view text) {
    c.command(R"({"type":"pty_input","pane_id":"pane-1","data":)" + bytes_json(text) + "}");
  };
  type("yes EVENT-FLOOD\n");
  // The flood has begun: the pane's output (or, when the client falls behind, fresh snapshots)
  // keeps coming.
  int flood = 0;
  while (flood < 200 && Clock::now() < deadline) {
    auto message = c.read_message(120s);
    flood += std::holds_alternative<proto::server::EventMessage>(message) ||
                     std::holds_alternative<proto::server::Snapshot>(message)
                 ? 1
                 : 0;
  }
  ASSERT_EQ(flood, 200) << "the pane never flooded";
  for (int i = 0; i < 5; ++i) {
    c.send_line(R"({"type":"hello","schema_version":9})");
    auto r = reply();
    ASSERT_TRUE(r) << "request " << i << " was never answered while events kept coming";
    EXPECT_TRUE(std::holds_alternative<proto::server::Hello>(*r)) << i;
  }
  type("\x03");
}

// Fifty clients read everything a pane prints (or a fresh snapshot in place of what they fell
// behind on), and one client that never reads slows nobody down.
TEST_F(Connection, FiftyClientsAndOneThatNeverReads) {
  constexpr int kClients = 50;
  const std::string marker_end = "END-OF-OUTPUT";
  std::string expected;
  {
    std::ofstream out(box_.work / "lines.txt");
    for (int i = 0; i < 4000; ++i) {
      std::string line = "line " + std::to_string(100000 + i) + " of the fifty-client run";
      out << line << "\n";
      expected += line + "\r\n";  // the terminal turns "\n" into "\r\n"
    }
  }

  Client stuck(box_.socket);  // never reads a byte
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(box_.socket));
    clients.back()->greet();
  }
  Client driver(box_.socket);
  driver.greet();
  driver.command(R"({"type":"pty_input","pane_id":"pane-1","data":)" +
                 bytes_json("cat lines.txt; echo END-OF-OUT''PUT\n") + "}");

  struct Seen {
    std::string data;
    bool resynchronised = false;
    bool done = false;
  };
  std::vector<Seen> seen(kClients);
  // Fifty sanitizer-built readers and the daemon writing to each share a loaded machine: the
  // deadline only bounds a failure, and is minutes long.
  auto deadline = Clock::now() + 600s;
  std::size_t done = 0;
  std::vector<pollfd> fds;
  for (auto& c : clients)
    fds.push_back(pollfd{c->fd(), POLLIN, 0});
  while (done < kClients && Clock::now() < deadline) {
    ::poll(fds.data(), fds.size(), 1000);
    for (int i = 0; i < kClients; ++i) {
      if (seen[i].done || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      // Everything already buffered, then back to poll.
      while (auto line = clients[i]->read_line(0ms)) {
        auto message = proto::parse_server_message(*line);
        if (std::holds_alternative<proto::server::Snapshot>(message)) {
          seen[i].resynchronised = true;
        } else if (auto* e = std::get_if<proto::server::EventMessage>(&message)) {
          if (auto* o = std::get_if<proto::event::PaneOutput>(&e->event)) {
            seen[i].data.append(o->data.begin(), o->data.end());
            if (o->screen.contents.find(marker_end) != std::string::npos) seen[i].done = true;
          }
        }
        if (seen[i].done) break;
      }
      if (seen[i].done) {
        ++done;
        // Polled no more: what it is still sent would wake every poll at once, and the spinning
        // would take the time the daemon needs for the clients still reading.
        fds[i].fd = -1;
      }
    }
  }
  ASSERT_EQ(done, static_cast<std::size_t>(kClients)) << "some clients never saw the end";
  int complete = 0;
  for (int i = 0; i < kClients; ++i) {
    bool whole = seen[i].data.find(expected) != std::string::npos;
    EXPECT_TRUE(whole || seen[i].resynchronised) << "client " << i << " lost output silently";
    complete += whole ? 1 : 0;
  }
  EXPECT_GT(complete, 0);

  // The daemon still answers at once while the stuck client holds its backlog.
  Client late(box_.socket);
  late.greet();
  EXPECT_EQ(error_text(late.request(R"({"type":"get_snapshot"})")), "");
}

}  // namespace
}  // namespace tolvo::e2e
