/*
 * Hashes the state of a git work tree and runs the git commands behind that hash. run_git builds
 * the command, runs it under a deadline and an output cap, and turns a timeout, a failed exit or
 * excess output into an Error. source_fingerprint runs `rev-parse HEAD` and then `status`, and
 * passes both outputs to fingerprint_of. fingerprint_of writes them as a two-element JSON array
 * and hashes that text.
 */
#include "supervisor/verify/git.hpp"

#include <cstdint>
#include <span>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/git.hpp"
#include "base/json/writer.hpp"
#include "base/process.hpp"

namespace tolvo::supervisor::verify {

namespace {

constexpr std::size_t kGitOutputCap = 1024 * 1024;
constexpr std::chrono::milliseconds kGitGrace{500};

// The span borrows the string's bytes without copying them, so it is valid only while `text` is.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string run_git(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  base::Command command;
  command.program = "git";
  command.args = base::git_arguments(args);
  command.cwd = cwd;
  base::RunOptions options;
  options.timeout = kGitTimeout;
  options.grace = kGitGrace;
  // The limit is also tested on both streams together below. For example, 600 KiB of output plus
  // 500 KiB of error output fails even when neither stream was truncated.
  options.output_cap = kGitOutputCap + 1;
  options.end_with_parent = true;
  base::ProcessResult result = base::run_process(command, options);
  if (result.timed_out) throw Error("git command timed out");
  if (!result.status.success()) throw Error("git command failed");
  if (result.truncated || result.out.size() + result.err.size() > kGitOutputCap) {
    throw Error("git output exceeds 1 MiB");
  }
  return std::move(result.out);
}

std::string source_fingerprint(const std::filesystem::path& cwd) {
  std::string head = run_git(cwd, {"rev-parse", "HEAD"});
  std::string status = run_git(cwd, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  return fingerprint_of(head, status);
}

std::string fingerprint_of(std::string_view head, std::string_view status) {
  json::Writer w;
  // Both outputs go into one array, so the boundary between them is part of the hashed text.
  w.begin_array();
  w.byte_array(bytes_of(head));
  w.byte_array(bytes_of(status));
  w.end_array();
  return base::sha256_hex(w.view());
}

}  // namespace tolvo::supervisor::verify
