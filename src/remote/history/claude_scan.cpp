/*
 * Lists saved Claude Code conversations for the history view. scan_claude_store walks each project
 * folder under the Claude home's "projects" directory and keeps files named by a UUID and
 * ".jsonl". It hands each of them to one ConversationReader, which reuses a single JSON document
 * for every line it parses. The reader reads the head of a file for the folder, the first title
 * and whether a person started the conversation, then reads the tail for a later custom title. An
 * unreadable file or project, a symbolic link, or passing the candidate limit marks the scan
 * partial instead of failing it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/lowercase.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "remote/history/json_lines.hpp"
#include "remote/history/store_scans.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

namespace {

// Bytes read in the head pass. A file larger than this must show its folder and a title within
// them, or read() throws and the scan is marked partial.
constexpr std::uint64_t kHeadBudget = 8388608;
// Bytes read from the end of the file in the tail pass, which only looks for custom titles.
constexpr std::uint64_t kTailBudget = 262144;
constexpr std::string_view kConversationSuffix = ".jsonl";

// Modification time in milliseconds, saturating at the largest uint64 value instead of wrapping:
// 12 seconds and 345678901 nanoseconds give 12345. A time before the epoch throws, which the scan
// counts as a partial result.
std::uint64_t modification_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) throw tolvo::Error("time before the Unix epoch");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  auto millis = static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  // Checked before multiplying, so that seconds * 1000 + millis cannot overflow.
  if (seconds > (kMax - millis) / 1000) return kMax;
  return seconds * 1000 + millis;
}

// Holds references to the home and the options, so it must not outlive the scan that builds it.
// doc_ is handed to parse_object_line for every line of every file.
class ConversationReader {
 public:
  ConversationReader(const fs::path& home, const ScanOptions& options)
      : home_(home), options_(options) {}

  // The conversation's entry, or nothing when a program rather than a person started it.
  std::optional<SessionEntry> read(int project_fd, const std::string& file_name,
                                   std::string_view conversation_id, const fs::path& path);

 private:
  bool zep_started(std::string_view conversation_id, json::ValueRef message);

  const fs::path& home_;
  const ScanOptions& options_;
  json::Document doc_;
};

// zep keeps a record of each Claude Code conversation it starts; a conversation that looks
// automated is listed after all when that record names it and the folder it ran in.
bool ConversationReader::zep_started(std::string_view conversation_id, json::ValueRef message) {
  const fs::path folder = options_.locations.zep_config / "sessions";
  // The record's file name uses the lowercased id, while the id inside the record is compared
  // ignoring ASCII case.
  const std::string name = "claude-" + base::ascii_lowercase(conversation_id) + ".json";
  // A missing folder or record means zep did not start the conversation. A record that exists but
  // cannot be opened or parsed throws instead.
  if (!path_exists(folder) || !path_exists(folder / name)) return false;
  base::UniqueFd dir = open_trusted_directory(folder);
  base::UniqueFd file = open_trusted_file_at(dir.get(), name.c_str(), kZepRecordLimit);
  std::string text = base::read_up_to(file.get(), kZepRecordLimit);
  json::Document record = json::parse(text);
  json::ValueRef root = record.root();

  auto version = member(root, "version");
  // Only version 1, stored as an unsigned number, is understood. Any other version gives false.
  if (!version || version->kind() != json::Kind::Unsigned || version->as_unsigned() != 1) {
    return false;
  }
  auto provider = string_member(root, "provider");
  auto id = string_member(root, "id");
  auto record_cwd = string_member(root, "cwd");
  auto message_cwd = string_member(message, "cwd");
  // Both folders must be present and equal byte for byte, so a record for the same id that ran in
  // another folder does not count.
  return provider == "claude" && id && base::equal_ignoring_ascii_case(*id, conversation_id) &&
         message_cwd && record_cwd && *message_cwd == *record_cwd;
}

// Returns nullopt for an automated conversation. Throws when the file cannot be opened or stat'ed,
// when the head budget passes without a folder or title, or when no folder is found at all.
std::optional<SessionEntry> ConversationReader::read(int project_fd, const std::string& file_name,
                                                     std::string_view conversation_id,
                                                     const fs::path& path) {
  base::UniqueFd file = open_trusted_file_at(project_fd, file_name.c_str(), kStoreFileLimit);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) base::throw_last_os_error();
  const std::uint64_t updated_at = modification_ms(st);
  const auto size = static_cast<std::uint64_t>(st.st_size);

  bool main_seen = false;
  bool automated = false;
  std::optional<std::string> cwd;
  std::optional<std::string> title;
  // Head pass: lines of another session are skipped, while lines without a sessionId still count.
  // The first user or assistant line that is not a side chain is the main one and decides who
  // started the conversation. A side-chain line before it marks the whole file automated.
  read_lines(file.get(), kHeadBudget, [&](std::string_view line) {
    auto object = parse_object_line(line, doc_);
    if (!object) return LineAction::kContinue;
    auto session = string_member(*object, "sessionId");
    if (session && *session != conversation_id) return LineAction::kContinue;
    auto type = string_member(*object, "type");
    if (type == "user" || type == "assistant") {
      auto agent = string_member(*object, "agentId");
      bool side = is_true_member(*object, "isSidechain") || (agent && !agent->empty()) ||
                  string_member(*object, "sessionKind") == "subagent";
      if (side) {
        if (main_seen) return LineAction::kContinue;
        automated = true;
        return LineAction::kStop;
      }
      if (!main_seen) {
        main_seen = true;
        auto origin = member(*object, "origin");
        bool by_program = string_member(*object, "entrypoint") == "sdk-cli" ||
                          is_true_member(*object, "isNonInteractive");
        bool by_person = (origin && string_member(*origin, "kind") == "human") ||
                         string_member(*object, "turnOrigin") == "human" ||
                         string_member(*object, "promptSource") == "typed";
        // Program markers count only when no person marker is on the same line, and a zep record
        // can still keep the conversation listed.
        if (by_program && !by_person && !zep_started(conversation_id, *object)) {
          automated = true;
          return LineAction::kStop;
        }
      }
    }
    // The folder comes from the first line of any type that carries one.
    if (!cwd) {
      if (auto value = string_member(*object, "cwd")) cwd = std::string(*value);
    }
    // A custom-title line replaces the title, and one without a string customTitle clears it, so a
    // later user message can set the title again.
    if (type == "custom-title") {
      auto custom = string_member(*object, "customTitle");
      title = custom ? std::optional<std::string>(*custom) : std::nullopt;
    } else if (!title && type == "user") {
      auto content = member(*object, "message");
      if (content) content = member(*content, "content");
      if (content && content->is_string()) {
        title = std::string(content->as_string());
      } else if (content && content->is_array()) {
        // Only the first text item is looked at; if it has no string "text", the title stays
        // unset.
        for (json::ValueRef item : content->elements()) {
          if (string_member(item, "type") != "text") continue;
          if (auto text = string_member(item, "text")) title = std::string(*text);
          break;
        }
      }
    }
    // Stopping early can skip a custom title that comes later in the head; the tail pass picks it
    // up.
    return main_seen && title && cwd ? LineAction::kStop : LineAction::kContinue;
  });
  if (automated) return std::nullopt;
  // A file within the head budget was read whole, so a missing title there only falls back to the
  // default below.
  if (size > kHeadBudget && (!title || !cwd)) {
    throw tolvo::Error("Claude metadata scan limit reached");
  }

  // The latest custom title near the end wins over what the head said.
  const std::uint64_t tail_start = size > kTailBudget ? size - kTailBudget : 0;
  if (::lseek(file.get(), static_cast<off_t>(tail_start), SEEK_SET) < 0) {
    base::throw_last_os_error();
  }
  // A tail that starts inside the file may begin mid-line, so its first line is skipped unparsed.
  bool cut = size > kTailBudget;
  read_lines(file.get(), kTailBudget, [&](std::string_view line) {
    if (cut) {
      cut = false;
      return LineAction::kContinue;
    }
    // Only a line that names "custom-title", or spells something with an escape, can be a
    // title line; the others need no parsing.
    if (line.find("custom-title") == std::string_view::npos &&
        line.find('\\') == std::string_view::npos) {
      return LineAction::kContinue;
    }
    auto object = parse_object_line(line, doc_);
    if (!object) return LineAction::kContinue;
    auto session = string_member(*object, "sessionId");
    if (session && *session != conversation_id) return LineAction::kContinue;
    if (string_member(*object, "type") == "custom-title") {
      // Each custom title overwrites the one before, so the last one in the tail wins.
      if (auto custom = string_member(*object, "customTitle")) title = std::string(*custom);
    }
    return LineAction::kContinue;
  });

  // A file with no cwd anywhere in its head counts as unreadable for the scan.
  if (!cwd) throw tolvo::Error("Claude metadata unavailable");
  if (!title) {
    title =
        std::string(pick(options_.language, {.ko = "Claude 대화", .en = "Claude conversation"}));
  }
  SessionEntry entry = build_session_entry(home_, {"official", "claude", conversation_id},
                                           {*cwd, *title, updated_at}, options_.language);
  entry.source_path = path;
  return entry;
}

// The conversation id of a file named by a UUID and ".jsonl", else nothing.
std::optional<std::string_view> conversation_id(std::string_view file_name) {
  if (!base::is_valid_utf8(file_name) || !file_name.ends_with(kConversationSuffix)) {
    return std::nullopt;
  }
  file_name.remove_suffix(kConversationSuffix.size());
  if (!base::parse_uuid(file_name)) return std::nullopt;
  return file_name;
}

}  // namespace

// Returns an empty scan when the projects directory does not exist. Listing errors only set
// partial. Project entries that are links are skipped as partial, while plain files are skipped
// silently.
StoreScan scan_claude_store(const fs::path& home, const ScanOptions& options) {
  const fs::path projects = options.locations.claude_home / "projects";
  if (!path_exists(projects)) return {};
  base::UniqueFd projects_dir = open_trusted_directory(projects);
  StoreScan out;
  bool failed = false;
  auto project_items = list_directory(projects_dir.get(), failed);
  if (failed) out.partial = true;

  ConversationReader reader(home, options);
  std::size_t candidates = 0;
  for (const auto& project : project_items) {
    if (project.is_symlink) {
      out.partial = true;
      continue;
    }
    if (!project.is_directory) continue;
    base::UniqueFd project_dir;
    std::vector<DirectoryItem> files;
    try {
      project_dir = open_trusted_directory_at(projects_dir.get(), project.name.c_str());
      bool files_failed = false;
      files = list_directory(project_dir.get(), files_failed);
      if (files_failed) out.partial = true;
    } catch (const tolvo::Error&) {
      out.partial = true;
      continue;
    }
    for (const auto& file : files) {
      auto id = conversation_id(file.name);
      if (!id) continue;
      // The limit counts conversation files across all projects, automated ones included. The
      // first file past the limit ends the scan with what was found so far.
      if (++candidates > options.limit) {
        out.partial = true;
        return out;
      }
      try {
        if (auto entry = reader.read(project_dir.get(), file.name, *id,
                                     projects / project.name / file.name)) {
          out.entries.push_back(std::move(*entry));
        }
      } catch (const tolvo::Error&) {
        out.partial = true;
      }
    }
  }
  return out;
}

}  // namespace tolvo::remote::history
