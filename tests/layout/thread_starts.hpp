#pragma once

// Where a program may start a thread. Each program starts its threads one way, through one
// helper that owns and joins them; anywhere else in its code, a thread started by hand (or
// let go with detach) is a thread nobody is sure to wait for at exit.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::layout {

namespace fs = std::filesystem;

struct ThreadRule {
  // The program's code: folders and files of the tree.
  std::vector<std::string> code;
  // The files of its one helper, which alone may start a thread by hand.
  std::set<std::string> helper;
};

// Each program's code and helper, by program. A rule named "shared" covers the modules that
// several programs link: they start no thread of their own (a thread there would run in every
// program that links it, outside each program's helper).
inline const std::vector<std::pair<std::string, ThreadRule>>& thread_rules() {
  static const std::vector<std::pair<std::string, ThreadRule>> rules = {
      {"tolvod",
       {{"src/supervisor", "apps/tolvod.cpp"},
        {"src/supervisor/core/thread.hpp", "src/supervisor/core/thread.cpp"}}},
      {"tolvo",
       {{"src/ui", "apps/tolvo.cpp"}, {"src/ui/link/threads.hpp", "src/ui/link/threads.cpp"}}},
      // One thread: it waits for its child with every signal blocked.
      {"tolvo-watch", {{"apps/tolvo_watch.cpp"}, {}}},
      {"tolvo-remote",
       {{"src/remote", "apps/tolvo_remote.cpp", "apps/tolvo_remote_core.cpp"},
        {"src/remote/core/threads.hpp", "src/remote/core/threads.cpp",
         "src/remote/core/blocking_pool.hpp"}}},
      // Each command runs on one thread, start to end; while a command's isolated daemon runs,
      // one more takes the stop signals.
      {"tolvoctl",
       {{"src/ctl", "apps/tolvoctl.cpp"},
        {"src/ctl/stop_signals.hpp", "src/ctl/stop_signals.cpp"}}},
      {"shared",
       {{"src/base", "src/platform", "src/proto", "src/link", "src/vt", "src/tui",
         "src/session_files", "src/cutover"},
        {}}},
  };
  return rules;
}

// What a finding in a rule's code says after the form found.
inline std::string thread_finding(const std::string& rule) {
  return rule == "shared" ? "in a module the programs share, which starts no thread"
                          : "outside the one way " + rule + " starts a thread";
}

// The ways of starting or letting go of a thread other than the program's helper. White space,
// line breaks and comments may stand between the parts of a name (comments are blanked first).
inline const std::regex& hand_started_thread() {
  static const std::regex pattern(
      R"(\bstd\s*::\s*j?thread\b|\b(pthread_)?detach\s*\(|PTHREAD_CREATE_DETACHED|)"
      R"(\bpthread_create\b|\bthread_pool\b|\bstd\s*::\s*async\b|\bstart_detached_thread\b)");
  return pattern;
}

// A using-directive for std, or a using-declaration of one of its thread starts: after it the
// names stand alone ("using namespace std; thread t(f);").
inline const std::regex& std_names_unqualified() {
  static const std::regex pattern(
      R"(\busing\s+namespace\s+(::\s*)?std\s*;|\busing\s+(::\s*)?std\s*::\s*(j?thread|async)\s*;)");
  return pattern;
}

// Where `code` (comments blanked) names std's thread starts unqualified, each with its form:
// `thread` and `jthread` as types (a declaration, a temporary, a template argument), `async`
// called. A name another scope or object qualifies (`this_thread::`, `pool.thread`,
// `x::thread`), a variable that is merely named thread (`Thread thread(f)`, `thread.join()`,
// `f(thread)`) and preprocessor lines (`#include <thread>`) are not starts.
inline std::vector<std::pair<std::size_t, std::string>> unqualified_thread_starts(
    const std::string& code) {
  std::vector<std::pair<std::size_t, std::string>> found;
  if (!std::regex_search(code, std_names_unqualified())) return found;
  static const std::regex name(R"(\b(j?thread|async)\b)");
  auto identifier = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  for (auto it = std::sregex_iterator(code.begin(), code.end(), name); it != std::sregex_iterator();
       ++it) {
    const std::size_t at = static_cast<std::size_t>(it->position());
    const std::string form = it->str();
    const std::size_t newline = at == 0 ? std::string::npos : code.rfind('\n', at - 1);
    const std::size_t first =
        code.find_first_not_of(" \t", newline == std::string::npos ? 0 : newline + 1);
    if (first != std::string::npos && code[first] == '#') continue;
    // What stands before: a qualifier or member access, or a type naming a variable.
    std::size_t b = at;
    while (b > 0 && space(code[b - 1]))
      --b;
    if (b > 0) {
      const char before = code[b - 1];
      // `a->thread` ends in '>' too, as does a template type naming a variable, and `Foo&` or
      // `Foo*` names one as well.
      if (before == ':' || before == '.' || before == '>' || before == '&' || before == '*') {
        continue;
      }
      if (identifier(before)) {
        std::size_t w = b;
        while (w > 0 && identifier(code[w - 1]))
          --w;
        static const std::set<std::string> keywords = {
            "return", "co_return", "co_yield", "co_await", "new",       "const",   "static",
            "inline", "extern",    "mutable",  "volatile", "constexpr", "typename"};
        if (!keywords.count(code.substr(w, b - w))) continue;
      }
    }
    // What follows: a declarator, a construction, the end of a template argument; for async, a
    // call.
    std::size_t a = at + form.size();
    while (a < code.size() && space(code[a]))
      ++a;
    if (a >= code.size()) continue;
    const char after = code[a];
    const bool starts =
        form == "async"
            ? after == '('
            : (identifier(after) && std::isdigit(static_cast<unsigned char>(after)) == 0) ||
                  after == '(' || after == '{' || after == '>' || after == '&' || after == '*';
    if (starts) found.emplace_back(at, form);
  }
  return found;
}

