/*
 * Runs the `dax` child for one check of a verification run through base::run_process and turns how
 * it ended into a RunCheckResult. The options tie the child to the check deadline and the run's
 * cancellation, count its output without keeping it, and stop its whole process group when it
 * ends. The outcome flags are tested in a fixed order, so only the first failure that applies is
 * reported, and the elapsed time is measured on every path.
 */
#include "supervisor/verify/check_child.hpp"

#include "base/clock.hpp"
#include "base/process.hpp"

namespace tolvo::supervisor::verify {

namespace {

std::uint64_t elapsed_ms_since(base::MonotonicClock::time_point start) {
  auto now = base::monotonic_now();
  // Subtracting a later start would give a negative duration, which the cast would turn into a
  // huge unsigned count; such a case reads as 0 instead.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

}  // namespace

RunCheckResult run_check_child(const dax::DaxRunnerConfig& config,
                               const std::filesystem::path& workspace,
                               const std::vector<std::string>& args, std::stop_token cancel) {
  const auto start = base::monotonic_now();
  RunCheckResult result;

  base::Command command;
  command.program = config.program;
  command.args = args;
  command.cwd = workspace;
  base::RunOptions options;
  options.timeout = config.check_timeout;
  options.output_cap = 0;  // counted, never kept
  options.grace = kCheckGrace;
  options.stop = std::move(cancel);
  // Killing the group when the call ends takes down anything the check left running, even after
  // `dax` itself has exited.
  options.kill_group_at_end = true;
  // A check and what it starts end with the daemon, kill -9 included.
  options.end_with_parent = true;

  try {
    base::ProcessResult run = base::run_process(command, options);
    // The first matching flag wins: a run that was both cancelled and timed out reports
    // cancellation. The size test comes before the exit status, so a check that wrote 600 KiB to
    // standard output and exited 0 still fails on its output.
    if (run.cancelled) {
      result.error = "verification cancelled";
    } else if (run.timed_out) {
      result.error = "verification timed out";
    } else if (run.watcher_lost) {
      result.error = kWatcherLostText;
    } else if (run.out_bytes > kCheckOutputLimit || run.err_bytes > kCheckOutputLimit) {
      result.error = "verification output exceeds 1 MiB";
    } else if (!run.status.success()) {
      result.error = "dax verification returned a failure";
    }
  } catch (const base::SpawnError&) {
    result.error = "failed to start dax verification";
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  // This runs after both catch blocks, so a spawn failure also carries its elapsed time.
  result.elapsed_ms = elapsed_ms_since(start);
  return result;
}

}  // namespace tolvo::supervisor::verify
