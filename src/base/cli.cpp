/*
 * Parses command-line words against a tree of commands whose options are built by chained calls.
 * Each call keeps one Option::State, owned by its Command. Command::parse hands the words to a
 * Parse object in three stages: run reads words and walks down subcommands, check_rules applies
 * environment fallbacks, conflicts and requirements, and store writes values to the caller's
 * outputs. Help, version and usage errors end a stage by throwing small structs, which parse turns
 * into printed text and an exit code. Defaults and cleared flags are written when options are
 * built, and the trailing list is written during run; everything else waits for store.
 */
#include "base/cli.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "base/text.hpp"

namespace tolvo::base::cli {

using base::strip_control_characters;

// Each State is heap-allocated and owned through a unique_ptr in Command::options_. Its address
// therefore stays fixed as the vector grows, which keeps the pointers in excludes and needs and
// the reference returned for handle valid.
struct Option::State {
  std::string name;  // long name without dashes; empty for a positional
  std::string value_name;
  bool is_flag = false;
  bool is_positional = false;
  bool is_required = false;
  bool is_hidden = false;
  bool repeatable = false;
  bool allow_hyphen = false;
  bool is_global = false;
  std::string help;
  Value value;
  std::optional<std::string> default_text;
  std::string env;
  // An empty variable is kept as absent, the same as an unset one (see Option::env).
  std::optional<std::string> env_value;  // read once, when env() is called
  // excludes is filled on both sides by Option::excludes; needs is one-way and only checked when
  // this argument was given.
  std::vector<State*> excludes;
  std::vector<State*> needs;
  // Set only for flags; store writes whether the flag was given through it.
  bool* flag_out = nullptr;

  // One parse.
  std::vector<std::string> values;
  std::size_t given = 0;     // occurrences on the command line
  std::size_t first_at = 0;  // the word of the first occurrence
  bool from_env = false;

  // Command::add returns a reference to this handle, so the chained calls on the returned Option
  // change this State.
  Option handle{*this};

