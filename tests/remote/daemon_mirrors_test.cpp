// The connector's three mirrors of the daemon's lines (task creation, pane catalog, live-session
// check), on hand-made lines and on lines recorded from the built tolvod.

#include <gtest/gtest.h>

#include "e2e/daemon.hpp"
#include "remote/creation/records.hpp"
#include "remote/local/records/catalog.hpp"
#include "remote/local/records/daemon_hello.hpp"
#include "remote/local/records/live_session.hpp"
#include "remote_testing.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote {
namespace {

using testing::outcome;

// Each helper runs one mirror's parser on a line and turns the result into one string: the
// record's JSON when it parses, or, as the expected cases show, the error's text when it fails.
// That lets a single table compare successes and refusals with one EXPECT_EQ.
std::string hello(const std::string& line) {
  return outcome([&] { return json::to_json(wire::parse_hello(line)); });
}
std::string creation_frame(const std::string& line) {
  return outcome([&] { return json::to_json(wire::deserialize_creation_frame(line)); });
}
std::string catalog(const std::string& line) {
  return outcome([&] { return json::to_json(wire::deserialize_catalog_envelope(line)); });
}
std::string mux_hello(const std::string& line) {
  return outcome([&] { return json::to_json(wire::parse_mux_hello(line)); });
}
std::string mux_snapshot(const std::string& line) {
  return outcome([&] { return json::to_json(wire::parse_mux_snapshot(line)); });
}
std::string zep_hello(const std::string& line) {
  return outcome([&] { return json::to_json(wire::parse_zep_hello(line)); });
}

// A snapshot line in the daemon's shape with one workspace, tab and pane.
std::string snapshot_line(const std::string& pane, const std::string& snapshot_more = "") {
  // The optional text lands inside the "snapshot" object, right after "session" closes. For
  // example, R"(,"tasks":null)" becomes a sibling of "session", so cases can add or break the task
  // and spawn-queue fields without rewriting the session.
  return R"({"type":"snapshot","snapshot":{"revision":4,"session":{"id":"s","workspaces":[{"id":"w","name":"main","branch":"b","tabs":[{"id":"t","name":"tab","panes":[)" +
         pane + R"(],"layout":"single","focused_pane":"pane-1"}]}]})" + snapshot_more + "}}";
}

// The pane carries more fields than any mirror keeps: title, agent, state, started_at_ms and a
// nested terminal. Each expected output therefore shows exactly which fields that mirror drops.
const std::string kPane =
    R"({"id":"pane-1","title":"sh","agent":{"name":"shell","kind":"shell"},"state":"idle","runtime":{"process_status":"running","started_at_ms":1},"terminal":{"rows":[[1,[2,[3]]]]},"working_dir":"/w"})";

TEST(DaemonMirrors, HelloTable) {
  struct Case {
    std::string result;
    std::string expected;
  };
  // The same identity object is spliced into the first case and expected back unchanged. The
  // "capabilities" sent beside it do not appear in the output.
  const std::string id = R"({"pid":42,"executable_sha256":"ab","instance_id":"i"})";
  // The cases fix the hello mirror's rules. schema_version must be an integer from 0 to 65535, and
  // the identity pid must fit 32 bits. A missing identity reads as null, an array reads as the
  // struct's fields in order with a missing instance_id becoming null, and a repeated key or text
  // after the value is refused. mux_hello reads any type, even "error", and keeps only
  // schema_version and the identity.
  const Case cases[] = {
      {hello(R"({"type":"hello","schema_version":9,"capabilities":["a"],"daemon_identity":)" + id +
             "}"),
       R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":42,"executable_sha256":"ab","instance_id":"i"}})"},
      {hello(R"({"type":"hello","schema_version":9})"),
       R"({"type":"hello","schema_version":9,"daemon_identity":null})"},
      {hello(R"({"type":"hello","schema_version":9,"daemon_identity":null})"),
       R"({"type":"hello","schema_version":9,"daemon_identity":null})"},
      {hello(
           R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":1,"executable_sha256":"x","instance_id":null}})"),
       R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":1,"executable_sha256":"x","instance_id":null}})"},
      {hello(R"({"type":"hello","schema_version":9,"daemon_identity":[1,"x"]})"),
       R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":1,"executable_sha256":"x","instance_id":null}})"},
      {hello(
           R"({"type":"hello","schema_version":9,"daemon_identity":{"pid":4294967296,"executable_sha256":"x"}})"),
       "invalid value: integer `4294967296`, expected u32"},
      {hello(R"({"type":"hello","schema_version":65535})"),
       R"({"type":"hello","schema_version":65535,"daemon_identity":null})"},
      {hello(R"({"type":"hello","schema_version":-1})"),
       "invalid value: integer `-1`, expected u16"},
      {hello(R"({"type":"hello","schema_version":65536})"),
       "invalid value: integer `65536`, expected u16"},
      {hello(R"({"type":"hello","schema_version":9.5})"),
       "invalid type: floating point `9.5`, expected u16"},
      {hello(R"({"capabilities":[]})"), "missing field `type`"},
      {hello(R"({"type":"hello","type":"hello","schema_version":9})"), "duplicate field `type`"},
      {hello(R"(["hello",9])"), "invalid length 2, expected struct Hello with 3 elements"},
      {hello(""), "EOF while parsing a value"},
      {hello(" \t"), "EOF while parsing a value"},
      {hello(R"({"type":"hello","schema_version":9}{})"), "trailing characters"},
      {hello("[]x"), "trailing characters"},
      {hello("\"hello\""), "invalid type: string \"hello\", expected struct Hello"},
      {mux_hello(R"({"type":"hello","schema_version":9,"capabilities":["a"]})"),
       R"({"schema_version":9,"daemon_identity":null})"},
      {mux_hello(R"({"type":"error","message":"m","schema_version":3})"),
       R"({"schema_version":3,"daemon_identity":null})"},
      {mux_hello(R"([9])"), "invalid length 1, expected struct MuxHello with 2 elements"},
      {mux_hello(R"({"type":"hello"})"), "missing field `schema_version`"},
  };
  // Every result was already computed while the array was built, so this loop only compares.
  for (const auto& c : cases)
    EXPECT_EQ(c.result, c.expected);
}

TEST(DaemonMirrors, SnapshotTable) {
  struct Case {
    std::string result;
    std::string expected;
  };
  // The creation frame keeps only a pane's id, working_dir and runtime.process_status. Absent
  // tasks and spawn_queue become empty arrays, but null is refused, and other frame types get a
  // null snapshot. The catalog demands a snapshot and each pane's state, and it takes any state
  // string. The mux snapshot keeps only pane ids.
  const Case cases[] = {
      {creation_frame(snapshot_line(kPane)),
       R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"tabs":[{"panes":[{"id":"pane-1","working_dir":"/w","runtime":{"process_status":"running"}}]}]}]},"tasks":[],"spawn_queue":[]}})"},
      {creation_frame(snapshot_line(
           kPane,
           R"(,"tasks":[{"id":"t1","title":"x","pane_id":null}],"spawn_queue":[{"id":"q","name":"n"}])")),
       R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"tabs":[{"panes":[{"id":"pane-1","working_dir":"/w","runtime":{"process_status":"running"}}]}]}]},"tasks":[{"id":"t1","pane_id":null}],"spawn_queue":[{"name":"n"}]}})"},
      {creation_frame(snapshot_line(kPane, R"(,"tasks":null)")),
       "invalid type: null, expected a sequence"},
      {creation_frame(snapshot_line(R"({"id":"p","working_dir":"/w","runtime":null})")),
       R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"tabs":[{"panes":[{"id":"p","working_dir":"/w","runtime":null}]}]}]},"tasks":[],"spawn_queue":[]}})"},
      {creation_frame(snapshot_line(R"({"id":"p","working_dir":null})")),
       "invalid type: null, expected path string"},
      {creation_frame(R"({"type":"error","message":"unknown pane"})"),
       R"({"type":"error","snapshot":null})"},
      {creation_frame(R"({"type":"snapshot","snapshot":null})"),
       R"({"type":"snapshot","snapshot":null})"},
      {creation_frame(R"({"type":"agent_spawn_queued","queue_id":"q","position":1})"),
       R"({"type":"agent_spawn_queued","snapshot":null})"},
      {creation_frame(R"(["snapshot"])"),
       "invalid length 1, expected struct Frame with 2 elements"},
      {creation_frame(R"(["error",null,1])"), "invalid length 3, expected 2 elements in sequence"},
      {catalog(snapshot_line(kPane)),
       R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"main","tabs":[{"name":"tab","panes":[{"id":"pane-1","title":"sh","state":"idle","working_dir":"/w"}]}]}]}}})"},
      {catalog(snapshot_line(R"({"id":"p","title":"t","state":"napping","working_dir":"/w"})")),
       R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"main","tabs":[{"name":"tab","panes":[{"id":"p","title":"t","state":"napping","working_dir":"/w"}]}]}]}}})"},
      {catalog(R"({"type":"error","message":"m"})"), "missing field `snapshot`"},
      {catalog(R"({"type":"snapshot","snapshot":null})"),
       "invalid type: null, expected struct Snapshot"},
      {catalog(snapshot_line(R"({"id":"p","title":"t","working_dir":"/w"})")),
       "missing field `state`"},
      {catalog(snapshot_line(R"({"id":"p","title":null,"state":"idle","working_dir":"/w"})")),
       "invalid type: null, expected a string"},
      {catalog(
           R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"w","tabs":[]}]}}})"),
       R"({"type":"snapshot","snapshot":{"session":{"workspaces":[{"name":"w","tabs":[]}]}}})"},
      {catalog(R"({"type":"snapshot","snapshot":{"session":{"id":"s"}}})"),
       "missing field `workspaces`"},
      {mux_snapshot(snapshot_line(kPane)),
       R"({"snapshot":{"session":{"workspaces":[{"tabs":[{"panes":[{"id":"pane-1"}]}]}]}}})"},
      {mux_snapshot(snapshot_line(R"({"title":"t"})")), "missing field `id`"},
      {mux_snapshot(R"({"type":"error","message":"m"})"), "missing field `snapshot`"},
  };
  // As above, each case was evaluated when the table was built.
  for (const auto& c : cases)
    EXPECT_EQ(c.result, c.expected);
}

