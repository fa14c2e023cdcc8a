#pragma once

// The daemon's verification seen from outside: a sandbox whose work folder is a git repository
// and whose dax is the stand-in, and the command lines the tests send about tasks and reviews.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "e2e/daemon.hpp"
#include "proto/server_message_json.hpp"
#include "testing/git.hpp"

namespace tolvo::e2e {

namespace fs = std::filesystem;

// A sandbox whose work folder is a git repository with one commit, and whose dax is the
// stand-in answering from `state` (a copy of it, so that a test can take it away).
struct VerifyBox {
  Sandbox box;
  fs::path state = box.tmp / "dax-state";
  fs::path dax = box.tmp / "bin/dax";

  VerifyBox() {
    fs::create_directories(state);
    fs::create_directories(dax.parent_path());
    fs::copy_file(fs::path(TOLVO_SOURCE_DIR) / "tests/fixtures/dax-state/dax", dax);
    box.extra_env = {{"DAX_BIN", dax.string()}, {"DAX_STATE", state.string()}};
    testing::git(box.work, {"init", "-q"});
    std::ofstream(box.work / "README") << "hello\n";
    testing::git(box.work, {"add", "."});
    testing::git(box.work, {"commit", "-q", "-m", "start"});
  }
  void put(const std::string& name, const std::string& text) const {
    std::ofstream(state / name) << text;
  }
  void drop(const std::string& name) const { fs::remove(state / name); }
  std::string calls() const { return read_file(state / "calls"); }
  // How often `dax status` was asked.
  std::size_t status_calls() const {
    std::string log = calls();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = log.find("status cwd", at)) != std::string::npos; ++at)
      ++n;
    return n;
  }
  std::string fingerprint() const {
    std::string head = testing::git(box.work, {"rev-parse", "HEAD"});
    std::string status =
        testing::git(box.work, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
    return base::sha256_hex("[" + bytes_json(head) + "," + bytes_json(status) + "]");
  }
};

inline std::string upsert(const std::string& id, std::optional<std::string> pane,
                          std::optional<std::string> slug) {
  std::string task = R"({"id":")" + id + R"(","title":"T","state":"working","elapsed_secs":0,)" +
                     R"("verify":{"status":"untracked","proven":0,"total":0})";
  if (pane) task += R"(,"pane_id":")" + *pane + "\"";
  if (slug) task += R"(,"dax_slug":")" + *slug + "\"";
  return R"({"type":"task_upsert","task":)" + task + "}}";
}

inline std::string agent_event(const std::string& pane, const std::string& kind) {
  return R"({"type":"agent_event","event":{"pane_id":")" + pane + R"(","kind":")" + kind +
         R"(","body":"please look"}})";
}

inline std::string prepare(const std::string& request) {
  return R"({"type":"prepare_verification","request_id":")" + request + "\"}";
}

inline const proto::TaskRecord& task_of(const proto::SessionSnapshot& s, const std::string& id) {
  for (const auto& task : s.tasks) {
    if (task.id == id) return task;
  }
  throw std::runtime_error("no task " + id);
}

// ---- review decisions and proof bundles ----

// A JSON string written independently of the daemon's writer, by the digest texts' rules:
// only the quotation mark, the backslash and control characters are escaped.
inline std::string js(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

inline std::string js_or_null(const std::optional<std::string>& text) {
  return text ? js(*text) : "null";
}

// The text a proof bundle's digest is taken over, as a recipient would write it.
inline std::string bundle_text(const proto::AcceptanceRecord& r) {
  static const char* kOutcome[] = {"verified", "accepted_with_exception", "rejected"};
  auto list = [](const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items)
      out += (out.size() > 1 ? "," : "") + js(item);
    return out + "]";
  };
  return R"(["tolvo.proof.v1",{"task_id":)" + js(r.task_id) + R"(,"request_id":)" +
         js(r.request_id) + R"(,"outcome":")" + kOutcome[int(r.outcome)] +
         R"(","accepted_at_ms":)" + std::to_string(r.accepted_at_ms) + R"(,"proposal_digest":)" +
         js(r.proposal_digest) + R"(,"packet_digest":)" + js(r.packet_digest) +
         R"(,"source_fingerprint":)" + js(r.source_fingerprint) + R"(,"selected_checks":)" +
         list(r.selected_checks) + R"(,"skipped_checks":)" + list(r.skipped_checks) +
         R"(,"evidence_sha256":)" + list(r.evidence_sha256) + R"(,"audit_sha256":)" +
         js_or_null(r.audit_sha256) + R"(,"total_duration_ms":)" +
         (r.total_duration_ms ? std::to_string(*r.total_duration_ms) : "null") +
         R"(,"waiver_reason":)" + js_or_null(r.waiver_reason) + "}]";
}

inline std::string decide(const std::string& request, const std::string& decision) {
  return R"({"type":"request_decision","request_id":")" + request + R"(","decision":)" + decision +
         "}";
}
inline std::string approve(const std::string& request, const std::string& digest,
                           const std::optional<std::string>& waiver) {
  return decide(request, R"({"type":"review_approve","packet_digest":)" + js(digest) +
                             R"(,"waiver_reason":)" + js_or_null(waiver) + "}");
}
inline std::string reject(const std::string& request, const std::string& digest,
                          const std::string& reason) {
  return decide(request, R"({"type":"review_reject","packet_digest":)" + js(digest) +
                             R"(,"reason":)" + js(reason) + "}");
}
inline std::string proof(const std::string& task) {
  return R"({"type":"get_task_proof","task_id":")" + task + "\"}";
}

// The bundle the daemon answers, checked against the digest its recipient computes.
inline proto::ProofBundle checked_proof(Client& c, const std::string& task) {
  auto reply = c.request(proof(task));
  const auto* p = std::get_if<proto::server::Proof>(&reply);
  if (!p) throw std::runtime_error("no proof: " + error_text(reply));
  EXPECT_EQ(p->bundle.schema, "tolvo.proof.v1");
  EXPECT_EQ(p->bundle.bundle_sha256, base::sha256_hex(bundle_text(p->bundle.record)));
  return p->bundle;
}

}  // namespace tolvo::e2e