  // How the argument is named in messages: "--name <VALUE>", "--name" or "<VALUE>".
  std::string display() const {
    // For example, value_name "FILE" gives "<FILE>", a flag named "verbose" gives "--verbose", and
    // an option "out" with value_name "PATH" gives "--out <PATH>".
    if (is_positional) return "<" + value_name + ">";
    if (is_flag) return "--" + name;
    return "--" + name + " <" + value_name + ">";
  }
};

namespace {

// The parser's endings other than success.
struct HelpRequest {
  const Command* command;
};
// Thrown when a command that requires a subcommand got nothing after its name. Unlike HelpRequest,
// parse prints this help to the error stream and returns the usage exit code.
struct HelpOnEmpty {
  const Command* command;
};
struct VersionRequest {
  std::string text;
};
// command is the deepest command selected when the error was thrown, and its usage line is printed
// below the message.
struct UsageError {
  std::string message;
  const Command* command;
};

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// A word from the command line as it may appear in a message.
std::string shown(std::string_view word) {
  return strip_control_characters(word);
}

// A word that the parser reads as an option, not as a value.
bool looks_like_option(std::string_view word) {
  // A lone "-" is not taken as an option, so it is read as a positional or as a value.
  return word.size() >= 2 && word.front() == '-';
}

// "-5" and "-42" qualify; "-" and "-1.5" do not. Only consulted when the option's Value sets
// negative_numbers.
bool is_negative_number(std::string_view word) {
  return word.size() >= 2 && word.front() == '-' &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Jaro similarity of two words, from 0 (nothing shared) to 1 (equal).
double similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match only within this distance of each other's position. The guard keeps the
  // unsigned subtraction from wrapping when both words have length 1. For two words of length 4
  // the window is 1.
  const std::size_t window =
      std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  std::size_t matches = 0;
  // Worked example, "hepl" against "help": all 4 characters match within the window. Matched order
  // is h,e,p,l in a and h,e,l,p in b, so the second loop counts 2 mismatches. The score is (4/4 +
  // 4/4 + (4 - 2/2)/4)/3 ≈ 0.92.
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t from = i > window ? i - window : 0;
    std::size_t to = std::min(i + window + 1, b.size());
    for (std::size_t j = from; j < to; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  // Pairs the k-th matched character of a with the k-th matched character of b. Each out-of-order
  // pair is counted once from each side, hence the halving below. The inner while cannot run past
  // b, because both words hold the same number of matched characters.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j])
      ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

// "\n\n  tip: a similar {what} exists: '{best}'" when one of `candidates` is close to `word`.
std::string similar_tip(std::string_view word, const std::vector<std::string>& candidates,
                        std::string_view what) {
  const std::string* best = nullptr;
  // Only a score strictly above 0.7 gives a tip. On a tie the earlier candidate is kept.
  double best_score = 0.7;
  for (const auto& c : candidates) {
    double score = similarity(word, c);
    if (score > best_score) {
      best_score = score;
      best = &c;
    }
  }
  if (!best) return {};
  return "\n\n  tip: a similar " + std::string(what) + " exists: '" + *best + "'";
}

}  // namespace

// ---- Option -----------------------------------------------------------------------------

Option& Option::env(std::string variable) {
  // The environment is read at build time, not at parse time. The variable's name is kept even
  // when unset so that help can still show it.
  const char* value = std::getenv(variable.c_str());
  if (value && *value) state_->env_value = value;
  state_->env = std::move(variable);
  return *this;
}

Option& Option::required() {
  state_->is_required = true;
  return *this;
}

// Recorded on both states, so check_rules sees the conflict from whichever side it reaches first.
Option& Option::excludes(Option& other) {
  state_->excludes.push_back(other.state_);
  other.state_->excludes.push_back(state_);
  return *this;
}

Option& Option::needs(Option& other) {
  state_->needs.push_back(other.state_);
  return *this;
}

Option& Option::hidden() {
  state_->is_hidden = true;
  return *this;
}

Option& Option::allow_hyphen_values() {
  state_->allow_hyphen = true;
  return *this;
}

Option& Option::help(std::string text) {
  state_->help = std::move(text);
  return *this;
}

Option& Option::global() {
  state_->is_global = true;
  return *this;
}

// ---- building ---------------------------------------------------------------------------

Command::Command(std::string name, std::string about)
    : name_(std::move(name)), about_(std::move(about)) {}

Command::Command(std::string name, std::string about, Command* parent)
    : name_(std::move(name)), about_(std::move(about)), parent_(parent) {}

Command::~Command() = default;

Command& Command::version(std::string version) {
  version_ = std::move(version);
  return *this;
}

// Returns the handle inside the heap-allocated State, so the reference stays valid after later
// options are added.
Option& Command::add(std::unique_ptr<Option::State> state) {
  options_.push_back(std::move(state));
  return options_.back()->handle;
}

Option& Command::value(std::string name, std::string value_name, Value value,
                       std::optional<std::string> default_text) {
  auto state = std::make_unique<Option::State>();
  state->name = std::move(name);
  state->value_name = std::move(value_name);
  state->value = std::move(value);
  state->default_text = std::move(default_text);
  return add(std::move(state));
}

// A repeatable value: every occurrence is appended to values, and store calls apply once per value
// in the order given.
Option& Command::list(std::string name, std::string value_name, Value value) {
  Option& option = this->value(std::move(name), std::move(value_name), std::move(value));
  option.state_->repeatable = true;
  return option;
}

Option& Command::positional(std::string value_name, Value value, bool required) {
  auto state = std::make_unique<Option::State>();
  state->value_name = std::move(value_name);
  state->is_positional = true;
  state->is_required = required;
  state->value = std::move(value);
  return add(std::move(state));
}

// out is left untouched unless the option was given or came from its environment variable.
Option& Command::text(std::string name, std::string value_name, std::optional<std::string>* out) {
  Value v;
  v.apply = [out](const std::string& text) { *out = text; };
  return value(std::move(name), std::move(value_name), std::move(v));
}

Option& Command::text(std::string name, std::string value_name, std::string* out,
                      std::optional<std::string> default_text) {
  // The default is written into *out now, so *out holds it even when the option is never given or
  // parsing fails. The default also appears in help as "[default: ...]".
  if (default_text) *out = *default_text;
  Value v;
  v.apply = [out](const std::string& text) { *out = text; };
  return value(std::move(name), std::move(value_name), std::move(v), std::move(default_text));
}

Option& Command::path(std::string name, std::string value_name,
                      std::optional<std::filesystem::path>* out) {
  Value v;
  v.kind = ValueKind::kPath;
  // Marking the value as kPath makes accept refuse an empty text.
  v.apply = [out](const std::string& text) { *out = std::filesystem::path(text); };
  return value(std::move(name), std::move(value_name), std::move(v));
}

Option& Command::choice(std::string name, std::string value_name, std::vector<std::string> choices,
                        std::string* out, std::optional<std::string> default_value) {
  // The default is stored directly rather than through accept, so the choices list is not applied
  // to it.
  if (default_value) *out = *default_value;
  Value v;
  v.choices = std::move(choices);
  v.apply = [out](const std::string& text) { *out = text; };
  return value(std::move(name), std::move(value_name), std::move(v), std::move(default_value));
}

Option& Command::choice(std::string name, std::string value_name, std::vector<std::string> choices,
                        std::optional<std::string>* out) {
  Value v;
  v.choices = std::move(choices);
  v.apply = [out](const std::string& text) { *out = text; };
  return value(std::move(name), std::move(value_name), std::move(v));
}

// The output is cleared at build time; store later sets it to whether the flag appeared at least
// once.
Option& Command::flag(std::string name, bool* out) {
  *out = false;
  auto state = std::make_unique<Option::State>();
  state->name = std::move(name);
  state->is_flag = true;
  state->flag_out = out;
  return add(std::move(state));
}

Option& Command::positional(std::string value_name, std::string* out) {
  Value v;
  v.apply = [out](const std::string& text) { *out = text; };
  return positional(std::move(value_name), std::move(v), true);
}

Option& Command::positional(std::string value_name, std::optional<std::string>* out) {
  Value v;
  v.apply = [out](const std::string& text) { *out = text; };
  return positional(std::move(value_name), std::move(v), false);
}

// Everything after the first "--" at this command's level is copied verbatim into *out, and
// reading stops there.
Command& Command::trailing(std::string value_name, std::vector<std::string>* out) {
  trailing_name_ = std::move(value_name);
  trailing_ = out;
  return *this;
}

// The subcommand is owned by this command. Its parent_ link feeds path_name and options_in_scope.
Command& Command::subcommand(std::string name, std::string about) {
  subcommands_.push_back(
      std::unique_ptr<Command>(new Command(std::move(name), std::move(about), this)));
  return *subcommands_.back();
}

Command& Command::require_subcommand() {
  requires_subcommand_ = true;
  return *this;
}

bool Command::selected() const {
  return selected_;
}

// Positionals are skipped because their name is empty, so a word like "--=x", whose name is empty,
// cannot match a positional.
Option::State* Command::find_option(std::string_view name) const {
  for (const auto& state : options_) {
    if (!state->is_positional && state->name == name) return state.get();
  }
  return nullptr;
}

// Counts positionals only, in declaration order. With options [--out, <A>, --v, <B>], index 1
// gives <B> and index 2 gives nullptr.
Option::State* Command::positional_at(std::size_t index) const {
  for (const auto& state : options_) {
    if (!state->is_positional) continue;
    if (index == 0) return state.get();
    --index;
  }
  return nullptr;
}

Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& sub : subcommands_) {
    if (sub->name_ == name) return sub.get();
  }
  return nullptr;
}

// Lists this command's own options first, then the global options of each ancestor, nearest first.
// It serves usage, help and suggestions; lookup during a parse goes through Parse::find_in_scope
// instead.
std::vector<const Option::State*> Command::options_in_scope() const {
  std::vector<const Option::State*> out;
  for (const auto& state : options_)
    out.push_back(state.get());
  for (const Command* up = parent_; up; up = up->parent_) {
    for (const auto& state : up->options_) {
      if (state->is_global) out.push_back(state.get());
    }
  }
  return out;
}

// Joins the names from the root down with spaces, for example "tool remote add".
std::string Command::path_name() const {
  return parent_ ? parent_->path_name() + " " + name_ : name_;
}

// ---- parsing ----------------------------------------------------------------------------

// One pass over the words: walks down the subcommands, collects every value, checks the rules,
// and only then stores.
struct Command::Parse {
  // words excludes the program name; path starts with the command parse was called on.
  const std::vector<std::string>& words;
  std::vector<Command*> path;  // the commands selected, root first

