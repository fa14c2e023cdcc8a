/*
 * Binds the JSON records `dax` answers with, and runs its read commands behind a daemon-wide queue
 * of two permits. status, plan_list and audit_brief share one path: plan_list and audit_brief
 * check the slug argument, and all three run the command through run_command, require a successful
 * exit, then parse the output. Each wraps the runner's and the reader's errors in its own context
 * message. Plans must pass check_plan before they are returned. Audit briefs are reduced to a
 * SHA-256 of a canonical form of the JSON, and checks to SHA-256 digests of a fixed tuple of their
 * fields.
 */
#include "supervisor/verify/dax.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/fair_semaphore.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "proto/enums.hpp"

namespace tolvo::supervisor::dax {

// The names follow the order of the enumerators. The static_assert fails the build if an
// enumerator is added before kCount without a matching name.
TOLVO_JSON_ENUM_NAMES(DaxCheckStatus, "open", "proven");
static_assert(tolvo_json_enum_names(static_cast<const DaxCheckStatus*>(nullptr)).size() ==
              static_cast<std::size_t>(DaxCheckStatus::kCount));

namespace {

// exitCode: a whole number that fits a signed 32-bit value.
struct I32Codec {
  // The reader keeps non-negative and negative integers as separate kinds. For example, 2147483647
  // and -2147483648 are accepted, while 2147483648 and -2147483649 are refused, and so is any
  // float or non-number.
  static std::int32_t decode(json::ValueRef v) {
    switch (v.kind()) {
      case json::Kind::Unsigned:
        if (v.as_unsigned() > static_cast<std::uint64_t>(INT32_MAX)) {
          json::fail_invalid_value(v, "i32");
        }
        return static_cast<std::int32_t>(v.as_unsigned());
      case json::Kind::Negative:
        if (v.as_negative() < INT32_MIN) json::fail_invalid_value(v, "i32");
        return static_cast<std::int32_t>(v.as_negative());
      default:
        json::fail_invalid_type(v, "i32");
    }
  }
  static void encode(json::Writer& w, std::int32_t value) { w.signed_integer(value); }
};
// A JSON null decodes to none, and none is written back as null.
struct OptionalI32Codec {
  static std::optional<std::int32_t> decode(json::ValueRef v) {
    if (v.is_null()) return std::nullopt;
    return I32Codec::decode(v);
  }
  static void encode(json::Writer& w, const std::optional<std::int32_t>& value) {
    if (value) {
      w.signed_integer(*value);
    } else {
      w.null();
    }
  }
};

}  // namespace

TOLVO_JSON_RECORD(DaxStatusEntry, "DaxStatusEntry", field<&R::slug>("slug"),
                  field<&R::done>("done"), field<&R::proven>("proven"), field<&R::total>("total"),
                  field<&R::last_event>("lastEvent", Presence::Optional),
                  field<&R::last_at>("lastAt", Presence::Optional));

TOLVO_JSON_RECORD(DaxEvidence, "DaxEvidence", field<&R::observed>("observed"),
                  field<&R::sha256>("sha256"),
                  field<&R::exit_code, OptionalI32Codec>("exitCode", Presence::Optional),
                  field<&R::manual>("manual"));

TOLVO_JSON_RECORD(DaxCheck, "DaxCheck", field<&R::id>("id"), field<&R::desc>("desc"),
                  field<&R::cmd>("cmd", Presence::Optional), field<&R::expect>("expect"),
                  field<&R::manual>("manual"), field<&R::status>("status"),
                  field<&R::evidence>("evidence", Presence::Optional));

TOLVO_JSON_RECORD(DaxWork, "DaxWork", field<&R::slug>("slug"), field<&R::checks>("checks"));

namespace {

// The daemon-wide read queue: two permits, waiters served first come, first served.
base::FairSemaphore& read_queue() {
  // This function-local static is built on first use and shared by every run_command call in the
  // process.
  static base::FairSemaphore queue(2);
  return queue;
}

template <class T>
T read_record(std::string_view output) {
  return json::from_json<T>(output);
}

}  // namespace

DaxRunnerConfig runner_config_from_env() {
  DaxRunnerConfig config;
  // An empty DAX_BIN has no slash. front() below is reached only after a slash was found, so the
  // string is not empty there.
  if (const char* value = std::getenv("DAX_BIN")) config.program = value;
  // For example, "bin/dax" with a working folder of /srv becomes "/srv/bin/dax", and "./dax"
  // becomes "/srv/dax". A plain "dax" is left for the PATH lookup.
  if (config.program.find('/') != std::string::npos && config.program.front() != '/') {
    std::error_code ec;
    std::filesystem::path here = std::filesystem::current_path(ec);
    // Without a working folder of its own the daemon has nothing to resolve against: the
    // program is then refused as not found rather than looked for where `dax` runs.
    config.program = ec ? std::string("/nonexistent/") + config.program
                        : (here / config.program).lexically_normal().string();
  }
  return config;
}

CommandOutput run_command(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args, std::stop_token stop) {
  base::Command command;
  command.program = config.program;
  command.args = args;
  command.cwd = cwd;
  base::RunOptions options;
  options.timeout = config.command_timeout;
  // One byte over the cap is enough to know the output is too large; the rest is drained and
  // dropped.
  options.output_cap = kOutputCap + 1;
  // With no grace period, the group is killed at the deadline with no wait after a gentler signal,
  // unlike a check's kCheckGrace.
  options.grace = std::chrono::milliseconds(0);
  options.stop = stop;
  options.end_with_parent = true;
  base::ProcessResult result;
  {
    // The constructor waits for one of the two permits, or gives up once `stop` is requested;
    // held() is false in that case. The inner block releases the permit as soon as the child is
    // done, before the result is tested.
    base::FairSemaphore::Permit permit(read_queue(), stop);
    if (!permit.held()) throw Error("dax command cancelled");
    result = base::run_process(command, options);
  }
  if (result.cancelled) throw Error("dax command cancelled");
  if (result.timed_out) throw Error("dax command timed out");
  // Both streams count together: 600 KiB on each is refused even though each is under the cap.
  // Exactly 1 MiB in total passes.
  if (result.truncated || result.out.size() + result.err.size() > kOutputCap) {
    throw Error("dax output exceeds 1 MiB");
  }
  // A failed exit is returned as it is; each caller decides which message to give it.
  return CommandOutput{result.status, std::move(result.out), std::move(result.err)};
}

DaxWork parse_plan(std::string_view output) {
  return read_record<DaxWork>(output);
}

proto::VerifySummary parse_status_entries(std::string_view output, std::string_view slug) {
  std::vector<DaxStatusEntry> entries;
  try {
    entries = read_record<std::vector<DaxStatusEntry>>(output);
  } catch (const std::exception&) {
    rethrow_with_context("dax status returned malformed JSON");
  }
  // The loop does not stop at the first match, so a later entry with the same slug is still
  // caught. `found` points into `entries`, which lives until the return.
  const DaxStatusEntry* found = nullptr;
  for (const auto& entry : entries) {
    if (entry.slug != slug) continue;
    if (found) throw Error("dax status returned duplicate slugs");
    found = &entry;
  }
  proto::VerifySummary summary;
  // When the slug is not listed, the result is a default-constructed summary.
  if (!found) return summary;
  summary.proven = found->proven;
  summary.total = found->total;
  // For example, 3 of 3 proven gives Passed, 2 of 3 gives Pending, and 0 of 0 also gives Pending,
  // because at least one check is needed.
  summary.status = found->total > 0 && found->proven == found->total ? proto::VerifyStatus::Passed
                                                                     : proto::VerifyStatus::Pending;
  return summary;
}

proto::VerifySummary status(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                            std::string_view slug, std::stop_token stop) {
  CommandOutput output;
  try {
    output = run_command(config, cwd, {"status", "--json"}, stop);
  } catch (const base::SpawnError& e) {
    // A missing program or folder is answered with the default summary instead of an error.
    if (e.not_found()) return proto::VerifySummary{};
    rethrow_with_context("failed to execute dax status");
  } catch (const std::exception&) {
    rethrow_with_context("failed to execute dax status");
  }
  // This test sits outside the try, so a failed exit is not wrapped with "failed to execute dax
  // status".
  if (!output.status.success()) throw Error("dax status returned a failure");
  return parse_status_entries(output.out, slug);
}

void check_plan(const DaxWork& plan, std::string_view slug) {
  if (plan.slug != slug) throw Error("dax plan returned a different slug");
  // The views point at the ids in `plan`, which outlives the set.
  std::set<std::string_view> ids;
  for (const auto& check : plan.checks) {
    // An id of only whitespace counts as empty. Because this test comes first, front() on the next
    // line always sees a non-empty id.
    if (base::trim_unicode_whitespace(check.id).empty()) throw Error("dax check id is empty");
    // A check id becomes an argument of `dax` when the check runs.
    if (check.id.front() == '-') throw Error("dax check id cannot begin with a dash");
    if (base::trim_unicode_whitespace(check.desc).empty()) {
      throw Error("dax check description is empty");
    }
    if (!ids.insert(check.id).second) throw Error("dax returned duplicate check ids");
    // Manual checks may have no command; an automatic one needs one that is not blank.
    if (!check.manual && (!check.cmd || base::trim_unicode_whitespace(*check.cmd).empty())) {
      throw Error("automatic dax check is missing its command");
    }
  }
}

DaxWork plan_list(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                  std::string_view slug) {
  // The slug is tested before `dax` runs, since it is passed as the argument after --slug.
  check_slug_argument(slug);
  CommandOutput output;
  DaxWork plan;
  // There are two levels: the inner catch gives parse errors the "malformed JSON" context, and the
  // outer one wraps everything, including the failed-exit error, in "dax plan list failed".
  // check_plan runs outside both, so its errors stand alone.
  try {
    output = run_command(config, cwd, {"plan", "list", "--json", "--slug", std::string(slug)});
    if (!output.status.success()) throw Error("dax returned a failure");
    try {
      plan = parse_plan(output.out);
    } catch (const std::exception&) {
      rethrow_with_context("dax returned malformed JSON");
    }
  } catch (const std::exception&) {
    rethrow_with_context("dax plan list failed");
  }
  check_plan(plan, slug);
  return plan;
}

namespace {

// Rewrites a parsed value recursively into one fixed form, so that inputs differing only in
// layout, key order or number spelling give the same bytes.
void write_canonical(json::Writer& w, json::ValueRef v) {
  switch (v.kind()) {
    case json::Kind::Null:
      w.null();
      return;
    case json::Kind::Bool:
      w.boolean(v.as_bool());
      return;
    case json::Kind::Unsigned:
      w.unsigned_integer(v.as_unsigned());
      return;
    case json::Kind::Negative:
      w.signed_integer(v.as_negative());
      return;
    case json::Kind::Float: {
      // The shortest text that reads back as the same double.
      double d = v.as_double();
      if (!std::isfinite(d)) json::fail_invalid_value(v, "a finite number");
      // The buffer is more than enough for the shortest form of any finite double.
      char buffer[32];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      w.raw_value(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
      return;
    }
    case json::Kind::String:
      w.string(v.as_string());
      return;
    case json::Kind::Array:
      w.begin_array();
      for (json::ValueRef e : v.elements())
        write_canonical(w, e);
      w.end_array();
      return;
    case json::Kind::Object: {
      // std::string_view compares bytes as unsigned characters.
      std::map<std::string_view, json::ValueRef> members;
      for (auto m : v.members())
        members.insert_or_assign(m.key, m.value);
      w.begin_object();
      for (const auto& [key, value] : members) {
        w.key(key);
        write_canonical(w, value);
      }
      w.end_object();
      return;
    }
  }
}

}  // namespace

// For example, {"b":1,"a":2} and { "a" : 2, "b" : 1 } both become {"a":2,"b":1} and so share one
// digest.
std::string audit_digest(std::string_view output) {
  json::Document doc = json::parse(output);
  json::Writer w;
  write_canonical(w, doc.root());
  return base::sha256_hex(w.view());
}

std::string audit_brief(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                        std::string_view slug) {
  check_slug_argument(slug);
  try {
    CommandOutput output =
        run_command(config, cwd, {"audit", "brief", "--json", "--slug", std::string(slug)});
    // This follows the same nesting as plan_list: parse errors get their own context, and every
    // failure is then wrapped in "dax audit brief failed".
    if (!output.status.success()) throw Error("dax returned a failure");
    try {
      return audit_digest(output.out);
    } catch (const std::exception&) {
      rethrow_with_context("dax returned malformed JSON");
    }
  } catch (const std::exception&) {
    rethrow_with_context("dax audit brief failed");
  }
}

// status and evidence are left out, so a check keeps the same tuple, and so the same key, while it
// moves from open to proven.
void write_check_tuple(json::Writer& w, const DaxCheck& check) {
  w.begin_array();
  w.string(check.id);
  w.string(check.desc);
  if (check.cmd) {
    w.string(*check.cmd);
  } else {
    w.null();
  }
  w.string(check.expect);
  w.boolean(check.manual);
  w.end_array();
}

std::string check_key(const DaxCheck& check) {
  json::Writer w;
  write_check_tuple(w, check);
  return base::sha256_hex(w.view());
}

// The order of the checks is part of the digest: the same checks in another order give a different
// value.
std::string check_set_digest(const std::vector<DaxCheck>& checks) {
  json::Writer w;
  w.begin_array();
  for (const auto& check : checks)
    write_check_tuple(w, check);
  w.end_array();
  return base::sha256_hex(w.view());
}

// Only ASCII letters, digits, "_" and "-" are allowed. For example, "fix-login_2" passes, while
// "-x", "a b" and a slug of 97 characters fail.
void validate_slug(std::string_view slug) {
  if (slug.empty()) throw Error("dax slug cannot be empty");
  if (slug.size() > kSlugLimit) throw Error("dax slug is too long");
  if (slug.front() == '-') throw Error("dax slug contains unsafe characters");
  for (char c : slug) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '-';
    if (!safe) throw Error("dax slug contains unsafe characters");
  }
}

// Every message from validate_slug is collapsed into the single unsafe-characters error.
void check_slug_argument(std::string_view slug) {
  try {
    validate_slug(slug);
  } catch (const std::exception&) {
    throw Error("dax slug contains unsafe characters");
  }
}

}  // namespace tolvo::supervisor::dax
