#pragma once

// One saved conversation as the history lists it: the identifiers the paired app asks for it
// by, the texts it shows, whether it can be continued here, and where its contents live.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "remote/core/language.hpp"

namespace tolvo::remote::history {

struct SessionEntry {
  std::string id;                        // "resume-" and 64 lower-case hexadecimal digits
  std::string session_id;                // the store's own id ("zep-…" in zep's native store)
  std::string engine;                    // "native" (zep) or "official" (Codex, Claude Code)
  std::string provider;                  // "codex" or "claude"
  std::string title;                     // at most 180 characters
  std::string directory_id;              // "dir-" and 64 lower-case hexadecimal digits
  std::string directory;                 // display form of the folder, at most 512 characters
  std::string project;                   // folder label, at most 180 characters
  std::filesystem::path directory_path;  // canonical when it resolves, else the stored text
  std::optional<std::string> unavailable_reason;  // present exactly when not resumable
  std::optional<std::string> match_excerpt;
  std::optional<std::filesystem::path> source_path;  // the file holding the conversation
  std::uint64_t updated_at = 0;                      // milliseconds since the Unix epoch
  bool resumable = false;

  friend bool operator==(const SessionEntry&, const SessionEntry&) = default;
};

// Where a conversation comes from.
struct EntrySource {
  std::string_view engine;
  std::string_view provider;
  std::string_view session_id;
};

// What its store row says.
struct EntryRow {
  std::string_view directory;  // the stored working folder
  std::string_view title;
  std::uint64_t updated_at = 0;
};

inline constexpr std::string_view kMissingFolderReason =
    "Mac에서 원래 작업 폴더를 찾을 수 없습니다.";

// Builds the entry of one stored conversation. Throws tolvo::Error: "native session ID", a
// session id that is not a UUID, "unknown saved provider", "saved directory must be
// absolute", "path contains invalid UTF-8 characters". A folder that cannot be resolved or
// read is no failure: the entry is then not resumable.
SessionEntry build_session_entry(const std::filesystem::path& home, const EntrySource& source,
                                 const EntryRow& row,
                                 DisplayLanguage language = DisplayLanguage::kEnglish);

// Text fit for display: white space becomes a space, control characters and bidirectional
// formatting characters are dropped, at most `limit` characters are kept (dropped ones do not
// count), and white space is trimmed from both ends.
std::string bounded_display_text(std::string_view text, std::size_t limit);

// "~/" and the rest when the folder lies under the home folder (component by component),
// else the whole path; then bounded to 512 characters.
std::string display_directory(const std::filesystem::path& directory,
                              const std::filesystem::path& home);

// The same display form, under the name the pane catalog and the project list use.
inline std::string to_display_string(const std::filesystem::path& path,
                                     const std::filesystem::path& home) {
  return display_directory(path, home);
}

// A copy with every field, the optional ones included.
inline SessionEntry clone_entry(const SessionEntry& entry) {
  return entry;
}

}  // namespace tolvo::remote::history
