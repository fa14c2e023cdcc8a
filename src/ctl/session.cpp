/*
 * Runs the session family of tolvoctl: listing the live session, inspecting, migrating and
 * installing manifest files, and the Mardo cut-over steps. Commands that write files build their
 * printed text before the first write, so a path that cannot be printed refuses before anything
 * changes. run_install, the cut-over install and the rollback also prove the daemon offline and
 * claim the manifest file first. The claim is held until the runner returns. The status commands
 * print a report and then throw when removal is blocked.
 */
#include "ctl/session.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/overloaded.hpp"
#include "ctl/isolated_probe.hpp"
#include "ctl/offline.hpp"
#include "ctl/output.hpp"
#include "ctl/reply.hpp"
#include "cutover/files.hpp"
#include "cutover/install.hpp"
#include "cutover/prepare.hpp"
#include "cutover/readiness.hpp"
#include "cutover/rollback.hpp"
#include "cutover/status.hpp"
#include "cutover/writes.hpp"
#include "session_files/manifest_file.hpp"
#include "session_files/manifest_lock.hpp"

namespace tolvo::ctl {

namespace {

// What inspect reports about a manifest file: its path, digest, session id and totals of
// workspaces, tabs and panes.
struct InspectResult {
  std::filesystem::path path;
  std::string sha256;
  std::string session_id;
  std::optional<std::string> active_workspace;
  std::uint64_t workspaces = 0;
  std::uint64_t tabs = 0;
  std::uint64_t panes = 0;
};

// What install reports. backup is set and replaced_existing is true only when an existing
// destination was replaced.
struct InstallResult {
  std::filesystem::path candidate;
  std::filesystem::path destination;
  std::optional<std::filesystem::path> backup;
  std::string manifest_sha256;
  bool replaced_existing = false;
};

// Gives each field its JSON key, with active_workspace declared Presence::Optional.
TOLVO_JSON_RECORD(ctl::InspectResult, "InspectResult", field<&R::path>("path"),
                  field<&R::sha256>("sha256"), field<&R::session_id>("session_id"),
                  field<&R::active_workspace>("active_workspace", Presence::Optional),
                  field<&R::workspaces>("workspaces"), field<&R::tabs>("tabs"),
                  field<&R::panes>("panes"));

// backup is declared Presence::Optional, matching the case where no existing file was replaced.
TOLVO_JSON_RECORD(ctl::InstallResult, "InstallResult", field<&R::candidate>("candidate"),
                  field<&R::destination>("destination"),
                  field<&R::backup>("backup", Presence::Optional),
                  field<&R::manifest_sha256>("manifest_sha256"),
                  field<&R::replaced_existing>("replaced_existing"));

// The title line unless --json, then the JSON. Fails with "path contains invalid UTF-8
// characters" for a path that cannot be written; a command that writes files makes its text
// before the first write, so that this refusal changes nothing.
template <class Result>
std::string titled(const Result& result, bool json, std::string_view title) {
  std::string body = cutover::report_json(result);
  if (!json) body = std::string(title) + "\n" + body;
  return body;
}

// The JSON is made first, so a value that cannot be written prints nothing at all.
template <class Result>
void print_titled(const Result& result, bool json, std::string_view title) {
  write_json(titled(result, json, title));
}

// Paths that a command's report will print. One that is not UTF-8 cannot be printed, so a
// command that writes checks them before its first write: the refusal, with the error its
// printing would give, then changes nothing.
void check_printable(std::initializer_list<std::filesystem::path> paths) {
  for (const auto& path : paths) {
    // Encoding into a throwaway writer runs the same check that printing would; the output is
    // discarded, and only a throw matters.
    json::Writer scratch;
    json::Codec<std::filesystem::path>::encode(scratch, path);
  }
}

// A cut-over report prints these paths and paths made of them and of the generation id, which
// is hexadecimal.
const CutoverPaths& printable(const CutoverPaths& paths) {
  check_printable({paths.mardo_session, paths.state_dir, paths.session_file});
  return paths;
}

// The status commands print their report, then fail unless nothing blocks removing Mardo:
// their exit status is the removal decision.
template <class Report>
void print_gate(const Report& report, bool json, std::string_view title) {
  print_titled(report, json, title);
  // Blockers are joined with "; ". Example: ["a", "b"] gives "Mardo removal is unsafe: a; b". The
  // report has already been printed by then.
  if (!report.safe_to_remove_mardo) {
    std::string joined;
    for (const auto& blocker : report.blockers)
      joined += (joined.empty() ? "" : "; ") + blocker;
    throw Error("Mardo removal is unsafe: " + joined);
  }
}

void run_list(const SessionList& command, const std::filesystem::path& socket) {
  const proto::SessionSnapshot snapshot = request_snapshot(socket);
  const proto::Session& session = snapshot.session;
  std::uint64_t tabs = 0;
  std::uint64_t panes = 0;
  // Tabs are counted per workspace and panes per tab, so the totals cover the whole session.
  for (const auto& ws : session.workspaces) {
    tabs += ws.tabs.size();
    for (const auto& tab : ws.tabs)
      panes += tab.panes.size();
  }
  // The number of attention items in the snapshot, printed as the replay count.
  const std::uint64_t replay = snapshot.attention.size();
  if (command.json) {
    // Keys in byte order.
    json::Writer w(/*pretty=*/true);
    w.begin_object();
    w.key("active_workspace");
    json::Codec<std::optional<std::string>>::encode(w, session.active_workspace);
    w.key("attention_replay");
    w.unsigned_integer(replay);
    w.key("panes");
    w.unsigned_integer(panes);
    w.key("session_id");
    w.string(session.id);
    w.key("tabs");
    w.unsigned_integer(tabs);
    w.key("workspace_items");
    w.begin_array();
    // Each workspace object also writes its keys in byte order: active_tab, id, name, tabs.
    for (const auto& ws : session.workspaces) {
      w.begin_object();
      w.key("active_tab");
      json::Codec<std::optional<std::string>>::encode(w, ws.active_tab);
      w.key("id");
      w.string(ws.id);
      w.key("name");
      w.string(ws.name);
      w.key("tabs");
      w.unsigned_integer(ws.tabs.size());
      w.end_object();
    }
    w.end_array();
    w.key("workspaces");
    w.unsigned_integer(session.workspaces.size());
    w.end_object();
    w.put_newline();
    write_json(w.view());
    return;
  }
  // Example line: "session s1 · 2 workspaces · 3 tabs · 5 panes · replay 0". Only the ids and
  // names are stripped, because the counts are produced by this code.
  std::string text =
      fmt::format("session {} · {} workspaces · {} tabs · {} panes · replay {}\n",
                  text_value(session.id), session.workspaces.size(), tabs, panes, replay);
  for (const auto& ws : session.workspaces) {
    text += fmt::format("- {} · {} · {} tabs\n", text_value(ws.id), text_value(ws.name),
                        ws.tabs.size());
  }
  write_stdout(text);
}

void run_inspect(const SessionInspect& command) {
  const session_files::persistence::SessionManifest manifest =
      session_files::persistence::load_manifest(command.file);
  InspectResult result;
  result.path = command.file;
  result.sha256 = cutover::manifest_sha256(manifest);
  result.session_id = manifest.session.id;
  result.active_workspace = manifest.session.active_workspace;
  result.workspaces = manifest.session.workspaces.size();
  for (const auto& ws : manifest.session.workspaces) {
    result.tabs += ws.tabs.size();
    for (const auto& tab : ws.tabs)
      result.panes += tab.panes.size();
  }
  print_titled(result, command.json, "tolvo session manifest");
}

void run_migrate(const SessionMigrateMardo& command) {
  // The import runs for both the dry run and apply, so a source that cannot be imported fails the
  // same way in both modes.
  auto [report, manifest] = cutover::import_mardo_session(command.input, command.output);
  if (!command.apply) {
    print_titled(report, command.json, "Mardo migration dry-run");
    return;
  }
  // Checked only when applying, because a dry run writes nothing.
  if (cutover::same_file(command.input, command.output)) {
    throw Error("source and target session paths must be different");
  }
  report.applied = true;
  // The text is built before write_new_manifest, so a path that cannot be printed refuses before
  // any file exists. It is printed only after the write succeeds.
  const std::string text = titled(report, command.json, "Mardo migration applied");
  cutover::write_new_manifest(command.output, manifest);
  write_json(text);
}

void run_install(const SessionInstall& command, const std::filesystem::path& socket) {
  if (!command.replace_with_backup) {
    throw Error("--replace-with-backup is required for an offline session install");
  }
  // The backup path is checked even when the destination does not exist yet and no backup will be
  // written.
  check_printable({command.candidate, command.destination, command.backup});
  ensure_daemon_offline(socket);
  // The file the destination names, as a daemon given it would hold and save it: a link to the
  // session file stays a link, and what a daemon would refuse is refused before anything is made.
  const std::filesystem::path destination = session_files::persistence::session_file_destination(
      command.destination, session_files::persistence::SessionFileWriter::kInstall);
  // The socket proves nothing about a daemon elsewhere that was given this file; the claim,
  // held to the end, keeps one from starting on it meanwhile.
  const base::UniqueFd claim = session_files::persistence::claim_manifest(destination);
  // The candidate is compared with the resolved destination, not with the path as typed.
  if (cutover::same_file(command.candidate, destination)) {
    throw Error("candidate and destination session paths must be different");
  }
  const session_files::persistence::SessionManifest candidate =
      session_files::persistence::load_manifest(command.candidate);
  const std::string digest = cutover::manifest_sha256(candidate);

  InstallResult result{command.candidate, command.destination, std::nullopt, digest, false};
  const std::string_view title = "tolvo session installed with rollback backup";
  std::string text;
  // A new destination needs no backup, so result keeps no backup and replaced_existing stays
  // false.
  if (!cutover::path_exists(destination)) {
    text = titled(result, command.json, title);
    cutover::write_new_manifest(destination, candidate);
  } else {
    try {
      // The existing file must load as a supported manifest before it is replaced; the loaded
      // value itself is discarded.
      session_files::persistence::load_manifest(destination);
    } catch (const std::exception&) {
      rethrow_with_context(
          "existing destination is not a valid supported manifest; resolve it manually before "
          "replacement");
    }
    if (cutover::same_file(destination, command.backup)) {
      throw Error("backup and destination session paths must be different");
    }
    // The old bytes are read under the manifest size limit. The backup is written before the
    // destination is overwritten, so the old contents are kept if the overwrite fails.
    const std::string previous = base::read_file(
        destination, base::ReadOptions{.limit = session_files::persistence::kManifestSizeLimit});
    result.backup = command.backup;
    result.replaced_existing = true;
    text = titled(result, command.json, title);
    cutover::write_backup(command.backup, previous);
    session_files::persistence::write_manifest(destination, candidate);
  }
  // The destination is read back and its digest is compared with the candidate's. The report is
  // printed only when the two match.
  if (cutover::manifest_digest(destination) != digest) {
    throw Error("installed session manifest verification failed");
  }
  write_json(text);
}

cutover::StatusInput status_input(const CutoverPaths& paths) {
  // paths.session_file fills both of the last two fields of the input.
  return {paths.mardo_session, paths.state_dir, paths.session_file, paths.session_file};
}

void run_smoke_test(const MardoSmokeTest& command) {
  const CutoverPaths paths = printable(default_cutover_paths(command.options));
  const cutover::StatusInput input = status_input(paths);
  const cutover::CutoverStatusReport status = cutover::cutover_status(input);
  // The smoke test runs only on a prepared candidate; the status report is what says whether it is
  // ready.
  if (!status.candidate_ready) {
    throw Error("prepare the current Mardo source before running its smoke test");
  }
  // The interactive probe runs on the prepared candidate file, not on the default session file.
  const auto probe = run_isolated_smoke_test(status.paths.candidate, /*interactive=*/true);
  const cutover::MigrationReport& m = status.migration;
  // The topology the probe saw must match the counts in the migration report, or the
  // acknowledgement is not written.
  if (probe.workspaces != m.workspaces || probe.tabs != m.tabs || probe.panes != m.panes) {
    throw Error("isolated smoke-test topology does not match the prepared candidate");
  }
  print_titled(cutover::acknowledge_smoke_test(input), paths.json,
               "Mardo cutover launch, input, resize, reconnect, and scrollback smoke test passed");
}

// The default session file checked as the cut-over writes it, then claimed: nothing is made
// beside a file the cut-over refuses.
base::UniqueFd claim_default_session(const CutoverPaths& paths) {
  // The resolved destination is discarded; the call is made only for its refusals, before anything
  // is claimed.
  session_files::persistence::session_file_destination(
      paths.session_file, session_files::persistence::SessionFileWriter::kCutover);
  return session_files::persistence::claim_manifest(paths.session_file);
}

bool same_generation_paths(const cutover::CutoverGenerationPaths& a,
                           const cutover::CutoverGenerationPaths& b) {
  using cutover::same_path;
  // Compares each generation path with same_path and the generation ids for equality. Any
  // difference means the two reports describe different generations.
  return same_path(a.state_dir, b.state_dir) && a.generation == b.generation &&
         same_path(a.candidate, b.candidate) && same_path(a.acknowledgement, b.acknowledgement) &&
         same_path(a.install_journal, b.install_journal) && same_path(a.backup, b.backup) &&
         same_path(a.recovery_manifest, b.recovery_manifest) &&
         same_path(a.destination, b.destination);
}

void run_cutover_install(const MardoInstall& command, const std::filesystem::path& socket,
                         const std::filesystem::path& default_socket) {
  if (!command.replace_default_session) {
    throw Error("--replace-default-session is required for the offline cutover install");
  }
  const CutoverPaths paths = printable(default_cutover_paths(command.options));
  ensure_default_socket_offline(socket, default_socket);
  // The claim is held until this function returns, through the install, the health probe and the
  // printing.
  const base::UniqueFd claim = claim_default_session(paths);
  const cutover::StatusInput input = status_input(paths);
  const cutover::CutoverStatusReport installed = cutover::install_candidate(input);
  // The non-interactive probe runs on the default session file after install_candidate, while the
  // claim is still held.
  const auto probe = run_isolated_smoke_test(paths.session_file, /*interactive=*/false);
  const cutover::CutoverStatusReport healthy =
      cutover::record_health(input, probe, installed.paths.generation);
  // If the paths from record_health differ from those install_candidate reported, the command
  // fails with cutover::kSourceChangedDuringHealth. This happens after the install and before
  // anything is printed.
  if (!same_generation_paths(installed.paths, healthy.paths)) {
    throw Error(std::string(cutover::kSourceChangedDuringHealth));
  }
  print_titled(healthy, paths.json, "Mardo cutover installed and health-checked");
}

void run_mardo_cutover(const MardoCutoverCommand& command, const std::filesystem::path& socket,
                       const std::filesystem::path& default_socket) {
  std::visit(base::Overloaded{
                 [](const MardoStatus& c) {
                   // Status only reads files, so there is no printable check, no offline proof and
                   // no claim. Its exit status comes from print_gate.
                   CutoverPaths paths = default_cutover_paths(c.options);
                   print_gate(cutover::cutover_status(status_input(paths)), paths.json,
                              "Mardo cutover status");
                 },
                 [](const MardoPrepare& c) {
                   CutoverPaths paths = printable(default_cutover_paths(c.options));
                   print_titled(cutover::prepare_candidate(status_input(paths)), paths.json,
                                "Mardo cutover prepared");
                 },
                 [](const MardoAcknowledge& c) {
                   // The flag is required before any path is worked out or checked.
                   if (!c.smoke_tested) {
                     throw Error("--smoke-tested is required after testing the prepared session");
                   }
                   CutoverPaths paths = printable(default_cutover_paths(c.options));
                   print_titled(cutover::acknowledge_smoke_test(status_input(paths)), paths.json,
                                "Mardo cutover smoke test acknowledged");
                 },
                 [](const MardoSmokeTest& c) { run_smoke_test(c); },
                 [&](const MardoInstall& c) { run_cutover_install(c, socket, default_socket); },
                 [&](const MardoRollback& c) {
                   // The flag is checked first. The paths are then checked as printable, the
                   // daemon is proven offline and the session file is claimed, and only after that
                   // is rollback called.
                   if (!c.restore_backup)
                     throw Error("--restore-backup is required for an offline rollback");
                   CutoverPaths paths = printable(default_cutover_paths(c.options));
                   ensure_default_socket_offline(socket, default_socket);
                   const base::UniqueFd claim = claim_default_session(paths);
                   print_titled(cutover::rollback(status_input(paths)), paths.json,
                                "Mardo cutover rolled back");
                 },
             },
             command);
}

}  // namespace

void run_session_command(CtlSessionCommand command, const std::filesystem::path& socket,
                         const std::filesystem::path& default_socket) {
  std::visit(
      base::Overloaded{
          [&](const SessionList& c) { run_list(c, socket); },
          [](const SessionInspect& c) { run_inspect(c); },
          [](const SessionMigrateMardo& c) { run_migrate(c); },
          [&](const SessionInstall& c) { run_install(c, socket); },
          [](const SessionCutoverStatus& c) {
            // Reads the three given files only, with no socket involved. print_gate turns a
            // blocked removal into an error after printing the report.
            print_gate(cutover::removal_readiness(c.mardo_session, c.manifest, c.acknowledgement),
                       c.json, "Mardo removal readiness");
          },
          [](const SessionCutoverAcknowledge& c) {
            if (!c.smoke_tested) {
              throw Error(
                  "--smoke-tested is required after manually verifying the imported session");
            }
            // These paths are checked before acknowledge_migrated_manifest writes anything,
            // because the report printed afterwards contains them.
            check_printable({c.mardo_session, c.manifest, c.acknowledgement});
            cutover::acknowledge_migrated_manifest(c.mardo_session, c.manifest, c.acknowledgement);
            // The readiness is worked out again after the acknowledgement, so the printed report
            // includes the acknowledgement that was just written.
            print_titled(cutover::removal_readiness(c.mardo_session, c.manifest, c.acknowledgement),
                         c.json, "Mardo cutover acknowledged");
          },
          [&](const MardoCutoverCommand& c) { run_mardo_cutover(c, socket, default_socket); },
      },
      command);
}

}  // namespace tolvo::ctl
