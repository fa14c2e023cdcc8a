#include "supervisor/session/shutdown.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "supervisor/aggregate/supervisor.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/pane/pane.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/session/shell_pane.hpp"

namespace tolvo::supervisor {

namespace {

// Clears the shutdown flag unless the shutdown succeeded.
class ShutdownGuard {
 public:
  explicit ShutdownGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ShutdownGuard(const ShutdownGuard&) = delete;
  ShutdownGuard& operator=(const ShutdownGuard&) = delete;
  ~ShutdownGuard() {
    if (!succeeded_) flag_.store(false, std::memory_order_seq_cst);
  }
  void succeeded() { succeeded_ = true; }

 private:
  std::atomic<bool>& flag_;
  bool succeeded_ = false;
};

}  // namespace

void terminate_owned_panes(pane::PaneTable& table) {
  // Children are ended outside the table's lock: ending one waits for its process tree, and
  // snapshots and greetings look panes up meanwhile.
  std::vector<std::string> failures;
  for (auto& [id, handle] : table.all()) {
    try {
      pane::terminate_child(*handle);
    } catch (const std::exception& e) {
      failures.push_back(fmt::format("{}: {}", id, error_chain_text(e)));
    }
  }
  if (!failures.empty()) {
    throw Error(fmt::format("failed to terminate owned panes: {}", join_failures(failures)));
  }
}

void request_shutdown(Supervisor& sup, bool force) {
  bool expected = false;
  if (!sup.shutdown_in_progress.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
    throw Error("supervisor shutdown is already in progress");
  }
  ShutdownGuard guard(sup.shutdown_in_progress);
  auto topology = sup.lock_topology();

  const std::size_t panes = sup.panes.size();
  const std::size_t queued = sup.agents.queued_count();
  const std::size_t runs = sup.verification_runs.count();

  if (force) {
    if (runs > 0) {
      throw Error("cannot shut down while verification runs are active; cancel them first");
    }
    // A forced stop is how a user ends a daemon whose session cannot be saved (a full disk, a
    // folder gone read-only): refusing it would leave only a kill, which saves no more. The
    // file keeps the last session that was saved, and the exit reports the failed final save.
    try {
      persistence::persist_session(sup.manifest, sup.session);
    } catch (const std::exception& e) {
      log::error(log::kTargetSupervisor, "forced shutdown without saving the session",
                 {{"path", base::display_path(sup.config.manifest_path.value_or(""))},
                  {"error", error_chain_text(e)}});
    }
    terminate_owned_panes(sup.panes);
  } else {
    if (panes != 0 || queued != 0 || runs != 0) {
      throw Error(fmt::format(
          "refusing to stop an active session: {} panes, {} queued agents, {} verification "
          "runs; pass --force to stop owned panes",
          panes, queued, runs));
    }
    persistence::persist_session(sup.manifest, sup.session);
  }
  guard.succeeded();
}

}  // namespace tolvo::supervisor
