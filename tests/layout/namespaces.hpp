#pragma once

// The namespace is the folder: code in src/<m>/ lives in tolvo::<m> (with namespaces of its own
// inside it), and no two modules open the same namespace. Only base opens tolvo itself, for what
// the whole tree calls by the short name (tolvo::Error, and json for base::json).
//
// The check reads the sources as the compiler sees their namespaces: comments, string and
// character literals and preprocessor lines (a macro's body is not a declaration until it is
// used) are skipped; `namespace a::b {`, nested `namespace a { namespace b {`, inline and
// anonymous namespaces are followed through the braces; aliases (`namespace j = base::json;`)
// and using-directives open nothing.

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layering.hpp"

namespace tolvo::layout {

// The text of a source with comments, literals and preprocessor lines blanked out (newlines
// kept, so that positions still give line numbers).
inline std::string code_of(std::string_view text) {
  std::string out(text);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    const char c = text[i];
    if (line_start && (c == ' ' || c == '\t')) {
      ++i;
      continue;
    }
    if (line_start && c == '#') {
      // A directive runs to the end of its last continued line.
      std::size_t end = i;
      while (end < text.size()) {
        const std::size_t nl = text.find('\n', end);
        if (nl == std::string_view::npos) {
          end = text.size();
          break;
        }
        std::size_t last = nl;
        while (last > end && (text[last - 1] == ' ' || text[last - 1] == '\r'))
          --last;
        end = nl + 1;
        if (last == 0 || text[last - 1] != '\\') break;
      }
      blank(i, end);
      i = end;
      continue;
    }
    line_start = false;
    if (c == '\n') {
      line_start = true;
      ++i;
    } else if (text.substr(i, 2) == "//") {
      const std::size_t nl = text.find('\n', i);
      const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      blank(i, end);
      i = end;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t close = text.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && text.substr(i + 1, 1) == "\"" &&
               (i == 0 ||
                !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const std::size_t open = text.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t at = text.find(close, open);
      const std::size_t end = at == std::string_view::npos ? text.size() : at + close.size();
      blank(i, end);
      i = end;
    } else if (c == '"' ||
               (c == '\'' && (i == 0 || !std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      // A quote after a hex digit separates the digits of a number (1'000), it opens nothing.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n')
        j += text[j] == '\\' ? 2 : 1;
      blank(i, j + 1);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

struct NamespaceFindings {
  std::vector<std::string> wrong;
};

// What a file of src/<module> opens: each first-level namespace `x` of tolvo::x with the line,
// and the lines where a block of tolvo itself holds declarations of its own.
struct Opened {
  std::vector<std::pair<std::string, int>> first_level;
  std::vector<int> top_level_content;
};

inline Opened namespaces_opened(std::string_view source) {
  const std::string code = code_of(source);
  // Tokens: identifiers, "::", and single punctuation characters.
  struct Token {
    std::string text;
    int line;
  };
  std::vector<Token> tokens;
  int line = 1;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < code.size() &&
             (std::isalnum(static_cast<unsigned char>(code[j])) || code[j] == '_'))
        ++j;
      tokens.push_back({code.substr(i, j - i), line});
      i = j;
    } else if (code.compare(i, 2, "::") == 0) {
      tokens.push_back({"::", line});
      i += 2;
    } else {
      tokens.push_back({std::string(1, c), line});
      ++i;
    }
  }
  Opened out;
  // Each open brace: the namespace path inside it, or nothing for any other block.
  struct Scope {
    bool is_namespace;
    std::vector<std::string> path;
  };
  std::vector<Scope> scopes;
  auto current = [&]() -> std::vector<std::string> {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
      if (it->is_namespace) return it->path;
    return {};
  };
  auto inside_tolvo_itself = [&] {
    return !scopes.empty() && scopes.back().is_namespace && scopes.back().path.size() == 1 &&
           scopes.back().path[0] == "tolvo";
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (t.text == "namespace" && (k == 0 || tokens[k - 1].text != "using")) {
      std::vector<std::string> names;
      std::size_t j = k + 1;
      while (j < tokens.size() && tokens[j].text != "{" && tokens[j].text != "=" &&
             tokens[j].text != ";") {
        if (tokens[j].text != "::" && tokens[j].text != "inline") names.push_back(tokens[j].text);
        ++j;
      }
      if (j >= tokens.size() || tokens[j].text != "{") {
        // An alias or a using-directive: it opens nothing.
        while (j < tokens.size() && tokens[j].text != ";")
          ++j;
        k = j;
        continue;
      }
      std::vector<std::string> path = current();
      if (names.empty()) {
        path.push_back("");  // anonymous
      } else {
        path.insert(path.end(), names.begin(), names.end());
      }
      if (path.size() >= 2 && path[0] == "tolvo" && !path[1].empty()) {
        // Each namespace of a nested opening counts where it is first named.
        const std::size_t before = current().size();
        if (before <= 1) out.first_level.push_back({path[1], t.line});
      }
      scopes.push_back({true, path});
      k = j;
      continue;
    }
    if (t.text == "{") {
      if (inside_tolvo_itself()) out.top_level_content.push_back(t.line);
      scopes.push_back({false, {}});
    } else if (t.text == "}") {
      if (!scopes.empty()) scopes.pop_back();
    } else if (t.text != ";" && inside_tolvo_itself()) {
      out.top_level_content.push_back(t.line);
    }
  }
  return out;
}

// Every file of src/<module>/ of `tree`, judged by the rule above.
inline NamespaceFindings check_namespaces(const fs::path& tree) {
  NamespaceFindings out;
  std::map<std::string, std::set<std::string>> modules_of;  // first-level name -> modules
  const fs::path src = tree / "src";
  if (!fs::exists(src)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const fs::path rel = entry.path().lexically_relative(tree);
    const Place place = place_of(rel);
    if (place.kind != Place::Kind::kModule) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const Opened opened = namespaces_opened(text.str());
    const std::string where = rel.string() + ":";
    for (const auto& [name, line] : opened.first_level) {
      modules_of[name].insert(place.module);
      if (name == place.module) continue;
      out.wrong.push_back(where + std::to_string(line) + " opens tolvo::" + name +
                          ", not tolvo::" + place.module);
    }
    if (place.module != "base" && !opened.top_level_content.empty()) {
      out.wrong.push_back(where + std::to_string(opened.top_level_content.front()) +
                          " declares in tolvo itself, which only base does");
    }
  }
  for (const auto& [name, modules] : modules_of) {
    if (modules.size() < 2) continue;
    std::string list;
    for (const auto& m : modules)
      list += (list.empty() ? "" : ", ") + m;
    out.wrong.push_back("tolvo::" + name + " is opened by " + list);
  }
  return out;
}

}  // namespace tolvo::layout
