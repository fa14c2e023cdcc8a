// The modules under src/ depend on each other one way only. A quoted include names its module by
// its first folder ("proto/records.hpp" is proto); every such edge of every source must be one
// the layering allows, so a helper reached for across the walls fails here rather than in review.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Who may include whom, besides itself. The four programs' libraries are siblings: what two of
// them share lives a layer down (session files, base), never in one of them.
const std::map<std::string, std::set<std::string>>& allowed() {
  static const std::map<std::string, std::set<std::string>> graph = {
      {"base", {}},
      {"platform", {"base"}},
      {"proto", {"base", "platform"}},
      {"vt", {"base"}},
      {"tui", {"base"}},
      {"session_files", {"proto", "base", "platform"}},
      {"supervisor", {"session_files", "proto", "vt", "base", "platform"}},
      {"cutover", {"session_files", "proto", "base", "platform"}},
      {"ctl", {"cutover", "session_files", "proto", "base", "platform"}},
      {"ui", {"tui", "proto", "base", "platform"}},
      {"remote", {"proto", "base", "platform"}},
  };
  return graph;
}

// The program each main may reach, with what its library may reach.
const std::map<std::string, std::set<std::string>>& programs() {
  static const std::map<std::string, std::set<std::string>> mains = {
      {"tolvod.cpp", {"supervisor"}},
      {"tolvoctl.cpp", {"ctl", "cutover"}},
      {"tolvo.cpp", {"ui"}},
      {"tolvo_remote.cpp", {"remote"}},
  };
  return mains;
}

// The modules `from` may include: itself, its allowed layers and theirs, and so on down.
std::set<std::string> reachable(const std::set<std::string>& from) {
  std::set<std::string> out;
  std::vector<std::string> todo(from.begin(), from.end());
  while (!todo.empty()) {
    std::string m = todo.back();
    todo.pop_back();
    if (!out.insert(m).second) continue;
    auto it = allowed().find(m);
    if (it != allowed().end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// The first folder of every quoted include of `file` that names a module.
std::vector<std::string> included_modules(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest(line);
    auto skip_blanks = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skip_blanks();
    if (!rest.starts_with('#')) continue;
    rest.remove_prefix(1);
    skip_blanks();
    if (!rest.starts_with("include")) continue;
    rest.remove_prefix(7);
    skip_blanks();
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string module(rest.substr(0, slash));
    if (allowed().count(module)) out.push_back(std::move(module));
  }
  return out;
}

bool is_source(const fs::path& p) {
  return p.extension() == ".cpp" || p.extension() == ".hpp";
}

const fs::path kSource = TOLVO_SOURCE_DIR;

TEST(IncludeGraph, EveryModuleIncludesOnlyTheLayersBelowIt) {
  std::vector<std::string> wrong;
  std::set<std::string> seen;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "src")) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const fs::path rel = entry.path().lexically_relative(kSource / "src");
    const std::string module = rel.begin()->string();
    seen.insert(module);
    if (!allowed().count(module)) {
      wrong.push_back(rel.string() + ": in a folder the layering does not know");
      continue;
    }
    const std::set<std::string> ok = reachable({module});
    for (const auto& to : included_modules(entry.path())) {
      if (!ok.count(to)) wrong.push_back(rel.string() + " includes " + to);
    }
  }
  EXPECT_EQ(seen.size(), allowed().size()) << "a module of the layering has no sources";
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string text;
    for (const auto& w : wrong) text += w + "\n";
    return text;
  }();
}

TEST(IncludeGraph, EachProgramReachesOnlyItsOwnLibrary) {
  std::vector<std::string> wrong;
  for (const auto& [main, libraries] : programs()) {
    const fs::path file = kSource / "apps" / main;
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::set<std::string> ok = reachable(libraries);
    for (const auto& to : included_modules(file)) {
      if (!ok.count(to)) wrong.push_back(main + " includes " + to);
    }
  }
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string text;
    for (const auto& w : wrong) text += w + "\n";
    return text;
  }();
}

}  // namespace
