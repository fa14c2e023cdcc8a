// The account configuration: its checks, loading, saving (never replacing), the registration
// test and the status file.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include <boost/url/url.hpp>

#include "base/clock.hpp"
#include "remote/config/config.hpp"
#include "remote_testing.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::outcome;
using testing::passes;
using testing::put;
using testing::slurp;
using tolvo::testing::TempDir;

const std::string kUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A configuration that every check accepts (the "valid" case expects "ok"). Each table case and
// file test starts from a fresh copy and alters only the fields it is about. Its 32-character
// token is the shortest length the table accepts, and its owner id is kUuid written in uppercase
// and inside braces.
AccountConfig valid() {
  return AccountConfig{2,
                       "Jae's Mac",
                       "https://accounts.example",
                       kUuid,
                       std::string(32, 'k'),
                       Owner{"{67E55044-10B1-426F-9247-BB680E5FE0C8}", "jae@example.com"},
                       "/run/zep",
                       "/run/tolvo.sock",
                       false};
}

// Returns bare file names, not full paths, and only from the folder's top level. The tests use it
// to show that a refused or completed write leaves no extra or temporary files next to the real
// ones.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out.insert(e.path().filename().string());
  return out;
}

// Each case applies one change to a fresh valid() and compares the text that passes() yields with
// the expected result. That text is "ok" on success, or else the message of the error that was
// thrown.
TEST(AccountConfigChecks, Table) {
  struct Case {
    const char* what;
    // This is a plain function pointer, so the lambdas in the table cannot capture locals. That is
    // why the long strings they assign are static below.
    void (*change)(AccountConfig&);
    std::string result;
  };
  // "한" takes more than one byte in UTF-8, so 60 of them make a name much longer than 60 bytes.
  // The 60-character name is accepted while 61 fails, which shows the name limit counts
  // characters, not bytes.
  const std::string hangul60 = [] {
    std::string s;
    for (int i = 0; i < 60; ++i)
      s += "한";
    return s;
  }();
  // These are static so that the captureless case lambdas can name them. They are reassigned on
  // every run of the test instead of being initialised once.
  static std::string name60, name61, email254, email255;
  name60 = hangul60;
  name61 = hangul60 + "한";
  // 242 'a's plus the 12 characters of "@example.com" make 254 characters, which the table
  // accepts. email255 adds one more character and is refused.
  email254 = std::string(242, 'a') + "@example.com";
  email255 = "a" + email254;
  const Case cases[] = {
      {"valid", [](AccountConfig&) {}, "ok"},
      {"no name", [](AccountConfig& c) { c.name.reset(); }, "ok"},
      {"60 two-byte characters", [](AccountConfig& c) { c.name = name60; }, "ok"},
      {"61 characters", [](AccountConfig& c) { c.name = name61; }, "invalid Mac name"},
      {"tab", [](AccountConfig& c) { c.name = "a\tb"; }, "invalid Mac name"},
      {"U+202E", [](AccountConfig& c) { c.name = "a\u202eb"; }, "invalid Mac name"},
      {"U+2066", [](AccountConfig& c) { c.name = "\u2066a"; }, "invalid Mac name"},
      {"C1", [](AccountConfig& c) { c.name = "a\u0085"; }, "invalid Mac name"},
      {"blank", [](AccountConfig& c) { c.name = " \u3000 "; }, "invalid Mac name"},
      {"version 1", [](AccountConfig& c) { c.version = 1; }, "unsupported account config version"},
      {"host id", [](AccountConfig& c) { c.host_id = "mac-1"; }, "invalid Mac ID"},
      {"host id as URN", [](AccountConfig& c) { c.host_id = "urn:uuid:" + kUuid; }, "ok"},
      {"owner id", [](AccountConfig& c) { c.owner.id = ""; }, "invalid account identity"},
      {"254-character e-mail", [](AccountConfig& c) { c.owner.email = email254; }, "ok"},
      {"255-character e-mail", [](AccountConfig& c) { c.owner.email = email255; },
       "invalid account identity"},
      {"31-character token", [](AccountConfig& c) { c.connector_token = std::string(31, 'k'); },
       "invalid connector credential"},
      {"token with =", [](AccountConfig& c) { c.connector_token = std::string(31, 'k') + "="; },
       "invalid connector credential"},
      {"1024-character token", [](AccountConfig& c) { c.connector_token = std::string(1024, '-'); },
       "ok"},
      {"1025-character token", [](AccountConfig& c) { c.connector_token = std::string(1025, '_'); },
       "invalid connector credential"},
      {"relative runtime", [](AccountConfig& c) { c.runtime_dir = "run"; },
       "runtime directory must be absolute"},
      {"relative socket", [](AccountConfig& c) { c.mux_socket = "t.sock"; },
       "tolvo socket must be absolute"},
      {"origin with a trailing /", [](AccountConfig& c) { c.origin = "https://a.example:444/"; },
       "ok"},
      {"origin with a path", [](AccountConfig& c) { c.origin = "https://a.example/api"; },
       "account server must be an origin without credentials, path, query or fragment"},
      {"origin with an empty query", [](AccountConfig& c) { c.origin = "https://a.example?"; },
       "account server must be an origin without credentials, path, query or fragment"},
      {"origin with an empty fragment", [](AccountConfig& c) { c.origin = "https://a.example#"; },
       "account server must be an origin without credentials, path, query or fragment"},
      {"origin with credentials", [](AccountConfig& c) { c.origin = "https://u:p@a.example"; },
       "account server must be an origin without credentials, path, query or fragment"},
      {"origin without host", [](AccountConfig& c) { c.origin = "https:/a"; },
       "account server must be an origin without credentials, path, query or fragment"},
      {"unparsable origin", [](AccountConfig& c) { c.origin = "https://a b"; },
       "invalid account server origin"},
      {"http to loopback", [](AccountConfig& c) { c.origin = "http://127.0.0.1:8080"; },
       "HTTPS is required; development HTTP requires explicit literal loopback"},
      {"http to loopback in development",
       [](AccountConfig& c) {
         // A literal loopback address over plain HTTP is still refused in the case above. It
         // passes here only because dev_loopback is also set.
         c.origin = "http://127.0.0.1:8080";
         c.dev_loopback = true;
       },
       "ok"},
      {"http to [::1] in development",
       [](AccountConfig& c) {
         // The uppercase scheme and the bracketed IPv6 loopback literal are both accepted, so the
         // scheme check ignores case.
         c.origin = "HTTP://[::1]";
         c.dev_loopback = true;
       },
       "ok"},
      {"http to a host name in development",
       [](AccountConfig& c) {
         // "localhost" is a host name, not a literal address, so it is refused even with
         // dev_loopback set.
         c.origin = "http://localhost";
         c.dev_loopback = true;
       },
       "HTTPS is required; development HTTP requires explicit literal loopback"},
      {"origin first",
       [](AccountConfig& c) {
         // Two faults at once: a non-HTTP scheme and an unsupported version. The expected text is
         // the origin message, so the origin is checked before the version.
         c.origin = "ftp://a.example";
         c.version = 1;
       },
       "HTTPS is required; development HTTP requires explicit literal loopback"},
  };
  // A new copy is made per case, so no change leaks into the next case.
  for (const auto& c : cases) {
    AccountConfig account = valid();
    c.change(account);
    // On a mismatch, c.what names the failing case in the test output.
    EXPECT_EQ(passes([&] { config::validate_account_config(account); }), c.result) << c.what;
  }
  // The returned URL has its scheme lowercased and an empty path turned into "/". The host keeps
  // the case it was given ("A.example").
  EXPECT_EQ(config::validate_account_origin("HTTPS://A.example", false).buffer(),
            "https://A.example/");
}

