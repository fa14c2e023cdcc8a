/*
 * Builds the argument list for the `dax` child that runs one check, and checks the manual evidence
 * file it names. Both the workspace and the evidence path are canonicalised; the file is then
 * accepted only if it lies under the workspace by whole path components, is a regular file and is
 * within the size limit. keeps_proven_pass and build_check_command test the same case: a manual,
 * proven check with no evidence. A caller should ask keeps_proven_pass first, because
 * build_check_command throws for that case.
 */
#include "supervisor/verify/check_command.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"

namespace tolvo::supervisor::verify {

namespace fs = std::filesystem;

namespace {

// fs::canonical fails on a path that does not exist. The error code is thrown as the system error
// and caught at once, so that rethrow_with_context can attach `message` to it.
fs::path canonical_or(const fs::path& path, const char* message) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) {
    try {
      base::throw_os_error(ec.value());
    } catch (const std::exception&) {
      rethrow_with_context(message);
    }
  }
  return out;
}

// Whether `path` is `root` or lies under it, compared by whole components.
bool within(const fs::path& path, const fs::path& root) {
  // Walks the components of `root` and `path` in step. With root /w, the path /w/a/f passes, and
  // so does /w itself. The path /wx/f fails at "wx" != "w", which a plain string prefix test would
  // accept.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // A trailing empty component ("/a/b/") says nothing more.
    if (r->empty() && std::next(r) == root.end()) break;
    // A path with fewer components than the root cannot lie under it.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::string evidence_path(const std::string& evidence, const fs::path& workspace) {
  // This test must come before the join below, because `root / evidence` with an absolute right
  // side discards the root entirely.
  if (!evidence.empty() && evidence.front() == '/') {
    throw Error("manual evidence path must be relative");
  }
  const fs::path root = canonical_or(workspace, "cannot canonicalize verification workspace");
  // Canonicalising resolves links and ".." steps. A name such as "../x", or a link that points
  // outside, therefore ends up outside `root` and is refused on the next line.
  const fs::path file = canonical_or(root / evidence, "manual evidence file does not exist");
  if (!within(file, root)) throw Error("manual evidence escapes the workspace");
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) base::throw_last_os_error();
  if (!S_ISREG(st.st_mode)) throw Error("manual evidence must be a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kEvidenceLimit) {
    throw Error("manual evidence exceeds 20 MiB");
  }
  // With root /w and file /w/logs/out.txt, this returns "logs/out.txt".
  return base::to_utf8_lossy(file.lexically_relative(root).native());
}

bool keeps_proven_pass(const dax::DaxCheck& check, const std::optional<std::string>& evidence) {
  return check.manual && check.status == dax::DaxCheckStatus::Proven && !evidence;
}

std::vector<std::string> build_check_command(const dax::DaxCheck& check,
                                             const std::optional<std::string>& evidence,
                                             const fs::path& workspace, const std::string& slug) {
  const bool proven = check.status == dax::DaxCheckStatus::Proven;
  // Automatic checks never look at `evidence`, so evidence passed for them is ignored. A proven
  // check is rechecked, and an open one is passed.
  if (!check.manual) {
    if (proven) return {"recheck", "--check", check.id, "--slug", slug};
    return {"pass", check.id, "--slug", slug};
  }
  // The error message depends on the status: a proven manual check reaches this point only when
  // keeps_proven_pass was not consulted first.
  if (!evidence) {
    throw Error(proven ? "manual check is already proven and has no new evidence"
                       : "manual evidence missing");
  }
  return {"pass",   check.id, "--manual", "--observed", evidence_path(*evidence, workspace),
          "--slug", slug};
}

}  // namespace tolvo::supervisor::verify
