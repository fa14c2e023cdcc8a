#include "base/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "base/text.hpp"

namespace tolvo::cli {

using base::strip_control_characters;

struct Option::State {
  std::string name;  // long name without dashes; empty for a positional
  std::string value_name;
  bool is_flag = false;
  bool is_positional = false;
  bool is_required = false;
  bool is_hidden = false;
  std::string help;
  std::string env;
  std::optional<std::string> default_text;
  std::vector<std::string> choices;
  std::function<void(const std::string&)> apply;
  bool* flag_out = nullptr;
  CLI::Option* opt = nullptr;
  Option handle{*this};
};

namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string choice_error(const std::string& value, const std::vector<std::string>& choices) {
  return "invalid value '" + value + "' [possible values: " + join(choices, ", ") + "]";
}

}  // namespace

// ---- Option -----------------------------------------------------------------------------

Option& Option::env(std::string variable) {
  state_->env = variable;
  state_->opt->envname(std::move(variable));
  return *this;
}

Option& Option::required() {
  state_->is_required = true;
  state_->opt->required();
  return *this;
}

Option& Option::excludes(Option& other) {
  state_->opt->excludes(other.state_->opt);
  return *this;
}

Option& Option::needs(Option& other) {
  state_->opt->needs(other.state_->opt);
  return *this;
}

Option& Option::hidden() {
  state_->is_hidden = true;
  return *this;
}

Option& Option::help(std::string text) {
  state_->help = std::move(text);
  return *this;
}

// ---- Command ----------------------------------------------------------------------------

Command::Command(std::string name, std::string about)
    : name_(std::move(name)), about_(std::move(about)) {
  owned_app_ = std::make_unique<CLI::App>(about_, name_);
  app_ = owned_app_.get();
  attach();
}

Command::Command(std::string name, std::string about, Command* parent)
    : name_(std::move(name)), about_(std::move(about)), parent_(parent) {
  app_ = parent->app_->add_subcommand(name_, about_);
  attach();
}

Command::~Command() = default;

void Command::attach() {
  app_->set_help_flag("-h,--help", "Print help");
  app_->allow_extras(false);
  app_->positionals_at_end(false);
}

Command& Command::version(std::string version) {
  version_ = std::move(version);
  app_->set_version_flag("-V,--version", name_ + " " + version_, "Print version");
  return *this;
}

Option& Command::add_value(std::string name, std::string value_name, Check check, Apply apply,
                           std::optional<std::string> default_text,
                           std::vector<std::string> choices) {
  auto state = std::make_unique<Option::State>();
  state->name = std::move(name);
  state->value_name = std::move(value_name);
  state->default_text = std::move(default_text);
  state->choices = std::move(choices);
  state->apply = std::move(apply);
  state->opt = app_->add_option("--" + state->name);
  state->opt->type_name(state->value_name)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if (check) state->opt->check(CLI::Validator(std::move(check), state->value_name));
  options_.push_back(std::move(state));
  return options_.back()->handle;
}

Option& Command::add_positional(std::string value_name, bool required, Apply apply) {
  auto state = std::make_unique<Option::State>();
  state->value_name = value_name;
  state->is_positional = true;
  state->is_required = required;
  state->apply = std::move(apply);
  state->opt = app_->add_option(value_name);
  state->opt->type_name(value_name)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if (required) state->opt->required();
  options_.push_back(std::move(state));
  return options_.back()->handle;
}

Option& Command::text(std::string name, std::string value_name, std::optional<std::string>* out) {
  return add_value(std::move(name), std::move(value_name), {},
                   [out](const std::string& v) { *out = v; }, std::nullopt, {});
}

Option& Command::text(std::string name, std::string value_name, std::string* out,
                      std::optional<std::string> default_text) {
  if (default_text) *out = *default_text;
  return add_value(std::move(name), std::move(value_name), {},
                   [out](const std::string& v) { *out = v; }, std::move(default_text), {});
}

Option& Command::path(std::string name, std::string value_name,
                      std::optional<std::filesystem::path>* out) {
  return add_value(std::move(name), std::move(value_name), {},
                   [out](const std::string& v) { *out = std::filesystem::path(v); }, std::nullopt,
                   {});
}

Option& Command::choice(std::string name, std::string value_name, std::vector<std::string> choices,
                        std::string* out, std::optional<std::string> default_value) {
  if (default_value) *out = *default_value;
  Check check = [choices](const std::string& v) -> std::string {
    if (std::find(choices.begin(), choices.end(), v) != choices.end()) return {};
    return choice_error(v, choices);
  };
  return add_value(
      std::move(name), std::move(value_name), std::move(check),
      [out](const std::string& v) { *out = v; }, std::move(default_value), std::move(choices));
}

Option& Command::choice(std::string name, std::string value_name, std::vector<std::string> choices,
                        std::optional<std::string>* out) {
  Check check = [choices](const std::string& v) -> std::string {
    if (std::find(choices.begin(), choices.end(), v) != choices.end()) return {};
    return choice_error(v, choices);
  };
  return add_value(
      std::move(name), std::move(value_name), std::move(check),
      [out](const std::string& v) { *out = v; }, std::nullopt, std::move(choices));
}

Option& Command::flag(std::string name, bool* out) {
  *out = false;
  auto state = std::make_unique<Option::State>();
  state->name = std::move(name);
  state->is_flag = true;
  state->flag_out = out;
  state->opt = app_->add_flag("--" + state->name);
  state->opt->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
  options_.push_back(std::move(state));
  return options_.back()->handle;
}

Option& Command::positional(std::string value_name, std::string* out) {
  return add_positional(std::move(value_name), true, [out](const std::string& v) { *out = v; });
}

