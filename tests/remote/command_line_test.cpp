// The records a command line of tolvo-remote is turned into, and the lines it refuses.

#include "remote/main/cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scoped_env.hpp"

namespace tolvo::remote::cli {
namespace {

using tolvo::testing::ScopedEnv;

// status stays -1 when parsing produced Args. Otherwise it holds the exit status, and out and err
// hold whatever the parser printed.
struct Parsed {
  std::optional<Args> args;
  int status = -1;
  std::string out, err;
};

// The parser returns either Args or an int exit status, for help output or a refused line. This
// flattens that choice into Parsed and keeps both output streams for the checks.
Parsed parse(std::vector<std::string> words) {
  std::ostringstream out, err;
  Parsed p;
  auto result = parse_command_line(words, out, err);
  if (auto* args = std::get_if<Args>(&result)) {
    p.args = std::move(*args);
  } else {
    p.status = std::get<int>(result);
  }
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(RemoteCommandLine, RecordsOfEachSubcommand) {
  // The variable is unset, so language stays nullopt unless a case passes --language.
  ScopedEnv language("TOLVO_LANGUAGE", nullptr);
  using main::Language;
  // The cases show that --language is accepted both before and after the subcommand. They also
  // show that absent switches such as --json, --wait or --dev-loopback default to false, and that
  // --before takes INT64_MAX, the largest signed 64-bit value.
  struct Case {
    std::vector<std::string> words;
    Args expected;
  } cases[] = {
      {{"history"}, {std::nullopt, History{}}},
      {{"history", "--directory-id", "d", "--cursor", "c", "--query", "q", "--provider", "codex",
        "--engine", "native", "--after", "0", "--before", "9223372036854775807", "--scope", "all",
        "--wait", "--summary"},
       {std::nullopt, History{"d", "c", "q", "codex", "native", 0, INT64_MAX, "all", true, true}}},
      {{"saved-transcript", "--saved-id", "resume-1", "--summary", "--language", "ko"},
       {Language::kKo, SavedTranscript{"resume-1", true}}},
      {{"--language", "en", "saved-transcript", "--saved-id", "x"},
       {Language::kEn, SavedTranscript{"x", false}}},
      {{"pair", "--config", "/c", "--json"}, {std::nullopt, Pair{"/c", true}}},
      {{"pair", "--config", "/c"}, {std::nullopt, Pair{"/c", false}}},
      {{"init", "--config", "/c", "--relay-config", "/r"}, {std::nullopt, Init{"/c", "/r", {}}}},
      {{"run", "--config", "/c"}, {std::nullopt, cli::Run{"/c"}}},
      {{"devices", "--config", "/c"}, {std::nullopt, Devices{"/c"}}},
      {{"revoke", "--config", "/c", "--device", "d1"}, {std::nullopt, Revoke{"/c", "d1"}}},
      {{"account", "manage", "--config", "/c", "--dev-loopback"},
       {std::nullopt, Account{account::Manage{"/c", {}, true}}}},
      {{"account", "register", "--origin", "https://a", "--email", "e@x", "--name", "Mac",
        "--config", "/c", "--runtime-dir", "/r"},
       {std::nullopt, Account{account::Register{{"https://a", "e@x", false}, "Mac", "/c", "/r"}}}},
      {{"account", "macs", "--origin", "http://127.0.0.1", "--email", "e@x", "--dev-loopback"},
       {std::nullopt, Account{account::Macs{{"http://127.0.0.1", "e@x", true}}}}},
      {{"account", "run", "--config", "/c"}, {std::nullopt, Account{account::Run{"/c"}}}},
      {{"account", "service", "status", "--config", "/c"},
       {std::nullopt, Account{account::Service{account::service::Status{"/c"}}}}},
      {{"account", "service", "print", "--config", "/c", "--language", "auto"},
       {Language::kAuto, Account{account::Service{account::service::Print{"/c"}}}}},
  };
  for (const auto& c : cases) {
    auto p = parse(c.words);
    // This stops at the first unparsed line and prints the parser's error text.
    ASSERT_TRUE(p.args) << c.words[0] << ": " << p.err;
    EXPECT_EQ(*p.args, c.expected) << c.words[0] << " " << c.words.size();
  }
}

TEST(RemoteCommandLine, LanguageFromTheEnvironmentIsCheckedLikeTheOption) {
  {
    // The environment variable sets the language, but an explicit --language option overrides it.
    ScopedEnv language("TOLVO_LANGUAGE", "en");
    EXPECT_EQ(parse({"history"}).args->language, main::Language::kEn);
    EXPECT_EQ(parse({"history", "--language", "ko"}).args->language, main::Language::kKo);
  }
  // An unsupported value from the environment fails like a bad option. Exit status is 2, and the
  // message names TOLVO_LANGUAGE as the source and lists the allowed values.
  ScopedEnv language("TOLVO_LANGUAGE", "fr");
  auto p = parse({"history"});
  EXPECT_EQ(p.status, 2);
  EXPECT_NE(p.err.find("invalid value 'fr' for '--language <LANGUAGE>' (from TOLVO_LANGUAGE)"),
            std::string::npos)
      << p.err;
  EXPECT_NE(p.err.find("[possible values: auto, en, ko]"), std::string::npos) << p.err;
}

TEST(RemoteCommandLine, HelpListsTheSubcommandsInOrder) {
  ScopedEnv language("TOLVO_LANGUAGE", nullptr);
  auto p = parse({"--help"});
  EXPECT_EQ(p.status, 0);
  // Each search starts where the previous name was found, so the loop fails if any subcommand is
  // listed out of order.
  std::size_t at = 0;
  for (const char* name : {"saved-transcript", "history", "account", "run", "init", "pair",
                           "devices", "revoke", "help"}) {
    // The leading newline, two spaces and trailing space match a listing line rather than a word
    // inside some description.
    std::size_t found = p.out.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << p.out;
    at = found;
  }
  EXPECT_NE(p.out.find("Connect the same live zep sessions in tolvo to a paired remote app"),
            std::string::npos);
  // The global option is listed under every subcommand too.
  auto service = parse({"help", "account", "service", "status"});
  // "help" followed by a nested subcommand path prints that subcommand's own help.
  EXPECT_NE(service.out.find("Show whether this connector is installed and enabled as a systemd"),
            std::string::npos)
      << service.out;
  EXPECT_NE(service.out.find("--language <LANGUAGE>"), std::string::npos) << service.out;
}

}  // namespace
}  // namespace tolvo::remote::cli
