// The daemon under load: a paste larger than a pane's input queue into a program that reads
// late, a pane that floods large screens while a client does not read, and a slow repository
// during a command; in each, one client's wait stays its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <thread>
#include <variant>

#include "e2e/daemon.hpp"
#include "proto/server_message.hpp"

namespace tolvo::e2e {
namespace {

// Writes one line to a fifo without waiting for a reader; false when nobody has it open for
// reading. Programs held at a gate open it first thing (read and write, which does not wait),
// then say so.
bool release_gate(const std::filesystem::path& fifo) {
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "\n", 1) == 1;
  ::close(fd);
  return ok;
}

bool is_event(const std::string& line) {
  return line.rfind(R"({"type":"event")", 0) == 0;
}

// The next line that is not an event.
std::string next_reply_line(Client& c) {
  for (;;) {
    auto line = c.read_line(120s);
    if (!line) throw std::runtime_error(c.ended() ? "connection ended" : "no reply in time");
    if (!is_event(*line)) return *line;
  }
}

class Load : public ::testing::Test {
 protected:
  // Runs `script` in pane-1 with the gate as $0 and `script_args` after it.
  void start(const std::string& script, std::vector<std::string> script_args = {}) {
    ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
    std::vector<std::string> more = {"--command", "/bin/sh", "--", "-c", script, gate_.string()};
    more.insert(more.end(), script_args.begin(), script_args.end());
    daemon_.emplace(box_, Daemon::on_socket(box_, more));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  }
  void TearDown() override {
    if (!daemon_) return;
    release_gate(gate_);
    Client c(box_.socket);
    c.greet();
    c.request(R"({"type":"shutdown","force":true})");
    EXPECT_EQ(daemon_->wait_exit(), 0) << daemon_->err();
  }

  // The program holds the gate open (the script's first step says so by creating this file).
  bool wait_at_gate() {
    return testing::wait_until([&] { return std::filesystem::exists(gate_.string() + ".ready"); });
  }

  Sandbox box_;
  std::filesystem::path gate_ = box_.tmp / "gate";
  std::optional<Daemon> daemon_;
};

// ---- input beyond the pane's queue ----------------------------------------------------------

constexpr std::size_t kChunk = 240 * 1024;  // one command line stays under 1 MiB
constexpr std::size_t kChunks = 8;          // 1.9 MiB, far more than the queue holds

std::string chunk_bytes(std::size_t seed) {
  std::string out(kChunk, '\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>((i * 7 + seed * 13) & 0xFF);
  return out;
}

// The program takes its terminal raw and reads nothing until the gate opens; then it copies
// what it reads into the file named by its second argument.
const std::string kGatedCopy =
    "exec 3<> \"$0\"; stty raw -echo -iexten; echo $$ > \"$1.pid\"; : > \"$0.ready\"; "
    "read _ <&3; exec cat > \"$1\"";

// Sends every chunk as one pty_input command, from a thread of its own (the daemon stops
// reading a connection whose input waits). A test that ends early closes the connection, so
// that the thread ends too.
class ChunkSender {
 public:
  ChunkSender(Client& c, std::string& expected) : client_(c) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kChunks; ++i) {
      std::string bytes = chunk_bytes(i);
      expected += bytes;
      lines.push_back(
          R"({"type":"command","command":{"type":"pty_input","pane_id":"pane-1","data":)" +
          bytes_json(bytes) + "}}");
    }
    thread_ = std::thread([&c, lines = std::move(lines)] {
      try {
        for (const auto& line : lines)
          c.send_line(line);
      } catch (const std::exception&) {
        // The connection ended; the reading side reports it.
      }
    });
  }
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender() {
    if (!thread_.joinable()) return;
    ::shutdown(client_.fd(), SHUT_RDWR);
    thread_.join();
  }
  void join() { thread_.join(); }

 private:
  Client& client_;
  std::thread thread_;
};

// A paste into the gated program, started as far as the queue takes it: the first four chunks
// are in (and answered), the fifth has to wait for the program.
class GatedPaste : public Load {
 protected:
  void SetUp() override {
    start(kGatedCopy, {out_.string()});
    paster_.emplace(box_.socket);
    paster_->greet();
    sender_.emplace(*paster_, expected_);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(next_reply_line(*paster_).rfind(R"({"type":"snapshot")", 0), 0u);
    }
    ASSERT_TRUE(wait_at_gate());
  }

  const std::filesystem::path out_ = box_.tmp / "out";
  std::string expected_;
  std::optional<Client> paster_;
  std::optional<ChunkSender> sender_;  // goes before the client it writes to
};

