/*
 * Builds the listed entry of one stored conversation. It checks the source's session ID and
 * provider and the row's folder, resolves that folder, and derives the saved ID and folder ID from
 * SHA-256 digests of the resolved path text. It then makes the title, folder and project texts
 * through bounded_display_text, which strips control and bidirectional formatting characters and
 * caps the length. A folder that does not resolve, or is not a directory owned by the effective
 * user, still yields an entry, marked not resumable with a reason.
 */
#include "remote/history/entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/digest.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "remote/history/path_components.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTitleLimit = 180;
constexpr std::size_t kDirectoryLimit = 512;

// The explicit embeddings and overrides U+202A to U+202E and the isolates U+2066 to U+2069;
// dropping them keeps a title from reordering the text shown around it.
bool is_bidi_format(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

void check_session_id(const EntrySource& source) {
  std::string_view uuid = source.session_id;
  // Native IDs carry "zep-" before the UUID, so a bare UUID from the native engine fails here with
  // "native session ID".
  if (source.engine == "native") {
    if (!uuid.starts_with("zep-")) throw tolvo::Error("native session ID");
    uuid.remove_prefix(4);
  }
  if (!base::parse_uuid(uuid)) throw tolvo::Error("invalid session UUID");
}

bool is_own_directory(const fs::path& path) {
  struct stat st;
  // stat takes a C string, so an embedded NUL would make it check a shorter path; such a path is
  // refused instead.
  if (path.native().find('\0') != std::string::npos) return false;
  // stat follows symbolic links, so a link to a directory the user owns also counts as resumable.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Hashing a JSON array keeps the fields apart: the fields "ab","c" and "a","bc" give different
// arrays, where plain joining would give the same text.
std::string saved_id(const EntrySource& source, std::string_view directory_path) {
  json::Writer writer;
  writer.begin_array();
  writer.string(source.engine);
  writer.string(source.provider);
  writer.string(source.session_id);
  writer.string(directory_path);
  writer.end_array();
  return "resume-" + base::sha256_hex(writer.view());
}

std::string project_label(const fs::path& directory, DisplayLanguage language) {
  auto components = path_components(directory.native());
  // A root or a final ".." or "." is no name, so "/" or "/a/.." gets the localized folder word
  // instead.
  if (!components.empty() && components.back().kind == PathComponent::Kind::kName &&
      base::is_valid_utf8(components.back().text)) {
    return bounded_display_text(components.back().text, kTitleLimit);
  }
  return std::string(pick(language, {.ko = "폴더", .en = "Folder"}));
}

}  // namespace

std::string bounded_display_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  // The limit counts kept scalars, not bytes: with limit 3, "a", a control character, a tab and
  // "bc" keep "a", a space and "b" and stop.
  for (std::size_t pos = 0; pos < text.size() && kept < limit;) {
    auto step = base::decode_utf8(text, pos);
    char32_t c = step.scalar;
    // Mapping comes before the control check, so a character that counts both as white space and
    // as control becomes a space instead of being dropped.
    if (base::is_unicode_whitespace(c)) c = ' ';
    if (!base::is_control_character(c) && !is_bidi_format(c)) {
      base::append_utf8(out, c);
      ++kept;
    }
    pos += step.length;
  }
  return std::string(base::trim_unicode_whitespace(out));
}

std::string display_directory(const fs::path& directory, const fs::path& home) {
  auto path = path_components(directory.native());
  auto prefix = path_components(home.native());
  // Components are compared, not text, so home "/home/a" is no prefix of "/home/ab"; an empty home
  // never matches, and the home folder itself gives "~/".
  bool under_home = !prefix.empty() && prefix.size() <= path.size() &&
                    std::equal(prefix.begin(), prefix.end(), path.begin());
  if (!under_home) return bounded_display_text(directory.native(), kDirectoryLimit);
  std::string out = "~/";
  for (std::size_t i = prefix.size(); i < path.size(); ++i) {
    if (i > prefix.size()) out += '/';
    switch (path[i].kind) {
      case PathComponent::Kind::kName:
        out += path[i].text;
        break;
      case PathComponent::Kind::kParent:
        out += "..";
        break;
      case PathComponent::Kind::kCurrent:
        out += '.';
        break;
      case PathComponent::Kind::kRoot:
        break;
    }
  }
  return bounded_display_text(out, kDirectoryLimit);
}

SessionEntry build_session_entry(const fs::path& home, const EntrySource& source,
                                 const EntryRow& row, DisplayLanguage language) {
  check_session_id(source);
  if (source.provider != "claude" && source.provider != "codex") {
    throw tolvo::Error("unknown saved provider");
  }
  if (!row.directory.starts_with('/')) throw tolvo::Error("saved directory must be absolute");

  SessionEntry entry;
  // When the folder cannot be resolved, the stored text is used, so a vanished folder still gets
  // an entry and IDs.
  entry.directory_path = canonical_path(fs::path(row.directory)).value_or(fs::path(row.directory));
  const std::string& directory = entry.directory_path.native();
  entry.resumable = is_own_directory(entry.directory_path);
  // The check runs on the resolved path because it, not the stored text, feeds the IDs and the
  // display texts.
  if (!base::is_valid_utf8(directory)) {
    throw tolvo::Error("path contains invalid UTF-8 characters");
  }
  entry.id = saved_id(source, directory);
  entry.session_id = source.session_id;
  entry.engine = source.engine;
  entry.provider = source.provider;

  std::string_view title = row.title;
  // A title that is empty or only white space takes the localized placeholder before it is
  // bounded.
  if (base::trim_unicode_whitespace(title).empty()) {
    title = pick(language, {.ko = "이름 없는 대화", .en = "Untitled conversation"});
  }
  entry.title = bounded_display_text(title, kTitleLimit);
  entry.directory_id = "dir-" + base::sha256_hex(directory);
  entry.directory = display_directory(entry.directory_path, home);
  entry.project = project_label(entry.directory_path, language);
  if (!entry.resumable) entry.unavailable_reason = std::string(kMissingFolderReason);
  entry.updated_at = row.updated_at;
  return entry;
}

}  // namespace tolvo::remote::history
