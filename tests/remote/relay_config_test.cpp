// The relay configuration: URL rule, checks, loading, saving (replacing whole), device
// approval, the admin socket name and `init`.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include <boost/url/url.hpp>

#include "base/digest.hpp"
#include "remote/config/config.hpp"
#include "remote_testing.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::outcome;
using testing::passes;
using testing::put;
using testing::slurp;
using tolvo::testing::ScopedEnv;
using tolvo::testing::TempDir;

// Checks the relay configuration rules through tables whose rows each change one thing in a valid
// Config and name the expected result text. valid() gives a Config that passes every check,
// device(n) gives a distinct well-formed device, and outcome or passes turn a call into its value,
// "ok" or its error text. The RelayConfigFile fixture makes a 0700 folder for each test. Its tests
// save, load and inspect real files there, covering the folder rule, whole-file replacement, the
// admin socket name and init_from_relay_setup. kConfigToken is 32 characters, the shortest token
// that passes.
const std::string kConfigToken(32, 't');
const std::string kDevice = "67e55044-10b1-426f-9247-bb680e5fe0c8";

Config valid() {
  // Fields in order: relay URL, host id, host token, runtime folder, approved devices, loopback
  // development flag.
  return Config{"wss://relay.example:8443", "host-1", kConfigToken, "/run/zep", {}, false};
}

Device device(int n) {
  char id[40];
  // Only the last two digits of the UUID change, so device(1) and device(2) differ and device(1)
  // twice is a duplicate; the 40-byte buffer holds the 36 characters and the terminator for n up
  // to 99.
  std::snprintf(id, sizeof id, "67e55044-10b1-426f-9247-bb680e5fe0%02d", n);
  return Device{id, "Phone " + std::to_string(n), 1700000000000};
}

TEST(RelayUrls, Table) {
  struct Case {
    std::string url;
    bool dev_loopback;
    std::string result;
  };
  const std::string origin_only = "relayUrl must be an origin without credentials, query or path";
  const std::string insecure = "insecure transport requires explicit loopback development mode";
  const Case cases[] = {
      {"wss://relay.example:8443", false, "https://relay.example:8443/"},
      {"wss://relay.example:8443/", false, "https://relay.example:8443/"},
      {"https://relay.example", false, "https://relay.example/"},
      {"WSS://relay.example", false, "https://relay.example/"},
      {"wss://relay.example:8443/api", false, origin_only},
      {"wss://relay.example:8443?", false, origin_only},
      {"wss://relay.example#", false, origin_only},
      {"wss://user@relay.example", false, origin_only},
      {"ws://127.0.0.2:9000", true, "http://127.0.0.2:9000/"},
      {"ws://127.0.0.2:9000", false, insecure},
      {"ws://localhost:9000", true, insecure},
      {"http://[::1]:9000", true, "http://[::1]:9000/"},
      {"http://[::2]:9000", true, insecure},
      {"http://128.0.0.1", true, insecure},
      {"ftp://relay.example", false, insecure},
      {"ftp://127.0.0.1", true, insecure},
      {"wss://relay example", false, "invalid relay URL"},
      {"", false, "invalid relay URL"},
  };
  for (const auto& c : cases) {
    Config relay = valid();
    relay.relay_url = c.url;
    relay.dev_loopback = c.dev_loopback;
    EXPECT_EQ(outcome([&] { return std::string(config::validate_relay_url(relay).buffer()); }),
              c.result)
        << c.url;
  }
}