TEST_F(GatedPaste, WaitsForTheProgramAndArrivesWhole) {
  // Meanwhile every other client is served: the waiting paste holds no thread and no lock.
  Client other(box_.socket);
  other.greet();
  EXPECT_EQ(error_text(other.request(R"({"type":"get_snapshot"})")), "");
  EXPECT_EQ(
      error_text(other.request(R"({"type":"resize","pane_id":"pane-1","rows":30,"cols":90})")), "");

  ASSERT_TRUE(release_gate(gate_));
  for (std::size_t i = 4; i < kChunks; ++i) {
    std::string reply = next_reply_line(*paster_);
    ASSERT_EQ(reply.rfind(R"({"type":"snapshot")", 0), 0u) << reply.substr(0, 200);
  }
  sender_->join();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(out_, ec) >= expected_.size();
      },
      60s));
  EXPECT_TRUE(read_file(out_) == expected_) << "the program read other bytes than were sent";
}

TEST_F(GatedPaste, FailsWhenThePanesTerminalGoes) {
  const pid_t program = std::stoi(read_file(out_.string() + ".pid"));
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  // The waiting chunk, and every one after it, fail with the pane's terminal.
  for (std::size_t i = 4; i < kChunks; ++i) {
    auto reply = proto::parse_server_message(next_reply_line(*paster_));
    EXPECT_EQ(error_text(reply), "failed to write PTY input");
  }
  sender_->join();
}

// ---- a flooding pane and a client that does not read ----------------------------------------

// Every cell of a 60 x 250 pane in a new background colour (rows ended by CR LF) makes each
// screen about 1.5 MB: about 3 MB of output gives a few dozen events, far fewer than the
// channel's count, but far more bytes than it keeps. A client that stops reading must be
// brought back with a snapshot.
TEST_F(Load, ClientThatFallsBehindOnLargeScreensGetsASnapshot) {
  start(
      "exec 3<> \"$0\"; : > \"$0.ready\"; read _ <&3; awk 'BEGIN { for (i = 0; i < 150000; i++) { "
      "printf \"\\033[48;2;%d;%d;%dm \", i % 256, int(i / 256) % 256, int(i / 65536) % 256; "
      "if (i % 250 == 249) printf \"\\033[0m\\r\\n\" } printf \"FLOOD-END\" }'; "
      "exec sleep 1000");
  Client reader(box_.socket);
  reader.greet();
  EXPECT_EQ(
      error_text(reader.request(R"({"type":"resize","pane_id":"pane-1","rows":60,"cols":250})")),
      "");
  Client behind(box_.socket);
  behind.greet();  // and then reads nothing until the flood is over

  ASSERT_TRUE(wait_at_gate());
  ASSERT_TRUE(release_gate(gate_));
  std::size_t events = 0;
  for (;;) {
    auto line = reader.read_line(120s);
    ASSERT_TRUE(line) << "the flood did not end";
    if (!is_event(*line)) continue;
    ++events;
    if (line->find("FLOOD-END") != std::string::npos) break;
  }
  ASSERT_LT(events, 256u) << "the count alone would have made the client fall behind";

  bool resynchronised = false;
  std::size_t behind_events = 0;
  for (;;) {
    auto line = behind.read_line(120s);
    ASSERT_TRUE(line) << "the late client never saw the end of the flood";
    if (line->rfind(R"({"type":"snapshot")", 0) == 0) resynchronised = true;
    if (is_event(*line)) ++behind_events;
    if (line->find("FLOOD-END") != std::string::npos) break;
  }
  EXPECT_TRUE(resynchronised);
  EXPECT_LT(behind_events, events);
}

