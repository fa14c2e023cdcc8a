/*
 * Builds the session snapshot sent to clients and publishes topology changes and attention events.
 * build_snapshot copies the session, fills each pane's runtime fields from its handle, and
 * rebuilds the spawn budget and queue from the registry. SnapshotTexts encodes a snapshot to JSON
 * and reuses the previous text when neither the snapshot nor any screen changed. publish_topology
 * raises the revision, persists, encodes and sends under the publication lock. push_attention
 * appends a capped attention item and sends it.
 */
#include "supervisor/aggregate/publication.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "proto/server_message.hpp"
#include "proto/session_snapshot_json.hpp"
#include "supervisor/agents/registry.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"

namespace tolvo::supervisor {

namespace {

// Only the newest 256 attention items are kept.
constexpr std::size_t kAttentionLimit = 256;
constexpr std::string_view kNoName = "\u2014";  // the em dash of an unknown name

// The runtime side of a pane record, from the pane's handle.
void fill_runtime(proto::Pane& record, const pane::PaneHandle& handle) {
  // The screen the output thread rendered last, as the text it wrote then: a snapshot never
  // renders (nor waits for a pane's screen lock) again, nor serialises a screen.
  if (auto screen = handle.rendered_screen_json()) {
    record.terminal = {};
    record.terminal_json.text = std::move(screen);
  }
  record.runtime.foreground_job_running = pane::foreground_job_running(handle);
  record.runtime.started_at_ms = handle.started_at_ms();
  std::uint64_t last_output = handle.last_output_at_ms();
  // A last-output time of 0 is read as no output yet and becomes null.
  record.runtime.last_output_at_ms =
      last_output == 0 ? std::nullopt : std::optional<std::uint64_t>(last_output);
  std::optional<pane::PaneExit> exit;
  // An exit is shown only after output has closed, so a child that ended while its output still
  // drains stays Running.
  if (handle.output_closed()) exit = handle.exit();
  if (exit) {
    record.runtime.process_status = proto::ProcessStatus::Exited;
    record.runtime.exited_at_ms = exit->exited_at_ms;
    record.runtime.exit_code = exit->exit_code;
  } else {
    record.runtime.process_status = proto::ProcessStatus::Running;
    record.runtime.exited_at_ms.reset();
    record.runtime.exit_code.reset();
  }
}

}  // namespace

proto::SessionSnapshot build_snapshot(Supervisor& sup) {
  proto::SessionSnapshot snapshot = sup.session.copy();
  // Everything but the spawn records comes from the store; those are rebuilt below.
  snapshot.spawn_budget = {};
  snapshot.spawn_queue.clear();
  {
    // Handles are taken once, so each record is looked up in this copy, not in the live table.
    // Records with no handle keep their stored runtime.
    pane::PaneTable::Handles handles = sup.panes.all();
    for (auto& workspace : snapshot.session.workspaces) {
      for (auto& tab : workspace.tabs) {
        for (auto& record : tab.panes) {
          auto it = handles.find(record.id);
          if (it != handles.end()) fill_runtime(record, *it->second);
        }
      }
    }
  }

  const auto& limits = sup.config.agent_limits;
  snapshot.spawn_budget.max_active_agents = limits.max_active_agents;
  snapshot.spawn_budget.max_agents_per_workspace = limits.max_agents_per_workspace;
  snapshot.spawn_budget.max_queued_agents = limits.max_queued_agents;
  // Active agents are those live_agent_panes counts, the same rule the spawn budget uses.
  snapshot.spawn_budget.active_agents = agents::live_agent_panes(sup.agents, sup.panes).size();
  snapshot.spawn_budget.queued_agents = sup.agents.queued_count();
  snapshot.spawn_budget.frozen = sup.agents.spawn_frozen();
  snapshot.spawn_queue = sup.agents.queue_records();
  return snapshot;
}

// Screens are moved out in workspace, tab, pane order. put_screens moves them back in that same
// order, so both calls must see the same pane layout.
SnapshotTexts::Screens SnapshotTexts::take_screens(proto::SessionSnapshot& snapshot) {
  Screens screens;
  for (auto& workspace : snapshot.session.workspaces)
    for (auto& tab : workspace.tabs)
      for (auto& record : tab.panes)
        screens.push_back(std::move(record.terminal_json.text));
  return screens;
}

void SnapshotTexts::put_screens(proto::SessionSnapshot& snapshot, Screens& screens) {
  std::size_t next = 0;
  for (auto& workspace : snapshot.session.workspaces)
    for (auto& tab : workspace.tabs)
      for (auto& record : tab.panes)
        record.terminal_json.text = std::move(screens[next++]);
}

std::shared_ptr<const json::SplicedText> SnapshotTexts::text_of(proto::SessionSnapshot snapshot) {
  Screens screens = take_screens(snapshot);
  std::lock_guard lock(mutex_);
  // The rest of the snapshot is compared with ==. Each screen is compared with what its stored
  // entry's lock() yields, so an expired entry never matches.
  if (valid_ && screens.size() == last_screens_.size() && snapshot == last_) {
    bool same = true;
    for (std::size_t i = 0; same && i < screens.size(); ++i)
      same = screens[i] == last_screens_[i].lock();
    if (same) {
      // The cached text is held weakly as well. If it has expired, the snapshot is encoded again.
      if (auto text = text_.lock()) return text;
    }
  }
  put_screens(snapshot, screens);
  json::Writer w(false, 16 * 1024);
  w.keep_splices();
  json::Codec<proto::SessionSnapshot>::encode(w, snapshot);
  auto text = std::make_shared<const json::SplicedText>(
      json::SplicedText{std::string(w.view()), w.take_splices()});
  // Screens are taken out again, so last_ is stored without them, as the next call's comparison
  // expects.
  screens = take_screens(snapshot);
  last_ = std::move(snapshot);
  last_screens_.assign(screens.begin(), screens.end());
  text_ = text;
  // Texts up to kKeptBytes are also held strongly in kept_ and so survive between calls. Larger
  // ones live only while a caller holds them.
  kept_ = text->size() <= kKeptBytes ? text : nullptr;
  valid_ = true;
  return text;
}

void publish_topology(Supervisor& sup) {
  // The publication lock keeps revision raise, persist, encode and send in one order, so snapshots
  // go out in revision order.
  Lock in_order(sup.publication);
  sup.session.raise_revision();
  persistence::persist_session_or_retry(sup.manifest, sup.session);
  std::shared_ptr<const json::SplicedText> text = sup.snapshot_texts.text_of(build_snapshot(sup));
  sup.events.send_snapshot_changed(*text);
}

void push_attention(Supervisor& sup, const AttentionInput& input) {
  // fetch_add gives each call a distinct revision; the relaxed order orders nothing else.
  std::uint64_t revision = sup.next_attention_revision.fetch_add(1, std::memory_order_relaxed);
  proto::AttentionEvent item;
  item.workspace = kNoName;
  item.tab = kNoName;
  item.agent = kNoName;
  {
    // The session lock is taken twice, once to read names and once to append. The item is built
    // outside it, and the session may change between the two.
    auto state = sup.session.lock();
    if (auto at = find_pane(*state, input.pane_id)) {
      const auto& workspace = state->session.workspaces[at->workspace];
      const auto& tab = workspace.tabs[at->tab];
      item.workspace = workspace.name;
      item.tab = tab.name;
      item.agent = tab.panes[at->pane].agent.name;
    }
  }
  // The request id is used if present, else the task id, else the pane id. For example, pane "p-3"
  // at revision 12 gives "attention-p-3-{kind}-r12".
  const std::string& subject =
      input.request_id ? *input.request_id : (input.task_id ? *input.task_id : input.pane_id);
  item.id =
      fmt::format("attention-{}-{}-r{}", subject, proto::hyphenated_name(input.kind), revision);
  item.revision = revision;
  item.kind = input.kind;
  item.pane_id = input.pane_id;
  item.task_id = input.task_id;
  item.request_id = input.request_id;
  {
    auto state = sup.session.lock();
    auto& list = state->attention;
    list.push_back(item);
    // With 257 items, the single oldest is erased.
    if (list.size() > kAttentionLimit) {
      list.erase(list.begin(),
                 list.begin() + static_cast<std::ptrdiff_t>(list.size() - kAttentionLimit));
    }
  }
  // Sent after the session lock is released.
  sup.events.send(proto::event::Attention{std::move(item)});
}

}  // namespace tolvo::supervisor