  [[noreturn]] void fail(std::string message) const {
    throw UsageError{std::move(message), path.back()};
  }

  Command& current() const { return *path.back(); }

  // Checks one value against its argument's rules and keeps it.
  void accept(Option::State& arg, const std::string& text, std::string_view source = {}) {
    auto refuse = [&](const std::string& reason) {
      std::string message = "invalid value '" + shown(text) + "' for '" + arg.display() + "'";
      if (!source.empty()) message += " (from " + std::string(source) + ")";
      fail(message + reason);
    };
    const Value& v = arg.value;
    if (v.kind == ValueKind::kText && !base::is_valid_utf8(text)) {
      refuse(": invalid UTF-8 was detected");
    }
    if (v.kind == ValueKind::kPath && text.empty()) refuse(": a path cannot be empty");
    if (!v.choices.empty() &&
        std::find(v.choices.begin(), v.choices.end(), text) == v.choices.end()) {
      refuse("\n  [possible values: " + join(v.choices, ", ") + "]" +
             similar_tip(text, v.choices, "value"));
    }
    if (v.check) {
      if (std::string reason = v.check(text); !reason.empty()) refuse(": " + reason);
    }
    arg.values.push_back(text);
  }

  // first_at keeps the word index of the first use, which check_rules uses to name conflicting
  // arguments in the order they were given.
  void count_occurrence(Option::State& arg, std::size_t at) {
    if (arg.given > 0 && !arg.repeatable) {
      fail("the argument '" + arg.display() + "' cannot be used multiple times");
    }
    if (arg.given++ == 0) arg.first_at = at;
  }

