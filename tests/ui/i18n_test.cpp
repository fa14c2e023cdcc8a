// The interface language: the locale decision, saving the preference into config.toml, and
// the client's texts in both languages.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.hpp"
#include "base/text.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/config/default_config.hpp"
#include "ui/config/i18n_pick.hpp"

namespace tolvo::ui::i18n {
namespace {

using testing::ScopedEnv;

using P = LanguagePreference;

TEST(IsKorean, DecidesFromPreferenceLocaleAndSystemEntry) {
  struct Case {
    P preference;
    LocaleInputs locale;
    std::optional<std::string> entry;
    bool korean;
  };
  const std::vector<Case> cases = {
      {P::kEn, {std::nullopt, std::nullopt, "ko_KR.UTF-8"}, std::nullopt, false},
      {P::kKo, {"C", std::nullopt, std::nullopt}, std::nullopt, true},
      {P::kAuto, {std::nullopt, std::nullopt, "ko_KR.UTF-8"}, std::nullopt, true},
      {P::kAuto, {"ko-KR", std::nullopt, std::nullopt}, std::nullopt, true},
      {P::kAuto, {"KO", std::nullopt, std::nullopt}, std::nullopt, true},
      {P::kAuto, {"Ko_kr", std::nullopt, std::nullopt}, std::nullopt, true},
      {P::kAuto, {"ko@euro", std::nullopt, std::nullopt}, std::nullopt, true},
      {P::kAuto, {"  ko  ", std::nullopt, std::nullopt}, std::nullopt, true},
      {P::kAuto, {"kor", std::nullopt, std::nullopt}, std::nullopt, false},
      {P::kAuto, {"C", std::nullopt, std::nullopt}, std::nullopt, false},
      {P::kAuto, {"en_US.UTF-8", std::nullopt, std::nullopt}, std::nullopt, false},
      {P::kAuto, {"ja", std::nullopt, std::nullopt}, std::nullopt, false},
      // A blank value is skipped; a non-blank one decides even when it is not Korean.
      {P::kAuto, {"   ", std::nullopt, "ko_KR.UTF-8"}, std::nullopt, true},
      {P::kAuto, {"C", std::nullopt, "ko_KR.UTF-8"}, std::nullopt, false},
      {P::kAuto, {std::nullopt, "ko", "en"}, std::nullopt, true},
      // The system entry counts only when every locale value is absent or blank.
      {P::kAuto, {std::nullopt, std::nullopt, std::nullopt}, "ko-KR", true},
      {P::kAuto, {"", " ", std::nullopt}, "ko-KR", true},
      {P::kAuto, {"en", std::nullopt, std::nullopt}, "ko-KR", false},
      {P::kAuto, {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, false},
      // Two bytes that are not ASCII "ko".
      {P::kAuto, {"\xC3\xB6", std::nullopt, std::nullopt}, std::nullopt, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(is_korean(c.preference, c.locale, c.entry), c.korean) << "case " << i;
  }
}

TEST(Pick, TheFlagAloneDecidesWhateverThreadAsks) {
  // The language is the caller's argument, not state kept by the thread that asks.
  constexpr base::Text kClose = {.ko = "닫기", .en = "Close"};
  std::string_view english;
  std::string_view korean;
  std::thread([&] {
    english = pick(false, kClose);
    korean = pick(true, kClose);
  }).join();
  EXPECT_EQ(english, "Close");
  EXPECT_EQ(korean, "닫기");
  // The picked text is the text's own static characters, not a copy.
  EXPECT_EQ(pick(true, kClose).data(), kClose.ko.data());
  EXPECT_EQ(pick(false, kClose).data(), kClose.en.data());
}

TEST(Pick, FormatFillsThePickedTextWithTheSameValues) {
  EXPECT_EQ(
      format(true, {.ko = " {} {} · {}개 프로젝트", .en = " {} {} · {} projects"}, "▸", "요청1", 3),
      " ▸ 요청1 · 3개 프로젝트");
  EXPECT_EQ(format(false, {.ko = " {} {} · {}개 프로젝트", .en = " {} {} · {} projects"}, "▸",
                   "Requests 1", 3),
            " ▸ Requests 1 · 3 projects");
  // A value is never read as a format: braces in it come out as they are.
  EXPECT_EQ(format(false, {.ko = "재연결 중 · {}", .en = "Reconnecting · {}"}, "/tmp/{}"),
            "Reconnecting · /tmp/{}");
  // The link's reconnect notice, which the state recognises in either language.
  EXPECT_EQ(std::string(pick(true, kReconnecting)) + "/s", "재연결 중 · /s");
  EXPECT_EQ(std::string(pick(false, kReconnecting)) + "/s", "Reconnecting · /s");
}

// ---- save_language on real files -------------------------------------------------------------

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

struct Client {
  Client(std::optional<std::filesystem::path> p = std::nullopt, P pref = P::kAuto, bool k = false)
      : path(std::move(p)), preference(pref), korean(k) {}
  std::optional<std::filesystem::path> path;
  P preference;
  bool korean;
  std::string status;
  std::exception_ptr save(P to) { return save_language({path, preference, korean, status}, to); }
};

std::vector<std::string> chain_of(std::exception_ptr e) {
  return e ? error_chain(e) : std::vector<std::string>{};
}

TEST(SaveLanguage, ReplacesOnlyTheQuotedValue) {
  testing::TempDir dir;
  ScopedEnv lang("LANG", "C");
  auto path = dir / "config.toml";
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"language = 'en' # mine\n[theme]\nname = \"paper\"\n",
       "language = \"ko\" # mine\n[theme]\nname = \"paper\"\n"},
      {"# top\n\nlanguage=\"auto\"\r\n", "# top\n\nlanguage=\"ko\"\r\n"},
      {"language = \"\"\"\nen\"\"\"   # multi\nx = 1\n", "language = \"ko\"   # multi\nx = 1\n"},
      {"language = '한국어' \n", "language = \"ko\" \n"},
      {"[theme]\nname = \"paper\"\n", "language = \"ko\"\n[theme]\nname = \"paper\"\n"},
      {"", "language = \"ko\"\n"},
      {"\xEF\xBB\xBFlanguage = \"en\" # marked\n", "\xEF\xBB\xBFlanguage = \"ko\" # marked\n"},
      {"\xEF\xBB\xBF[theme]\n", "\xEF\xBB\xBFlanguage = \"ko\"\n[theme]\n"},
  };
  for (const auto& c : cases) {
    spit(path, c.before);
    ::chmod(path.c_str(), 0640);
    Client client{path};
    EXPECT_EQ(client.save(P::kKo), nullptr) << c.before;
    EXPECT_EQ(slurp(path), c.after) << c.before;
    EXPECT_EQ(testing::permissions_of(path), 0640u);
    EXPECT_EQ(client.preference, P::kKo);
    EXPECT_TRUE(client.korean);
    EXPECT_EQ(client.status, "언어 설정 저장됨");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
  }
}

TEST(SaveLanguage, CreatesFoldersAndTheFileFromTheBuiltInText) {
  testing::TempDir dir;
  ScopedEnv lang("LANG", "C");
  auto path = dir / "a/b/config.toml";
  Client client{path, P::kKo, true};
  EXPECT_EQ(client.save(P::kEn), nullptr);
  std::string expected(config::kDefaultConfig);
  expected.replace(expected.find("\"auto\""), 6, "\"en\"");
  EXPECT_EQ(slurp(path), expected);
  EXPECT_EQ(testing::permissions_of(path), 0600u);
  EXPECT_EQ(testing::permissions_of(dir / "a"), 0700u);
  EXPECT_EQ(testing::permissions_of(dir / "a/b"), 0700u);
  EXPECT_FALSE(client.korean);
  EXPECT_EQ(client.status, "Language saved");
}

TEST(SaveLanguage, RefusesAValueThatIsNotAStringAndLeavesTheFile) {
  testing::TempDir dir;
  auto path = dir / "config.toml";
  struct Case {
    std::string text;
    std::vector<std::string> causes;
  };
  const std::vector<Case> cases = {
      {"language = 1\n", {"language must be a string: auto, en or ko"}},
      {"[language]\nx = 1\n", {"language must be a string: auto, en or ko"}},
      {"language = \n",
       {"invalid configuration TOML",
        "TOML parse error at line 1, column 12\n  |\n1 | language = \n  |            ^\nError "
        "while parsing key-value pair: expected value, saw '\\n'"}},
  };
  for (const auto& c : cases) {
    spit(path, c.text);
    for (bool korean : {false, true}) {
      Client client{path, P::kEn, korean};
      client.status = "before";
      auto chain = chain_of(client.save(P::kKo));
      std::vector<std::string> expected = {
          (korean ? "언어 설정을 저장하지 못했습니다: " : "Could not save language to ") +
          path.string()};
      expected.insert(expected.end(), c.causes.begin(), c.causes.end());
      EXPECT_EQ(chain, expected);
      EXPECT_EQ(slurp(path), c.text);
      EXPECT_EQ(client.preference, P::kEn);
      EXPECT_EQ(client.korean, korean);
      EXPECT_EQ(client.status, "before");
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
    }
  }
}

TEST(SaveLanguage, WritesThroughASymbolicLink) {
  testing::TempDir dir;
  ScopedEnv lang("LANG", "C");
  std::filesystem::create_directory(dir / "real");
  auto real = dir / "real/config.toml";
  auto link = dir / "config.toml";
  spit(real, "language = \"en\"\n");
  ::chmod(real.c_str(), 0604);
  std::filesystem::create_symlink("real/config.toml", link);
  Client client{link};
  EXPECT_EQ(client.save(P::kAuto), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(real), "language = \"auto\"\n");
  EXPECT_EQ(testing::permissions_of(real), 0604u);
  EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"config.toml"});
}

