#pragma once

// The creation store: one owner-only record per creation id that a phone chose, in the private
// folder "creations-v1" of the runtime folder, written before anything is asked of the daemon,
// so that a repeated or late request never starts a second task. Records are never deleted:
// the folder's capacity bounds how many creations a runtime folder can ever hold.
//
// Every call is a plain blocking file operation made in place; the relay's tasks run them on
// the blocking pool through run_store_job (store_jobs.hpp).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "remote/creation/records.hpp"

namespace tolvo::remote::creation {

inline constexpr std::string_view kStoreFolder = "creations-v1";
// A folder holding this many entries (of any kind) refuses a new record.
inline constexpr std::size_t kStoreCapacity = 1024;
// Entries modified within the last minute that refuse a new record.
inline constexpr std::size_t kRecentLimit = 10;
inline constexpr std::uint64_t kRecentWindowMs = 60000;

// The hyphenated lower-case form of a creation id given in any UUID form. Throws "invalid
// creation ID" or, for the nil UUID, "empty creation ID".
std::string check_creation_id(std::string_view text);

// "remote-" and the canonical id: the task id the daemon records.
std::string task_id(std::string_view canonical_id);
// "phone-" and the first 24 of the id's 32 hexadecimal digits: the agent's name.
std::string agent_name(std::string_view canonical_id);

std::filesystem::path store_dir(const std::filesystem::path& runtime_dir);
std::filesystem::path record_path(const std::filesystem::path& store, std::string_view id);

// Reads a record strictly (unknown keys refused, `rejected` false when absent) through the
// owner-only opener. Throws the opener's errors or the JSON reader's.
Intent read_intent(const std::filesystem::path& record);

// Creates the record of `intent` unless one exists: true when it was created; false when the
// very same record (id, project, instance) was there. Throws "creation ID conflict", the
// private folder rule's errors, "creation history capacity reached", "creation rate limit
// reached" or the file errors. The record is complete and flushed, with its folder entry,
// before this returns, and never replaces anything.
bool reserve_creation(const std::filesystem::path& store, const Intent& intent);

// Replaces the record with a copy of `intent` marked rejected, atomically.
void write_intent(const std::filesystem::path& store, Intent intent);

// Whether the pane of the daemon task `task` is still there and has not exited.
bool task_pane_running(const Snapshot& snapshot, std::string_view task);

// Whether another creation of the same project on the same daemon instance is still active:
// its task's pane runs, or its agent waits in the spawn queue. Throws the listing error or any
// record's read error.
bool load_store(const std::filesystem::path& store, const Intent& intent, const Snapshot& snapshot);

}  // namespace tolvo::remote::creation
