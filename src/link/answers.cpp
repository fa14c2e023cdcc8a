/*
 * Maps each command, by its position in proto::Command, to the server message kinds that can
 * answer it, and checks at compile time that this table matches the command and message tag lists.
 * answered builds the entries, table_is_sound walks them against both tag lists, and
 * answered_with_snapshot finds an entry by the command's variant index. A command added or moved
 * without a matching entry here stops the build at the static_assert.
 */
#include "link/answers.hpp"

#include <algorithm>
#include <array>

#include "base/json/codec.hpp"
#include "proto/client_message_json.hpp"
#include "proto/server_message_json.hpp"

namespace tolvo::link {

namespace {

// The most answer kinds any one command has; spawn_agent uses all three.
constexpr std::size_t kMostKinds = 3;

struct CommandAnswers {
  std::string_view command;
  std::array<std::string_view, kMostKinds> kinds{};  // the first `count` are used
  std::size_t count = 0;
};

// Packs one to three kinds into the fixed array, leaving later slots as empty views; count records
// how many are real, so spawn_agent gets 3 and get_snapshot 1.
template <class... Kinds>
constexpr CommandAnswers answered(std::string_view command, Kinds... kinds) {
  static_assert(sizeof...(Kinds) >= 1 && sizeof...(Kinds) <= kMostKinds);
  return CommandAnswers{command, {std::string_view(kinds)...}, sizeof...(Kinds)};
}

constexpr std::string_view kSnapshot = "snapshot";

// One entry per command, in the order of proto::Command.
constexpr std::array kAnswers = {
    answered("get_snapshot", kSnapshot),
    answered("shutdown", kSnapshot),
    answered("pty_input", kSnapshot),
    answered("resize", kSnapshot),
    answered("read_pane_viewport", "pane_viewport"),
    answered("read_pane_text", "pane_text"),
    answered("split_pane", kSnapshot),
    answered("close_focused", kSnapshot),
    answered("close_focused_pane", kSnapshot),
    answered("close_pane", kSnapshot),
    answered("create_tab", kSnapshot),
    answered("create_tab_in_workspace", kSnapshot),
    answered("create_workspace", "workspace_created"),
    answered("activate_tab", kSnapshot),
    answered("rename_tab", kSnapshot),
    answered("rename_workspace", kSnapshot),
    answered("close_tab", kSnapshot),
    answered("focus_pane", kSnapshot),
    answered("spawn_agent", "agent_spawned", "agent_spawn_queued", "agent_spawn_failed"),
    answered("stop_agent", kSnapshot),
    answered("set_agent_spawn_frozen", kSnapshot),
    answered("agent_event", kSnapshot),
    answered("open_hook_request", "hook_request_opened"),
    answered("request_decision", kSnapshot),
    answered("prepare_verification", kSnapshot),
    answered("start_verification", kSnapshot),
    answered("cancel_verification", kSnapshot),
    answered("get_task_proof", "proof"),
    answered("task_upsert", kSnapshot),
};

// Every command has its entry in its place, and every answer is a message kind that only
// answers: never a greeting, an event or an error.
constexpr bool table_is_sound() {
  // Entry i must name tags[i], which is what lets answered_with_snapshot index the table directly
  // by the variant index.
  constexpr auto& commands = json::TaggedUnion<proto::Command>::tags;
  constexpr auto& messages = json::TaggedUnion<proto::ServerMessage>::tags;
  if (kAnswers.size() != commands.size()) return false;
  for (std::size_t i = 0; i < kAnswers.size(); ++i) {
    if (kAnswers[i].command != commands[i]) return false;
    for (std::size_t k = 0; k < kAnswers[i].count; ++k) {
      const std::string_view kind = kAnswers[i].kinds[k];
      // These are real message kinds, but they are never an answer to a command, so naming one
      // here is rejected.
      if (kind == "hello" || kind == "event" || kind == "error") return false;
      // Each kind must also exist among the ServerMessage tags, so a misspelled kind fails the
      // build.
      if (std::find(messages.begin(), messages.end(), kind) == messages.end()) return false;
    }
  }
  return true;
}
static_assert(table_is_sound(), "one entry per command, in order, naming answers only");

}  // namespace

bool answered_with_snapshot(const proto::Command& command) {
  // The index is in range because the static_assert ties the table's size to the number of command
  // tags.
  const CommandAnswers& entry = kAnswers[command.index()];
  // Only the first count slots are searched; the unused slots are empty views.
  const auto* end = entry.kinds.begin() + entry.count;
  return std::find(entry.kinds.begin(), end, kSnapshot) != end;
}

}  // namespace tolvo::link
