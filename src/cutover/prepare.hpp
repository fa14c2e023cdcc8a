#pragma once

// The first steps of a guarded cut-over: the candidate of the current generation, made once,
// and the acknowledgement of its smoke test, written once. Files only; no daemon.

#include <filesystem>

#include "cutover/status.hpp"

namespace tolvo::cutover {

// Writes the generation's candidate when there is none; an existing one must hold exactly
// the manifest the source imports to ("existing cutover candidate is invalid", "existing
// cutover candidate does not match its source generation") and is never rewritten. Returns the
// status afterwards.
CutoverStatusReport prepare_candidate(const StatusInput& input);

// Writes the generation's smoke-test acknowledgement when there is none; an existing one of
// the same source and manifest is kept as it is. Returns the status afterwards.
CutoverStatusReport acknowledge_smoke_test(const StatusInput& input);

// Whether `a` and `b` name the same file; `b` need not exist. `a` must exist unless the two are
// equal as written. "target path has no parent" for a missing `b` without a folder part.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolvo::cutover
