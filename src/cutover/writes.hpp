#pragma once

// Every file a cut-over or a session command writes: a temporary file (0600) in the target's
// folder, flushed, renamed, then the folder flushed. A new-record write refuses a target that
// exists (a dangling link included) and moves with a rename that never replaces; a replacing
// write renames over the target. A missing target folder is created 0700.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cutover/records.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::cutover {

// The manifest's canonical text. Validation fails first, before anything is touched; then
// "refusing to overwrite existing session manifest {}", "session manifest path has no parent
// directory", "cannot create session state directory {}", "cannot create temporary manifest in
// {}", with the cause where there is one.
void write_new_manifest(const std::filesystem::path& path,
                        const session_files::persistence::SessionManifest& manifest);

// Exactly `bytes`: "refusing to overwrite existing backup {}", "backup path has no parent".
void write_backup(const std::filesystem::path& path, std::string_view bytes);

// The record's text: "refusing to overwrite existing cutover acknowledgement {}",
// "acknowledgement path has no parent". The first install journal of a generation goes the
// same way.
void write_acknowledgement(const std::filesystem::path& path, const CutoverAcknowledgement& record);
void write_acknowledgement(const std::filesystem::path& path, const CutoverInstallJournal& record);

// Replaces the journal: "cutover state path has no parent", "cannot update cutover state {}".
void write_state_file(const std::filesystem::path& path, const CutoverInstallJournal& journal);

// The SHA-256 of the canonical text of the manifest in the file: files that differ only in
// layout have the same digest. The manifest reader's errors as they are.
std::string manifest_digest(const std::filesystem::path& path);

// The same, none for a file that is missing or not a valid manifest.
std::optional<std::string> manifest_digest_if_valid(const std::filesystem::path& path);

// The same, the reader's error under `context`.
std::string manifest_digest_or(const std::filesystem::path& path, const char* context);

}  // namespace tolvo::cutover
