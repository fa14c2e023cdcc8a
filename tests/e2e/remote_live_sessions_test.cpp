// The connector's bridge to live zep sessions against the real tolvod: stand-in sessions
// (FakeZep) register in a private runtime folder and are confirmed against the daemon that
// hosts their pane before the phone's calls reach them.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/digest.hpp"
#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "base/unique_fd.hpp"
#include "daemon.hpp"
#include "e2e/remote.hpp"
#include "fake_zep.hpp"
#include "remote/local/live_sessions.hpp"
#include "remote/relay/messages.hpp"
#include "testing/lookup.hpp"

namespace tolvo::e2e {
namespace {

namespace asio = boost::asio;
using remote::HostCall;
using remote::HostReply;
using remote::Target;
using remote::local::SessionTimeouts;
using testing::FakeZep;
using testing::FakeZepScript;

// Runs one call of the phone to its reply.
HostReply serve(const std::filesystem::path& runtime, HostCall call,
                SessionTimeouts timeouts = {}) {
  // io.run() returns only once the spawned coroutine has finished and its completion handler has
  // stored the reply, so reply is set when it is dereferenced below.
  asio::io_context io;
  std::optional<HostReply> reply;
  asio::co_spawn(io, remote::local::handle_session_request(runtime, std::move(call), timeouts),
                 [&](std::exception_ptr e, HostReply r) {
                   EXPECT_FALSE(e) << "the handler never fails";
                   reply = std::move(r);
                 });
  io.run();
  return *reply;
}

void rewrite(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream truncates the file and is closed at the end of the statement, so the new
  // text is on disk before the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

HostCall call_of(std::string_view text) {
  return json::from_json<HostCall>(text);
}

HostCall sessions_call() {
  return call_of(R"({"id":"list-1","request":{"type":"sessions"}})");
}

// The wire writer's dump; tests that need the exact bytes a writer produced use written_target
// instead, since this dump's key order need not match it.
std::string target_json(const Target& t) {
  return remote::wire::target_to_value(t).dump();
}

// The target as the connector's writer puts it, in its members' declared order.
std::string written_target(const Target& t) {
  // For example, an epoch of 3 ends the text with "sessionEpoch":3}, a bare number, while the
  // three ids are quoted as given.
  return R"({"daemonInstanceId":")" + t.daemon_instance_id + R"(","paneId":")" + t.pane_id +
         R"(","zepRunId":")" + t.zep_run_id + R"(","sessionEpoch":)" +
         std::to_string(t.session_epoch) + "}";
}

HostCall snapshot_call(const Target& t, std::string id = "snap-1") {
  return call_of(R"({"id":")" + id + R"(","request":{"type":"snapshot","target":)" +
                 target_json(t) + "}}");
}

// A reply without an error yields an empty string, so a success is checked by comparing against
// "".
std::string error_code(const HostReply& reply) {
  return reply.error ? reply.error->code + ": " + reply.error->message : "";
}

// An owner-only socket in front of another that passes each connection on to it, byte for byte
// both ways, and counts the connections.
class CountingDoor {
 public:
  // The front socket is made owner-only before listen, and any failing step throws. The eventfd is
  // created before the accept thread starts because that thread polls it from its first iteration.
  CountingDoor(std::filesystem::path front, std::filesystem::path behind)
      : front_(std::move(front)), behind_(std::move(behind)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr = address(front_);
    if (!listener_ ||
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(front_.c_str(), 0600) != 0 || ::listen(listener_.get(), 64) != 0) {
      throw std::runtime_error("the door cannot listen");
    }
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    accepting_ = std::thread([this] { accept_loop(); });
  }
  // The eventfd is never read, so once written it stays readable and wakes the accept loop and
  // every pump alike. The accept thread is joined first so pumps_ no longer grows while it is
  // walked.
  ~CountingDoor() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_.get(), &one, sizeof one);
    accepting_.join();
    for (auto& t : pumps_)
      t.join();
  }
  const std::filesystem::path& path() const { return front_; }
  int connections() const { return connections_.load(); }

 private:
  static sockaddr_un address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-initialised and at most size-1 bytes are copied, so even a truncated path stays
    // NUL-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
  }
  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      // An interrupted or failed poll just retries, since the wait is unbounded.
      if (::poll(fds, 2, -1) < 0) continue;
      // Stop is checked before accepting, so a connection pending at shutdown is left unaccepted.
      if (fds[1].revents != 0) return;
      base::UniqueFd in(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!in) continue;
      // Counted before the connection behind is tried, so a connection still counts when the
      // daemon socket refuses it.
      ++connections_;
      base::UniqueFd out(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un addr = address(behind_);
      // On failure both descriptors are closed by UniqueFd as the loop continues, which drops the
      // client.
      if (!out || ::connect(out.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        continue;
      }
      // The lambda owns both descriptors, so they close when the pump thread ends; pumps_ is
      // touched only by this thread until the destructor joins it.
      pumps_.emplace_back(
          [this, a = std::move(in), b = std::move(out)] { pump(a.get(), b.get()); });
    }
  }
  // Until either side ends, or the door closes.
  void pump(int a, int b) {
    char buf[65536];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) continue;
      if (fds[2].revents != 0) return;
      // Index 0 copies a to b and index 1 copies b to a. A hang-up shows as readable with a read
      // of 0, which ends the pump like an error or a short send.
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        if (::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  std::filesystem::path front_;
  std::filesystem::path behind_;
  base::UniqueFd listener_;
  base::UniqueFd stop_;
  // Atomic because the accept thread increments it while the test thread reads it.
  std::atomic<int> connections_{0};
  std::vector<std::thread> pumps_;
  std::thread accepting_;
};

