#include "cutover/prepare.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "cutover/files.hpp"
#include "cutover/generations.hpp"
#include "cutover/records.hpp"
#include "cutover/writes.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::cutover {

namespace {

// The generation and the import come from one read of the source, so that a Mardo file edited
// meanwhile can never put one generation's manifest into another's folder.
struct Located {
  MardoSource source;
  CutoverGenerationPaths paths;
  ImportResult imported;
};

Located locate(const StatusInput& input) {
  Located out;
  out.source = read_source_bytes(input.mardo_source);
  out.paths = generation_paths(input.state_dir, input.destination, out.source.sha256);
  out.imported = import_mardo_bytes(input.mardo_source, out.paths.candidate, out.source);
  return out;
}

// Every link followed, "." and ".." gone; the path must exist: "cannot resolve path {}" with
// the system's error as its cause.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    try {
      base::throw_last_os_error();
    } catch (const base::OsError&) {
      rethrow_with_context("cannot resolve path " + base::display_path(path));
    }
  }
  return std::filesystem::path(real.get());
}

// The report that ends these operations cannot be made past the generation limit. That
// refusal must change nothing, so the scan that meets it runs once before the first write.
void check_generations(const StatusInput& input) {
  scan_generations(input.state_dir, input.destination, false);
}

}  // namespace

CutoverStatusReport prepare_candidate(const StatusInput& input) {
  Located at = locate(input);
  const auto& [report, manifest] = at.imported;
  if (!path_exists(at.paths.candidate)) {
    check_generations(input);
    write_new_manifest(at.paths.candidate, manifest);
  } else {
    // Only the canonical digest counts: the file is kept in whatever layout it has.
    if (manifest_digest_or(at.paths.candidate, "existing cutover candidate is invalid") !=
        report.manifest_sha256) {
      throw Error("existing cutover candidate does not match its source generation");
    }
  }
  return cutover_status(input, at.source);
}

CutoverStatusReport acknowledge_smoke_test(const StatusInput& input) {
  Located at = locate(input);
  const MigrationReport& report = at.imported.first;
  if (manifest_digest_or(at.paths.candidate,
                         "prepare the current Mardo source before acknowledging its smoke test") !=
      report.manifest_sha256) {
    throw Error("prepared candidate no longer matches the current Mardo source");
  }
  CutoverAcknowledgement ack{kRecordVersion, report.source_sha256, report.manifest_sha256,
                             base::now_ms(), kTolvoVersion};
  if (path_exists(at.paths.acknowledgement)) {
    auto existing = read_acknowledgement_of(at.paths.acknowledgement);
    if (existing.source_sha256 != ack.source_sha256 ||
        existing.manifest_sha256 != ack.manifest_sha256) {
      throw Error("existing smoke-test acknowledgement belongs to another cutover generation");
    }
  } else {
    check_generations(input);
    write_acknowledgement(at.paths.acknowledgement, ack);
  }
  return cutover_status(input, at.source);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (same_path(a, b)) return true;
  const std::filesystem::path real_a = resolved(a);
  if (path_exists(b)) return same_path(real_a, resolved(b));
  if (b.empty() || b == b.root_path()) throw Error("target path has no parent");
  // A bare name has the empty parent, which does not exist: it is compared as written, and a
  // relative name never equals a canonical path.
  std::filesystem::path parent = b.parent_path();
  if (path_exists(parent)) parent = resolved(parent);
  const std::filesystem::path name = b.filename();
  if (name.empty() || name == "." || name == "..") return false;
  return same_path(real_a, parent / name);
}

}  // namespace tolvo::cutover