  // The option `name` of the current command, or a global one of a command above it.
  Option::State* find_in_scope(std::string_view name) const {
    // A local option shadows an ancestor's global option of the same name. path.rbegin()+1 skips
    // the current command, and non-global options of ancestors are never found.
    if (Option::State* arg = current().find_option(name)) return arg;
    for (auto it = path.rbegin() + 1; it != path.rend(); ++it) {
      if (Option::State* arg = (*it)->find_option(name); arg && arg->is_global) return arg;
    }
    return nullptr;
  }

  // "--name", "--name=value", "--name value".
  void long_option(const std::string& word, std::size_t& i) {
    Command& cmd = current();
    const auto eq = word.find('=');
    // "--out=x" has eq at 5, giving substr(2, 3) = "out"; "--out" has no '=' and also gives "out".
    const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    Option::State* arg = find_in_scope(name);
    if (!arg) {
      std::vector<std::string> names;
      for (const Option::State* state : cmd.options_in_scope()) {
        if (!state->is_positional && !state->is_hidden) names.push_back("--" + state->name);
      }
      std::string tip = similar_tip("--" + name, names, "argument");
      // The hint about "--" is offered only when no similar option name was found and the command
      // takes a positional.
      if (tip.empty() && cmd.positional_at(0)) {
        tip = "\n\n  tip: to pass '" + shown(word) + "' as a value, use '-- " + shown(word) + "'";
      }
      fail("unexpected argument '" + shown(word) + "' found" + tip);
    }
    count_occurrence(*arg, i);
    if (arg->is_flag) {
      if (eq != std::string::npos) {
        fail("unexpected value '" + shown(word.substr(eq + 1)) + "' for '" + arg->display() +
             "' found; no more were expected");
      }
      return;
    }
    if (eq != std::string::npos) {
      accept(*arg, word.substr(eq + 1));
      return;
    }
    // The next word becomes the value unless it looks like an option. allow_hyphen_values lifts
    // that rule; negative_numbers lifts it for words such as "-3".
    const bool has_next = i + 1 < words.size();
    const std::string* next = has_next ? &words[i + 1] : nullptr;
    if (!next || (looks_like_option(*next) && !arg->allow_hyphen &&
                  !(arg->value.negative_numbers && is_negative_number(*next)))) {
      std::string message =
          "a value is required for '" + arg->display() + "' but none was supplied";
      if (next) {
        message += "\n\n  tip: to pass '" + shown(*next) + "' as the value, use '--" + arg->name +
                   "=" + shown(*next) + "'";
      }
      fail(message);
    }
    // Moves run's loop index past the word just consumed as the value.
    ++i;
    accept(*arg, *next);
  }