// Every event goes to every client from one shared line. Here one client reads everything,
// one reads nothing until the flood is over, and one connects while it runs: the first gets
// every byte the program wrote, in order, in events that parse; the greeting of the newcomer
// arrives while the other one blocks its connection; and what the late reader gets is the
// first one's events, unaltered, or a snapshot in place of those it missed.
TEST_F(Load, FastSlowAndNewClientsShareIntactEventsDuringAFlood) {
  constexpr int kCells = 150000;
  constexpr int kCols = 250;
  start(
      "exec 3<> \"$0\"; : > \"$0.ready\"; read _ <&3; awk 'BEGIN { for (i = 0; i < 150000; i++) { "
      "printf \"\\033[48;2;%d;%d;%dm \", i % 256, int(i / 256) % 256, int(i / 65536) % 256; "
      "if (i % 250 == 249) printf \"\\033[0m\\r\\n\" } printf \"FLOOD-END\" }'; "
      "exec sleep 1000");
  // What the program writes, as the terminal passes it on (each line feed after a carriage
  // return).
  std::string expected;
  for (int i = 0; i < kCells; ++i) {
    char cell[48];
    std::snprintf(cell, sizeof cell, "\033[48;2;%d;%d;%dm ", i % 256, (i / 256) % 256,
                  (i / 65536) % 256);
    expected += cell;
    if (i % kCols == kCols - 1) expected += "\033[0m\r\r\n";
  }
  expected += "FLOOD-END";

  Client fast(box_.socket);
  fast.greet();
  EXPECT_EQ(
      error_text(fast.request(R"({"type":"resize","pane_id":"pane-1","rows":60,"cols":250})")), "");
  Client slow(box_.socket);
  slow.greet();

  ASSERT_TRUE(wait_at_gate());
  ASSERT_TRUE(release_gate(gate_));
  // Meanwhile a newcomer is greeted, while the flood runs and the slow client reads nothing.
  std::string hello;
  std::string snapshot;
  std::thread newcomer([&] {
    Client late(box_.socket);
    hello = late.read_line(120s).value_or("");
    snapshot = late.read_line(120s).value_or("");
  });
  // The fast client only takes lines while the flood runs (so that it keeps up), and reads
  // them afterwards.
  std::vector<std::string> lines;
  for (;;) {
    auto line = fast.read_line(120s);
    if (!line) break;
    lines.push_back(std::move(*line));
    if (lines.back().find("FLOOD-END") != std::string::npos && is_event(lines.back())) break;
  }
  newcomer.join();
  EXPECT_EQ(hello.rfind(R"({"type":"hello")", 0), 0u) << hello.substr(0, 80);
  EXPECT_EQ(snapshot.rfind(R"({"type":"snapshot")", 0), 0u) << snapshot.substr(0, 80);

  std::vector<std::string> events;  // every event line the fast client got, in order
  std::string data;
  for (std::string& line : lines) {
    ASSERT_TRUE(is_event(line)) << "the fast client fell behind: " << line.substr(0, 80);
    auto message = proto::parse_server_message(line);
    auto* event = std::get_if<proto::server::EventMessage>(&message);
    ASSERT_TRUE(event);
    if (auto* out = std::get_if<proto::event::PaneOutput>(&event->event)) {
      data.append(out->data.begin(), out->data.end());
    }
    events.push_back(std::move(line));
  }
  EXPECT_TRUE(data == expected) << "got " << data.size() << " bytes, expected " << expected.size();

  // The slow client's pane output events are the fast client's, in their order, byte for
  // byte, up to the end of the flood (or a snapshot in their place that shows it). Other
  // events, such as a topology change after the flood, the fast client stopped too early for.
  constexpr std::string_view kPaneOutput = R"({"type":"event","event":{"type":"pane_output")";
  std::size_t at = 0;
  bool end_seen = false;
  while (!end_seen) {
    auto line = slow.read_line(120s);
    ASSERT_TRUE(line) << "the slow client never saw the end of the flood";
    end_seen = line->find("FLOOD-END") != std::string::npos;
    if (!is_event(*line)) {
      EXPECT_EQ(line->rfind(R"({"type":"snapshot")", 0), 0u) << line->substr(0, 80);
      continue;
    }
    if (line->rfind(kPaneOutput, 0) != 0) continue;
    while (at < events.size() && events[at] != *line)
      ++at;
    ASSERT_LT(at, events.size()) << "an event the fast client never got: " << line->substr(0, 80);
    ++at;
  }
}

// ---- a slow repository during a command -----------------------------------------------------

// While create_tab waits for git (held up here until the test lets it go), a new client is
// greeted at once: nothing the connection does waits for a lock held across git.
TEST_F(Load, NewClientIsGreetedWhileACommandWaitsForGit) {
  const std::filesystem::path git_dir = box_.tmp / "git";
  std::filesystem::create_directories(git_dir);
  ASSERT_EQ(::mkfifo((git_dir / "gate").c_str(), 0600), 0);
  const char* path = std::getenv("PATH");
  box_.extra_env = {
      {"PATH", std::string(TOLVO_SOURCE_DIR) + "/tests/fixtures/gated-git:" + (path ? path : "")},
      {"GATED_GIT_DIR", git_dir.string()},
      {"GATED_GIT_REAL", "/usr/bin/git"}};
  start("exec sleep 1000");

  Client commander(box_.socket);
  commander.greet();
  { std::ofstream(git_dir / "armed"); }
  commander.command(R"({"type":"create_tab"})");
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(git_dir / "started"); }));

  Client newcomer(box_.socket);
  EXPECT_EQ(newcomer.greet().session.workspaces.size(), 1u);
  // git is still running: the greeting did not wait for it (git's own deadline would have
  // ended it by now otherwise).
  ASSERT_TRUE(release_gate(git_dir / "gate"));

  const proto::ServerMessage reply = commander.reply();
  const proto::SessionSnapshot& after = snapshot_of(reply);
  ASSERT_EQ(after.tasks.size(), 2u);
  EXPECT_EQ(after.tasks.back().branch, std::optional<std::string>("feature-x"));
}

}  // namespace
}  // namespace tolvo::e2e
