#pragma once

#include <filesystem>

#include "ctl/command.hpp"

namespace tolvo::ctl {

// task proof: fetches a task's proof bundle and prints it as JSON or as a Markdown report.
void run_task_proof(const TaskProof& command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl
