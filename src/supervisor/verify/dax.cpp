#include "supervisor/verify/dax.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "proto/enums.hpp"

namespace tolvo::json {

TOLVO_JSON_RECORD(dax::DaxStatusEntry, "DaxStatusEntry", field<&R::slug>("slug"),
                  field<&R::done>("done"), field<&R::proven>("proven"), field<&R::total>("total"),
                  field<&R::last_event>("lastEvent", Presence::Optional),
                  field<&R::last_at>("lastAt", Presence::Optional));

}  // namespace tolvo::json

namespace tolvo::dax {
namespace {

// The daemon-wide read queue: two permits, waiters served first come, first served.
class ReadQueue {
 public:
  class Permit {
   public:
    explicit Permit(ReadQueue& queue) : queue_(queue) { queue_.acquire(); }
    ~Permit() { queue_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    ReadQueue& queue_;
  };

 private:
  void acquire() {
    std::unique_lock lock(mutex_);
    std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return free_ > 0 && ticket == serving_; });
    --free_;
    ++serving_;
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    ++free_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int free_ = 2;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

ReadQueue& read_queue() {
  static ReadQueue queue;
  return queue;
}

}  // namespace

DaxRunnerConfig runner_config_from_env() {
  DaxRunnerConfig config;
  if (const char* value = std::getenv("DAX_BIN")) config.program = value;
  return config;
}

CommandOutput run_command(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args) {
  base::Command command;
  command.program = config.program;
  command.args = args;
  command.cwd = cwd;
  base::RunOptions options;
  options.timeout = config.command_timeout;
  // One byte over the cap is enough to know the output is too large; the rest is drained.
  options.output_cap = kOutputCap + 1;
  options.grace = std::chrono::milliseconds(0);
  base::ProcessResult result;
  {
    ReadQueue::Permit permit(read_queue());
    result = base::run_process(command, options);
  }
  if (result.timed_out) throw Error("dax command timed out");
  if (result.truncated || result.out.size() + result.err.size() > kOutputCap) {
    throw Error("dax output exceeds 1 MiB");
  }
  return CommandOutput{result.status, std::move(result.out), std::move(result.err)};
}

proto::VerifySummary parse_status_entries(std::string_view output, std::string_view slug) {
  std::vector<DaxStatusEntry> entries;
  try {
    entries = json::from_json<std::vector<DaxStatusEntry>>(output);
  } catch (const std::exception&) {
    rethrow_with_context("dax status returned malformed JSON");
  }
  const DaxStatusEntry* found = nullptr;
  for (const auto& entry : entries) {
    if (entry.slug != slug) continue;
    if (found) throw Error("dax status returned duplicate slugs");
    found = &entry;
  }
  proto::VerifySummary summary;
  if (!found) return summary;
  summary.proven = found->proven;
  summary.total = found->total;
  summary.status = found->total > 0 && found->proven == found->total ? proto::VerifyStatus::Passed
                                                                     : proto::VerifyStatus::Pending;
  return summary;
}

proto::VerifySummary status(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                            std::string_view slug) {
  CommandOutput output;
  try {
    output = run_command(config, cwd, {"status", "--json"});
  } catch (const base::SpawnError& e) {
    if (e.not_found()) return proto::VerifySummary{};
    rethrow_with_context("failed to execute dax status");
  } catch (const std::exception&) {
    rethrow_with_context("failed to execute dax status");
  }
  if (!output.status.success()) throw Error("dax status returned a failure");
  return parse_status_entries(output.out, slug);
}

void validate_slug(std::string_view slug) {
  if (slug.empty()) throw Error("dax slug cannot be empty");
  if (slug.size() > kSlugLimit) throw Error("dax slug is too long");
  if (slug.front() == '-') throw Error("dax slug contains unsafe characters");
  for (char c : slug) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (!safe) throw Error("dax slug contains unsafe characters");
  }
}

}  // namespace tolvo::dax