TEST(SaveLanguage, AWriteFailureNamesBothPathsAndKeepsTheState) {
  testing::TempDir dir;
  auto path = dir / "config.toml";
  spit(path, "language = \"en\"\n");
  // A file size limit below the new text makes the write fail, for any user.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Client client{path, P::kEn};
  auto chain = chain_of(client.save(P::kKo));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "Could not save language to " + path.string());
  EXPECT_EQ(chain[1], "could not save language to " + path.string());
  EXPECT_EQ(slurp(path), "language = \"en\"\n");
  EXPECT_EQ(client.preference, P::kEn);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.toml"});
}

TEST(SaveLanguage, WithoutAPathOnlyTheStateChanges) {
  ScopedEnv all("LC_ALL", "ko_KR.UTF-8");
  Client client;
  EXPECT_EQ(client.save(P::kAuto), nullptr);
  EXPECT_EQ(client.preference, P::kAuto);
  EXPECT_TRUE(client.korean);
  EXPECT_EQ(client.status, "언어 설정 저장됨");
}

// ---- the client's texts, as the source writes them ----------------------------------------

std::vector<std::string> placeholders(std::string_view text) {
  static const std::regex re(R"(\{[^{}]*\})");
  std::vector<std::string> out;
  std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

std::pair<std::string_view, std::string_view> outer_space(std::string_view text) {
  std::size_t head = text.find_first_not_of(" \n");
  if (head == std::string_view::npos) return {text, ""};
  std::size_t tail = text.find_last_not_of(" \n");
  return {text.substr(0, head), text.substr(tail + 1)};
}

// Whether the text holds a Hangul syllable or letter.
bool has_hangul(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    base::Utf8Step step = base::decode_utf8(text, at);
    char32_t c = step.scalar;
    if ((c >= 0xac00 && c <= 0xd7a3) || (c >= 0x1100 && c <= 0x11ff) ||
        (c >= 0x3130 && c <= 0x318f))
      return true;
    at += step.length;
  }
  return false;
}