TEST(RelayConfigChecks, Table) {
  struct Case {
    const char* what;
    void (*change)(Config&);
    std::string result;
  };
  // The rows show the bounds and order of the checks. The token needs at least 32 characters from
  // an allowed set, and 1024 still pass. The host id must be nonempty ASCII of at most 128 bytes,
  // blanks allowed. The device count is checked before any device, so six malformed entries report
  // the count. Braced UUIDs pass. Names must not be blank and may hold 60 characters but not 61.
  // The URL is checked before the host id.
  const Case cases[] = {
      {"valid", [](Config&) {}, "ok"},
      {"31-character token", [](Config& c) { c.host_token.pop_back(); }, "invalid host credential"},
      {"token with .", [](Config& c) { c.host_token.back() = '.'; }, "invalid host credential"},
      {"1024-character token", [](Config& c) { c.host_token = std::string(1024, 'a'); }, "ok"},
      {"non-ASCII host id", [](Config& c) { c.host_id = "hôst"; }, "invalid hostId"},
      {"host id of spaces", [](Config& c) { c.host_id = "   "; }, "ok"},
      {"empty host id", [](Config& c) { c.host_id = ""; }, "invalid hostId"},
      {"129-byte host id", [](Config& c) { c.host_id = std::string(129, 'h'); }, "invalid hostId"},
      {"relative runtime", [](Config& c) { c.runtime_dir = "zep-remote"; },
       "runtimeDir must be absolute"},
      {"empty runtime", [](Config& c) { c.runtime_dir = ""; }, "runtimeDir must be absolute"},
      {"five devices",
       [](Config& c) {
         for (int i = 0; i < 5; ++i)
           c.allowed_devices.push_back(device(i));
       },
       "ok"},
      {"six devices, before any is looked at",
       [](Config& c) {
         for (int i = 0; i < 6; ++i)
           c.allowed_devices.push_back(Device{"x", "", 0});
       },
       "at most five devices are allowed"},
      {"duplicate device",
       [](Config& c) {
         c.allowed_devices = {device(1), device(2), device(1)};
       },
       "invalid or duplicate device ID"},
      {"device id not a UUID",
       [](Config& c) {
         c.allowed_devices = {Device{"phone", "n", 1}};
       },
       "invalid or duplicate device ID"},
      {"braced device id",
       [](Config& c) {
         c.allowed_devices = {Device{"{" + kDevice + "}", "n", 1}};
       },
       "ok"},
      {"blank device name",
       [](Config& c) {
         c.allowed_devices = {Device{kDevice, "   ", 1}};
       },
       "invalid device name"},
      {"61-character device name",
       [](Config& c) {
         c.allowed_devices = {Device{kDevice, std::string(61, 'n'), 1}};
       },
       "invalid device name"},
      {"60-character device name",
       [](Config& c) {
         c.allowed_devices = {Device{kDevice, std::string(60, 'n'), 1}};
       },
       "ok"},
      {"control characters in a device name",
       [](Config& c) {
         c.allowed_devices = {Device{kDevice, "a\tb", 1}};
       },
       "ok"},
      {"no host", [](Config& c) { c.relay_url = "wss:///"; }, "relay host is required"},
      {"URL first",
       [](Config& c) {
         c.relay_url = "ws://relay.example";
         c.host_id = "";
       },
       "insecure transport requires explicit loopback development mode"},
  };
  for (const auto& c : cases) {
    Config relay = valid();
    c.change(relay);
    EXPECT_EQ(passes([&] { config::validate_relay_config(relay); }), c.result) << c.what;
  }
}

TEST(DeviceApproval, LastsSevenDaysFromItsTime) {
  const std::uint64_t now = 1800000000000;
  // 604800000 ms is seven days of 24 hours.
  const std::uint64_t week = 604800000;
  struct Case {
    std::uint64_t approved_at;
    bool approved;
  };
  // Approval holds while now minus approved_at is under a week: one millisecond less than a week
  // passes, exactly a week fails, and a time 1 ms ahead of now fails.
  const Case cases[] = {
      {now - week + 1, true},
      {now - week, false},
      {now + 1, false},
      {now, true},
  };
  for (const auto& c : cases) {
    std::vector<Device> devices = {Device{kDevice, "Phone", c.approved_at}};
    EXPECT_EQ(config::device_is_approved(devices, kDevice, now), c.approved) << c.approved_at;
    // Ids are matched as exact strings, so the upper-case spelling of the same UUID is not
    // approved.
    EXPECT_FALSE(config::device_is_approved(devices, "67E55044-10B1-426F-9247-BB680E5FE0C8", now));
  }
  // A stale entry does not hide a fresh one with the same id.
  std::vector<Device> both = {Device{kDevice, "old", now - week}, Device{kDevice, "new", now}};
  // Any fresh entry is enough, so an expired one earlier in the list does not end the search.
  EXPECT_TRUE(config::device_is_approved(both, kDevice, now));
  // With the wall clock.
  EXPECT_FALSE(config::device_is_approved({Device{kDevice, "p", 0}}, kDevice));
}