  // "help [COMMAND]...": the help of the command the words name.
  [[noreturn]] void help_subcommand(std::size_t from) {
    // "help a b" resolves a under the current command, then b under a. An unknown name fails, and
    // the function never returns normally.
    const Command* target = &current();
    for (std::size_t j = from; j < words.size(); ++j) {
      const Command* sub = target->find_subcommand(words[j]);
      if (!sub) fail("unrecognized subcommand '" + shown(words[j]) + "'");
      target = sub;
    }
    throw HelpRequest{target};
  }

  // Recurses into every subcommand so selections and collected values from an earlier parse do not
  // carry over. Outputs written by an earlier store are not touched.
  static void reset(Command& cmd) {
    cmd.selected_ = false;
    for (auto& arg : cmd.options_) {
      arg->values.clear();
      arg->given = 0;
      arg->from_env = false;
    }
    for (auto& sub : cmd.subcommands_)
      reset(*sub);
  }

  void run() {
    reset(*path.front());
    bool separator = false;
    bool words_at_level = false;  // anything given after the current command's name
    std::size_t positionals = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      Command& cmd = current();
      if (!separator && word == "--") {
        // The trailing list is written here, before check_rules runs, and no later word is
        // examined.
        if (cmd.trailing_) {
          cmd.trailing_->assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
          return;
        }
        // Without a trailing list, every later word is read as a positional. That includes "-x",
        // another "--" and subcommand names.
        separator = true;
        words_at_level = true;
        continue;
      }
      if (!separator && looks_like_option(word)) {
        words_at_level = true;
        // Help is shown for the deepest command reached so far; "tool sub -h" shows sub's help.
        // The words after it are never examined.
        if (word == "-h" || word == "--help") throw HelpRequest{&cmd};
        // Only honoured when this command has a version. Otherwise "-V" falls to the single-dash
        // error below, and "--version" to the unknown-option error.
        if ((word == "-V" || word == "--version") && !cmd.version_.empty()) {
          throw VersionRequest{cmd.name_ + " " + cmd.version_};
        }
        // Apart from -h and -V, every single-dash word is refused here, including "-5" as a
        // positional unless it comes after "--".
        if (word[1] != '-') {
          std::string tip;
          if (cmd.positional_at(0)) {
            tip =
                "\n\n  tip: to pass '" + shown(word) + "' as a value, use '-- " + shown(word) + "'";
          }
          fail("unexpected argument '" + shown(word) + "' found" + tip);
        }
        long_option(word, i);
        continue;
      }
      // Bare words are read as subcommand names only when the command declares no positional; a
      // command with positionals fills them instead.
      if (!separator && !cmd.subcommands_.empty() && !cmd.positional_at(0)) {
        if (word == "help") help_subcommand(i + 1);
        Command* sub = cmd.find_subcommand(word);
        if (!sub) {
          std::vector<std::string> names;
          for (const auto& s : cmd.subcommands_)
            names.push_back(s->name_);
          fail("unrecognized subcommand '" + shown(word) + "'" +
               similar_tip(word, names, "subcommand"));
        }
        // Descending restarts the positional count and words_at_level, so the requires-subcommand
        // check below judges only the new level.
        path.push_back(sub);
        words_at_level = false;
        positionals = 0;
        continue;
      }
      words_at_level = true;
      // Each positional slot takes exactly one word, in declaration order; the word after the last
      // slot is refused.
      Option::State* arg = cmd.positional_at(positionals);
      if (!arg) {
        std::string tip;
        if (cmd.trailing_ && !separator) {
          tip = "\n\n  tip: to pass '" + shown(word) + "' as a value, use '-- " + shown(word) + "'";
        }
        fail("unexpected argument '" + shown(word) + "' found" + tip);
      }
      ++positionals;
      count_occurrence(*arg, i);
      accept(*arg, word);
    }
    Command& last = current();
    if (last.requires_subcommand_) {
      // A bare "tool" prints help to the error stream; "tool --x" with no subcommand fails with
      // the list of subcommand names.
      if (!words_at_level) throw HelpOnEmpty{&last};
      std::vector<std::string> names;
      for (const auto& s : last.subcommands_)
        names.push_back(s->name_);
      fail("'" + last.path_name() + "' requires a subcommand but one was not provided\n" +
           "  [subcommands: " + join(names, ", ") + "]");
    }
  }

