#pragma once

// The layering of the tree, declared once, and the check of a tree against it.
//
// Every source of src/, apps/, tests/, bench/ and fuzz/ belongs to a unit: a module (src/<m>),
// a program (apps/), a test or benchmark folder, a fixture or a fuzzer. A unit may include the
// modules its declaration allows (and what those allow, down), and test units the test folders
// they declare. Every include form counts: quoted, angled and relative paths are resolved as the
// compiler resolves them (the including file's folder first for the quoted form, then the
// include roots) and judged by where the file they reach lies, so "../../vt/screen.hpp" is an
// include of vt. Inside a module with sub-folders, the sub-folders are layers too: a sub-folder
// includes only sub-folders of a lower rank. The link edges CMake has between targets
// (build/layering/links.txt) are judged by the same declarations.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::layout {

namespace fs = std::filesystem;

// Who may include whom among the modules, besides itself. The four programs' libraries are
// siblings: what two of them share lives a layer down (session files, the client link, base),
// never in one of them.
inline const std::map<std::string, std::set<std::string>>& module_graph() {
  static const std::map<std::string, std::set<std::string>> graph = {
      {"base", {}},
      {"platform", {"base"}},
      {"proto", {"base", "platform"}},
      // The client link: what the control tool, the client and the connector share of talking
      // to the daemon.
      {"link", {"proto", "base", "platform"}},
      // The emulator, and the snapshot record its screen goes out as.
      {"vt", {"proto", "base"}},
      {"tui", {"base"}},
      {"session_files", {"proto", "base", "platform"}},
      {"supervisor", {"session_files", "proto", "vt", "base", "platform"}},
      {"cutover", {"session_files", "proto", "base", "platform"}},
      {"ctl", {"cutover", "session_files", "link", "proto", "base", "platform"}},
      // The client asks a session file's lock why a daemon it started was refused.
      {"ui", {"tui", "link", "session_files", "proto", "base", "platform"}},
      {"remote", {"link", "proto", "base", "platform"}},
  };
  return graph;
}

// The layers inside the modules that have sub-folders, bottom up: a sub-folder may include only
// sub-folders of a lower rank, so two of the same rank never include each other.
inline const std::map<std::string, std::map<std::string, int>>& sub_folder_ranks() {
  static const std::map<std::string, std::map<std::string, int>> ranks = {
      // The client: configuration and texts, then the model and the folding of what the daemon
      // sends (beside it the connection's thread and channel), pages and overlays, drawing,
      // input dispatch, and the shell that starts and runs it all.
      {"ui",
       {{"config", 0},
        {"link", 1},
        {"state", 1},
        {"pages", 2},
        {"overlays", 2},
        {"render", 3},
        {"input", 4},
        {"shell", 5}}},
      // The daemon: the pieces every part uses (locks, events, log, threads, the session
      // store); the components, each owning its lock (panes, the manifest store, dax and git
      // with the verification runs' registry, then the agent registry); the aggregate that owns
      // one of each and publishes; what commands do to the session; reviews and the pane
      // monitor on top of those; and the server that serves it all.
      {"supervisor",
       {{"core", 0},
        {"pane", 1},
        {"persist", 1},
        {"verify", 1},
        {"agents", 2},
        {"aggregate", 3},
        {"session", 4},
        {"review", 5},
        {"monitor", 5},
        {"server", 6}}},
      // The connector: errors, the runtime and the language; the phone's records, the network
      // clients and the configuration; the saved conversations (their stores, scan, readers
      // and search) and the paged transcripts; the local bridges (daemon, live sessions);
      // the relay session; task creation; the two relay runtimes with the account relay's
      // dispatcher; the admin socket and the login service; the account service's client; the
      // set-up helper; and the command line over all of it.
      {"remote",
       {{"core", 0},
        {"records", 1},
        {"net", 1},
        {"config", 1},
        {"history", 2},
        {"saved_transcript", 3},
        {"local", 4},
        {"relay", 5},
        {"creation", 6},
        {"runtime", 7},
        {"admin", 8},
        {"service", 8},
        {"account", 9},
        {"manage", 10},
        {"main", 11}}},
  };
  return ranks;
}