class RelayConfigFile : public ::testing::Test {
 protected:
  // Members initialize in declaration order, so dir_ exists before make_private runs and private_
  // exists before config_ is built from it.
  TempDir dir_;
  fs::path private_ = make_private(dir_ / "private");
  fs::path config_ = private_ / "relay.json";

  // create_directory leaves an existing entry as it is; permissions then forces 0700.
  static fs::path make_private(const fs::path& p) {
    fs::create_directory(p);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  static std::string load(const fs::path& at) {
    // A load that passes shows as the encoding of what was read, so the result compares directly
    // with wire::encode_config text.
    return outcome([&] { return wire::encode_config(config::load_relay_config(at)); });
  }
  static std::string save(const Config& relay, const fs::path& at) {
    return passes([&] { config::save_relay_config(relay, at); });
  }
  std::set<std::string> names() const {
    // Lists what the private folder holds, to show that saving leaves no stray temporary file.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(private_))
      out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(RelayConfigFile, SavingReplacesTheWholeFile) {
  Config relay = valid();
  ASSERT_EQ(save(relay, config_), "ok");
  // Saving makes the file 0600, and it loads back equal.
  EXPECT_EQ(mode_of(config_), 0600u);
  EXPECT_EQ(config::load_relay_config(config_), relay);
  relay.allowed_devices = {device(1), device(2)};
  ASSERT_EQ(save(relay, config_), "ok");
  // The second save writes exactly the encoding of the new config, with nothing kept from the
  // first.
  EXPECT_EQ(slurp(config_), wire::encode_config(relay));
  EXPECT_EQ(config::load_relay_config(config_), relay);
  EXPECT_EQ(names(), std::set<std::string>{"relay.json"});

  // A failed check leaves the file as it was.
  Config bad = relay;
  // Appending device(1) again makes a duplicate; validation fails before writing, so the previous
  // content stays.
  bad.allowed_devices.push_back(device(1));
  EXPECT_EQ(save(bad, config_), "invalid or duplicate device ID");
  EXPECT_EQ(slurp(config_), wire::encode_config(relay));

  // A bare name has no parent folder to check, so it is refused and nothing appears in the working
  // directory.
  EXPECT_EQ(save(relay, "relay.json"), "config must have a parent");
  EXPECT_FALSE(fs::exists("relay.json"));
  fs::create_symlink(config_, private_ / "link.json");
  EXPECT_EQ(save(relay, private_ / "link.json"), "symlinks are not allowed");
}

TEST_F(RelayConfigFile, AFolderThatRefusesTheSaveIsNamedWithTheRule) {
  // Each folder that breaks the private folder rule is named, with what of the rule it breaks.
  const std::string rule = "; it must be a private folder (yours, not a symbolic link, mode 0700)";
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms(0755));
  fs::create_directory(dir_ / "group");
  // 0710 is refused like 0755: any bit beyond the owner's breaks the rule, and the message gives
  // the mode in octal.
  fs::permissions(dir_ / "group", fs::perms(0710));
  fs::create_directory_symlink(private_, dir_ / "linked");
  put(dir_ / "file", "x");
  struct Case {
    fs::path folder;
    std::string refusal;
  } cases[] = {
      {dir_ / "open", " has mode 0755" + rule},
      {dir_ / "group", " has mode 0710" + rule},
      {dir_ / "linked", " is a symbolic link" + rule},
      {dir_ / "missing", " cannot be used: No such file or directory (os error 2)"},
      {dir_ / "file", " is not a folder" + rule},
  };
  for (const auto& c : cases) {
    const std::string expected = "configuration folder " + c.folder.string() + c.refusal;
    // Saving and check_config_folder give the same text for the folder of the target path.
    EXPECT_EQ(save(valid(), c.folder / "relay.json"), expected);
    EXPECT_EQ(passes([&] { config::check_config_folder(c.folder / "relay.json"); }), expected);
  }
  EXPECT_FALSE(fs::exists(private_ / "relay.json"));
  EXPECT_EQ(passes([&] { config::check_config_folder(config_); }), "ok");
  EXPECT_EQ(passes([&] { config::check_config_folder("relay.json"); }),
            "config must have a parent");
}

TEST_F(RelayConfigFile, AFailedWriteLeavesNoTemporaryFile) {
  // A folder full of things at the path: the final move fails.
  make_private(config_);
  put(config_ / "keep", "x");
  EXPECT_EQ(save(valid(), config_), "Is a directory (os error 21)");
  // The temporary file written before the move is gone, and the folder's content is untouched.
  EXPECT_EQ(names(), std::set<std::string>{"relay.json"});
  EXPECT_EQ(slurp(config_ / "keep"), "x");
}

TEST_F(RelayConfigFile, Reading) {
  ScopedEnv zep("ZEP_REMOTE_DIR", "/run/from-env");
  put(config_,
      R"({"relayUrl":"wss://r.example","hostId":"h","hostToken":")" + kConfigToken + "\"}\n");
  // A file without runtimeDir takes it from ZEP_REMOTE_DIR.
  EXPECT_EQ(config::load_relay_config(config_).runtime_dir, fs::path("/run/from-env"));
  put(config_, R"({"relayUrl":"wss://r.example","hostId":"h","hostToken":")" + kConfigToken +
                   R"(","muxSocket":"/s"})");
  // An unknown field such as muxSocket is refused.
  EXPECT_EQ(load(config_), "invalid connector config");
  put(config_, R"({"relayUrl":"ws://r.example","hostId":"h","hostToken":")" + kConfigToken + "\"}");
  // Loading runs the URL rule, so a plain ws URL without the flag is refused.
  EXPECT_EQ(load(config_), "insecure transport requires explicit loopback development mode");
  put(config_, std::string(65537, ' '));
  EXPECT_EQ(load(config_), "invalid config file");
  std::string padded = wire::encode_config(valid());
  // Padding to exactly 65536 bytes with trailing spaces still loads, while 65537 bytes fails: the
  // limit includes 65536.
  padded.resize(65536, ' ');
  put(config_, padded);
  EXPECT_EQ(load(config_), wire::encode_config(valid()));
  put(config_, wire::encode_config(valid()), 0644);
  // Loading applies the owner-only rule to the file's mode.
  EXPECT_EQ(load(config_), "private resource must be owner-only");
  ASSERT_EQ(::mkfifo((private_ / "fifo.json").c_str(), 0600), 0);
  // A FIFO is refused as an invalid file rather than read.
  EXPECT_EQ(load(private_ / "fifo.json"), "invalid config file");
  fs::create_symlink(config_, private_ / "link.json");
  EXPECT_EQ(load(private_ / "link.json"), "symlinks are not allowed");
}

TEST_F(RelayConfigFile, OneAdminSocketForEverySpellingOfThePath) {
  put(config_, "{}");
  fs::create_symlink(config_, dir_ / "link.json");
  const fs::path relative = fs::relative(config_, fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  const fs::path canonical = fs::canonical(config_);
  // The name is the first 16 hex digits of the SHA-256 of the canonical path, so every spelling
  // that resolves to the same file shares one socket.
  const fs::path expected =
      fs::path("/run/zep") /
      ("remote-admin-" + base::sha256_hex(canonical.native()).substr(0, 16) + ".sock");
  EXPECT_EQ(config::admin_socket_path("/run/zep", config_), expected);
  EXPECT_EQ(config::admin_socket_path("/run/zep", dir_ / "link.json"), expected);
  EXPECT_EQ(config::admin_socket_path("/run/zep", relative), expected);
  EXPECT_EQ(config::admin_socket_path("/run/zep", private_ / "." / ".." / "private" / "relay.json"),
            expected);
  put(private_ / "other.json", "{}");
  EXPECT_NE(config::admin_socket_path("/run/zep", private_ / "other.json"), expected);
  // Canonicalizing needs the file to exist, so a missing one fails with the OS error.
  EXPECT_EQ(outcome([&] { return config::admin_socket_path("/run/zep", private_ / "x").string(); }),
            "No such file or directory (os error 2)");
}

TEST_F(RelayConfigFile, InitFromARelaySetupFile) {
  const fs::path setup = private_ / "setup.json";
  const fs::path fresh = dir_ / "made" / "relay.json";
  auto init = [&](const fs::path& at, std::optional<fs::path> runtime,
                  std::optional<fs::path> from) {
    return passes([&] { config::init_from_relay_setup(at, runtime, from); });
  };
  const std::string fields =
      R"("publicOrigin":"ws://127.0.0.1:8080","hostId":"h","hostToken":")" + kConfigToken + "\"";

  // Without a setup file there is nothing to import.
  EXPECT_EQ(init(fresh, std::nullopt, std::nullopt),
            "use --relay-config FILE to import your relay's host credentials");
  put(setup, "{" + fields + R"(,"devLoopback":"yes"})", 0644);
  EXPECT_EQ(init(fresh, std::nullopt, setup), "private resource must be owner-only");
  // A second JSON value after the object makes the whole file invalid.
  put(setup, "{" + fields + R"(,"devLoopback":"yes"} {})");
  EXPECT_EQ(init(fresh, std::nullopt, setup), "invalid relay config");
  put(setup,
      R"({"publicOrigin":"wss://r.example","hostId":7,"hostToken":")" + kConfigToken + "\"}");
  // A present field of the wrong type counts as missing, and so does a top-level array.
  EXPECT_EQ(init(fresh, std::nullopt, setup), "relay config missing required setup field");
  put(setup, "[1]");
  EXPECT_EQ(init(fresh, std::nullopt, setup), "relay config missing required setup field");
  put(setup, std::string(65537, ' '));
  EXPECT_EQ(init(fresh, std::nullopt, setup), "invalid relay config");
  // "yes" is no boolean: development mode stays off, and the plain ws URL is refused.
  put(setup, "{" + fields + R"(,"devLoopback":"yes","note":1})");
  EXPECT_EQ(init(fresh, std::nullopt, setup),
            "insecure transport requires explicit loopback development mode");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(mode_of(dir_ / "made"), 0700u);  // the folder made for it stays

  put(setup, "{" + fields + R"(,"devLoopback":true})");
  {
    ScopedEnv zep("ZEP_REMOTE_DIR", "/run/from-env");
    EXPECT_EQ(init(fresh, std::nullopt, setup), "ok");
  }
  Config made = config::load_relay_config(fresh);
  // The setup's publicOrigin is stored as given, not normalized to http.
  EXPECT_EQ(made.relay_url, "ws://127.0.0.1:8080");
  EXPECT_TRUE(made.dev_loopback);
  // With no runtime given, the folder comes from ZEP_REMOTE_DIR, and no device is approved yet.
  EXPECT_EQ(made.runtime_dir, fs::path("/run/from-env"));
  EXPECT_TRUE(made.allowed_devices.empty());
  EXPECT_EQ(mode_of(fresh), 0600u);

  const std::string before = slurp(fresh);
  // init never overwrites: an existing config is refused and its bytes stay.
  EXPECT_EQ(init(fresh, fs::path("/run/other"), setup), "config already exists");
  EXPECT_EQ(slurp(fresh), before);

  EXPECT_EQ(init(private_ / "second.json", fs::path("/run/given"), setup), "ok");
  EXPECT_EQ(config::load_relay_config(private_ / "second.json").runtime_dir,
            fs::path("/run/given"));
  // A relative configuration path lands nowhere.
  EXPECT_EQ(init("relay.json", std::nullopt, setup), "private directory must be absolute");
  EXPECT_FALSE(fs::exists("relay.json"));
}

}  // namespace
}  // namespace tolvo::remote
