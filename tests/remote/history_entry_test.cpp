/*
 * Checks how build_session_entry turns an engine, provider and session ID plus a stored folder,
 * title and time into a SessionEntry. The tests cover the saved ID, which hashes a JSON array, and
 * the folder ID, which hashes the resolved folder bytes. They also cover the shown folder and
 * project names, title cleanup, and the messages for refused rows. Each test makes a fresh
 * HistoryHome, whose home holds a real work folder, so path resolution and the home-relative
 * display run against folders that exist. Refusals go through passes, which yields "ok" or the
 * thrown message.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "remote/history/entry.hpp"
#include "remote/history_fixtures.hpp"
#include "remote/remote_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tolvo::remote::testing::passes;
using namespace tolvo::remote::history;
using tolvo::remote::DisplayLanguage;
using tolvo::testing::HistoryHome;

// A lowercase dashed UUID: the native engine takes it after a "zep-" prefix and the official
// engine takes it bare, as the refusal cases show.
constexpr std::string_view kEntryUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The saved ID written out by hand: the JSON array of the four strings, escaped as JSON.
std::string expected_saved_id(std::string_view engine, std::string_view provider,
                              std::string_view id, std::string_view quoted_folder) {
  // Plain concatenation, so the caller must pass the folder already JSON-escaped; engine, provider
  // and id are placed as they are and must need no escaping.
  std::string text = "[\"" + std::string(engine) + "\",\"" + std::string(provider) + "\",\"" +
                     std::string(id) + "\",\"" + std::string(quoted_folder) + "\"]";
  // "resume-" plus the 64 hex digits of SHA-256 over the array text, so a change to any byte of
  // any of the four strings changes the ID.
  return "resume-" + tolvo::base::sha256_hex(text);
}

// The folder name holds bytes that need JSON escaping, so the saved ID only matches if the entry
// escapes them exactly as written below, while the folder ID hashes the raw bytes.
TEST(HistoryEntryTest, IdentifiersFollowTheFolderBytes) {
  HistoryHome h;
  // A quote, a backslash, a control character and non-ASCII in the folder name.
  const std::string name =
      "a\"b\\c\x01"
      "d \xc3\xa9";
  const fs::path folder = h.work() / name;
  fs::create_directories(folder);
  // The native engine keys sessions as "zep-" plus a UUID; a bare UUID is refused for it.
  const std::string session = "zep-" + std::string(kEntryUuid);

  // The third folder-info member is the update time: 42 must come back unchanged in updated_at.
  SessionEntry entry =
      build_session_entry(h.home(), {"native", "codex", session}, {folder.native(), "Title", 42});
  std::string escaped = h.work().native() + "/a\\\"b\\\\c\\u0001d \xc3\xa9";
  EXPECT_EQ(entry.id, expected_saved_id("native", "codex", session, escaped));
  // Unlike the saved ID, the folder ID hashes the unescaped native path after a "dir-" prefix.
  EXPECT_EQ(entry.directory_id, "dir-" + tolvo::base::sha256_hex(folder.native()));
  EXPECT_EQ(entry.directory_path, folder);
  EXPECT_EQ(entry.session_id, session);
  // The folder exists, so the entry is resumable and unavailable_reason stays empty.
  EXPECT_TRUE(entry.resumable);
  EXPECT_FALSE(entry.unavailable_reason);
  EXPECT_EQ(entry.updated_at, 42u);
  // Shown without the control character.
  EXPECT_EQ(entry.directory, "~/work/a\"b\\cd \xc3\xa9");
  // The project is the last folder component, with the control character dropped the same way as
  // in the shown folder.
  EXPECT_EQ(entry.project, "a\"b\\cd \xc3\xa9");

  // Same conversation, same identifiers; another engine or folder, another saved ID.
  EXPECT_EQ(
      build_session_entry(h.home(), {"native", "codex", session}, {folder.native(), "x", 1}).id,
      entry.id);
  // Same engine, provider and session, but the second entry uses the work folder instead of its
  // child, so the hashed arrays differ.
  EXPECT_NE(build_session_entry(h.home(), {"official", "codex", std::string(kEntryUuid)},
                                {folder.native(), "x", 1})
                .id,
            build_session_entry(h.home(), {"official", "codex", std::string(kEntryUuid)},
                                {h.work().native(), "x", 1})
                .id);
}

// A folder reached through a symlink resolves to its target; a folder that does not exist is kept
// as written and blocks resuming.
TEST(HistoryEntryTest, ResolvesFoldersAndMarksMissingOnes) {
  HistoryHome h;
  // The link sits beside home, not inside it, so the check below depends on resolution alone.
  fs::create_directory_symlink(h.work(), h.root() / "work-link");
  const std::string id(kEntryUuid);

  SessionEntry linked = build_session_entry(h.home(), {"official", "claude", id},
                                            {(h.root() / "work-link").native(), "t", 1});
  // Both the stored path and the folder ID use the link target, so a link and its target share one
  // folder ID.
  EXPECT_EQ(linked.directory_path, h.work());
  EXPECT_EQ(linked.directory_id, "dir-" + tolvo::base::sha256_hex(h.work().native()));

  // gone/../gone names a missing folder; the path is expected back byte for byte, so a missing
  // folder is not tidied lexically either.
  const std::string gone = (h.root() / "gone" / ".." / "gone").native();
  SessionEntry missing = build_session_entry(h.home(), {"official", "claude", id}, {gone, "t", 1});
  EXPECT_EQ(missing.directory_path, gone);
  EXPECT_EQ(missing.directory_id, "dir-" + tolvo::base::sha256_hex(gone));
  EXPECT_FALSE(missing.resumable);
  EXPECT_EQ(missing.unavailable_reason, "Mac에서 원래 작업 폴더를 찾을 수 없습니다.");

  // A NUL byte stored in the folder text must not resolve to the shorter folder before it.
  const std::string with_nul = h.work().native() + std::string("\0x", 2);
  SessionEntry cut = build_session_entry(h.home(), {"official", "claude", id}, {with_nul, "t", 1});
  // The work folder before the NUL exists, so staying unresumable shows the lookup used the full
  // bytes, not a truncated C string.
  EXPECT_EQ(cut.directory_path.native(), with_nul);
  EXPECT_FALSE(cut.resumable);
}

// Titles are trimmed, have whitespace converted, are cut to 180 characters and fall back to a
// per-language placeholder when blank.
TEST(HistoryEntryTest, DisplayTexts) {
  HistoryHome h;
  const std::string id(kEntryUuid);
  // Only the stored title and the language vary; the folder is always the existing work folder.
  auto title = [&](std::string stored, DisplayLanguage language = DisplayLanguage::kEnglish) {
    return build_session_entry(h.home(), {"official", "codex", id}, {h.work().native(), stored, 1},
                               language)
        .title;
  };
  EXPECT_EQ(title(" \t "), "Untitled conversation");
  EXPECT_EQ(title(""), "Untitled conversation");
  EXPECT_EQ(title(" \t ", DisplayLanguage::kKorean), "이름 없는 대화");
  // A line break counts as whitespace and becomes one space.
  EXPECT_EQ(title("Fix\nlogin"), "Fix login");
  EXPECT_EQ(title(std::string(200, 'x')), std::string(180, 'x'));
  EXPECT_EQ(title("\u202e" + std::string(180, 'y')), std::string(180, 'y'));
  EXPECT_EQ(title("  two\u3000 words\u2028"), "two  words");

  struct Folder {
    fs::path path;
    std::string directory;
    std::string project;
  } folders[] = {
      {h.home(), "~/", "home"},
      {h.home() / "app", "~/app", "app"},
      {"/opt/work", "/opt/work", "work"},
      {"/", "/", "Folder"},
  };
  // Home shows as "~/", a subfolder as "~/app", an outside folder stays absolute, and "/" has no
  // last component, so its project is the placeholder "Folder".
  for (const auto& f : folders) {
    SessionEntry entry =
        build_session_entry(h.home(), {"official", "codex", id}, {f.path.native(), "t", 1});
    EXPECT_EQ(entry.directory, f.directory) << f.path;
    EXPECT_EQ(entry.project, f.project) << f.path;
  }
  // The root's placeholder project follows the display language.
  EXPECT_EQ(build_session_entry(h.home(), {"official", "codex", id}, {"/", "t", 1},
                                DisplayLanguage::kKorean)
                .project,
            "폴더");
  // A trailing slash on the home argument is accepted.
  EXPECT_EQ(display_directory("/Users/dev/app", "/Users/dev/"), "~/app");
  // Home must match at a component boundary: /Users/dev is a string prefix of /Users/devil, not
  // its parent, so the path is shown unchanged.
  EXPECT_EQ(display_directory("/Users/devil", "/Users/dev"), "/Users/devil");
}

// UUIDs pass in upper case, braced, with urn:uuid: or without dashes. Each engine requires its own
// prefix rule, only known providers pass, and folders must be absolute and valid UTF-8.
TEST(HistoryEntryTest, RefusesBadRows) {
  HistoryHome h;
  const std::string dir = h.work().native();
  struct Case {
    std::string engine, provider, id;
    std::string folder;
    std::string expected;
  } cases[] = {
      {"native", "codex", "zep-0F8FAD5B-D9CB-469F-A165-70867728950E", dir, "ok"},
      {"native", "codex", "zep-{0f8fad5b-d9cb-469f-a165-70867728950e}", dir, "ok"},
      {"native", "codex", "zep-urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", dir, "ok"},
      {"native", "codex", "zep-0f8fad5bd9cb469fa16570867728950e", dir, "ok"},
      {"native", "codex", "zep-12", dir, "invalid session UUID"},
      {"native", "codex", std::string(kEntryUuid), dir, "native session ID"},
      {"official", "claude", "zep-" + std::string(kEntryUuid), dir, "invalid session UUID"},
      {"official", "gemini", std::string(kEntryUuid), dir, "unknown saved provider"},
      {"official", "codex", std::string(kEntryUuid), "work/app",
       "saved directory must be absolute"},
      {"official", "codex", std::string(kEntryUuid), "", "saved directory must be absolute"},
      {"official", "codex", std::string(kEntryUuid), "/tmp/\xff",
       "path contains invalid UTF-8 characters"},
  };
  // Only the message text is compared, so changing a refusal message means updating the matching
  // row.
  for (const auto& c : cases) {
    EXPECT_EQ(passes([&] {
                build_session_entry(h.home(), {c.engine, c.provider, c.id}, {c.folder, "t", 1});
              }),
              c.expected)
        << c.id << " " << c.folder;
  }
}

}  // namespace
