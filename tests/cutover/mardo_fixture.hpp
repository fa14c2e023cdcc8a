#pragma once

// Mardo session files written by hand for the tests: small builders of the JSON text, and a
// temporary folder with real folders for the working directories.

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "testing/testing.hpp"

namespace tolvo::cutover::testing {

// The message of what `f` throws, "" when it returns.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The same with its causes, "message: cause: …".
inline std::string chain_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "";
}

inline std::string leaf(std::uint64_t pane) {
  return fmt::format(R"({{"Pane":{}}})", pane);
}

inline std::string split(const std::string& direction, const std::string& ratio,
                         const std::string& first, const std::string& second) {
  return fmt::format(R"({{"Split":{{"direction":"{}","ratio":{},"first":{},"second":{}}}}})",
                     direction, ratio, first, second);
}

// A tab: its layout, its pane records (key and folder) and the focused pane number; `extra`
// holds further members ("custom_name": …).
inline std::string tab(const std::string& layout,
                       std::initializer_list<std::pair<std::string, std::string>> panes,
                       std::uint64_t focused, const std::string& extra = "") {
  std::string records;
  for (const auto& [key, cwd] : panes) {
    records += fmt::format(R"({}"{}":{{"cwd":"{}"}})", records.empty() ? "" : ",", key, cwd);
  }
  return fmt::format(R"({{{}"focused":{},"panes":{{{}}},"layout":{}}})",
                     extra.empty() ? "" : extra + ",", focused, records, layout);
}

inline std::string workspace(const std::string& id, const std::string& cwd,
                             const std::vector<std::string>& tabs, std::uint64_t active_tab = 0,
                             const std::string& extra = "") {
  std::string list;
  for (const auto& t : tabs)
    list += (list.empty() ? "" : ",") + t;
  return fmt::format(R"({{{}"id":"{}","identity_cwd":"{}","active_tab":{},"tabs":[{}]}})",
                     extra.empty() ? "" : extra + ",", id, cwd, active_tab, list);
}

inline std::string session(const std::vector<std::string>& workspaces, std::uint64_t active = 0,
                           const std::string& extra = "", std::uint64_t version = 3) {
  std::string list;
  for (const auto& w : workspaces)
    list += (list.empty() ? "" : ",") + w;
  return fmt::format(R"({{"version":{},"active":{},{}"workspaces":[{}]}})", version, active,
                     extra.empty() ? "" : extra + ",", list);
}

using tolvo::testing::permissions_of;
using tolvo::testing::read_text;
using tolvo::testing::write_text;

// Names in a folder that begin with ".tmp": what a failed atomic write would leave.
inline std::vector<std::string> temp_files(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(".tmp", 0) == 0) out.push_back(name);
  }
  return out;
}

// A temporary folder with two real working folders, "a" and "b".
struct MardoBox {
  tolvo::testing::TempDir tmp;
  std::string a = (tmp / "a").string();
  std::string b = (tmp / "b").string();
  std::filesystem::path mardo = tmp / "mardo" / "session.json";
  std::filesystem::path state = tmp / "state" / "mardo-cutover-v2";
  std::filesystem::path destination = tmp / "state" / "session-v1.json";

  MardoBox() {
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
  }

  // One workspace, one tab, one pane in "a".
  std::string simple() const { return session({workspace("w", a, {tab(leaf(1), {{"1", a}}, 1)})}); }

  void write_mardo(const std::string& text) const { write_text(mardo, text); }
};

}  // namespace tolvo::cutover::testing