// A running tolvod, the instance id of its greeting, and a private runtime folder.
struct LiveSessions : ::testing::Test {
  Sandbox box;
  std::optional<Daemon> daemon;
  std::string instance;
  // Initialised from box, which is declared earlier and therefore constructed first.
  std::filesystem::path runtime = box.tmp / "zr";

  void SetUp() override {
    // Mode 0700 matters: discovery refuses a runtime folder others can reach, as
    // NothingToListAndAFolderThatIsNotPrivate shows with 0770.
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    start_daemon();
  }
  void TearDown() override {
    // A test may already have stopped the daemon, so it is stopped here only if still running.
    if (daemon && !daemon->exited()) force_stop(*daemon, box);
  }
  // The instance id comes from the greeting of a fresh client. Sessions are targeted at it, so
  // restarting the daemon makes every earlier target name a different instance.
  void start_daemon() {
    daemon.emplace(box, Daemon::on_socket(box));
    ASSERT_TRUE(daemon->wait_ready()) << daemon->err();
    Client c(box.socket);
    auto hello = c.read_message();
    // Assumes the first message is a Hello carrying an instance id; otherwise std::get throws or
    // the optional dereference fails.
    instance = *std::get<proto::server::Hello>(hello).daemon_identity->instance_id;
  }
  // Each FakeZep registers itself in the runtime folder under a new target for this daemon's
  // instance and the given pane, and reaches the daemon at box.socket.
  std::unique_ptr<FakeZep> zep(FakeZepScript script = {}, std::string pane = "pane-1",
                               std::shared_ptr<testing::ConnectionGauge> gauge = nullptr) {
    return std::make_unique<FakeZep>(runtime, testing::new_zep_target(instance, pane), box.socket,
                                     std::move(script), std::move(gauge));
  }
  json::Value list(SessionTimeouts timeouts = {}) {
    HostReply reply = serve(runtime, sessions_call(), timeouts);
    EXPECT_TRUE(reply.ok) << error_code(reply);
    // A failed list is recorded by the EXPECT and yields an empty Value, so callers still run
    // their checks.
    return reply.data.value_or(json::Value());
  }
};