  // Environment fallbacks, conflicts, requirements: after every word has been read.
  void check_rules() {
    // Only commands on the selected path are checked. An option filled from its environment
    // variable keeps given at 0, so its excludes and needs rules never fire; from_env only
    // satisfies required.
    for (Command* cmd : path) {
      for (const auto& arg : cmd->options_) {
        if (arg->given == 0 && arg->env_value) {
          accept(*arg, *arg->env_value, arg->env);
          arg->from_env = true;
        }
      }
      for (const auto& arg : cmd->options_) {
        if (arg->given == 0) continue;
        for (const Option::State* other : arg->excludes) {
          if (other->given == 0) continue;
          // Named in the order they were given.
          const Option::State* first = arg.get();
          // Both sides list each other, so the first conflict found fails, and its message names
          // the earlier-given argument first.
          if (other->first_at < first->first_at) std::swap(first, other);
          fail("the argument '" + first->display() + "' cannot be used with '" + other->display() +
               "'");
        }
      }
      std::vector<std::string> missing;
      for (const auto& arg : cmd->options_) {
        if (arg->is_required && arg->given == 0 && !arg->from_env)
          missing.push_back(arg->display());
        if (arg->given == 0) continue;
        for (const Option::State* other : arg->needs) {
          // A needed argument is listed once even when several given arguments need it, or when it
          // is itself required and missing.
          if (other->given == 0 &&
              std::find(missing.begin(), missing.end(), other->display()) == missing.end()) {
            missing.push_back(other->display());
          }
        }
      }
      if (!missing.empty()) {
        fail("the following required arguments were not provided:\n  " + join(missing, "\n  "));
      }
    }
  }

  // Runs only after run and check_rules both finish without throwing. Values are applied in the
  // order collected.
  void store() {
    for (Command* cmd : path) {
      cmd->selected_ = true;
      for (const auto& arg : cmd->options_) {
        if (arg->is_flag) {
          *arg->flag_out = arg->given > 0;
          continue;
        }
        for (const auto& text : arg->values)
          arg->value.apply(text);
      }
    }
  }
};

// argv[0], the program name, is skipped; messages go to std::cout and std::cerr.
std::optional<int> Command::parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return parse(args, std::cout, std::cerr);
}

// Returns nullopt on success. Help and version return kExitHelp after writing to out; usage errors
// and HelpOnEmpty return kExitUsage after writing to err.
std::optional<int> Command::parse(const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err) {
  // The command parse is called on becomes the root of path, so any command can be parsed on its
  // own.
  Parse parse{args, {this}};
  try {
    parse.run();
    parse.check_rules();
    parse.store();
    return std::nullopt;
  } catch (const HelpRequest& h) {
    out << h.command->help();
    out.flush();
    return kExitHelp;
  } catch (const VersionRequest& v) {
    out << v.text << "\n";
    out.flush();
    return kExitHelp;
  } catch (const HelpOnEmpty& h) {
    err << h.command->help();
    err.flush();
    return kExitUsage;
  } catch (const UsageError& e) {
    err << "error: " << e.message << "\n\nUsage: " << e.command->usage()
        << "\n\nFor more information, try '--help'.\n";
    err.flush();
    return kExitUsage;
  }
}

