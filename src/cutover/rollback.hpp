#pragma once

// Undoing an installed cut-over exactly: the session that was the default before the install
// comes back byte for byte (or the installed file goes when there was none), after the
// installed session has been saved as the recovery copy. A session changed since is never
// overwritten.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/json/codec.hpp"
#include "cutover/status.hpp"

namespace tolvo::cutover {

struct CutoverRollbackResult {
  std::filesystem::path destination;
  std::filesystem::path recovery_manifest;
  std::optional<std::filesystem::path> restored_backup;
  bool restored_previous_session = false;
  std::uint64_t rolled_back_at_ms = 0;
  friend bool operator==(const CutoverRollbackResult&, const CutoverRollbackResult&) = default;
};

// Called once the recovery copy is saved, before anything is restored; a test throws from it to
// interrupt the rollback there.
using RollbackObserver = std::function<void()>;

CutoverRollbackResult rollback(const StatusInput& input, const RollbackObserver& saved = {});

TOLVO_JSON_RECORD(cutover::CutoverRollbackResult, "CutoverRollbackResult",
                  field<&R::destination>("destination"),
                  field<&R::recovery_manifest>("recovery_manifest"),
                  field<&R::restored_backup>("restored_backup", Presence::Optional),
                  field<&R::restored_previous_session>("restored_previous_session"),
                  field<&R::rolled_back_at_ms>("rolled_back_at_ms"));

}  // namespace tolvo::cutover