TEST(DaemonMirrors, ASkippedValueCountsTowardsTheDepthLimit) {
  // Puts depth empty arrays under a field that no mirror keeps. Because the field is skipped, only
  // the depth limit can refuse it.
  auto nested = [](int depth) {
    return R"({"type":"hello","schema_version":9,"extra":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The line's object is the first level: 126 arrays inside reach level 127, 127 reach 128.
  for (auto* read : {&hello, &creation_frame, &mux_hello}) {
    // The object plus 127 arrays reaches level 128, which every one of the three readers refuses.
    EXPECT_EQ((*read)(nested(127)), "recursion limit exceeded");
    // At level 127 the line must get past the depth check. This only shows that the limit is not
    // hit, not that the parse succeeds.
    EXPECT_NE((*read)(nested(126)), "recursion limit exceeded");
  }
  // The pane already sits several levels down the snapshot, so 200 more arrays in its ignored
  // terminal field exceed the limit for both readers below.
  const std::string deep_pane =
      R"({"id":"p","title":"t","state":"s","working_dir":"/w","terminal":)" +
      std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(catalog(snapshot_line(deep_pane)), "recursion limit exceeded");
  EXPECT_EQ(mux_snapshot(snapshot_line(deep_pane)), "recursion limit exceeded");
}

// A zep hello may list its keys in any order and end in a newline, and it takes any schema string.
// It refuses unknown keys and a null or missing target.
TEST(LiveSessions, ZepHelloTable) {
  const std::string target =
      R"({"daemonInstanceId":"d","paneId":"p","zepRunId":"r","sessionEpoch":1})";
  EXPECT_EQ(zep_hello(R"({"target":)" + target + R"(,"schema":"zep-control/v1"})"),
            R"({"schema":"zep-control/v1","target":)" + target + "}");
  EXPECT_EQ(zep_hello(R"({"schema":"zep-control/v9","target":)" + target + "}\n"),
            R"({"schema":"zep-control/v9","target":)" + target + "}");
  EXPECT_EQ(zep_hello(R"({"schema":"zep-control/v1","target":)" + target + R"(,"pid":1})"),
            "unknown field `pid`, expected `schema` or `target`");
  EXPECT_EQ(zep_hello(R"({"schema":"zep-control/v1","target":null})"),
            "invalid type: null, expected struct Target");
  EXPECT_EQ(zep_hello(R"({"schema":"zep-control/v1"})"), "missing field `target`");
}

// Lines recorded from the built daemon: its greeting, and a snapshot of more than 1 MiB whose
// pane shows a wide screen of coloured text.
class RecordedDaemonLines : public ::testing::Test {
 protected:
  // Runs once for the whole suite: it starts a daemon in a sandbox, records its greeting and one
  // large snapshot, then stops it. Every test then reads the two stored lines.
  static void SetUpTestSuite() {
    box_ = new e2e::Sandbox();
    daemon_ = new e2e::Daemon(*box_, e2e::Daemon::on_socket(*box_));
    hello_ = new std::string();
    snapshot_ = new std::string();
    // Nothing below can talk to the daemon until it is ready; the daemon's error output explains a
    // failure.
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
    {
      e2e::Client c(box_->socket);
      *hello_ = c.read_line().value_or("");
      // Each cell prints "ab" plus two digits, 4 columns, so 290 cells need 1160 columns, which
      // fit in 1200 without wrapping.
      c.command(R"({"type":"resize","pane_id":"pane-1","rows":50,"cols":1200})");
      // 45 rows of 290 differently coloured cells; the marker is split in the typed line so
      // that only the output shows it whole.
      c.command(R"({"type":"pty_input","pane_id":"pane-1","data":)" +
                e2e::bytes_json("clear; awk 'BEGIN{for(r=0;r<45;r++){for(c=0;c<290;c++)"
                                "printf \"\\033[3%d;4%dmab%02d\", c%8, (c+3)%8, c%100;"
                                "printf \"\\033[0m\\n\"}}'; echo END-OF-\"\"SCREEN\n") +
                "}");
      // Stays true until a snapshot request gets no snapshot line back.
      bool answered = true;
      // Polls every 50 ms for up to 120 s until the lambda returns true.
      tolvo::testing::wait_until(
          [&] {
            c.command(R"({"type":"get_snapshot"})");
            std::optional<std::string> line;
            // rfind at position 0 is a starts-with test. Lines that are not snapshots are skipped,
            // and a read that returns nothing ends the loop.
            while ((line = c.read_line()) && line->rfind(R"({"type":"snapshot")", 0) != 0) {
            }
            answered = line.has_value();
            // The typed command contains END-OF-""SCREEN, so only the echo's output shows the
            // marker whole. That means the awk screen above it has been drawn.
            if (answered && line->find("END-OF-SCREEN") != std::string::npos) {
              *snapshot_ = std::move(*line);
            }
            // Stops polling when the daemon went silent or a finished screen was captured.
            return !answered || !snapshot_->empty();
          },
          std::chrono::seconds(120), std::chrono::milliseconds(50));
      ASSERT_TRUE(answered) << "the daemon stopped answering";
    }
    // A fresh client greets and asks for a forced shutdown, so the suite waits for the daemon's
    // exit before any test runs.
    e2e::Client quit(box_->socket);
    quit.greet();
    quit.request(R"({"type":"shutdown","force":true})");
    daemon_->wait_exit();
  }
  static void TearDownTestSuite() {
    // The daemon goes before the sandbox it was started in.
    delete daemon_;
    delete box_;
    delete hello_;
    delete snapshot_;
  }

  // Static, so the one recording in SetUpTestSuite is shared by every test of the suite.
  static e2e::Sandbox* box_;
  static e2e::Daemon* daemon_;
  static std::string* hello_;
  static std::string* snapshot_;
};

e2e::Sandbox* RecordedDaemonLines::box_ = nullptr;
e2e::Daemon* RecordedDaemonLines::daemon_ = nullptr;
std::string* RecordedDaemonLines::hello_ = nullptr;
std::string* RecordedDaemonLines::snapshot_ = nullptr;

TEST_F(RecordedDaemonLines, TheGreetingReadsInEveryMirror) {
  // The daemon's own parser serves as the reference each mirror is compared with.
  auto daemon = proto::parse_server_message(*hello_);
  const auto& expected = std::get<proto::server::Hello>(daemon);
  // Later lines dereference the identity, so a greeting without one stops the test here.
  ASSERT_TRUE(expected.daemon_identity);

  Hello h = wire::parse_hello(*hello_);
  EXPECT_EQ(h.type, "hello");
  EXPECT_EQ(h.schema_version, proto::kSchemaVersion);
  ASSERT_TRUE(h.daemon_identity);
  EXPECT_EQ(h.daemon_identity->pid, expected.daemon_identity->pid);
  EXPECT_EQ(h.daemon_identity->executable_sha256, expected.daemon_identity->executable_sha256);
  EXPECT_EQ(h.daemon_identity->instance_id, expected.daemon_identity->instance_id);

  MuxHello m = wire::parse_mux_hello(*hello_);
  EXPECT_EQ(m.schema_version, h.schema_version);
  EXPECT_EQ(m.daemon_identity, h.daemon_identity);

  // The creation mirror also reads a greeting: it keeps the type and has no snapshot.
  creation::Frame f = wire::deserialize_creation_frame(*hello_);
  EXPECT_EQ(f.type, "hello");
  EXPECT_FALSE(f.snapshot);
}

TEST_F(RecordedDaemonLines, AOneMebibyteSnapshotReadsInEveryMirror) {
  // 1 << 20 is 1,048,576 bytes, so the recorded line is larger than one mebibyte.
  ASSERT_GT(snapshot_->size(), std::size_t{1} << 20);
  const auto daemon = proto::parse_server_message(*snapshot_);
  const auto& session = std::get<proto::server::Snapshot>(daemon).snapshot.session;

  const catalog::Envelope envelope = wire::deserialize_catalog_envelope(*snapshot_);
  const creation::Frame frame = wire::deserialize_creation_frame(*snapshot_);
  const MuxSnapshot mux = wire::parse_mux_snapshot(*snapshot_);
  EXPECT_EQ(envelope.type, "snapshot");
  EXPECT_EQ(frame.type, "snapshot");
  ASSERT_TRUE(frame.snapshot);

  // The three mirrors are walked in step with the reference session, index by index. The size
  // checks come first, so the indexing cannot run past a mirror's end.
  const auto& cw = envelope.snapshot.session.workspaces;
  const auto& fw = frame.snapshot->session.workspaces;
  const auto& mw = mux.snapshot.session.workspaces;
  ASSERT_EQ(cw.size(), session.workspaces.size());
  ASSERT_EQ(fw.size(), session.workspaces.size());
  ASSERT_EQ(mw.size(), session.workspaces.size());
  std::size_t panes = 0;
  for (std::size_t w = 0; w < session.workspaces.size(); ++w) {
    const auto& ws = session.workspaces[w];
    EXPECT_EQ(cw[w].name, ws.name);
    ASSERT_EQ(cw[w].tabs.size(), ws.tabs.size());
    ASSERT_EQ(fw[w].tabs.size(), ws.tabs.size());
    ASSERT_EQ(mw[w].tabs.size(), ws.tabs.size());
    for (std::size_t t = 0; t < ws.tabs.size(); ++t) {
      const auto& tab = ws.tabs[t];
      EXPECT_EQ(cw[w].tabs[t].name, tab.name);
      ASSERT_EQ(cw[w].tabs[t].panes.size(), tab.panes.size());
      ASSERT_EQ(fw[w].tabs[t].panes.size(), tab.panes.size());
      ASSERT_EQ(mw[w].tabs[t].panes.size(), tab.panes.size());
      for (std::size_t p = 0; p < tab.panes.size(); ++p) {
        const auto& pane = tab.panes[p];
        const auto& cp = cw[w].tabs[t].panes[p];
        EXPECT_EQ(cp.id, pane.id);
        EXPECT_EQ(cp.title, pane.title);
        // enum_name gives the enum's name as a string, since the mirror stores the state as text.
        EXPECT_EQ(cp.state, json::enum_name(pane.state));
        EXPECT_EQ(cp.working_dir, pane.working_dir);
        const auto& fp = fw[w].tabs[t].panes[p];
        EXPECT_EQ(fp.id, pane.id);
        // The creation mirror holds the directory as a filesystem path, so the reference string is
        // converted before comparing.
        EXPECT_EQ(fp.working_dir, std::filesystem::path(pane.working_dir));
        ASSERT_TRUE(fp.runtime);
        EXPECT_EQ(fp.runtime->process_status, json::enum_name(pane.runtime.process_status));
        EXPECT_EQ(mw[w].tabs[t].panes[p].id, pane.id);
        ++panes;
      }
    }
  }
  // The sandbox daemon has a single pane, the pane-1 that setup resized and typed into.
  EXPECT_EQ(panes, 1u);
  // That pane starts in the sandbox's work directory.
  EXPECT_EQ(cw.at(0).tabs.at(0).panes.at(0).working_dir, box_->work.string());
}

}  // namespace
}  // namespace tolvo::remote
