#pragma once

#include <cstdint>
#include <string>

namespace tolvo::ui {

// Which tasks the queue lists: all, those whose pane lies in one workspace (by id), or those
// whose pane's agent has one name.
struct TaskQueueFilter {
  enum class Kind : std::uint8_t { kAll, kWorkspace, kAgent };
  Kind kind = Kind::kAll;
  std::string value;  // the workspace id or the agent name
  friend bool operator==(const TaskQueueFilter&, const TaskQueueFilter&) = default;
};

}  // namespace tolvo::ui