// Braces that are neither a placeholder nor an escaped "{{" or "}}": a format error waiting for
// the text's first use.
bool has_stray_brace(std::string_view text) {
  static const std::regex placeholder(R"(\{\{|\}\}|\{[^{}]*\})");
  std::string rest = std::regex_replace(std::string(text), placeholder, "");
  return rest.find_first_of("{}") != std::string::npos;
}

// The value of one or more adjacent string literals as the source writes them ("a" "b", with
// white space between), or nothing when the source there is not such literals.
std::optional<std::string> literal_value(std::string_view source, std::size_t& at) {
  auto skip_space = [&] {
    while (at < source.size() &&
           std::string_view(" \t\n").find(source[at]) != std::string_view::npos)
      ++at;
  };
  skip_space();
  if (at >= source.size() || source[at] != '"') return std::nullopt;
  std::string value;
  while (at < source.size() && source[at] == '"') {
    for (++at; at < source.size() && source[at] != '"'; ++at) {
      if (source[at] == '\n') return std::nullopt;
      if (source[at] != '\\') {
        value += source[at];
        continue;
      }
      ++at;
      if (at >= source.size()) return std::nullopt;
      switch (source[at]) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case '"':
        case '\\':
        case '\'':
          value += source[at];
          break;
        default:
          return std::nullopt;  // an escape the texts do not use: read it as unknown
      }
    }
    if (at >= source.size()) return std::nullopt;
    ++at;
    skip_space();
  }
  return value;
}