// The source `text` with each comment blanked out, line breaks kept, so that what is left is
// code at the same lines. String and character literals are code (and a "//" in
// one starts no comment).
inline std::string without_comments(const std::string& text) {
  std::string out = text;
  const std::size_t n = text.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  auto identifier = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      std::size_t end = i;
      // A backslash at the end of the line carries the comment on to the next.
      while (end < n && (text[end] != '\n' || (end > 0 && text[end - 1] == '\\')))
        ++end;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string::npos ? n : close + 2;
      blank(i, end);
      i = end;
    } else if (c == '"' && i > 0 && text[i - 1] == 'R' &&
               (i < 2 || !identifier(text[i - 2]) || text[i - 2] == '8' || text[i - 2] == 'u' ||
                text[i - 2] == 'U' || text[i - 2] == 'L')) {
      // A raw string: R"delimiter( ... )delimiter".
      const std::size_t open = text.find('(', i);
      if (open == std::string::npos) break;
      const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
      const std::size_t end = text.find(close, open);
      i = end == std::string::npos ? n : end + close.size();
    } else if (c == '"' || (c == '\'' && (i == 0 || !identifier(text[i - 1])))) {
      // A string or character literal; a quote after a digit separates digits instead.
      std::size_t k = i + 1;
      while (k < n && text[k] != c && text[k] != '\n')
        k += text[k] == '\\' ? 2 : 1;
      i = k + 1;
    } else {
      ++i;
    }
  }
  // Each run of spaces and tabs shortened to one: the lines stay, and the pattern's waits for
  // white space stay short even past a long comment.
  std::string code;
  code.reserve(out.size());
  for (char ch : out) {
    const bool blank_char = ch == ' ' || ch == '\t';
    if (blank_char && !code.empty() && code.back() == ' ') continue;
    code += blank_char ? ' ' : ch;
  }
  return code;
}

// "file:line: text" for each place of a program's code, outside its helper, that starts a
// thread by hand. Comments are not code. A part of the code that is missing is a finding too,
// and so is a folder of src/ or a program of apps/ that no rule reads.
inline std::vector<std::string> check_thread_starts(const fs::path& tree) {
  std::vector<std::string> out;
  auto read = [&](const fs::path& file, const std::string& program, const ThreadRule& rule) {
    const std::string rel = fs::relative(file, tree).generic_string();
    if (rule.helper.count(rel)) return;
    std::ifstream in(file, std::ios::binary);
    const std::string code = without_comments(std::string(std::istreambuf_iterator<char>(in), {}));
    // Most files name none of the forms: the pattern is not worth running over them.
    const bool named =
        code.find("thread") != std::string::npos || code.find("detach") != std::string::npos ||
        code.find("DETACHED") != std::string::npos || code.find("async") != std::string::npos;
    if (!named) return;
    std::vector<std::pair<std::size_t, std::string>> forms = unqualified_thread_starts(code);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), hand_started_thread());
         it != std::sregex_iterator(); ++it) {
      forms.emplace_back(static_cast<std::size_t>(it->position()), it->str());
    }
    std::sort(forms.begin(), forms.end());
    long reported = 0;  // one finding a line: its first form
    for (const auto& [position, found] : forms) {
      const auto at = code.begin() + static_cast<std::ptrdiff_t>(position);
      const long line = 1 + std::count(code.begin(), at, '\n');
      if (line == reported) continue;
      reported = line;
      // The form as found, each run of white space between its parts shown as one space.
      std::string form;
      for (char ch : found) {
        const bool space = std::isspace(static_cast<unsigned char>(ch)) != 0;
        if (!space) {
          form += ch;
        } else if (!form.empty() && form.back() != ' ') {
          form += ' ';
        }
      }
      out.push_back(rel + ":" + std::to_string(line) + ": " + form + " " + thread_finding(program));
    }
  };
  std::set<std::string> covered;
  for (const auto& [program, rule] : thread_rules()) {
    for (const std::string& part : rule.code) {
      covered.insert(part);
      const fs::path path = tree / part;
      if (fs::is_regular_file(path)) {
        read(path, program, rule);
      } else if (!fs::is_directory(path)) {
        // A folder that moved must move here too, or its code would go unread.
        out.push_back(part + ": not in the tree");
      } else {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
          if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
          read(file, program, rule);
      }
    }
  }
  // A new module or program must be given to a rule, or its code would go unread.
  std::vector<std::string> unread;
  auto each_entry = [&](const std::string& folder, bool sources_only) {
    if (!fs::is_directory(tree / folder)) return;
    for (const auto& entry : fs::directory_iterator(tree / folder)) {
      const std::string rel = folder + "/" + entry.path().filename().string();
      const std::string ext = entry.path().extension().string();
      if (sources_only && !(entry.is_regular_file() && (ext == ".cpp" || ext == ".hpp"))) continue;
      if (!covered.count(rel)) unread.push_back(rel);
    }
  };
  each_entry("src", false);
  each_entry("apps", true);
  std::sort(unread.begin(), unread.end());
  for (const auto& rel : unread)
    out.push_back(rel + ": no thread rule reads it");
  return out;
}

}  // namespace tolvo::layout
