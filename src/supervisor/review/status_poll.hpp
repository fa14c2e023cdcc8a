#pragma once

// Following `dax status`: every 2 s for the daemon's life, and once after every agent stop,
// each task that names a dax contract gets the summary `dax status --json` gives for its slug
// (asked in its pane's working folder), and a task that claimed completion moves between
// awaiting_verification, verifying and needs_review with it. Every refresh publishes once.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "proto/records.hpp"
#include "supervisor/core/loop.hpp"
#include "supervisor/verify/dax.hpp"

namespace tolvo::supervisor {
class Supervisor;
}

namespace tolvo::supervisor::verify {

using supervisor::Supervisor;

// The summary of `slug` asked in `dir`; never fails: no folder, a failed or unreadable answer
// is "failed" 0/0, a missing `dax` or folder "untracked" 0/0.
proto::VerifySummary task_status_summary(const dax::DaxRunnerConfig& config,
                                         const std::optional<std::string>& dir,
                                         std::string_view slug, std::stop_token stop = {});

// Stores the summary on the task with that id (if it is still there), moves a claimed task's
// state with it, mirrors the state on its pane and raises one attention item when the task
// has just become needs_review. Does not publish.
void apply_dax_status(Supervisor& sup, const std::string& task_id,
                      const proto::VerifySummary& summary);

// One refresh: copies the tasks, asks about each one with a slug, one after another and
// holding no lock, applies each answer, then publishes, also when nothing changed. A
// requested stop ends it at once, with nothing more applied and nothing published.
void refresh_dax_status(Supervisor& sup, const dax::DaxRunnerConfig& config,
                        std::stop_token stop = {});

// A refresh at once, then every 2 s (missed ticks run back to back), until the root
// cancellation signal; the settings are read from the environment once, at its start.
class DaxStatusPoller : public background::Loop {
 public:
  explicit DaxStatusPoller(Supervisor& sup);
};

// Runs the one-shot refreshes that agent stops ask for (Supervisor::dax_refreshes), one per
// request, each with settings read from the environment then.
class DaxRefreshWorker : public background::Loop {
 public:
  explicit DaxRefreshWorker(Supervisor& sup);
};

}  // namespace tolvo::supervisor::verify
