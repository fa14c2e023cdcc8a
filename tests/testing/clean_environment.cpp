// Linked into every test program: it starts without the developer's own TOLVO_* settings (a
// socket, a log filter, a state folder), which would otherwise change what the programs under
// test do. A test that needs one sets it itself. The tests' own switches stay: TOLVO_UPDATE_GOLDEN
// (rewrite the golden files), TOLVO_TEST_LOG (print the daemon's log as it comes) and
// TOLVO_TEST_HELPER (what a case that runs its own program again asks of that run).

#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

const bool kEnvironmentCleared = [] {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view setting(*entry);
    const std::string_view name = setting.substr(0, setting.find('='));
    if (name.starts_with("TOLVO_") && name != "TOLVO_UPDATE_GOLDEN" && name != "TOLVO_TEST_LOG" &&
        name != "TOLVO_TEST_HELPER") {
      names.emplace_back(name);
    }
  }
  for (const auto& name : names)
    ::unsetenv(name.c_str());
  return true;
}();

}  // namespace
