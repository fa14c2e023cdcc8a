#pragma once

// A Mardo session turned into a tolvo session manifest, with a report of what was carried over,
// what was adjusted and what never crosses. Writes nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json/codec.hpp"
#include "cutover/mardo.hpp"
#include "session_files/manifest.hpp"

namespace tolvo::cutover {

struct MigrationReport {
  std::filesystem::path source;
  std::filesystem::path target;
  std::uint16_t source_version = 0;
  std::string source_sha256;
  std::string manifest_sha256;
  std::string active_workspace;
  std::uint64_t workspaces = 0;
  std::uint64_t tabs = 0;
  std::uint64_t panes = 0;
  bool applied = false;
  std::vector<std::string> warnings;
  std::vector<std::string> not_migrated;
};

using ImportResult = std::pair<MigrationReport, session_files::persistence::SessionManifest>;

// Reads the source (the checks of read_source_bytes) and imports it; `target` is only recorded.
ImportResult import_mardo_session(const std::filesystem::path& source,
                                  const std::filesystem::path& target);

// The same from bytes already read, so that a caller that located the generation by these bytes
// imports exactly them.
ImportResult import_mardo_bytes(const std::filesystem::path& source,
                                const std::filesystem::path& target, const MardoSource& bytes);

// The manifest's canonical text (two-space JSON, one final newline) and its SHA-256.
std::string manifest_sha256(const session_files::persistence::SessionManifest& manifest);

TOLVO_JSON_RECORD(cutover::MigrationReport, "MigrationReport", field<&R::source>("source"),
                  field<&R::target>("target"), field<&R::source_version>("source_version"),
                  field<&R::source_sha256>("source_sha256"),
                  field<&R::manifest_sha256>("manifest_sha256"),
                  field<&R::active_workspace>("active_workspace"),
                  field<&R::workspaces>("workspaces"), field<&R::tabs>("tabs"),
                  field<&R::panes>("panes"), field<&R::applied>("applied"),
                  field<&R::warnings>("warnings"), field<&R::not_migrated>("not_migrated"));

}  // namespace tolvo::cutover
