#pragma once

// Making the prepared candidate the default session, with an exact backup of what it replaces
// and a journal, and recording the proof that a fresh daemon loads it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cutover/status.hpp"

namespace tolvo::cutover {

// What a private daemon reported after loading a session file: the digest of the daemon
// program that ran and the counts of its first snapshot.
struct IsolatedProbeResult {
  std::string daemon_sha256;
  std::uint64_t workspaces = 0;
  std::uint64_t tabs = 0;
  std::uint64_t panes = 0;
  friend bool operator==(const IsolatedProbeResult&, const IsolatedProbeResult&) = default;
};

// The points an install passes once it has written something, in order.
enum class InstallStep : std::uint8_t {
  kBackupWritten,     // the previous default session's bytes are in the backup
  kJournalCreated,    // the journal exists, not installed yet
  kCandidatePlaced,   // the default session holds the candidate
  kJournalCompleted,  // the journal records the install
};

// Called after each step; a test throws from it to interrupt the install there.
using InstallObserver = std::function<void(InstallStep)>;

// Installs the current generation's candidate as the default session and returns the status
// afterwards. Every step looks at the disk first, so a run that stopped anywhere is finished
// by running it again. Nothing is written while the source, candidate, acknowledgement or
// generations are not in order.
CutoverStatusReport install_candidate(const StatusInput& input,
                                      const InstallObserver& observer = {});

// The install's generation and the one whose source the health proof would be recorded for
// differ.
inline constexpr std::string_view kSourceChangedDuringHealth =
    "cutover source changed during post-install health verification";

// Writes the probe's proof into the journal of the installed generation; returns the status.
// With `installed_generation` (the generation the probe was run for), a Mardo source that no
// longer belongs to it, or cannot be read any more, fails with "cutover source changed during
// post-install health verification" before anything is written: the proof is not recorded and
// the journal stays installed, to be proven by installing again.
CutoverStatusReport record_health(const StatusInput& input, const IsolatedProbeResult& probe,
                                  const std::optional<std::string>& installed_generation = {});

}  // namespace tolvo::cutover