TEST_F(LiveSessions, ListEntriesSortedWithUnavailableOnes) {
  // The cases show the normalisation: unknown members such as extra are dropped, a non-empty
  // approvals array sets needsInput, and a negative or fractional revision becomes 0. A non-string
  // title, a null provider and absent texts become "".
  struct Case {
    const char* data;   // the session's snapshot data
    const char* entry;  // the list entry less its target
  } cases[] = {
      {R"({"title":"fix tests","provider":"codex","model":"gpt","project":"tolvo","phase":"idle",)"
       R"("controlRevision":7,"approvals":[{"id":"a"}],"extra":1})",
       R"({"controlRevision":7,"model":"gpt","needsInput":true,"phase":"idle","project":"tolvo",)"
       R"("provider":"codex","title":"fix tests"})"},
      {R"({"controlRevision":-1,"approvals":[],"title":5,"provider":null})",
       R"({"controlRevision":0,"model":"","needsInput":false,"phase":"","project":"",)"
       R"("provider":"","title":""})"},
      {R"({"controlRevision":2.5,"approvals":{}})",
       R"({"controlRevision":0,"model":"","needsInput":false,"phase":"","project":"",)"
       R"("provider":"","title":""})"},
  };
  std::vector<std::unique_ptr<FakeZep>> zeps;
  for (const auto& c : cases) {
    FakeZepScript script;
    script.snapshot = parse(c.data);
    zeps.push_back(zep(std::move(script)));
  }
  // Texts are cut at 240 characters (not bytes).
  std::string long_title;
  // Each "가" is three bytes in UTF-8, so 300 of them are 900 bytes, and the expected 240
  // characters are 720 bytes.
  for (int i = 0; i < 300; ++i)
    long_title += "가";
  FakeZepScript long_script;
  long_script.snapshot = json::Value::empty_object();
  long_script.snapshot.set("title", long_title);
  zeps.push_back(zep(std::move(long_script)));
  // A registration whose socket name is not its own is never contacted.
  auto odd = zep();
  std::string bad = odd->registration();
  // Only the run id in front of ".sock" is replaced, turning "<run>.sock" into "other.sock" while
  // the rest of the registration stays intact.
  bad.replace(bad.find(odd->run_id() + ".sock"), odd->run_id().size(), "other");
  rewrite(odd->registration_path(), bad);

  json::Value data = list();
  ASSERT_TRUE(data.is_object());
  const auto& sessions = testing::member(data, "sessions").as_array();
  // Three cases plus the long title; the renamed registration appears only among the unavailable
  // entries, with a null paneId.
  ASSERT_EQ(sessions.size(), 4u) << data.dump();
  EXPECT_EQ(testing::member(data, "unavailable").dump(),
            R"([{"paneId":null,"reason":"Session unavailable or upgrade required"}])");
  EXPECT_EQ(odd->connections(), 0u);
  // Each adjacent pair is compared, so the whole list must ascend strictly by zepRunId.
  for (std::size_t i = 1; i < sessions.size(); ++i) {
    EXPECT_LT(testing::member(testing::member(sessions[i - 1], "target"), "zepRunId").as_string(),
              testing::member(testing::member(sessions[i], "target"), "zepRunId").as_string());
  }
  for (std::size_t z = 0; z < zeps.size(); ++z) {
    const json::Value* entry = nullptr;
    for (const auto& s : sessions) {
      if (testing::member(testing::member(s, "target"), "zepRunId").as_string() ==
          zeps[z]->run_id())
        entry = &s;
    }
    ASSERT_TRUE(entry) << z;
    EXPECT_EQ(testing::member(*entry, "target"), remote::wire::target_to_value(zeps[z]->target()));
    json::Value rest = *entry;
    rest.as_object().erase("target");
    // The first zeps were made in case order; the one after them carries the long title.
    if (z < std::size(cases)) {
      EXPECT_EQ(rest.dump(), cases[z].entry) << z;
    } else {
      EXPECT_EQ(testing::member(rest, "title").as_string(), long_title.substr(0, 240 * 3));
    }
    // The session got one snapshot call for its own target, with a fresh UUID as its id.
    auto received = zeps[z]->received();
    ASSERT_EQ(received.size(), 1u);
    json::Value call = parse(received[0]);
    // 36 is the length of a UUID in its hyphenated text form.
    EXPECT_EQ(testing::member(call, "id").as_string().size(), 36u);
    EXPECT_EQ(testing::member(call, "request").dump(),
              R"({"target":)" + target_json(zeps[z]->target()) + R"(,"type":"snapshot"})");
  }
}