// A unit that is not a module: what it may include and link.
struct UnitRule {
  std::set<std::string> modules;       // with everything they allow, down
  std::set<std::string> test_folders;  // tests/<x>, tests/fixtures/<x>, bench/<x> besides its own
};

// Programs (apps/<file>), and the targets they build.
inline const std::map<std::string, UnitRule>& program_rules() {
  static const std::map<std::string, UnitRule> rules = {
      {"apps/tolvod.cpp", {{"supervisor"}, {}}},
      {"apps/tolvoctl.cpp", {{"ctl", "cutover"}, {}}},
      {"apps/tolvo.cpp", {{"ui"}, {}}},
      {"apps/tolvo_remote.cpp", {{"remote"}, {}}},
      {"apps/tolvo_remote_core.cpp", {{"remote"}, {}}},
      {"apps/tolvo_watch.cpp", {{"base"}, {}}},
  };
  return rules;
}

// Test, fixture, benchmark and fuzzer folders: the modules each may use, and the other test
// folders whose helpers it borrows (the tmux driver of tests/tui, the daemon and tolvoctl
// runners of tests/e2e, recorded samples). tests/testing, the helpers every test shares, is
// open to every test and benchmark unit.
inline const std::map<std::string, UnitRule>& test_rules() {
  static const std::map<std::string, UnitRule> rules = {
      {"tests/testing", {{"base"}, {}}},
      {"tests/layout", {{}, {}}},
      {"tests/base", {{"base"}, {}}},
      {"tests/platform", {{"platform"}, {}}},
      {"tests/proto", {{"proto"}, {}}},
      // The codec is checked against the daemon's samples of every message.
      {"tests/link", {{"link"}, {"tests/proto"}}},
      {"tests/vt", {{"vt"}, {}}},
      // The toolkit's output is also read back through the emulator.
      {"tests/tui", {{"tui", "vt"}, {"tests/fixtures/tui"}}},
      // What the daemon's tests share: its log kept per case.
      {"tests/daemon_testing", {{"supervisor"}, {}}},
      {"tests/pane", {{"supervisor"}, {"tests/daemon_testing", "tests/session"}}},
      {"tests/session", {{"supervisor"}, {"tests/daemon_testing"}}},
      {"tests/socket", {{"supervisor"}, {"tests/daemon_testing", "tests/e2e"}}},
      {"tests/agents", {{"supervisor"}, {"tests/daemon_testing", "tests/tui"}}},
      {"tests/verify", {{"supervisor"}, {"tests/daemon_testing"}}},
      {"tests/ctl", {{"ctl"}, {"tests/e2e"}}},
      {"tests/cutover", {{"cutover"}, {}}},
      // The client's frames are drawn from screens made by the daemon's emulator.
      {"tests/ui", {{"ui", "vt"}, {"tests/tui"}}},
      {"tests/remote",
       {{"remote"}, {"tests/e2e", "tests/fixtures/account", "tests/fixtures/relay"}}},
      {"tests/daemon_e2e", {{"ctl"}, {"tests/e2e"}}},
      {"tests/e2e",
       {{"ui", "remote", "cutover"},
        {"tests/tui", "tests/cutover", "tests/remote", "tests/fixtures/zep", "tests/fixtures/relay",
         "tests/fixtures/account"}}},
      {"tests/fixtures/zep", {{"remote"}, {}}},
      {"tests/fixtures/relay", {{}, {}}},
      {"tests/fixtures/account", {{"base"}, {"tests/fixtures/relay"}}},
      {"tests/fixtures/tui", {{"tui"}, {}}},
      {"tests/fixtures/remote", {{"remote"}, {}}},
      {"tests/fixtures/cutover", {{"proto"}, {}}},
      {"tests/fixtures/daemon", {{}, {}}},
      {"bench/base", {{"base"}, {}}},
      {"bench/proto", {{"link"}, {}}},
      {"bench/vt", {{"vt"}, {}}},
      {"bench/tui", {{"tui"}, {}}},
      {"bench/supervisor", {{"supervisor"}, {}}},
      {"bench/ctl", {{"ctl"}, {}}},
      {"bench/ui", {{"ui", "vt"}, {"tests/proto"}}},
      {"bench/remote",
       {{"remote"},
        {"tests/proto", "tests/remote", "tests/fixtures/zep", "tests/fixtures/relay",
         "tests/fixtures/account"}}},
      {"bench/remote_history", {{"remote"}, {}}},
      {"fuzz/json_reader.cpp", {{"base"}, {}}},
      {"fuzz/client_message.cpp", {{"link"}, {}}},
      {"fuzz/server_message.cpp", {{"link"}, {}}},
      {"fuzz/vt_emulator.cpp", {{"vt"}, {}}},
  };
  return rules;
}

