#pragma once

// The daemon's verification seen from outside: a sandbox whose work folder is a git repository
// and whose dax is the stand-in, and the command lines the tests send about tasks and reviews.

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "e2e/daemon.hpp"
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

}  // namespace tolvo::e2e
