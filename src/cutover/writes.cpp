/*
 * Writes cut-over records and session files through one helper, write_file. Each public writer
 * passes a Texts table naming its error words and whether it creates a new record or replaces one.
 * write_file refuses an existing new-record target, rejects a path without a filename and creates
 * the folder. It then writes through the platform layer, mapping a failure's step to the writer's
 * words. The digest helpers load a manifest and hash its canonical text, either throwing,
 * returning none or adding context.
 */
#include "cutover/writes.hpp"

#include "base/files.hpp"
#include "cutover/files.hpp"
#include "cutover/import.hpp"
#include "platform/durable_file.hpp"
#include "session_files/manifest_file.hpp"

namespace tolvo::cutover {

namespace {

// The words of one writer. A failure of the system without words of its own gets
// `other_context`, so that the message names the file.
struct Texts {
  // True selects write_new_file and the refusal of an existing target; false replaces the file.
  bool new_record;
  std::string_view exists;  // followed by the target
  std::string_view no_parent;
  std::string_view folder_context;  // followed by the folder
  std::string_view temp_context;    // followed by the folder
  std::string_view move_context;    // followed by the target
  std::string_view other_context;   // followed by the target
};

std::string with_path(std::string_view text, const std::filesystem::path& path) {
  return std::string(text) + base::display_path(path);
}

void write_file(const std::filesystem::path& target, std::string_view bytes, const Texts& texts) {
  if (texts.new_record && path_exists(target)) throw Error(with_path(texts.exists, target));
  // A target such as "state/" has no filename and fails here, before any folder is created.
  if (!target.has_filename()) throw Error(std::string(texts.no_parent));
  const std::filesystem::path folder = target.parent_path();
  // A bare file name has an empty parent, so no folder is created and the file goes in the working
  // folder.
  if (!folder.empty()) {
    try {
      base::create_folders(folder, 0700);
    } catch (const std::exception&) {
      // A writer without folder words gets its general words and the target, so the message still
      // names the file.
      if (texts.folder_context.empty())
        rethrow_with_context(with_path(texts.other_context, target));
      rethrow_with_context(with_path(texts.folder_context, folder));
    }
  }
  try {
    if (texts.new_record) {
      platform::write_new_file(target, bytes, platform::WriteOptions{0600});
    } else {
      platform::replace_file(target, bytes, platform::WriteOptions{0600});
    }
  } catch (const platform::FileWriteError& e) {
    // Steps without words of their own, or failures that are not FileWriteError, fall to the later
    // handlers. For example, the state file's create-temp failure reads "cannot update cutover
    // state " plus the target.
    if (e.step() == platform::WriteStep::kCreateTemp && !texts.temp_context.empty()) {
      // A bare file name reports its folder as ".".
      rethrow_with_context(with_path(texts.temp_context, folder.empty() ? "." : folder));
    }
    if (e.step() == platform::WriteStep::kMove && !texts.move_context.empty()) {
      rethrow_with_context(with_path(texts.move_context, target));
    }
    rethrow_with_context(with_path(texts.other_context, target));
  }
}

// No folder, temp or move words, so every failure after the checks reads "cannot write cutover
// record " plus the target.
constexpr Texts kAcknowledgementTexts{true,
                                      "refusing to overwrite existing cutover acknowledgement ",
                                      "acknowledgement path has no parent",
                                      {},
                                      {},
                                      {},
                                      "cannot write cutover record "};

}  // namespace

void write_new_manifest(const std::filesystem::path& path,
                        const session_files::persistence::SessionManifest& manifest) {
  // Validation comes first, so an invalid manifest fails before any path check or folder creation.
  session_files::persistence::validate_manifest(manifest);
  // A failed move uses the same words as an existing target.
  static constexpr Texts kTexts{true,
                                "refusing to overwrite existing session manifest ",
                                "session manifest path has no parent directory",
                                "cannot create session state directory ",
                                "cannot create temporary manifest in ",
                                "refusing to overwrite existing session manifest ",
                                "cannot write session manifest "};
  write_file(path, session_files::persistence::manifest_text(manifest), kTexts);
}

void write_backup(const std::filesystem::path& path, std::string_view bytes) {
  static constexpr Texts kTexts{true,
                                "refusing to overwrite existing backup ",
                                "backup path has no parent",
                                {},
                                {},
                                {},
                                "cannot write backup "};
  write_file(path, bytes, kTexts);
}

void write_acknowledgement(const std::filesystem::path& path,
                           const CutoverAcknowledgement& record) {
  write_file(path, record_text(record), kAcknowledgementTexts);
}

// An install journal written this way refuses to overwrite, unlike write_state_file.
void write_acknowledgement(const std::filesystem::path& path, const CutoverInstallJournal& record) {
  write_file(path, record_text(record), kAcknowledgementTexts);
}

void write_state_file(const std::filesystem::path& path, const CutoverInstallJournal& journal) {
  // Move failures and all others share the same words.
  static constexpr Texts kTexts{false,
                                {},
                                "cutover state path has no parent",
                                {},
                                {},
                                "cannot update cutover state ",
                                "cannot update cutover state "};
  write_file(path, record_text(journal), kTexts);
}

std::string manifest_digest(const std::filesystem::path& path) {
  return manifest_sha256(session_files::persistence::load_manifest(path));
}

// Any exception becomes none, and none never equals a digest string, so comparisons with it simply
// fail.
std::optional<std::string> manifest_digest_if_valid(const std::filesystem::path& path) {
  try {
    return manifest_digest(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// rethrow_with_context does not return, so no value follows the catch.
std::string manifest_digest_or(const std::filesystem::path& path, const char* context) {
  try {
    return manifest_digest(path);
  } catch (const std::exception&) {
    rethrow_with_context(context);
  }
}

}  // namespace tolvo::cutover
