#pragma once

// The small records that prove each step of a cut-over on disk: the smoke-test acknowledgement
// and the install journal with its health proof.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json/codec.hpp"

namespace tolvo::cutover {

inline constexpr std::uint16_t kRecordVersion = 1;
inline constexpr std::size_t kAcknowledgementSizeLimit = 65536;
inline constexpr std::size_t kJournalSizeLimit = 262144;
// The control tool's own version, written into acknowledgements.
inline constexpr const char* kTolvoVersion = "0.1.0";

struct CutoverAcknowledgement {
  std::uint16_t version = kRecordVersion;
  std::string source_sha256;
  std::string manifest_sha256;
  std::uint64_t acknowledged_at_ms = 0;
  std::string tolvo_version;
  friend bool operator==(const CutoverAcknowledgement&, const CutoverAcknowledgement&) = default;
};

struct MardoCutoverHealthProof {
  std::uint64_t verified_at_ms = 0;
  std::string daemon_sha256;
  std::string manifest_sha256;
  std::uint64_t workspaces = 0;
  std::uint64_t tabs = 0;
  std::uint64_t panes = 0;
  friend bool operator==(const MardoCutoverHealthProof&, const MardoCutoverHealthProof&) = default;
};

struct CutoverInstallJournal {
  std::uint16_t version = kRecordVersion;
  std::string source_sha256;
  std::string manifest_sha256;
  std::filesystem::path destination;
  std::optional<std::string> previous_manifest_sha256;
  std::optional<std::filesystem::path> backup;
  std::uint64_t prepared_at_ms = 0;
  std::optional<std::uint64_t> installed_at_ms;
  std::optional<MardoCutoverHealthProof> health;
  std::optional<std::uint64_t> rolled_back_at_ms;
  friend bool operator==(const CutoverInstallJournal&, const CutoverInstallJournal&) = default;
};

// The file's record, or: the system's error for the status or the read, "cutover
// acknowledgement is not a file", "cutover acknowledgement is too large" (over 64 KiB), the
// JSON reader's error, "unsupported cutover acknowledgement".
CutoverAcknowledgement read_acknowledgement(const std::filesystem::path& path);

// The same with the limit 256 KiB and "cutover install journal is not a file", "... is too
// large", "unsupported cutover install journal".
CutoverInstallJournal read_install_journal(const std::filesystem::path& path);

// read_install_journal for an operation that reports the failure to the user: every failure
// (a missing file, one that is not JSON, the reader's own) is given the context "cannot read
// cutover install journal {}" naming the file.
CutoverInstallJournal read_install_journal_of(const std::filesystem::path& path);

// read_acknowledgement for the user, the same way: "cannot read cutover acknowledgement {}".
CutoverAcknowledgement read_acknowledgement_of(const std::filesystem::path& path);

// The text the writers put in a file: two-space pretty JSON, every member in order, an absent
// value as null, one final newline. A path that is not UTF-8 fails with "path contains invalid
// UTF-8 characters".
std::string record_text(const CutoverAcknowledgement& record);
std::string record_text(const CutoverInstallJournal& record);

TOLVO_JSON_STRICT_RECORD(cutover::CutoverAcknowledgement, "CutoverAcknowledgement",
                         field<&R::version>("version"), field<&R::source_sha256>("source_sha256"),
                         field<&R::manifest_sha256>("manifest_sha256"),
                         field<&R::acknowledged_at_ms>("acknowledged_at_ms"),
                         field<&R::tolvo_version>("tolvo_version"));

TOLVO_JSON_RECORD(cutover::MardoCutoverHealthProof, "MardoCutoverHealthProof",
                  field<&R::verified_at_ms>("verified_at_ms"),
                  field<&R::daemon_sha256>("daemon_sha256"),
                  field<&R::manifest_sha256>("manifest_sha256"),
                  field<&R::workspaces>("workspaces"), field<&R::tabs>("tabs"),
                  field<&R::panes>("panes"));

TOLVO_JSON_STRICT_RECORD(
    cutover::CutoverInstallJournal, "CutoverInstallJournal", field<&R::version>("version"),
    field<&R::source_sha256>("source_sha256"), field<&R::manifest_sha256>("manifest_sha256"),
    field<&R::destination>("destination"),
    field<&R::previous_manifest_sha256>("previous_manifest_sha256", Presence::Optional),
    field<&R::backup>("backup", Presence::Optional), field<&R::prepared_at_ms>("prepared_at_ms"),
    field<&R::installed_at_ms>("installed_at_ms", Presence::Optional),
    field<&R::health>("health", Presence::Optional),
    field<&R::rolled_back_at_ms>("rolled_back_at_ms", Presence::Optional));

}  // namespace tolvo::cutover