TEST_F(LiveSessions, OneDaemonGreetingConfirmsTheWholeList) {
  // Each session is confirmed against the greeting and snapshot of the daemon hosting its pane;
  // the daemon writes them once per list, not once per listed session. A session on a pane the
  // daemon no longer has is judged by the same snapshot.
  CountingDoor door(box.tmp / "door.sock", box.socket);
  std::vector<std::unique_ptr<FakeZep>> zeps;
  for (int i = 0; i < 5; ++i) {
    zeps.push_back(std::make_unique<FakeZep>(
        runtime, testing::new_zep_target(instance, i < 4 ? "pane-1" : "pane-404"), door.path(),
        FakeZepScript{}));
  }
  // The four sessions on pane-1 are listed, and the pane-404 one is unavailable without ever being
  // contacted.
  json::Value data = list();
  EXPECT_EQ(testing::member(data, "sessions").as_array().size(), 4u) << data.dump();
  EXPECT_EQ(testing::member(data, "unavailable").as_array().size(), 1u) << data.dump();
  EXPECT_EQ(door.connections(), 1);
  EXPECT_EQ(zeps[4]->connections(), 0u);
}

TEST_F(LiveSessions, NothingToListAndAFolderThatIsNotPrivate) {
  // An empty folder and a missing folder both give empty lists, not an error.
  EXPECT_EQ(list().dump(), R"({"sessions":[],"unavailable":[]})");
  std::filesystem::remove(runtime);
  EXPECT_EQ(list().dump(), R"({"sessions":[],"unavailable":[]})");
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0770);
  // A group-accessible folder makes the whole list fail instead of yielding an empty one.
  EXPECT_EQ(error_code(serve(runtime, sessions_call())),
            "local_unavailable: Local session discovery unavailable");
}

TEST_F(LiveSessions, ThirtyThreeRegistrationsExamineThirtyTwo) {
  std::vector<std::unique_ptr<FakeZep>> zeps;
  for (int i = 0; i < 33; ++i)
    zeps.push_back(zep());
  json::Value data = list();
  // One registration past the 32 is neither listed nor reported unavailable; which one is not
  // checked.
  EXPECT_EQ(testing::member(data, "sessions").as_array().size() +
                testing::member(data, "unavailable").as_array().size(),
            32u);
  std::size_t contacted = 0;
  for (const auto& z : zeps)
    contacted += z->connections();
  // Counts connections on the sessions themselves, so the skipped registration was also never
  // contacted.
  EXPECT_EQ(contacted, 32u);
}

TEST_F(LiveSessions, SilentSessionsDoNotHoldUpTheList) {
  // Each check has 2 s; one after the other, sixteen silent sessions would take 32 s, far
  // beyond the 8 s the whole list has.
  SessionTimeouts timeouts;
  timeouts.confirm = std::chrono::seconds(2);
  auto gauge = std::make_shared<testing::ConnectionGauge>();
  std::vector<std::unique_ptr<FakeZep>> zeps;
  for (int i = 0; i < 16; ++i) {
    FakeZepScript silent;
    silent.silent = true;
    zeps.push_back(zep(std::move(silent), "pane-1", gauge));
  }
  // This one answers normally and must still be listed although the silent ones use up their
  // timeouts.
  auto good = zep({}, "pane-1", gauge);
  json::Value data = list(timeouts);
  ASSERT_EQ(testing::member(data, "sessions").as_array().size(), 1u) << data.dump();
  EXPECT_EQ(testing::member(data, "unavailable").as_array().size(), 16u);
  // At least two sessions connected at once proves the checks overlap rather than run one after
  // the other.
  EXPECT_GE(gauge->most.load(), 2);
}

TEST_F(LiveSessions, AtMostSixteenChecksAtOnce) {
  // Seventeen silent sessions: the seventeenth check can start only once one of the first
  // sixteen has given up after its 2 s, so it is accepted well after the first.
  SessionTimeouts timeouts;
  timeouts.confirm = std::chrono::seconds(2);
  auto gauge = std::make_shared<testing::ConnectionGauge>();
  std::vector<std::unique_ptr<FakeZep>> zeps;
  for (int i = 0; i < 17; ++i) {
    FakeZepScript silent;
    silent.silent = true;
    zeps.push_back(zep(std::move(silent), "pane-1", gauge));
  }
  json::Value data = list(timeouts);
  EXPECT_EQ(testing::member(data, "unavailable").as_array().size(), 17u) << data.dump();
  auto accepted = gauge->accepted();
  ASSERT_EQ(accepted.size(), 17u);
  std::sort(accepted.begin(), accepted.end());
  // Once the timestamps are sorted, the last acceptance lies at least 1 s after the first, showing
  // the seventeenth check waited for a free slot.
  EXPECT_GE(accepted[16] - accepted[0], std::chrono::seconds(1));
}

