#pragma once

// The command line of the `dax` child that executes one check of a verification run, and the
// validation of the manual evidence file it names: a regular file of at most 20 MiB inside the
// workspace, handed to `dax` as its path relative to the workspace with every link and every
// parent-folder step resolved.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "supervisor/verify/dax.hpp"

namespace tolvo::supervisor::verify {

inline constexpr std::uintmax_t kEvidenceLimit = 20 * 1024 * 1024;

// The arguments after the program, chosen by what `dax`'s current plan says of the check:
// "recheck --check ID --slug S" for a proven automatic check, "pass ID --slug S" for an open
// one, "pass ID --manual --observed REL --slug S" for a manual check with evidence (evidence
// given for another check is ignored). Errors: "manual check is already proven and has no new
// evidence" (a run keeps that check's pass instead: keeps_proven_pass), "manual evidence
// missing", and those of evidence_path.
std::vector<std::string> build_check_command(const dax::DaxCheck& check,
                                             const std::optional<std::string>& evidence,
                                             const std::filesystem::path& workspace,
                                             const std::string& slug);

// Whether the check keeps the pass `dax` holds for it without being executed: a manual check
// that is proven, selected without new evidence, leaves `dax` nothing to observe.
bool keeps_proven_pass(const dax::DaxCheck& check, const std::optional<std::string>& evidence);

// The evidence file `evidence` relative to the canonical workspace. Errors, tested in this
// order: "manual evidence path must be relative", "cannot canonicalize verification
// workspace", "manual evidence file does not exist", "manual evidence escapes the workspace",
// the system's error when its metadata cannot be read, "manual evidence must be a regular
// file", "manual evidence exceeds 20 MiB". `dax` opens the file after these tests: a file
// swapped in between is not seen here.
std::string evidence_path(const std::string& evidence, const std::filesystem::path& workspace);

}  // namespace tolvo::supervisor::verify