// ---- help -------------------------------------------------------------------------------

std::string Command::usage() const {
  std::string text = path_name();
  bool any_option = false;
  for (const Option::State* state : options_in_scope())
    any_option = any_option || !state->is_positional;
  // The root always shows " [OPTIONS]", since -h is always available. For example: "tool add
  // [OPTIONS] <NAME> [ALIAS] <COMMAND>".
  if (any_option || parent_ == nullptr) text += " [OPTIONS]";
  for (const auto& state : options_) {
    if (!state->is_positional) continue;
    text += state->is_required ? " <" + state->value_name + ">" : " [" + state->value_name + "]";
  }
  if (!subcommands_.empty()) text += " <COMMAND>";
  if (trailing_) text += " [-- <" + trailing_name_ + ">...]";
  return text;
}

std::string Command::help() const {
  struct Row {
    std::string left;
    std::string right;
  };
  // Pads the left column to the widest entry plus two spaces. With lefts "--a" and "--long", "--a"
  // gets 5 spaces before its text. Rows with no right text get no padding.
  auto render = [](const std::vector<Row>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows)
      width = std::max(width, r.left.size());
    std::string text;
    for (const auto& r : rows) {
      text += "  " + r.left;
      if (!r.right.empty()) text += std::string(width - r.left.size() + 2, ' ') + r.right;
      text += "\n";
    }
    return text;
  };
  auto notes = [](const Option::State& state) {
    std::vector<std::string> parts;
    if (!state.help.empty()) parts.push_back(state.help);
    if (!state.env.empty()) {
      // Shows the value read at build time with control characters stripped, and nothing after '='
      // when the variable was unset.
      parts.push_back("[env: " + state.env + "=" + shown(state.env_value.value_or("")) + "]");
    }
    if (state.default_text) parts.push_back("[default: " + *state.default_text + "]");
    if (!state.value.choices.empty()) {
      parts.push_back("[possible values: " + join(state.value.choices, ", ") + "]");
    }
    return join(parts, " ");
  };

  std::string text;
  if (!about_.empty()) text += about_ + "\n\n";
  text += "Usage: " + usage() + "\n";

  if (!subcommands_.empty()) {
    std::vector<Row> rows;
    for (const auto& sub : subcommands_)
      rows.push_back({sub->name_, sub->about_});
    rows.push_back({"help", "Print this message or the help of the given subcommand(s)"});
    text += "\nCommands:\n" + render(rows);
  }

  std::vector<Row> arguments;
  for (const auto& state : options_) {
    if (!state->is_positional || state->is_hidden) continue;
    arguments.push_back(
        {state->is_required ? "<" + state->value_name + ">" : "[" + state->value_name + "]",
         notes(*state)});
  }
  if (trailing_) arguments.push_back({"[" + trailing_name_ + "]...", ""});
  if (!arguments.empty()) text += "\nArguments:\n" + render(arguments);

  std::vector<Row> rows;
  for (const Option::State* state : options_in_scope()) {
    if (state->is_positional || state->is_hidden) continue;
    Row row;
    // The four leading spaces line these rows up with the "-h, --help" row below, since "-h, " is
    // four characters.
    row.left = "    --" + state->name;
    if (!state->is_flag) row.left += " <" + state->value_name + ">";
    if (state->repeatable) row.left += "...";
    row.right = notes(*state);
    rows.push_back(std::move(row));
  }
  rows.push_back({"-h, --help", "Print help"});
  if (!version_.empty()) rows.push_back({"-V, --version", "Print version"});
  text += "\nOptions:\n" + render(rows);
  return text;
}

}  // namespace tolvo::base::cli