TEST_F(LiveSessions, CommandForwardedByteForByteAndItsReplyUnchanged) {
  const std::string reply_line =
      R"({"id":"cmd-1","ok":false,"error":{"code":"revision_conflict","message":"stale"}})";
  FakeZepScript script;
  // The session answers with a failure; it must still reach the phone exactly as written.
  script.reply = [&](const std::string&) -> std::optional<std::string> { return reply_line; };
  auto z = zep(std::move(script));
  // The fraction 2.50, the non-ASCII "é" and the writer's key order would not survive a parse and
  // dump, so an exact match shows the line is passed on unparsed.
  const std::string call_line =
      R"({"id":"cmd-1","request":{"type":"command","command":{"schema":"zep-command/v1",)"
      R"("commandId":"c-9","target":)" +
      written_target(z->target()) +
      R"(,"expectedControlRevision":4,"action":{"type":"answer_request","requestId":"r1",)"
      R"("requestVersion":2,"decision":"allow","fields":{"a":[1,2.50,{"b":null}],"z":"é"}}}}})";
  HostReply reply = serve(runtime, call_of(call_line));
  ASSERT_EQ(z->received().size(), 1u);
  EXPECT_EQ(z->received()[0], call_line);
  EXPECT_EQ(remote::wire::serialize_host_reply(reply), reply_line);
}

TEST_F(LiveSessions, TargetKindsForwardedOnlyToTheSameLiveTarget) {
  auto z = zep();
  // A second pane whose session is left behind when the pane closes.
  Client c(box.socket);
  c.greet();
  ASSERT_EQ(error_text(c.request(R"({"type":"split_pane","pane_id":"pane-1",)"
                                 R"("direction":"vertical"})")),
            "");
  auto orphan = zep({}, "pane-2");
  // While pane-2 is still open, its session answers normally.
  ASSERT_EQ(serve(runtime, snapshot_call(orphan->target())).ok, true);
  ASSERT_EQ(error_text(c.request(R"({"type":"close_pane","pane_id":"pane-2"})")), "");

  // Each variant keeps the live target but changes one field.
  Target other_epoch = z->target();
  other_epoch.session_epoch = 2;
  Target unknown_run = z->target();
  unknown_run.zep_run_id = base::uuid_v4();
  Target not_a_uuid = z->target();
  // A run id that walks out of the folder is rejected as stale like any other unknown run.
  not_a_uuid.zep_run_id = "../" + z->run_id();
  const std::string stale =
      "stale_target: Session target changed or is unavailable; refresh sessions";
  struct Case {
    std::string name;
    HostCall call;
    std::string outcome;
  } cases[] = {
      {"snapshot", snapshot_call(z->target()), ""},
      {"models",
       call_of(R"({"id":"m","request":{"type":"models","target":)" + target_json(z->target()) +
               R"(,"refresh":true}})"),
       ""},
      {"command_status",
       call_of(R"({"id":"s","request":{"type":"command_status","target":)" +
               target_json(z->target()) + R"(,"commandId":"c"}})"),
       ""},
      {"workspace",
       call_of(R"({"id":"w","request":{"type":"workspace","target":)" + target_json(z->target()) +
               R"(,"query":{"type":"diff"}}})"),
       ""},
      {"another epoch", snapshot_call(other_epoch), stale},
      {"no registration", snapshot_call(unknown_run), stale},
      {"run id that is no UUID", snapshot_call(not_a_uuid), stale},
      {"closed pane", snapshot_call(orphan->target()), stale},
  };
  for (const auto& c : cases) {
    HostReply reply = serve(runtime, c.call);
    // The reply echoes the call's id whether it succeeds or fails.
    EXPECT_EQ(reply.id, c.call.id) << c.name;
    EXPECT_EQ(error_code(reply), c.outcome) << c.name;
  }
  // The closed pane's session is unavailable in the list too.
  json::Value data = list();
  // Only z is listed, and the session left on the closed pane counts as unavailable.
  EXPECT_EQ(testing::member(data, "sessions").as_array().size(), 1u);
  EXPECT_EQ(testing::member(data, "unavailable").as_array().size(), 1u);

  // A restarted daemon is another instance: the sessions registered with the old one are stale.
  force_stop(*daemon, box);
  start_daemon();
  EXPECT_EQ(error_code(serve(runtime, snapshot_call(z->target()))), stale);
}

