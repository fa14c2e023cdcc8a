#pragma once

// The live session (workspaces, tabs, panes, tasks, requests, attention and the revision) and
// the lock it is read and changed under. Nothing reaches the state but through lock(), so the
// session lock is held exactly as long as the returned access lives: keep it to short steps,
// never across a spawn, a child's end, git, a save or a send.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "proto/session_snapshot.hpp"
#include "supervisor/core/lock.hpp"

namespace tolvo::supervisor {

class SessionStore {
 public:
  // The state under the session lock, held while this lives. (The thread-safety analysis
  // trusts it: the state is reached through nothing else.)
  class Access {
   public:
    proto::SessionSnapshot* operator->() const { return &state_; }
    proto::SessionSnapshot& operator*() const { return state_; }
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;

   private:
    friend class SessionStore;
    Access(Mutex& mutex, proto::SessionSnapshot& state) : lock_(mutex), state_(state) {}
    std::unique_lock<Mutex> lock_;
    proto::SessionSnapshot& state_;
  };

  [[nodiscard]] Access lock() TOLVO_NO_THREAD_SAFETY_ANALYSIS { return Access(mutex_, state_); }

  // A copy of the whole state.
  proto::SessionSnapshot copy() const;
  std::uint64_t revision() const;
  // One more revision (it stops at the largest number rather than wrap).
  void raise_revision();

 private:
  mutable Mutex mutex_;
  proto::SessionSnapshot state_ TOLVO_GUARDED_BY(mutex_);
};

// ---- lookups on the state (under the session lock) ----

struct PaneLocation {
  std::size_t workspace = 0;
  std::size_t tab = 0;
  std::size_t pane = 0;
};
// Workspaces in order, their tabs in order, their panes in order; the first match wins.
std::optional<PaneLocation> find_pane(const proto::SessionSnapshot& state,
                                      std::string_view pane_id);
struct TabLocation {
  std::size_t workspace = 0;
  std::size_t tab = 0;
};
std::optional<TabLocation> find_tab(const proto::SessionSnapshot& state, std::string_view tab_id);
std::optional<std::size_t> find_workspace(const proto::SessionSnapshot& state,
                                          std::string_view workspace_id);
// The active workspace, else the first one, else none.
std::optional<std::size_t> current_workspace(const proto::SessionSnapshot& state);

// The record of a pane, by location.
proto::Pane& pane_at(proto::SessionSnapshot& state, const PaneLocation& at);
// The first task of a pane, if any.
std::optional<std::string> task_of_pane(const proto::SessionSnapshot& state,
                                        std::string_view pane_id);
// Calls f on every pane record with that id (a pane id names one pane, but the records are
// walked whole, as a restored session may repeat nothing else).
template <class F>
void for_each_pane_record(proto::SessionSnapshot& state, std::string_view pane_id, F&& f) {
  for (auto& workspace : state.session.workspaces) {
    for (auto& tab : workspace.tabs) {
      for (auto& record : tab.panes) {
        if (record.id == pane_id) f(record);
      }
    }
  }
}

}  // namespace tolvo::supervisor
