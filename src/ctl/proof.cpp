/*
 * Turns a task's proof bundle, fetched from the daemon, into either pretty JSON or a short
 * Markdown report. run_task_proof sends GetTaskProof on one connection and picks the format. Any
 * reply that is not a proof goes to print_reply, which throws for a refusal and otherwise prints
 * the reply as JSON.
 */
#include "ctl/proof.hpp"

#include "base/error.hpp"
#include "ctl/output.hpp"
#include "ctl/reply.hpp"
#include "ctl/socket.hpp"
#include "proto/server_message_json.hpp"

namespace tolvo::ctl {

namespace {

// An empty list gives an empty string, so the report line ends right after the colon.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += text_value(item);
  }
  return out;
}

}  // namespace

std::string proof_json(const proto::ProofBundle& bundle) {
  json::Writer w(/*pretty=*/true);
  json::Codec<proto::ProofBundle>::encode(w, bundle);
  w.put_newline();
  return w.str();
}

std::string proof_markdown(const proto::ProofBundle& bundle) {
  const proto::AcceptanceRecord& record = bundle.record;
  std::string out = "# tolvo verification proof\n\n";
  out += "- schema: `" + text_value(bundle.schema) + "`\n";
  out += "- task: `" + text_value(record.task_id) + "`\n";
  out += "- outcome: `" + std::string(acceptance_outcome_text(record.outcome)) + "`\n";
  out += "- source: `" + text_value(record.source_fingerprint) + "`\n";
  out += "- packet: `" + text_value(record.packet_digest) + "`\n";
  out += "- checks selected: " + joined(record.selected_checks) + "\n";
  out += "- checks skipped: " + joined(record.skipped_checks) + "\n";
  // The exception line appears only when a waiver reason is set.
  if (record.waiver_reason) out += "- exception: " + text_value(*record.waiver_reason) + "\n";
  out += "- bundle sha256: `" + text_value(bundle.bundle_sha256) + "`\n";
  return out;
}

void run_task_proof(const TaskProof& command, const std::filesystem::path& socket) {
  auto reply = socket::request(socket, proto::command::GetTaskProof{command.id});
  const auto* proof = std::get_if<proto::server::Proof>(&reply);
  // A reply of another type is not lost: it is printed as is, or thrown when it is a refusal.
  if (!proof) return print_reply(reply);
  if (command.format == ProofFormat::Markdown) {
    write_stdout(proof_markdown(proof->bundle));
  } else {
    write_json(proof_json(proof->bundle));
  }
}

}  // namespace tolvo::ctl