TEST_F(LiveSessions, LateReplyIsNeverDelivered) {
  SessionTimeouts timeouts;
  timeouts.answer = std::chrono::milliseconds(300);
  FakeZepScript slow;
  slow.reply_delay = std::chrono::seconds(2);
  auto z = zep(std::move(slow));
  const std::string command =
      R"({"id":"late","request":{"type":"command","command":{"schema":"zep-command/v1",)"
      R"("commandId":"c-1","target":)" +
      target_json(z->target()) +
      R"(,"expectedControlRevision":0,"action":{"type":"pause_queue"}}}})";
  // A command that misses its answer timeout is reported as outcome_unknown, because it may still
  // have been carried out.
  EXPECT_EQ(error_code(serve(runtime, call_of(command), timeouts)),
            "outcome_unknown: Command result unavailable; query its existing commandId before "
            "retrying");
  // The session answered later, to a connection already closed.
  EXPECT_TRUE(tolvo::testing::wait_until([&] { return z->refused_replies() == 1; }));
  // The session still answers after 2 s, so the snapshot times out too; for a kind that is not a
  // command the error is local_unavailable instead.
  EXPECT_EQ(error_code(serve(runtime, snapshot_call(z->target()), timeouts)),
            "local_unavailable: Local response unavailable; refresh the snapshot");
}

TEST_F(LiveSessions, RepliesThatAnswerAnotherCall) {
  FakeZepScript script;
  // Every reply carries an id that answers no call of this connection.
  script.reply = [](const std::string&) -> std::optional<std::string> {
    return R"({"id":"someone-else","ok":true,"data":{}})";
  };
  auto z = zep(std::move(script));
  const std::string command =
      R"({"id":"mine","request":{"type":"command","command":{"schema":"zep-command/v1",)"
      R"("commandId":"c-1","target":)" +
      target_json(z->target()) +
      R"(,"expectedControlRevision":0,"action":{"type":"steer",)"
      R"("text":"go"}}}})";
  // A reply to another id counts as no reply: 15 and 17 are the lengths of the two error codes
  // compared here.
  EXPECT_EQ(error_code(serve(runtime, call_of(command))).substr(0, 15), "outcome_unknown");
  EXPECT_EQ(error_code(serve(runtime, snapshot_call(z->target()))).substr(0, 17),
            "local_unavailable");
}

TEST_F(LiveSessions, KindsThatAreNotSessionKinds) {
  const std::string unsupported = "unsupported: 새 작업은 계정으로 연결한 Mac에서 지원합니다.";
  struct Case {
    std::string call;
    std::string outcome;
  } cases[] = {
      {R"({"id":"h","request":{"type":"history","query":"x"}})", unsupported},
      {R"({"id":"p","request":{"type":"projects"}})", unsupported},
      {R"({"id":"t","request":{"type":"saved_transcript","savedId":"resume-1"}})", unsupported},
      {R"({"id":"c","request":{"type":"create_task","creationId":"a","projectId":"b"}})",
       unsupported},
      {R"({"id":"","request":{"type":"history"}})", "invalid_request: Invalid request ID"},
      {R"({"id":"has space","request":{"type":"sessions"}})",
       "invalid_request: Invalid request ID"},
      {R"({"id":")" + std::string(129, 'a') + R"(","request":{"type":"projects"}})",
       "invalid_request: Invalid request ID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_code(serve(runtime, call_of(c.call))), c.outcome) << c.call;
  }
}

}  // namespace
}  // namespace tolvo::e2e