// The CMake targets that are not modules, and the unit each one builds.
inline std::optional<std::string> unit_of_target(const std::string& target) {
  static const std::map<std::string, std::string> named = {
      {"tolvod", "apps/tolvod.cpp"},
      {"tolvoctl", "apps/tolvoctl.cpp"},
      {"tolvo", "apps/tolvo.cpp"},
      {"tolvo-remote", "apps/tolvo_remote.cpp"},
      {"tolvo-remote-core", "apps/tolvo_remote_core.cpp"},
      {"tolvo-watch", "apps/tolvo_watch.cpp"},
      {"tolvo_fake_zep", "tests/fixtures/zep"},
      {"tolvo_stand_in_relay", "tests/fixtures/relay"},
      {"tolvo_stand_in_account", "tests/fixtures/account"},
      {"tui_session_helper", "tests/fixtures/tui"},
      {"search_exit_helper", "tests/fixtures/remote"},
      {"cutover_stand_in_tolvod", "tests/fixtures/cutover"},
      {"held_at_lock", "tests/fixtures/daemon"},
  };
  if (auto it = named.find(target); it != named.end()) return it->second;
  auto strip = [&](std::string_view prefix, std::string_view suffix) -> std::optional<std::string> {
    if (target.size() > prefix.size() + suffix.size() && target.starts_with(prefix) &&
        target.ends_with(suffix))
      return target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
    return std::nullopt;
  };
  if (auto t = strip("tolvo_", "_tests")) return "tests/" + *t;
  if (auto b = strip("tolvo_", "_bench")) return "bench/" + *b;
  if (auto f = strip("fuzz_", "")) return "fuzz/" + *f + ".cpp";
  if (auto m = strip("tolvo_", ""); m && module_graph().count(*m)) return "src/" + *m;
  return std::nullopt;
}

