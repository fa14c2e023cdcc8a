#pragma once

// The built tolvo-remote run as a user runs it: its own environment, its output captured.

#include <signal.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/generic.hpp"
#include "base/json/reader.hpp"
#include "base/process.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {

inline std::filesystem::path tolvo_remote_path() {
  return std::filesystem::path(TOLVO_BIN_DIR) / "tolvo-remote";
}

struct RemoteRun {
  int status = -1;
  std::string out, err;
};

// Runs tolvo-remote (or the copy at `program`) with the caller's environment less every
// variable it reads, plus `env`.
inline RemoteRun run_remote(std::vector<std::string> args,
                            std::vector<std::pair<std::string, std::string>> env = {},
                            const std::filesystem::path& program = tolvo_remote_path()) {
  base::Command command;
  command.program = program.string();
  command.args = std::move(args);
  command.env.unset = {"TOLVO_LANGUAGE", "TOLVO_CONFIG",   "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                       "HOME",           "LC_ALL",         "LC_MESSAGES",     "LANG",
                       "ZEP_DATA_DIR",   "ZEP_CONFIG_DIR", "CODEX_HOME",      "CLAUDE_CONFIG_DIR",
                       "ZEP_REMOTE_DIR", "TOLVO_SOCKET"};
  command.env.set = std::move(env);
  base::RunOptions options;
  options.timeout = std::chrono::seconds(60);
  auto result = base::run_process(command, options);
  RemoteRun run;
  run.status = result.status.code ? *result.status.code : 128 + result.status.signal.value_or(0);
  run.out = std::move(result.out);
  run.err = std::move(result.err);
  return run;
}

// Two phones the relay tests pair.
inline const std::string kPhoneA = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline const std::string kPhoneB = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// A JSON text as a generic value.
inline json::Value parse(std::string_view text) {
  return json::Value::from(json::parse(text).root());
}

// The "type" of a relay frame, "" when it has none.
inline std::string type_of(const std::string& frame) {
  json::Value v = parse(frame);
  const json::Value* t = v.find("type");
  return t && t->is_string() ? t->as_string() : "";
}

using testing::read_text;

// The signals that stop `run` and `account run` as the interrupt does: the tests over them are
// value-parameterized by the signal and named after it.
struct StopSignal {
  const char* name;
  int number;
};
inline void PrintTo(const StopSignal& s, std::ostream* os) {
  *os << s.name;
}
inline const StopSignal kStopSignals[] = {{"Int", SIGINT}, {"Term", SIGTERM}, {"Hup", SIGHUP}};
inline std::string stop_signal_name(const ::testing::TestParamInfo<StopSignal>& info) {
  return info.param.name;
}

}  // namespace tolvo::e2e
