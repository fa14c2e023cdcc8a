#pragma once

// The daemon's one shared object, and the rules every part of src/supervisor keeps.
//
// Where things live, bottom up: a folder includes only folders below it, and two on the same
// level never include each other.
//   core/       what every part uses: the locks, the event channel, the log, the cancellation
//               signal, threads and background loops, the session store, the check of names
//   pane/       a pane's runtime (its terminal, child, threads and input queue), the pane
//               table, the working folders of a pane's processes
//   persist/    the manifest store, the manifest of the session, saving it and retrying
//   verify/     dax and git, a check's child and command, check durations, the registry of
//               verification runs and their workers
//   agents/     the agent registry and its spawn queue, the Claude Code plugin, the exit
//               wrapper, the checks of a spawn request
//   aggregate/  this object, which owns one of each component; its configuration; publication
//   session/    what commands do to the session: tabs, splits, workspaces, tasks, requests,
//               agent spawns and the spawn queue, start-up and shutdown, and the one way to
//               start a shell pane
//   review/     verification proposals and runs, review decisions and proof bundles, following
//               dax status
//   monitor/    the pane monitor
//   server/     paths, binding, framing, serving connections, the command table and its thin
//               adapters
//
// Each component owns its lock and its state: the session store, the pane table, the manifest
// store, the agent registry, the verification runs. The topology lock is the aggregate's own:
// a change to the shape of the session (panes started or ended, tabs and workspaces made or
// closed) holds it from its first check to its publication, and a function that needs it
// held takes the TopologyLock that only lock_topology() hands out.
//
// Lock order (a lock may be taken while holding only locks above it):
//   1. the command thread (one command at a time) and the shutdown flag
//   2. the topology lock (held across pane spawns, child ends, publication and saving)
//   3. the manifest store's lock
//   3a. the verification runs' registry, which a verification start holds while it takes the
//      session lock (and nothing else under it)
//   4. the session lock (short steps only: released before spawning or ending a pane, before
//      git, before publication and before sending an event)
//   5. the pane table, the agent registry, the check duration history: each alone
//   6. a pane's own locks
//
// Threads, each started as a core/thread.hpp Thread (or on one of the server's two pools) and
// each joined by its owner before anything it uses goes; none is detached:
//   - the serving thread (the program's main thread) runs the io_context: the accept loop and
//     every connection;
//   - the command thread and the snapshot threads are the server's pools, joined when the
//     accept loop ends;
//   - a pane's reader and output threads belong to its handle: the last holder letting it go
//     stops the reader (its stop flag), whose end closes the output thread, and joins both;
//   - the background loops (pane monitor, dax status poll, dax refreshes, save retry) belong
//     to the accept loop: the root cancellation or their owner's end stops them, their owner's
//     end joins them;
//   - a verification run's worker belongs to the runs' registry: it ends with its run (a
//     cancel ends it early) and is joined by the next start or by the registry's end, which
//     cancels every run first;
//   - a proposal's question for the dax audit brief belongs to the preparing command, which
//     joins it before it reads the answer.
//
// The connection thread never takes a lock that can be held across a blocking call (git, a
// child's end, a slow disk), and never does work on its own thread that grows with the session
// (greetings and resynchronising snapshots are built on the snapshot threads, commands run on
// the command thread). A client's wait is its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "supervisor/agents/claude_plugin.hpp"
#include "supervisor/agents/registry.hpp"
#include "supervisor/aggregate/config.hpp"
#include "supervisor/aggregate/publication.hpp"
#include "supervisor/core/cancellation.hpp"
#include "supervisor/core/events.hpp"
#include "supervisor/core/lock.hpp"
#include "supervisor/core/session_store.hpp"
#include "supervisor/pane/table.hpp"
#include "supervisor/persist/manifest_store.hpp"
#include "supervisor/verify/history.hpp"
#include "supervisor/verify/runs.hpp"

namespace tolvo::supervisor {

class Supervisor;

// Proof that the topology lock is held: made only by Supervisor::lock_topology(), neither
// copied nor moved, and the lock is let go when it goes.
class TopologyLock {
 public:
  TopologyLock(const TopologyLock&) = delete;
  TopologyLock& operator=(const TopologyLock&) = delete;

 private:
  friend class Supervisor;
  explicit TopologyLock(std::mutex& mutex) : lock_(mutex) {}
  std::lock_guard<std::mutex> lock_;
};

class Supervisor {
 public:
  explicit Supervisor(SupervisorConfig config)
      : config(std::move(config)),
        manifest(this->config.manifest_path, this->config.private_state_folder) {}
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Blocks until the topology lock is free.
  [[nodiscard]] TopologyLock lock_topology() { return TopologyLock(topology_); }

  const SupervisorConfig config;

  SessionStore session;
  // The channel is declared before the pane table so that it outlives the pane handles: a
  // pane's output thread sends on it until the pane's handle is gone.
  EventChannel events;
  pane::PaneTable panes;
  persistence::ManifestStore manifest;
  agents::Registry agents;
  // The last successful duration of each check, which verification runs record and proposals
  // read to estimate a run.
  verify::DurationHistory check_duration_history;
  // One-shot dax status refreshes asked for by agent stops, run off the command thread.
  verify::RefreshRequests dax_refreshes;
  // The Claude Code hook plugin folder, made for the first Claude agent and removed with the
  // daemon.
  agents::PluginSlot claude_plugin;

  std::atomic<std::uint64_t> next_request_number{1};
  std::atomic<std::uint64_t> next_attention_revision{1};
  std::atomic<std::uint64_t> next_pane_number{2};
  std::atomic<std::uint64_t> next_tab_number{2};
  std::atomic<std::uint64_t> next_workspace_number{2};
  std::atomic<std::uint64_t> next_spawn_number{1};

  // Held from raising the revision to sending the snapshot, so that clients receive the
  // snapshots in revision order: two publishers racing could otherwise send the older one last
  // and leave every client showing it until the next change.
  Mutex publication;
  // The session snapshot's text written last, shared by replies and publications while the
  // session stays the same.
  SnapshotTexts snapshot_texts;

  CancellationSignal root_cancellation;
  std::atomic<bool> shutdown_in_progress{false};
  bool restored = false;

  // Verification runs queued or running and their workers. Declared after everything a worker
  // uses, so that it goes first: its end cancels the runs and waits for their workers.
  verify::Runs verification_runs;

  // Takes the next number of a counter ("pane-{}", "tab-{}" …).
  static std::uint64_t take(std::atomic<std::uint64_t>& counter) {
    return counter.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  std::mutex topology_;
};

}  // namespace tolvo::supervisor