struct SourceText {
  std::string where;  // file:line
  std::string ko;
  std::string en;
};

// Every text of the client written as literals, `{.ko = "…", .en = "…"}`, in the files of src/ui.
// A `.ko = "` that is not followed by that whole form is reported as unread, so that a text
// cannot slip past the checks below by being written another way.
std::vector<SourceText> client_texts(std::vector<std::string>& unread) {
  std::vector<SourceText> texts;
  const std::filesystem::path root = std::filesystem::path(TOLVO_SOURCE_DIR) / "src/ui";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    const std::string source = slurp(entry.path());
    const std::string name = entry.path().lexically_relative(TOLVO_SOURCE_DIR).string();
    static const std::regex ko_member(R"(\.ko\s*=\s*")");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), ko_member);
         it != std::sregex_iterator(); ++it) {
      const auto line = std::count(source.begin(), source.begin() + it->position(), '\n') + 1;
      const std::string where = name + ":" + std::to_string(line);
      std::size_t at = static_cast<std::size_t>(it->position() + it->length() - 1);
      std::optional<std::string> ko = literal_value(source, at);
      // Then ", .en = ", with any white space around its parts.
      auto take = [&](std::string_view word) {
        while (at < source.size() && std::isspace(static_cast<unsigned char>(source[at])))
          ++at;
        if (source.compare(at, word.size(), word) != 0) return false;
        at += word.size();
        return true;
      };
      if (!ko || !take(",") || !take(".en") || !take("=")) {
        unread.push_back(where);
        continue;
      }
      std::optional<std::string> english = literal_value(source, at);
      if (!english || at >= source.size() || source[at] != '}') {
        unread.push_back(where);
        continue;
      }
      texts.push_back({where, std::move(*ko), std::move(*english)});
    }
  }
  return texts;
}

// What every text of the client must hold, whatever texts are added: a Korean text, and an
// English twin that is English, formats with the same arguments in the same order, and keeps the
// Korean text's outer spaces and line breaks (texts are joined and aligned by them); one Korean
// text has the same English twin wherever it is written.
TEST(Texts, EveryTextIsAKoreanTextWithAnEnglishTwinOfTheSameShape) {
  // The two zep header words that have no English label: shown as the header writes them.
  const std::set<std::string> kept_in_korean = {"문맥 압축 중", "취소 요청 중"};
  std::vector<std::string> unread;
  const std::vector<SourceText> texts = client_texts(unread);
  EXPECT_EQ(unread, std::vector<std::string>{}) << "texts written in a form this test cannot read";
  ASSERT_FALSE(texts.empty());
  std::map<std::string, std::string> twin_of;
  for (const SourceText& text : texts) {
    SCOPED_TRACE(text.where + " " + text.ko);
    for (std::string_view side : {std::string_view(text.ko), std::string_view(text.en)}) {
      EXPECT_FALSE(side.empty());
      EXPECT_TRUE(base::is_valid_utf8(side)) << side;
      // Only line breaks: any other control would steer the terminal the text is drawn on.
      std::string without_breaks(side);
      std::erase(without_breaks, '\n');
      EXPECT_FALSE(base::contains_control_character(without_breaks)) << side;
      EXPECT_FALSE(has_stray_brace(side)) << side;
    }
    EXPECT_TRUE(has_hangul(text.ko)) << "the Korean text is not Korean";
    if (kept_in_korean.contains(text.ko)) {
      EXPECT_EQ(text.en, text.ko);
    } else {
      EXPECT_FALSE(has_hangul(text.en)) << "left untranslated: " << text.en;
    }
    EXPECT_EQ(placeholders(text.ko), placeholders(text.en));
    EXPECT_EQ(outer_space(text.ko), outer_space(text.en));
    auto [at, fresh] = twin_of.emplace(text.ko, text.en);
    EXPECT_EQ(at->second, text.en) << "the same Korean text with another English twin";
  }
}

}  // namespace
}  // namespace tolvo::ui::i18n