// Each test gets a fresh temporary directory. private_ is not created here: a save creates it, and
// tests that write files by hand create it themselves.
class AccountConfigFile : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path private_ = dir_ / "private";
  fs::path config_ = private_ / "account.json";

  // Returns "ok" or the error text, so a test can check refusals by their messages.
  std::string save(const AccountConfig& account, const fs::path& at) {
    return passes([&] { config::save_account_config(account, at); });
  }
  // On success this yields the loaded record re-encoded as text, so a good load and an error
  // message compare the same way.
  std::string load(const fs::path& at) {
    return outcome([&] { return wire::encode_account_config(config::load_account_config(at)); });
  }
};

TEST_F(AccountConfigFile, SavedOnceReadBackAndNeverReplaced) {
  {
    // With the umask cleared, the modes checked below come from the save itself and not from the
    // process umask.
    tolvo::testing::UmaskScope mask(0);
    EXPECT_EQ(save(valid(), config_), "ok");
  }
  EXPECT_EQ(mode_of(private_), 0700u);
  EXPECT_EQ(mode_of(config_), 0600u);
  const std::string first = slurp(config_);
  EXPECT_EQ(first, wire::encode_account_config(valid()));
  EXPECT_EQ(config::load_account_config(config_), valid());

  AccountConfig other = valid();
  other.name = "Other";
  // A second save to an existing path is refused. The file's bytes stay exactly those of the first
  // save.
  EXPECT_EQ(save(other, config_),
            "config already exists or cannot be inspected; refusing to replace it");
  EXPECT_EQ(slurp(config_), first);
  // A failed check writes nothing.
  other.version = 3;
  // Version 3 fails the check before anything is written to second.json.
  EXPECT_EQ(save(other, private_ / "second.json"), "unsupported account config version");
  other = valid();
  // 0xff on its own is not valid UTF-8, so encoding the path fails, again before any file appears.
  other.runtime_dir = "/run/\xff";
  EXPECT_EQ(save(other, private_ / "second.json"), "path contains invalid UTF-8 characters");
  // Only the first file is present, so neither refused save left a partial or temporary file
  // behind.
  EXPECT_EQ(names_in(private_), std::set<std::string>{"account.json"});
}