// The modules reached from `from`, followed down the graph.
inline std::set<std::string> reachable(const std::set<std::string>& from) {
  std::set<std::string> out;
  std::vector<std::string> todo(from.begin(), from.end());
  while (!todo.empty()) {
    std::string m = todo.back();
    todo.pop_back();
    if (!out.insert(m).second) continue;
    if (auto it = module_graph().find(m); it != module_graph().end())
      todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// Where a file of the tree lies, as the layering sees it.
struct Place {
  enum class Kind { kModule, kProgram, kTests, kOutside } kind = Kind::kOutside;
  std::string unit;    // "src/ui", "apps/tolvo.cpp", "tests/ui", "bench/vt", "fuzz/x.cpp"
  std::string module;  // for kModule
  std::string sub;     // for kModule: the first folder inside it, "" at its top
};

inline Place place_of(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& p : rel)
    parts.push_back(p.string());
  Place place;
  if (parts.size() >= 2 && parts[0] == "src") {
    place.kind = Place::Kind::kModule;
    place.module = parts[1];
    place.unit = "src/" + parts[1];
    if (parts.size() >= 4) place.sub = parts[2];
  } else if (parts.size() == 2 && (parts[0] == "apps" || parts[0] == "fuzz")) {
    place.kind = parts[0] == "apps" ? Place::Kind::kProgram : Place::Kind::kTests;
    place.unit = parts[0] + "/" + parts[1];
  } else if (parts.size() >= 4 && parts[0] == "tests" && parts[1] == "fixtures") {
    place.kind = Place::Kind::kTests;
    place.unit = "tests/fixtures/" + parts[2];
  } else if (parts.size() >= 3 && (parts[0] == "tests" || parts[0] == "bench")) {
    place.kind = Place::Kind::kTests;
    place.unit = parts[0] + "/" + parts[1];
  }
  return place;
}

struct Include {
  std::string target;
  bool angled = false;
  int line = 0;
};

// Every #include of a file, in either form.
inline std::vector<Include> includes_of(const fs::path& file) {
  std::vector<Include> out;
  std::ifstream in(file);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view rest(line);
    auto skip_blanks = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    };
    skip_blanks();
    if (!rest.starts_with('#')) continue;
    rest.remove_prefix(1);
    skip_blanks();
    if (!rest.starts_with("include")) continue;
    rest.remove_prefix(7);
    skip_blanks();
    if (rest.empty() || (rest.front() != '"' && rest.front() != '<')) continue;
    const char close = rest.front() == '"' ? '"' : '>';
    const bool angled = rest.front() == '<';
    rest.remove_prefix(1);
    const auto end = rest.find(close);
    if (end == std::string_view::npos) continue;
    out.push_back({std::string(rest.substr(0, end)), angled, number});
  }
  return out;
}

inline bool is_source(const fs::path& p) {
  const auto e = p.extension();
  return e == ".cpp" || e == ".hpp" || e == ".h" || e == ".inc" || e == ".cc";
}

// The include roots the build gives a unit's files, in the compiler's order. src/ stands for
// each target's own folder of modules: what it reaches there is judged by the rules, not by
// whether the build would find it.
inline std::vector<fs::path> roots_of(const fs::path& tree, const Place& place) {
  if (place.kind == Place::Kind::kTests)
    return {tree / "tests",
            tree / "bench",
            tree / "tests/fixtures/zep",
            tree / "tests/fixtures/relay",
            tree / "tests/fixtures/account",
            tree / "src"};
  return {tree / "src"};
}

// The file of the tree an include reaches, relative to the tree, or nothing for a header from
// outside it (the standard library, Boost, gtest).
inline std::optional<fs::path> resolve(const fs::path& tree, const fs::path& file,
                                       const Include& inc, const std::vector<fs::path>& roots) {
  std::vector<fs::path> candidates;
  if (!inc.angled) candidates.push_back(file.parent_path() / inc.target);
  for (const auto& r : roots)
    candidates.push_back(r / inc.target);
  for (const auto& c : candidates) {
    const fs::path normal = c.lexically_normal();
    std::error_code ec;
    if (fs::is_regular_file(normal, ec)) {
      const fs::path rel = normal.lexically_relative(tree);
      if (rel.empty() || *rel.begin() == "..") return std::nullopt;
      return rel;
    }
  }
  return std::nullopt;
}

struct Findings {
  std::vector<std::string> wrong;  // edges outside the layering
};

