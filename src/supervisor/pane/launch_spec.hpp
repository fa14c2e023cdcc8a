#pragma once

// What a pane runs, and the session record of a new pane. Plain values, for the session code
// that prepares a pane without needing the pane's runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/session_snapshot.hpp"

namespace tolvo::supervisor::pane {

struct PaneSize {
  std::uint16_t rows = 24;
  std::uint16_t cols = 80;
  std::uint16_t pixel_width = 0;
  std::uint16_t pixel_height = 0;
};

// What a pane runs. Plain value, copied freely.
struct PaneLaunchSpec {
  std::string pane_id;
  std::string program;
  std::vector<std::string> args;
  // Applied last to the child's environment, in order; a key given twice takes the later value.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> cwd;
  PaneSize size;
};

PaneLaunchSpec with_pane_id_env(const PaneLaunchSpec& base, const std::string& pane_id,
                                const std::string& cwd);
PaneLaunchSpec push_env(PaneLaunchSpec spec, std::string key, std::string value);

// The session record of a new pane.
proto::Pane new_pane_record(const std::string& working_dir, const PaneLaunchSpec& spec,
                            std::uint64_t started_at_ms);

}  // namespace tolvo::supervisor::pane