TEST_F(AccountConfigFile, ReadingFailuresShowTheirOwnTextOnly) {
  // The directory is created by hand here and made owner-only (0700), the same mode a save gives
  // it.
  fs::create_directory(private_);
  fs::permissions(private_, fs::perms::owner_all);
  // 256 does not fit the one-byte version field, so parsing itself fails.
  put(config_, R"({"version":256})", 0600);
  try {
    config::load_account_config(config_);
    // This is reached only if the load did not throw.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "invalid account config");
    // The thrown error's own text is the general message. The parser's detail sits only as the
    // second link in the chain, so callers that print what() never show it.
    auto chain = error_chain(e);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1], "invalid value: integer `256`, expected u8");
  }
  AccountConfig one = valid();
  // Version 1 parses but then fails the version check, giving a different message from the parse
  // failure above.
  one.version = 1;
  put(config_, wire::encode_account_config(one), 0600);
  EXPECT_EQ(load(config_), "unsupported account config version");
  // 16385 bytes is one byte past what is read. An oversized file is refused with the owner-only
  // regular file message, not a parse error.
  put(config_, std::string(16385, ' '), 0600);
  EXPECT_EQ(load(config_), "account config must be an owner-only regular file");
  // 16384 bytes are read; the file is then simply not a configuration.
  put(config_, wire::encode_account_config(valid()), 0600);
  std::string padded = slurp(config_);
  // This pads the valid JSON with spaces to exactly 16384 bytes. Trailing whitespace after the
  // object is accepted, so it loads as valid().
  padded.resize(16384, ' ');
  put(config_, padded, 0600);
  EXPECT_EQ(load(config_), wire::encode_account_config(valid()));
}

TEST_F(AccountConfigFile, RegistrationTest) {
  // A missing file means "not registered" (nullopt), not an error.
  EXPECT_EQ(config::registration_exists(config_), std::nullopt);
  ASSERT_EQ(save(valid(), config_), "ok");
  EXPECT_EQ(config::registration_exists(config_), valid());
  // A symlink to a good configuration is refused, even though its target loads directly.
  fs::create_symlink(config_, private_ / "link.json");
  EXPECT_EQ(passes([&] { config::registration_exists(private_ / "link.json"); }),
            "private account config unavailable");
  // A file that exists but is malformed is an error, unlike a missing one.
  put(private_ / "broken.json", "{", 0600);
  EXPECT_EQ(passes([&] { config::registration_exists(private_ / "broken.json"); }),
            "invalid account config");
  EXPECT_EQ(outcome([&] {
              // With no configuration, this throws the caller's message. .origin only gives
              // outcome() a value to return.
              return config::require_account_config(std::nullopt, "register this Mac first").origin;
            }),
            "register this Mac first");
}

TEST_F(AccountConfigFile, StatusFileIsReplacedWhole) {
  ASSERT_EQ(save(valid(), config_), "ok");
  const fs::path status = config::status_path(config_);
  // The status file sits beside the configuration, with ".status.json" added to its full name.
  EXPECT_EQ(status, fs::path(config_.string() + ".status.json"));
  // The written file holds the online flag passed to the call, not o.online. Its observed_at falls
  // between the two clock readings below, not the 0 given here.
  Observation o{kUuid, config_, "/run/zep", 1, 2, 3, kUuid, 0, false};
  const std::uint64_t before = base::now_ms();
  config::write_connector_status(o, status, true);
  Observation first = wire::decode_observation(slurp(status));
  EXPECT_TRUE(first.online);
  EXPECT_GE(first.observed_at, before);
  EXPECT_LE(first.observed_at, base::now_ms());
  EXPECT_EQ(mode_of(status), 0600u);
  // A second write replaces the whole file. The decoded flag now reads false.
  config::write_connector_status(o, status, false);
  EXPECT_FALSE(wire::decode_observation(slurp(status)).online);
  EXPECT_EQ(slurp(status).back(), '\n');
  // Two writes leave exactly these two names, so no temporary file survives a write.
  EXPECT_EQ(names_in(private_),
            (std::set<std::string>{"account.json", "account.json.status.json"}));

  auto write = [&](const fs::path& at) {
    return passes([&] { config::write_connector_status(o, at, true); });
  };
  fs::create_directory(private_ / "occupied");
  // A directory already at the target path is refused.
  EXPECT_EQ(write(private_ / "occupied"), "account config must be an owner-only regular file");
  put(private_ / "shared.status.json", "{}", 0644);
  // An existing status file readable by others (0644) is refused, not overwritten.
  EXPECT_EQ(write(private_ / "shared.status.json"),
            "account config must be an owner-only regular file");
  // Writing to "/" itself is refused with "missing status directory".
  EXPECT_EQ(write("/"), "missing status directory");
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms(0755));
  // The parent directory must be owner-only. A 0755 folder is refused before any file is made.
  EXPECT_EQ(write(dir_ / "open" / "s.json"), "private resource must be owner-only");
}

}  // namespace
}  // namespace tolvo::remote
