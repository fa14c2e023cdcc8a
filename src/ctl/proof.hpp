#pragma once

#include <filesystem>
#include <string>

#include "ctl/command.hpp"
#include "proto/server_message.hpp"

namespace tolvo::ctl {

// task proof: fetches a task's proof bundle and prints it as JSON or as a Markdown report.
void run_task_proof(const TaskProof& command, const std::filesystem::path& socket);

// The bundle as pretty JSON and a newline.
std::string proof_json(const proto::ProofBundle& bundle);

// The Markdown report for a pull request: ten lines, eleven with a waiver. Values are written
// as they are, less control characters.
std::string proof_markdown(const proto::ProofBundle& bundle);

}  // namespace tolvo::ctl
