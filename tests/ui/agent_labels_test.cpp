// The short texts that name a pane's agent, and the shared request and task orders.

#include <gtest/gtest.h>

#include "ui/frame_fixture.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/task_order.hpp"

namespace tolvo::ui {
namespace {

using namespace fixture;

TEST(AgentLabels, ModelNameFromTheScreen) {
  proto::Pane p = pane("p1", proto::AgentKind::Codex, "codex");
  p.terminal.contents = "› fix the tests\n\n  gpt-5-codex high · context 71% left\n";
  // The row label joins the icon and kind name with the first word of the "gpt-5-codex high ·
  // context" footer.
  EXPECT_EQ(agent_list::row_label(false, p), "◈ Codex · gpt-5-codex");

  // Candidates that are no model name let the search go on.
  const std::vector<std::pair<std::string, std::optional<std::string>>> candidates = {
      {"│ model: gpt-5 (high)  │", std::nullopt},  // a blank and a "(" inside
      {"Model: (gpt-4o),", "gpt-4o"},
      {"model: o3", "o3"},
      {"model: o", std::nullopt},  // a single byte
      {"model: llama-3", std::nullopt},
      {"model: gpt-5/turbo", std::nullopt},
      {"model: claude-sonnet-4.5", "claude-sonnet-4.5"},
      {"model: " + std::string("gpt-") + std::string(77, 'x'), std::nullopt},  // 81 bytes
      {"model: bogus\nModel: gemini-2.5-pro", "gemini-2.5-pro"},
      {"Context 40% left", std::nullopt},  // its first word is no model
      {"┃ GPT-5 · context 12% left ┃", "GPT-5"},
  };
  // The search moves on past each rejected candidate: a single byte, "llama-3", a "/" inside, and
  // an 81-byte name all fail. Accepted names lose wrapping "(" and ",", and "GPT-5" is taken as
  // the word before "· context".
  for (const auto& [screen, model] : candidates)
    EXPECT_EQ(agent_list::model_name(screen), model) << screen;
}

TEST(AgentLabels, IconsAndRowLabels) {
  struct Case {
    const char* name;
    std::function<proto::Pane()> make;
    std::optional<std::string> icon;
    std::string label;
  };
  // A Custom agent shows as "◇ Agent" unless it is named zep; " ZEP " is trimmed and lowercased. A
  // plain shell has no icon, and its label comes from its own title, or else from its folder.
  const std::vector<Case> cases = {
      {"claude",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Claude, "claude");
         p.terminal.contents = "model: claude-opus-4\n";
         return p;
       },
       "✳ Claude", "✳ Claude · claude-opus-4"},
      {"a custom agent of another name",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Custom, "Helper");
         p.terminal.contents = "model: gpt-4.1\n";
         return p;
       },
       "◇ Agent", "◇ Agent · gpt-4.1"},
      {"a custom agent named zep", [] { return pane("p", proto::AgentKind::Custom, " ZEP "); },
       "◇ zep", "◇ zep"},
      {"a shell running gemini",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Shell, "zsh");
         p.terminal.contents = "Gemini CLI\n";
         return p;
       },
       "✦ Gemini", "✦ Gemini"},
      {"a plain shell titled zsh shows its folder",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Shell, "zsh");
         p.title = "zsh";
         p.working_dir = "/home/u/src/tolvo";
         return p;
       },
       std::nullopt, "tolvo"},
      {"a plain shell without a folder",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Shell, "zsh");
         p.title = "interactive shell 2";
         return p;
       },
       std::nullopt, "Working folder unknown"},
      {"a plain shell with a title of its own",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Shell, "zsh");
         p.title = "vim notes.md";
         p.working_dir = "/tmp";
         return p;
       },
       std::nullopt, "vim notes.md"},
      {"a shell whose job ended no longer shows its agent",
       [] {
         proto::Pane p = pane("p", proto::AgentKind::Shell, "zsh");
         p.title = "zsh";
         p.terminal.contents = "Claude Code\n";
         // The screen still says Claude Code, but the job has stopped, so detection is off and the
         // "zsh" title yields the folder "api".
         p.runtime.foreground_job_running = false;
         p.working_dir = "/w/api";
         return p;
       },
       std::nullopt, "api"},
  };
  for (const auto& c : cases) {
    const proto::Pane p = c.make();
    EXPECT_EQ(agent_list::icon(p), c.icon) << c.name;
    EXPECT_EQ(agent_list::row_label(false, p), c.label) << c.name;
  }
  // The display name for Custom is "Custom", while row labels above use "Agent".
  EXPECT_EQ(proto::display_name(proto::AgentKind::Custom), "Custom");
  EXPECT_EQ(proto::display_name(proto::AgentKind::Codex), "Codex");
}

TEST(Inbox, RepeatsMergeOnceAndStaleAtTenMinutes) {
  // Ages are now minus at, so a2 is exactly 600,000 old and a1 is one less. The test name ties
  // 600,000 to ten minutes.
  const std::uint64_t now = 10'000'000;
  auto r = [](std::string id, std::string pane_id, proto::RequestKind kind, std::string body,
              std::uint64_t at, proto::RequestState status = proto::RequestState::Pending) {
    proto::RequestRecord rec = request(std::move(id), std::move(pane_id), kind, at, status);
    rec.body = std::move(body);
    return rec;
  };
  // q1, q2 and q3 are on p1 and differ only in case and whitespace, so they merge into one entry
  // of count 3 shown as the oldest, q1. q4 stays apart because it is on p2, and the approved
  // request is left out.
  const std::vector<proto::RequestRecord> requests = {
      r("rv", "p1", proto::RequestKind::Review, "look", now - 1000),
      r("q2", "p1", proto::RequestKind::Question, "Which  ONE?", now - 2000),
      r("q1", "p1", proto::RequestKind::Question, "which one?", now - 3000),
      r("q3", "p1", proto::RequestKind::Question, "which\none?\t", now - 1500),
      r("q4", "p2", proto::RequestKind::Question, "which one?", now - 500),
      r("ev", "p1", proto::RequestKind::Evidence, "file", now - 100),
      r("a1", "p1", proto::RequestKind::Approval, "run rm", now - 599'999),
      r("a2", "p1", proto::RequestKind::Approval, "run ls", now - 600'000),
      r("done", "p1", proto::RequestKind::Approval, "x", 0, proto::RequestState::Approved),
  };
  const auto entries = inbox::pending_requests(requests, now);
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& e : entries)
    got.emplace_back(e.request->id, e.count);
  // Approvals come first, then questions, evidence and review; within a kind the oldest comes
  // first, so a2 precedes a1 and q1 precedes q4.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"a2", 1}, {"a1", 1}, {"q1", 3}, {"q4", 1}, {"ev", 1}, {"rv", 1}};
  EXPECT_EQ(got, expected);
  // a2, at exactly 600,000, is stale while a1 is not, so the stale limit includes the boundary.
  EXPECT_TRUE(entries[0].stale);
  EXPECT_FALSE(entries[1].stale);
}

TEST(TaskOrder, ReviewFirstVerifiedLastLongestRunningFirst) {
  auto t = [](std::string id, proto::TaskState state, std::uint64_t elapsed) {
    proto::TaskRecord task;
    task.id = std::move(id);
    task.state = state;
    task.elapsed_secs = elapsed;
    return task;
  };
  // Expected order: needs-review, failed, blocked, then the working and verifying tasks by longest
  // elapsed time, then idle, and verified last. work-b and work-c tie at 20.
  const std::vector<proto::TaskRecord> tasks = {
      t("verified", proto::TaskState::Verified, 900), t("blocked", proto::TaskState::Blocked, 5),
      t("work-a", proto::TaskState::Working, 10),     t("failed", proto::TaskState::Failed, 1),
      t("work-b", proto::TaskState::Verifying, 20),   t("review", proto::TaskState::NeedsReview, 1),
      t("work-c", proto::TaskState::Working, 20),     t("idle", proto::TaskState::Idle, 0)};
  std::vector<const proto::TaskRecord*> order;
  // Only pointers are sorted, so tasks must outlive order and keep its addresses.
  for (const auto& task : tasks)
    order.push_back(&task);
  task_order::sort_by_priority(order);
  std::vector<std::string> ids;
  for (const auto* task : order)
    ids.push_back(task->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"review", "failed", "blocked", "work-b", "work-c",
                                           "work-a", "idle", "verified"}));
}

}  // namespace
}  // namespace tolvo::ui