// Judges one edge from a file at `from` to a file at `to`.
inline void judge(const Place& from, const Place& to, const std::string& where,
                  const std::string& reached, Findings& out) {
  if (to.kind == Place::Kind::kOutside) return;
  auto wrong = [&](const std::string& why) {
    out.wrong.push_back(where + " includes " + reached + ": " + why);
  };
  if (to.kind == Place::Kind::kProgram) return wrong("a program's main is nobody's header");
  if (from.kind == Place::Kind::kModule) {
    if (to.kind != Place::Kind::kModule) return wrong("a module includes nothing of the tests");
    if (from.module == to.module) {
      const auto ranks = sub_folder_ranks().find(from.module);
      if (ranks == sub_folder_ranks().end() || from.sub == to.sub) return;
      const auto a = ranks->second.find(from.sub);
      const auto b = ranks->second.find(to.sub);
      if (a == ranks->second.end() || b == ranks->second.end())
        return wrong("a file at the top of " + from.module +
                     " or in a sub-folder its layers do not name");
      if (b->second < a->second) return;
      return wrong(from.module + "/" + from.sub + " may not include " + from.module + "/" + to.sub +
                   (b->second == a->second ? " (the same layer)" : " (a layer above)"));
    }
    const auto allowed = module_graph().find(from.module);
    if (allowed == module_graph().end()) return wrong("a module the layering does not know");
    if (!reachable(allowed->second).count(to.module))
      return wrong(from.module + " may not use " + to.module);
    return;
  }
  const auto& rules = from.kind == Place::Kind::kProgram ? program_rules() : test_rules();
  const auto rule = rules.find(from.unit);
  if (rule == rules.end()) return wrong("a folder the layering does not know");
  if (to.kind == Place::Kind::kModule) {
    if (!reachable(rule->second.modules).count(to.module))
      return wrong(from.unit + " may not use " + to.module);
    return;
  }
  if (from.kind == Place::Kind::kProgram) return wrong("a program includes nothing of the tests");
  if (to.unit == from.unit || to.unit == "tests/testing" ||
      rule->second.test_folders.count(to.unit))
    return;
  return wrong(from.unit + " may not include " + to.unit);
}

// Every include of every source under src/, apps/, tests/, bench/ and fuzz/ of `tree`.
inline Findings check_includes(const fs::path& tree) {
  Findings out;
  for (const char* top : {"src", "apps", "tests", "bench", "fuzz"}) {
    if (!fs::exists(tree / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(tree / top)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      const fs::path rel = entry.path().lexically_relative(tree);
      const Place from = place_of(rel);
      if (from.kind == Place::Kind::kOutside) {
        out.wrong.push_back(rel.string() + ": in a folder the layering does not know");
        continue;
      }
      if (from.kind == Place::Kind::kModule && !module_graph().count(from.module)) {
        out.wrong.push_back(rel.string() + ": in a module the layering does not know");
        continue;
      }
      const auto roots = roots_of(tree, from);
      for (const auto& inc : includes_of(entry.path())) {
        const auto reached = resolve(tree, entry.path(), inc, roots);
        if (!reached) continue;
        judge(from, place_of(*reached), rel.string() + ":" + std::to_string(inc.line),
              reached->string(), out);
      }
    }
  }
  return out;
}

// The link edges of build/layering/links.txt ("target: dep dep ..."), judged by the same
// declarations: a module links only modules it may use, any other target only the modules
// and test folders (fixture libraries) its rule names.
inline std::vector<std::string> check_links(const fs::path& links_file) {
  std::vector<std::string> wrong;
  std::ifstream in(links_file);
  if (!in) return {"cannot read " + links_file.string()};
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string target = line.substr(0, colon);
    std::istringstream deps(line.substr(colon + 1));
    const auto unit = unit_of_target(target);
    if (!unit) {
      wrong.push_back(target + ": a target the layering does not know");
      continue;
    }
    std::set<std::string> modules;
    std::set<std::string> folders;
    if (unit->starts_with("src/")) {
      const std::string m = unit->substr(4);
      modules = reachable(module_graph().at(m));
    } else {
      const auto& rules = unit->starts_with("apps/") ? program_rules() : test_rules();
      const auto rule = rules.find(*unit);
      if (rule == rules.end()) {
        wrong.push_back(target + ": builds " + *unit + ", which the layering does not know");
        continue;
      }
      modules = reachable(rule->second.modules);
      folders = rule->second.test_folders;
    }
    std::string dep;
    while (deps >> dep) {
      const auto to = unit_of_target(dep);
      if (!to) {
        wrong.push_back(target + " links " + dep + ": a target the layering does not know");
      } else if (to->starts_with("src/")) {
        if (!modules.count(to->substr(4))) wrong.push_back(target + " links " + dep);
      } else if (!folders.count(*to)) {
        wrong.push_back(target + " links " + dep);
      }
    }
  }
  return wrong;
}

inline std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& i : items)
    text += i + "\n";
  return text;
}

}  // namespace tolvo::layout
