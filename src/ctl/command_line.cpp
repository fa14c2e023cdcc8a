#include "ctl/command_line.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/cli.hpp"

namespace tolvo::ctl {

// ---- value words ------------------------------------------------------------------------

std::vector<std::string> agent_kind_values() {
  return {"codex", "claude", "gemini", "shell", "custom"};
}
std::vector<std::string> decision_values() {
  return {"approve", "reject", "reply", "review-approve", "review-reject"};
}
std::vector<std::string> split_direction_values() {
  return {"vertical", "horizontal"};
}
std::vector<std::string> event_kind_values() {
  return {"working",          "stop",           "blocked",         "request-approval",
          "request-question", "request-review", "request-evidence"};
}
std::vector<std::string> task_state_values() {
  return {"idle", "working", "blocked", "failed"};
}
std::vector<std::string> proof_format_values() {
  return {"json", "markdown"};
}
std::vector<std::string> agent_wait_state_values() {
  return {"running",   "waiting",
          "stopped",   "exited",
          "idle",      "working",
          "blocked",   "needs-review",
          "verified",  "awaiting-verification",
          "verifying", "accepted-with-exception",
          "failed"};
}

std::variant<EnvEntry, std::string> parse_env_entry(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::string("environment entries must use KEY=VALUE");
  if (eq == 0) return std::string("environment key cannot be empty");
  return EnvEntry{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

namespace {

// ---- the table form ---------------------------------------------------------------------
//
// Every argument of a command is one row: its id (the record field it fills; the long option
// is the id with hyphens, the value name the id in capitals), its form, and its settings.

enum class Form { kSwitch, kOption, kList, kPositional };

template <class R>
struct Arg {
  Form form = Form::kOption;
  std::string id;
  std::string long_name;
  bool is_required = false;
  std::optional<std::string> default_text;
  std::string env_name;
  std::vector<std::string> words;  // the accepted words of an enumeration
  std::vector<std::string> needs_ids;
  std::vector<std::string> conflict_ids;
  bool hyphen_values = false;
  cli::Sign sign = cli::Sign::kDigitsOnly;
  // Builds the parser's value (or, for a switch, the flag it sets) over one record.
  std::function<cli::Value(R&, const Arg&)> value;
  std::function<bool*(R&)> flag;

  Arg&& required() && {
    is_required = true;
    return std::move(*this);
  }
  Arg&& def(std::string text) && {
    default_text = std::move(text);
    return std::move(*this);
  }
  Arg&& env(std::string name) && {
    env_name = std::move(name);
    return std::move(*this);
  }
  Arg&& of(std::vector<std::string> accepted) && {
    words = std::move(accepted);
    return std::move(*this);
  }
  Arg&& needs(std::string id) && {
    needs_ids.push_back(std::move(id));
    return std::move(*this);
  }
  Arg&& conflicts(std::string id) && {
    conflict_ids.push_back(std::move(id));
    return std::move(*this);
  }
  Arg&& dash_values() && {
    hyphen_values = true;
    return std::move(*this);
  }
  Arg&& plus() && {
    sign = cli::Sign::kPlusAllowed;
    return std::move(*this);
  }
  Arg&& named(std::string name) && {
    long_name = std::move(name);
    return std::move(*this);
  }
};

std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string hyphenated(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// The parser's value for a field of type F.
template <class F, class R>
cli::Value value_for(F& field, const Arg<R>& arg) {
  cli::Value v;
  if constexpr (std::is_same_v<F, std::optional<std::string>>) {
    v.apply = [&field](const std::string& text) { field = text; };
  } else if constexpr (std::is_same_v<F, std::optional<std::filesystem::path>>) {
    v.kind = cli::ValueKind::kPath;
    v.apply = [&field](const std::string& text) { field = std::filesystem::path(text); };
  } else if constexpr (std::is_same_v<F, std::string>) {
    v.apply = [&field](const std::string& text) { field = text; };
  } else if constexpr (std::is_same_v<F, std::filesystem::path>) {
    v.kind = cli::ValueKind::kPath;
    v.apply = [&field](const std::string& text) { field = std::filesystem::path(text); };
  } else if constexpr (std::is_enum_v<F>) {
    v = cli::enum_value(arg.words, &field);
  } else if constexpr (std::is_integral_v<F>) {
    v = cli::number_value<F>(arg.sign, [&field](F n) { field = n; });
  } else if constexpr (std::is_same_v<F, std::vector<std::string>>) {
    v.apply = [&field](const std::string& text) { field.push_back(text); };
  } else if constexpr (std::is_same_v<F, std::vector<EnvEntry>>) {
    v.check = [](const std::string& text) -> std::string {
      auto parsed = parse_env_entry(text);
      if (auto* message = std::get_if<std::string>(&parsed)) return *message;
      return {};
    };
    v.apply = [&field](const std::string& text) {
      field.push_back(std::get<EnvEntry>(parse_env_entry(text)));
    };
  } else {
    static_assert(sizeof(F) == 0, "no command-line value for this field type");
  }
  return v;
}

// One row over the field that `get` finds in the record.
template <class R, class Get>
Arg<R> row(Form form, std::string id, Get get) {
  Arg<R> arg;
  arg.form = form;
  arg.long_name = hyphenated(id);
  arg.id = std::move(id);
  using Field = std::remove_reference_t<decltype(get(std::declval<R&>()))>;
  if constexpr (std::is_same_v<Field, bool>) {  // only switches fill a bool
    arg.flag = [get](R& r) -> bool* { return &get(r); };
  } else {
    arg.value = [get](R& r, const Arg<R>& self) { return value_for(get(r), self); };
  }
  return arg;
}

template <class R, class F>
auto field(F R::*member) {
  return [member](R& r) -> F& { return r.*member; };
}

template <class R>
Arg<R> sw(std::string id, bool R::*member) {
  return row<R>(Form::kSwitch, std::move(id), field(member));
}
template <class R, class F>
Arg<R> opt(std::string id, F R::*member) {
  return row<R>(Form::kOption, std::move(id), field(member));
}
template <class R, class F>
Arg<R> many(std::string id, F R::*member) {
  return row<R>(Form::kList, std::move(id), field(member));
}
template <class R, class F>
Arg<R> pos(std::string id, F R::*member) {
  return row<R>(Form::kPositional, std::move(id), field(member));
}

// The three options every `session mardo-cutover` action takes first.
template <class R>
std::vector<Arg<R>> mardo_cutover_options() {
  auto options = [](R& r) -> MardoCutoverOptions& { return r.options; };
  return {
      row<R>(
          Form::kOption,
          "mardo_session", [options](R & r) -> auto& { return options(r).mardo_session; }),
      row<R>(
          Form::kOption, "state_dir", [options](R & r) -> auto& { return options(r).state_dir; }),
      row<R>(
          Form::kSwitch, "json", [options](R & r) -> auto& { return options(r).json; }),
  };
}

template <class R>
std::vector<Arg<R>> operator+(std::vector<Arg<R>> a, std::vector<Arg<R>> b) {
  for (auto& x : b)
    a.push_back(std::move(x));
  return a;
}

// ---- the tree ---------------------------------------------------------------------------

// The command tree with the records its leaves fill. After a successful parse exactly one
// leaf is selected, and its record becomes the CtlCommand.
class Tree {
 public:
  // `only`: the one top-level command to build, or empty for all of them.
  explicit Tree(std::string_view only = {})
      : root_(std::string(kProgramName), std::string(kAbout)), only_(only) {
    root_.version(std::string(kVersion));
    root_.path("socket", "SOCKET", &socket_).env("TOLVO_SOCKET");
    root_.require_subcommand();
  }

  cli::Command& root() { return root_; }

  // Whether the top-level command `name` is to be built.
  bool wants(std::string_view name) {
    if (only_.empty()) return true;
    if (only_ != name) return false;
    found_ = true;
    return true;
  }
  // Whether the command asked for by `only` exists.
  bool found() const { return found_; }
  std::optional<std::filesystem::path>& socket() { return socket_; }

  cli::Command& family(cli::Command& parent, std::string name) {
    return parent.subcommand(std::move(name)).require_subcommand();
  }

  // A command whose arguments fill an R; `wrap` places the record in the CtlCommand.
  template <class R, class Wrap>
  void leaf(cli::Command& parent, std::string name, std::vector<Arg<R>> args, Wrap wrap) {
    auto record = std::make_shared<R>();
    cli::Command& cmd = parent.subcommand(std::move(name));
    bind(cmd, *record, args);
    takers_.push_back([&cmd, record, wrap]() -> std::optional<CtlCommand> {
      if (!cmd.selected()) return std::nullopt;
      return wrap(std::move(*record));
    });
  }

  CtlCommand take() {
    for (auto& taker : takers_) {
      if (auto command = taker()) return std::move(*command);
    }
    throw std::logic_error("no command was selected");
  }

 private:
  template <class R>
  static void bind(cli::Command& cmd, R& record, const std::vector<Arg<R>>& args) {
    std::map<std::string, cli::Option*> by_id;
    for (const auto& arg : args) {
      cli::Option* option = nullptr;
      const std::string value_name = upper(arg.id);
      switch (arg.form) {
        case Form::kSwitch:
          option = &cmd.flag(arg.long_name, arg.flag(record));
          break;
        case Form::kOption: {
          cli::Value value = arg.value(record, arg);
          if (arg.default_text) value.apply(*arg.default_text);
          option = &cmd.value(arg.long_name, value_name, std::move(value), arg.default_text);
          break;
        }
        case Form::kList:
          option = &cmd.list(arg.long_name, value_name, arg.value(record, arg));
          break;
        case Form::kPositional:
          option = &cmd.positional(value_name, arg.value(record, arg), arg.is_required);
          break;
      }
      if (arg.is_required && arg.form != Form::kPositional) option->required();
      if (!arg.env_name.empty()) option->env(arg.env_name);
      if (arg.hyphen_values) option->allow_hyphen_values();
      by_id[arg.id] = option;
    }
    for (const auto& arg : args) {
      for (const auto& id : arg.needs_ids)
        by_id.at(arg.id)->needs(*by_id.at(id));
      for (const auto& id : arg.conflict_ids)
        by_id.at(arg.id)->excludes(*by_id.at(id));
    }
  }

  cli::Command root_;
  std::optional<std::filesystem::path> socket_;
  std::vector<std::function<std::optional<CtlCommand>()>> takers_;
  std::string_view only_;
  bool found_ = false;
};

// ---- the families -----------------------------------------------------------------------

constexpr auto top = [](auto record) { return CtlCommand{std::move(record)}; };
template <class Family>
constexpr auto in = [](auto record) { return CtlCommand{Family{std::move(record)}}; };
constexpr auto in_mardo = [](auto record) {
  return CtlCommand{CtlSessionCommand{MardoCutoverCommand{std::move(record)}}};
};

void add_daemon_family(Tree& t) {
  auto& daemon = t.family(t.root(), "daemon");
  t.leaf<DaemonStop>(daemon, "stop", {sw("force", &DaemonStop::force)}, in<CtlDaemonCommand>);
}

// --pane of input, event and hook: the agent's own pane when run inside one.
template <class R>
Arg<R> pane_option(std::string R::*member) {
  return opt("pane", member).def("pane-1").env("TOLVO_PANE_ID");
}

void add_pane_commands(Tree& t) {
  t.leaf<Input>(t.root(), "input",
                {pane_option(&Input::pane), pos("data", &Input::data).required()}, top);
  t.leaf<Event>(
      t.root(), "event",
      {pane_option(&Event::pane), pos("kind", &Event::kind).required().of(event_kind_values()),
       opt("body", &Event::body).def("")},
      top);
  t.leaf<Hook>(
      t.root(), "hook",
      {pane_option(&Hook::pane), pos("kind", &Hook::kind).required().of(event_kind_values()),
       sw("claude", &Hook::claude), opt("timeout", &Hook::timeout).def("3600").plus(),
       pos("payload", &Hook::payload)},
      top);
  t.leaf<Request>(t.root(), "request",
                  {pos("id", &Request::id).required(),
                   pos("decision", &Request::decision).required().of(decision_values()),
                   opt("body", &Request::body), opt("packet_digest", &Request::packet_digest),
                   opt("waiver", &Request::waiver), opt("reason", &Request::reason)},
                  top);
}

void add_task_family(Tree& t) {
  auto& task = t.family(t.root(), "task");
  constexpr auto wrap = in<CtlTaskCommand>;
  t.leaf<TaskUpsert>(
      task, "upsert",
      {pos("id", &TaskUpsert::id).required(), pos("title", &TaskUpsert::title).required(),
       pos("state", &TaskUpsert::state).required().of(task_state_values()),
       opt("pane", &TaskUpsert::pane).env("TOLVO_PANE_ID"), opt("branch", &TaskUpsert::branch),
       opt("dax_slug", &TaskUpsert::dax_slug)},
      wrap);
  t.leaf<TaskPrepare>(task, "prepare", {pos("request", &TaskPrepare::request).required()}, wrap);
  t.leaf<TaskRun>(task, "run",
                  {pos("request", &TaskRun::request).required(),
                   opt("proposal_digest", &TaskRun::proposal_digest).required(),
                   many("checks", &TaskRun::checks).named("check").required(),
                   many("evidence", &TaskRun::evidence)},
                  wrap);
  t.leaf<TaskCancel>(task, "cancel", {pos("id", &TaskCancel::id).required()}, wrap);
  t.leaf<TaskProof>(task, "proof",
                    {pos("id", &TaskProof::id).required(),
                     opt("format", &TaskProof::format).def("json").of(proof_format_values())},
                    wrap);
}

void add_tab_family(Tree& t) {
  auto& tab = t.family(t.root(), "tab");
  constexpr auto wrap = in<CtlTabCommand>;
  t.leaf<TabCreate>(tab, "create", {}, wrap);
  t.leaf<TabActivate>(tab, "activate", {pos("id", &TabActivate::id).required()}, wrap);
  t.leaf<TabRename>(
      tab, "rename",
      {pos("id", &TabRename::id).required(), pos("name", &TabRename::name).required()}, wrap);
  t.leaf<TabClose>(tab, "close", {pos("id", &TabClose::id).required()}, wrap);
  t.leaf<TabFocus>(tab, "focus", {pos("pane", &TabFocus::pane).required()}, wrap);
}

void add_pane_family(Tree& t) {
  auto& pane = t.family(t.root(), "pane");
  constexpr auto wrap = in<CtlPaneCommand>;
  t.leaf<PaneClose>(pane, "close", {pos("id", &PaneClose::id).required()}, wrap);
  t.leaf<PaneRead>(pane, "read",
                   {pos("id", &PaneRead::id).required(), opt("lines", &PaneRead::lines).def("200")},
                   wrap);
}

void add_session_family(Tree& t) {
  auto& session = t.family(t.root(), "session");
  constexpr auto wrap = in<CtlSessionCommand>;
  t.leaf<SessionList>(session, "list", {sw("json", &SessionList::json)}, wrap);
  t.leaf<SessionInspect>(
      session, "inspect",
      {pos("file", &SessionInspect::file).required(), sw("json", &SessionInspect::json)}, wrap);
  t.leaf<SessionMigrateMardo>(
      session, "migrate-mardo",
      {opt("input", &SessionMigrateMardo::input).required(),
       opt("output", &SessionMigrateMardo::output).required(),
       sw("apply", &SessionMigrateMardo::apply), sw("json", &SessionMigrateMardo::json)},
      wrap);
  t.leaf<SessionInstall>(session, "install",
                         {opt("candidate", &SessionInstall::candidate).required(),
                          opt("destination", &SessionInstall::destination).required(),
                          opt("backup", &SessionInstall::backup).required(),
                          sw("replace_with_backup", &SessionInstall::replace_with_backup),
                          sw("json", &SessionInstall::json)},
                         wrap);
  t.leaf<SessionCutoverStatus>(
      session, "cutover-status",
      {opt("mardo_session", &SessionCutoverStatus::mardo_session).required(),
       opt("manifest", &SessionCutoverStatus::manifest).required(),
       opt("acknowledgement", &SessionCutoverStatus::acknowledgement).required(),
       sw("json", &SessionCutoverStatus::json)},
      wrap);
  t.leaf<SessionCutoverAcknowledge>(
      session, "cutover-acknowledge",
      {opt("mardo_session", &SessionCutoverAcknowledge::mardo_session).required(),
       opt("manifest", &SessionCutoverAcknowledge::manifest).required(),
       opt("acknowledgement", &SessionCutoverAcknowledge::acknowledgement).required(),
       sw("smoke_tested", &SessionCutoverAcknowledge::smoke_tested),
       sw("json", &SessionCutoverAcknowledge::json)},
      wrap);

  auto& mardo = t.family(session, "mardo-cutover");
  t.leaf<MardoStatus>(mardo, "status", mardo_cutover_options<MardoStatus>(), in_mardo);
  t.leaf<MardoPrepare>(mardo, "prepare", mardo_cutover_options<MardoPrepare>(), in_mardo);
  t.leaf<MardoAcknowledge>(mardo, "acknowledge",
                           mardo_cutover_options<MardoAcknowledge>() +
                               std::vector{sw("smoke_tested", &MardoAcknowledge::smoke_tested)},
                           in_mardo);
  t.leaf<MardoSmokeTest>(mardo, "smoke-test", mardo_cutover_options<MardoSmokeTest>(), in_mardo);
  t.leaf<MardoInstall>(
      mardo, "install",
      mardo_cutover_options<MardoInstall>() +
          std::vector{sw("replace_default_session", &MardoInstall::replace_default_session)},
      in_mardo);
  t.leaf<MardoRollback>(mardo, "rollback",
                        mardo_cutover_options<MardoRollback>() +
                            std::vector{sw("restore_backup", &MardoRollback::restore_backup)},
                        in_mardo);
}

void add_attention_family(Tree& t) {
  auto& attention = t.family(t.root(), "attention");
  t.leaf<AttentionList>(
      attention, "list",
      {opt("after", &AttentionList::after).def("0").plus(),
       opt("limit", &AttentionList::limit).def("100").plus(), sw("json", &AttentionList::json)},
      in<CtlAttentionCommand>);
}

void add_agent_family(Tree& t) {
  auto& agent = t.family(t.root(), "agent");
  constexpr auto wrap = in<CtlAgentCommand>;
  using S = AgentSpawnArgs;
  t.leaf<S>(agent, "spawn",
            {
                opt("name", &S::name).required(),
                opt("kind", &S::kind).def("codex").of(agent_kind_values()),
                opt("program", &S::program),
                many("args", &S::args).named("arg").dash_values(),
                opt("cwd", &S::cwd).conflicts("worktree"),
                many("env", &S::env),
                opt("tab_name", &S::tab_name),
                opt("split_pane", &S::split_pane).conflicts("tab_name"),
                opt("direction", &S::direction)
                    .def("vertical")
                    .of(split_direction_values())
                    .needs("split_pane"),
                opt("task_id", &S::task_id),
                opt("title", &S::title),
                opt("branch", &S::branch),
                opt("dax_slug", &S::dax_slug),
                opt("worktree", &S::worktree),
                opt("repository", &S::repository).needs("worktree"),
                opt("worktree_branch", &S::worktree_branch).needs("worktree"),
                opt("base", &S::base).needs("worktree"),
                opt("brief", &S::brief).needs("worktree"),
                sw("audit", &S::audit).needs("brief"),
                many("require", &S::require).needs("brief"),
                many("forbid", &S::forbid).needs("brief"),
                // From DAX_BIN when not given; a value from there does not count as given, so
                // DAX_BIN set in the environment does not ask for --brief.
                opt("dax_bin", &S::dax_bin).def("dax").env("DAX_BIN").needs("brief"),
            },
            wrap);
  t.leaf<AgentList>(agent, "list", {}, wrap);
  t.leaf<AgentBudget>(agent, "budget", {}, wrap);
  t.leaf<AgentFreeze>(agent, "freeze", {}, wrap);
  t.leaf<AgentUnfreeze>(agent, "unfreeze", {}, wrap);
  t.leaf<AgentGet>(agent, "get", {pos("target", &AgentGet::target).required()}, wrap);
  t.leaf<AgentRead>(
      agent, "read",
      {pos("target", &AgentRead::target).required(), opt("lines", &AgentRead::lines).def("200")},
      wrap);
  t.leaf<AgentSend>(agent, "send",
                    {pos("target", &AgentSend::target).required(),
                     pos("data", &AgentSend::data).conflicts("stdin"),
                     sw("stdin", &AgentSend::read_stdin), sw("enter", &AgentSend::enter)},
                    wrap);
  t.leaf<AgentFocus>(agent, "focus", {pos("target", &AgentFocus::target).required()}, wrap);
  t.leaf<AgentWait>(agent, "wait",
                    {pos("target", &AgentWait::target).required(),
                     opt("state", &AgentWait::state).required().of(agent_wait_state_values()),
                     opt("timeout", &AgentWait::timeout).def("60")},
                    wrap);
  t.leaf<AgentStop>(agent, "stop", {pos("target", &AgentStop::target).required()}, wrap);
}

void add_worktree_family(Tree& t) {
  auto& worktree = t.family(t.root(), "worktree");
  constexpr auto wrap = in<CtlWorktreeCommand>;
  t.leaf<WorktreeList>(worktree, "list", {opt("repository", &WorktreeList::repository)}, wrap);
  t.leaf<WorktreeRemove>(worktree, "remove",
                         {pos("path", &WorktreeRemove::path).required(),
                          opt("repository", &WorktreeRemove::repository),
                          sw("allow_dirty", &WorktreeRemove::allow_dirty),
                          sw("allow_dax_evidence", &WorktreeRemove::allow_dax_evidence)},
                         wrap);
}

// The sixteen commands in the order of the help (those the tree wants).
void build(Tree& t) {
  if (t.wants("doctor")) t.leaf<Doctor>(t.root(), "doctor", {sw("json", &Doctor::json)}, top);
  if (t.wants("cleanup")) {
    t.leaf<Cleanup>(
        t.root(), "cleanup",
        {sw("stale", &Cleanup::stale), sw("apply", &Cleanup::apply), sw("json", &Cleanup::json)},
        top);
  }
  if (t.wants("daemon")) add_daemon_family(t);
  if (t.wants("snapshot")) t.leaf<Snapshot>(t.root(), "snapshot", {}, top);
  if (t.wants("input") || t.wants("event") || t.wants("hook") || t.wants("request")) {
    add_pane_commands(t);
  }
  if (t.wants("task")) add_task_family(t);
  if (t.wants("tab")) add_tab_family(t);
  if (t.wants("pane")) add_pane_family(t);
  if (t.wants("session")) add_session_family(t);
  if (t.wants("attention")) add_attention_family(t);
  if (t.wants("agent")) add_agent_family(t);
  if (t.wants("watch")) {
    t.leaf<Watch>(t.root(), "watch", {sw("once", &Watch::once), sw("json", &Watch::json)}, top);
  }
  if (t.wants("worktree")) add_worktree_family(t);
}

bool asks_version_only(const std::vector<std::string>& words) {
  return words.size() == 1 && (words[0] == "--version" || words[0] == "-V");
}

// The word that names the command when the words before it are only the socket option; empty
// when any other option comes first.
std::string_view command_word(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--socket") {
      ++i;  // its value
    } else if (!word.starts_with("--socket=")) {
      return word.starts_with('-') ? std::string_view() : std::string_view(word);
    }
  }
  return {};
}

}  // namespace

std::variant<Args, int> parse_command_line(const std::vector<std::string>& words, std::ostream& out,
                                           std::ostream& err) {
  // Building the parsers of all the commands is most of what this program does before it
  // connects, and hooks run it for every agent event: when the first word after the socket
  // option names a command, only that one is built, and the version alone needs none. Anything
  // else (another option first, help, a mistyped name) gets all of them, which the help and the
  // error texts list.
  std::optional<Tree> tree;
  if (asks_version_only(words)) {
    tree.emplace(words[0]);
  } else if (const std::string_view word = command_word(words); !word.empty()) {
    tree.emplace(word);
    build(*tree);
    if (!tree->found()) tree.reset();
  }
  if (!tree) {
    tree.emplace();
    build(*tree);
  }
  if (auto exit = tree->root().parse(words, out, err)) return *exit;
  return Args{std::move(tree->socket()), tree->take()};
}

}  // namespace tolvo::ctl