Option& Command::positional(std::string value_name, std::optional<std::string>* out) {
  return add_positional(std::move(value_name), false, [out](const std::string& v) { *out = v; });
}

Command& Command::trailing(std::string value_name, std::vector<std::string>* out) {
  trailing_name_ = std::move(value_name);
  trailing_ = out;
  return *this;
}

Command& Command::subcommand(std::string name, std::string about) {
  subcommands_.push_back(
      std::unique_ptr<Command>(new Command(std::move(name), std::move(about), this)));
  return *subcommands_.back();
}

Command& Command::require_subcommand() {
  app_->require_subcommand(1);
  return *this;
}

bool Command::selected() const {
  return parent_ == nullptr || app_->parsed();
}

std::string Command::number_error(const std::string& value, bool is_signed, std::size_t bits) {
  return "invalid value '" + value + "': expected " + (is_signed ? "a" : "an unsigned") +
         " decimal integer of " + std::to_string(bits) + " bits";
}

const Command* Command::deepest_selected() const {
  for (const auto& sub : subcommands_) {
    if (sub->app_->parsed()) return sub->deepest_selected();
  }
  return this;
}

Command* Command::deepest_selected() {
  return const_cast<Command*>(static_cast<const Command*>(this)->deepest_selected());
}

std::string Command::path_name() const {
  return parent_ ? parent_->path_name() + " " + name_ : name_;
}

void Command::apply_results() {
  for (const auto& state : options_) {
    if (state->is_flag) {
      *state->flag_out = state->opt->count() > 0;
    } else if (state->opt->count() > 0 && !state->opt->results().empty()) {
      state->apply(state->opt->results().front());
    }
  }
  for (const auto& sub : subcommands_) {
    if (sub->app_->parsed()) sub->apply_results();
  }
}

std::optional<int> Command::parse(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.emplace_back(argv[i]);
  return parse(args, std::cout, std::cerr);
}

std::optional<int> Command::parse(const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err) {
  // CLI11 takes the words in reverse order.
  auto run = [&](std::vector<std::string> words) {
    std::reverse(words.begin(), words.end());
    app_->parse(words);
  };
  try {
    auto separator = std::find(args.begin(), args.end(), std::string("--"));
    if (separator == args.end()) {
      run(args);
    } else {
      // The words before "--" choose the command; when it keeps a trailing list the rest is
      // that list, else the words after "--" may still fill its positionals.
      std::vector<std::string> rest(separator + 1, args.end());
      bool prefix_parsed = true;
      try {
        run(std::vector<std::string>(args.begin(), separator));
      } catch (const CLI::Success&) {
        throw;
      } catch (const CLI::ParseError&) {
        if (deepest_selected()->trailing_ || rest.empty()) throw;
        prefix_parsed = false;
      }
      Command* target = deepest_selected();
      if (prefix_parsed && target->trailing_) {
        *target->trailing_ = std::move(rest);
      } else if (!rest.empty()) {
        run(args);
      }
    }
    apply_results();
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    out << deepest_selected()->help();
    out.flush();
    return kExitHelp;
  } catch (const CLI::CallForAllHelp&) {
    out << deepest_selected()->help();
    out.flush();
    return kExitHelp;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    out.flush();
    return kExitHelp;
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    // CLI11 words a repeated option as a count; say what happened instead.
    if (auto at = message.find(": At Most 1 required but received"); at != std::string::npos) {
      message = "the argument '" + message.substr(0, at) + "' cannot be used multiple times";
    }
    err << "error: " << strip_control_characters(message)
        << "\n\nUsage: " << deepest_selected()->usage()
        << "\n\nFor more information, try '--help'.\n";
    err.flush();
    return kExitUsage;
  }
}

std::string Command::usage() const {
  std::string text = path_name();
  text += " [OPTIONS]";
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

  std::string text;
  if (!about_.empty()) text += about_ + "\n\n";
  text += "Usage: " + usage() + "\n";

  if (!subcommands_.empty()) {
    std::vector<Row> rows;
    for (const auto& sub : subcommands_)
      rows.push_back({sub->name_, sub->about_});
    text += "\nCommands:\n" + render(rows);
  }

  std::vector<Row> arguments;
  for (const auto& state : options_) {
    if (!state->is_positional || state->is_hidden) continue;
    arguments.push_back(
        {state->is_required ? "<" + state->value_name + ">" : "[" + state->value_name + "]", ""});
  }
  if (trailing_) arguments.push_back({"[" + trailing_name_ + "]...", ""});
  if (!arguments.empty()) text += "\nArguments:\n" + render(arguments);

  std::vector<Row> rows;
  for (const auto& state : options_) {
    if (state->is_positional || state->is_hidden) continue;
    Row row;
    row.left = "    --" + state->name;
    if (!state->is_flag) row.left += " <" + state->value_name + ">";
    std::vector<std::string> notes;
    if (!state->help.empty()) notes.push_back(state->help);
    if (!state->env.empty()) {
      const char* value = std::getenv(state->env.c_str());
      notes.push_back("[env: " + state->env + "=" + strip_control_characters(value ? value : "") +
                      "]");
    }
    if (state->default_text) notes.push_back("[default: " + *state->default_text + "]");
    if (!state->choices.empty()) {
      notes.push_back("[possible values: " + join(state->choices, ", ") + "]");
    }
    row.right = join(notes, " ");
    rows.push_back(std::move(row));
  }
  rows.push_back({"-h, --help", "Print help"});
  if (!version_.empty()) rows.push_back({"-V, --version", "Print version"});
  text += "\nOptions:\n" + render(rows);
  return text;
}

}  // namespace tolvo::cli
