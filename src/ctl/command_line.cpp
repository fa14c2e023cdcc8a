/*
 * Builds the control program's command-line parser from tables of argument rows, then turns a
 * successful parse into an Args that holds the socket path and one CtlCommand. Each leaf command
 * owns a default-constructed heap record of its own type. Its rows hold plain function pointers
 * that reach fields of that record, and bind_rows declares each row on the base::cli command,
 * wiring needs and excludes only after every row is declared. A Tree holds the root command, the
 * socket option and the leaves, and build adds the command families, either all of them or only
 * the one the first word names. parse_command_line parses the words, then moves the selected
 * leaf's record into a CtlCommand, built in place by that leaf's wrap lambda.
 */
#include "ctl/command_line.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "base/cli.hpp"

namespace tolvo::ctl {

// ---- value words ------------------------------------------------------------------------

std::vector<std::string> agent_kind_values() {
  // Each word list is reached through a Words function pointer given to .of(), and enum fields
  // hand it to base::cli::enum_value; every call builds a new vector.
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
// Thirteen words, the ones agent wait accepts for --state.
std::vector<std::string> agent_wait_state_values() {
  return {"running",   "waiting",
          "stopped",   "exited",
          "idle",      "working",
          "blocked",   "needs-review",
          "verified",  "awaiting-verification",
          "verifying", "accepted-with-exception",
          "failed"};
}

// Splits at the first '=', so later '=' signs stay in the value: "A=b=c" gives key "A" and value
// "b=c", "A=" gives an empty value, "=x" and "A" are rejected with the messages below.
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
// is the id with hyphens, the value name the id in capitals), its form, and its settings. A
// row is plain data: values, and plain functions that reach its field in a record.

enum class Form : std::uint8_t { kSwitch, kOption, kList, kPositional };

using Words = std::vector<std::string> (*)();

// Declared ahead because ValueOf takes a const Row&.
struct Row;
// Builds the parser's value over the row's field of a record, or finds the flag a switch sets.
using ValueOf = base::cli::Value (*)(void* record, const Row& row);
using FlagOf = bool* (*)(void* record);

// A row holds no record pointer; the record is supplied at bind time, so one row layout serves any
// record of its type.
struct Row {
  Form form = Form::kOption;
  std::string_view id;
  ValueOf value = nullptr;     // all but switches
  FlagOf flag = nullptr;       // switches
  std::string_view long_name;  // when it is not the id with hyphens
  bool is_required = false;
  // Optional, so that no default can be told apart from an empty one, such as event's --body
  // def("").
  std::optional<std::string_view> default_text;
  std::string_view env_name;
  Words words = nullptr;         // the accepted words of an enumeration
  // Only one id fits here; a row needing two arguments cannot be written in this form.
  std::string_view needs_id;     // the one argument this one needs, if any
  std::string_view conflict_id;  // the one argument this one excludes, if any
  bool hyphen_values = false;
  // Passed to number_value for integer fields only; .plus() sets kPlusAllowed.
  base::cli::Sign sign = base::cli::Sign::kDigitsOnly;
};

// A row over a field of an R; the record type only keeps a leaf from taking another's rows.
template <class R>
struct Arg : Row {
  // Each setter returns a changed copy, so a row can chain settings inside a braced list of
  // Arg<R>.
  constexpr Arg required() const { return with(&Row::is_required, true); }
  constexpr Arg def(std::string_view text) const {
    return with(&Row::default_text, std::optional(text));
  }
  constexpr Arg env(std::string_view name) const { return with(&Row::env_name, name); }
  constexpr Arg of(Words accepted) const { return with(&Row::words, accepted); }
  constexpr Arg needs(std::string_view id) const { return with(&Row::needs_id, id); }
  constexpr Arg conflicts(std::string_view id) const { return with(&Row::conflict_id, id); }
  constexpr Arg dash_values() const { return with(&Row::hyphen_values, true); }
  constexpr Arg plus() const { return with(&Row::sign, base::cli::Sign::kPlusAllowed); }
  constexpr Arg named(std::string_view name) const { return with(&Row::long_name, name); }

 private:
  // The same row with one setting changed.
  template <class T>
  constexpr Arg with(T Row::*setting, T value) const {
    // Arg adds no members, so writing through a Row member pointer changes the whole copy.
    Arg a = *this;
    a.*setting = value;
    return a;
  }
};

// Gives the value name: "proposal_digest" becomes "PROPOSAL_DIGEST"; underscores are kept.
std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Gives the default long option: "tab_name" becomes "tab-name".
std::string hyphenated(std::string_view id) {
  std::string out(id);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// The parser's value for a field of type F.
template <class F>
base::cli::Value value_for(F& field, const Row& row) {
  // Chosen at compile time by field type. Every apply lambda captures the field by reference, and
  // the field lives in the leaf's heap record, so the Value is good only while the Tree that owns
  // that record lives.
  base::cli::Value v;
  if constexpr (std::is_same_v<F, std::optional<std::string>>) {
    v.apply = [&field](const std::string& text) { field = text; };
  } else if constexpr (std::is_same_v<F, std::optional<std::filesystem::path>>) {
    v.kind = base::cli::ValueKind::kPath;
    v.apply = [&field](const std::string& text) { field = std::filesystem::path(text); };
  } else if constexpr (std::is_same_v<F, std::string>) {
    v.apply = [&field](const std::string& text) { field = text; };
  } else if constexpr (std::is_same_v<F, std::filesystem::path>) {
    v.kind = base::cli::ValueKind::kPath;
    v.apply = [&field](const std::string& text) { field = std::filesystem::path(text); };
  } else if constexpr (std::is_enum_v<F>) {
    // An enum field whose row lacks .of(...) fails when the leaf is bound, not when it is parsed.
    if (row.words == nullptr) throw std::logic_error("no words for " + std::string(row.id));
    v = base::cli::enum_value(row.words(), &field);
  } else if constexpr (std::is_integral_v<F>) {
    v = base::cli::number_value<F>(row.sign, [&field](F n) { field = n; });
  } else if constexpr (std::is_same_v<F, std::vector<std::string>>) {
    // Each occurrence appends, so repeated --check options collect in order.
    v.apply = [&field](const std::string& text) { field.push_back(text); };
  } else if constexpr (std::is_same_v<F, std::vector<EnvEntry>>) {
    // The check returns the parse message, or an empty string when the text is a valid KEY=VALUE.
    v.check = [](const std::string& text) -> std::string {
      auto parsed = parse_env_entry(text);
      if (auto* message = std::get_if<std::string>(&parsed)) return *message;
      return {};
    };
    // Parses again and takes the EnvEntry with std::get, so it relies on the text having passed
    // the check above.
    v.apply = [&field](const std::string& text) {
      field.push_back(std::get<EnvEntry>(parse_env_entry(text)));
    };
  } else {
    // The condition depends on F, so the assertion fires only when an unsupported field type is
    // instantiated.
    static_assert(sizeof(F) == 0, "no command-line value for this field type");
  }
  return v;
}

// Pulls the class out of a member-pointer type: for bool DaemonStop::*, Record is DaemonStop.
template <class M>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
  using Record = R;
};

// The field at the end of a path of members (a member of a member, for the shared options).
template <auto first, auto... rest>
auto& reach(void* record) {
  using R = typename MemberOf<decltype(first)>::Record;
  // Folds .* over the path: for <&R::options, &O::json> this is (record->options).json.
  return ((static_cast<R*>(record)->*first).*....*rest);
}

// One instance per member path, which yields the plain function pointer that Row::value holds.
template <auto... path>
base::cli::Value value_at(void* record, const Row& row) {
  return value_for(reach<path...>(record), row);
}

template <auto... path>
bool* flag_at(void* record) {
  return &reach<path...>(record);
}

// One row over the field at `path` of the record that the path's first member belongs to.
template <Form form, auto first, auto... rest>
constexpr auto row(std::string_view id) {
  using R = typename MemberOf<decltype(first)>::Record;
  using Field = std::remove_reference_t<decltype(reach<first, rest...>(nullptr))>;
  // The decltype above is unevaluated, so passing nullptr there is only for typing; a bool field
  // that is not a switch, or a switch over a non-bool, fails to compile.
  static_assert(std::is_same_v<Field, bool> == (form == Form::kSwitch),
                "switches, and only switches, fill a bool");
  // R comes from the path's first member, so shared options reached through &R::options still give
  // Arg<R>, and leaf<R> accepts only its own rows.
  Arg<R> arg;
  arg.form = form;
  arg.id = id;
  if constexpr (form == Form::kSwitch) {
    arg.flag = &flag_at<first, rest...>;
  } else {
    arg.value = &value_at<first, rest...>;
  }
  return arg;
}

template <auto... path>
constexpr auto sw(std::string_view id) {
  return row<Form::kSwitch, path...>(id);
}
template <auto... path>
constexpr auto opt(std::string_view id) {
  return row<Form::kOption, path...>(id);
}
template <auto... path>
constexpr auto many(std::string_view id) {
  return row<Form::kList, path...>(id);
}
template <auto... path>
constexpr auto pos(std::string_view id) {
  return row<Form::kPositional, path...>(id);
}

// Declares the rows' options on `cmd` over `record`, in order, then their needs and conflicts.
void bind_rows(base::cli::Command& cmd, void* record, const std::vector<const Row*>& rows) {
  // options is kept parallel to rows by index, which by_id relies on when it searches rows and
  // returns the matching options entry.
  std::vector<base::cli::Option*> options;
  options.reserve(rows.size());
  auto by_id = [&](std::string_view id) -> base::cli::Option& {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (rows[i]->id == id) return *options[i];
    }
    // needs and conflicts ids must name a row of the same leaf; any other id throws when the leaf
    // is built.
    throw std::logic_error("no argument " + std::string(id));
  };
  for (const Row* row : rows) {
    const Row& arg = *row;
    base::cli::Option* option = nullptr;
    const std::string long_name =
        arg.long_name.empty() ? hyphenated(arg.id) : std::string(arg.long_name);
    const std::string value_name = upper(arg.id);
    switch (arg.form) {
      case Form::kSwitch:
        option = &cmd.flag(long_name, arg.flag(record));
        break;
      case Form::kOption: {
        // The default is applied to the field right away, before parsing, so the field keeps it
        // unless a later apply replaces it; the same text also goes to cmd.value.
        base::cli::Value value = arg.value(record, arg);
        std::optional<std::string> default_text;
        if (arg.default_text) {
          default_text.emplace(*arg.default_text);
          value.apply(*default_text);
        }
        option = &cmd.value(long_name, value_name, std::move(value), std::move(default_text));
        break;
      }
      case Form::kList:
        option = &cmd.list(long_name, value_name, arg.value(record, arg));
        break;
      case Form::kPositional:
        // Positionals take required at creation; the other forms call required() below.
        option = &cmd.positional(value_name, arg.value(record, arg), arg.is_required);
        break;
    }
    if (arg.is_required && arg.form != Form::kPositional) option->required();
    if (!arg.env_name.empty()) option->env(std::string(arg.env_name));
    if (arg.hyphen_values) option->allow_hyphen_values();
    options.push_back(option);
  }
  // A second pass, so a row can refer to one declared after it: agent spawn's cwd excludes
  // worktree, which comes further down.
  for (const Row* row : rows) {
    if (!row->needs_id.empty()) by_id(row->id).needs(by_id(row->needs_id));
    if (!row->conflict_id.empty()) by_id(row->id).excludes(by_id(row->conflict_id));
  }
}

// ---- the tree ---------------------------------------------------------------------------

template <class R>
void delete_record(void* record) {
  // Gives the type-erased Record its matching typed delete.
  delete static_cast<R*>(record);
}

template <class R, class Wrap>
CtlCommand take_record(void* record) {
  // Moves out of the record; the moved-from record stays owned by the Tree until it is destroyed.
  return Wrap{}(std::move(*static_cast<R*>(record)));
}

// The command tree with the records its leaves fill. After a successful parse exactly one
// leaf is selected, and its record becomes the CtlCommand.
class Tree {
 public:
  // `only`: the one top-level command to build, or empty for all of them.
  explicit Tree(std::string_view only = {})
      : root_(std::string(kProgramName), std::string(kAbout)), only_(only) {
    // The root always carries the version, the --socket path option (also read from TOLVO_SOCKET)
    // and a required subcommand, however many leaves are built.
    root_.version(std::string(kVersion));
    root_.path("socket", "SOCKET", &socket_).env("TOLVO_SOCKET");
    root_.require_subcommand();
  }

  base::cli::Command& root() { return root_; }

  // Whether the top-level command `name` is to be built.
  bool wants(std::string_view name) {
    // found_ turns true the first time the asked name matches; with no name, every command is
    // wanted and found_ stays false.
    if (only_.empty()) return true;
    if (only_ != name) return false;
    found_ = true;
    return true;
  }
  // Whether the command asked for by `only` exists.
  bool found() const { return found_; }
  std::optional<std::filesystem::path>& socket() { return socket_; }

  // A family is a subcommand that needs a further subcommand of its own.
  base::cli::Command& family(base::cli::Command& parent, std::string name) {
    return parent.subcommand(std::move(name)).require_subcommand();
  }

  // A command whose arguments fill an R; `Wrap` places the record in the CtlCommand.
  template <class R, class Wrap>
  void leaf(base::cli::Command& parent, std::string name, std::initializer_list<Arg<R>> args,
            Wrap) {
    // The record is created with new R() before any row is bound, so every field starts at its
    // default value before row defaults are applied.
    Leaf& leaf =
        leaves_.emplace_back(Leaf{&parent.subcommand(std::move(name)),
                                  Record(new R(), &delete_record<R>), &take_record<R, Wrap>});
    std::vector<const Row*> rows;
    rows.reserve(args.size());
    // These pointers into the initializer list are used only within bind_rows in this call; the
    // bound Values capture fields, not rows.
    for (const Arg<R>& arg : args)
      rows.push_back(&arg);
    bind_rows(*leaf.command, leaf.record.get(), rows);
  }

  CtlCommand take() {
    for (auto& leaf : leaves_) {
      // Returns the first leaf whose command reports itself selected, in the order the leaves were
      // added.
      if (leaf.command->selected()) return leaf.take(leaf.record.get());
    }
    throw std::logic_error("no command was selected");
  }

 private:
  using Record = std::unique_ptr<void, void (*)(void*)>;
  struct Leaf {
    base::cli::Command* command;
    Record record;
    CtlCommand (*take)(void* record);
  };

  base::cli::Command root_;
  std::optional<std::filesystem::path> socket_;
  std::vector<Leaf> leaves_;
  // Points into the caller's words, which outlive the Tree in parse_command_line.
  std::string_view only_;
  bool found_ = false;
};

// ---- the families -----------------------------------------------------------------------

// Each builds the CtlCommand around a record, in place: no CtlCommand is moved in this file,
// since its move (a visit through every family's variant) costs seconds to compile.
constexpr auto top = [](auto&& record) {
  using R = std::remove_cvref_t<decltype(record)>;
  // Constructs the CtlCommand's alternative in place from the record, without moving a CtlCommand.
  return CtlCommand(std::in_place_type<R>, std::move(record));
};
template <class Family>
constexpr auto in = [](auto&& record) {
  using R = std::remove_cvref_t<decltype(record)>;
  // Two levels in place: the family alternative, then the record within it.
  return CtlCommand(std::in_place_type<Family>, std::in_place_type<R>, std::move(record));
};
constexpr auto in_mardo = [](auto&& record) {
  using R = std::remove_cvref_t<decltype(record)>;
  // Three levels: session, then mardo-cutover, then the record.
  return CtlCommand(std::in_place_type<CtlSessionCommand>, std::in_place_type<MardoCutoverCommand>,
                    std::in_place_type<R>, std::move(record));
};

void add_daemon_family(Tree& t) {
  auto& daemon = t.family(t.root(), "daemon");
  t.leaf<DaemonStop>(daemon, "stop", {sw<&DaemonStop::force>("force")}, in<CtlDaemonCommand>);
}

// --pane of input, event and hook: the agent's own pane when run inside one.
template <auto member>
constexpr auto pane_option() {
  // Input, event and hook share this pane option: default "pane-1", read from TOLVO_PANE_ID when
  // it is set.
  return opt<member>("pane").def("pane-1").env("TOLVO_PANE_ID");
}

void add_pane_commands(Tree& t) {
  t.leaf<Input>(t.root(), "input",
                {pane_option<&Input::pane>(), pos<&Input::data>("data").required()}, top);
  t.leaf<Event>(
      t.root(), "event",
      {pane_option<&Event::pane>(), pos<&Event::kind>("kind").required().of(event_kind_values),
       opt<&Event::body>("body").def("")},
      top);
  t.leaf<Hook>(
      t.root(), "hook",
      {pane_option<&Hook::pane>(), pos<&Hook::kind>("kind").required().of(event_kind_values),
       sw<&Hook::claude>("claude"), opt<&Hook::timeout>("timeout").def("3600").plus(),
       pos<&Hook::payload>("payload")},
      top);
  t.leaf<Request>(t.root(), "request",
                  {pos<&Request::id>("id").required(),
                   pos<&Request::decision>("decision").required().of(decision_values),
                   opt<&Request::body>("body"), opt<&Request::packet_digest>("packet_digest"),
                   opt<&Request::waiver>("waiver"), opt<&Request::reason>("reason")},
                  top);
}

void add_task_family(Tree& t) {
  auto& task = t.family(t.root(), "task");
  // One wrap lambda serves every task leaf; it is a value here, passed by copy to leaf.
  constexpr auto wrap = in<CtlTaskCommand>;
  t.leaf<TaskUpsert>(
      task, "upsert",
      {pos<&TaskUpsert::id>("id").required(), pos<&TaskUpsert::title>("title").required(),
       pos<&TaskUpsert::state>("state").required().of(task_state_values),
       opt<&TaskUpsert::pane>("pane").env("TOLVO_PANE_ID"), opt<&TaskUpsert::branch>("branch"),
       opt<&TaskUpsert::dax_slug>("dax_slug")},
      wrap);
  t.leaf<TaskPrepare>(task, "prepare", {pos<&TaskPrepare::request>("request").required()}, wrap);
  t.leaf<TaskRun>(task, "run",
                  {pos<&TaskRun::request>("request").required(),
                   opt<&TaskRun::proposal_digest>("proposal_digest").required(),
                   many<&TaskRun::checks>("checks").named("check").required(),
                   many<&TaskRun::evidence>("evidence")},
                  wrap);
  t.leaf<TaskCancel>(task, "cancel", {pos<&TaskCancel::id>("id").required()}, wrap);
  t.leaf<TaskProof>(task, "proof",
                    {pos<&TaskProof::id>("id").required(),
                     opt<&TaskProof::format>("format").def("json").of(proof_format_values)},
                    wrap);
}

void add_tab_family(Tree& t) {
  auto& tab = t.family(t.root(), "tab");
  constexpr auto wrap = in<CtlTabCommand>;
  t.leaf<TabCreate>(tab, "create", {}, wrap);
  t.leaf<TabActivate>(tab, "activate", {pos<&TabActivate::id>("id").required()}, wrap);
  t.leaf<TabRename>(
      tab, "rename",
      {pos<&TabRename::id>("id").required(), pos<&TabRename::name>("name").required()}, wrap);
  t.leaf<TabClose>(tab, "close", {pos<&TabClose::id>("id").required()}, wrap);
  t.leaf<TabFocus>(tab, "focus", {pos<&TabFocus::pane>("pane").required()}, wrap);
}

void add_pane_family(Tree& t) {
  auto& pane = t.family(t.root(), "pane");
  constexpr auto wrap = in<CtlPaneCommand>;
  t.leaf<PaneClose>(pane, "close", {pos<&PaneClose::id>("id").required()}, wrap);
  t.leaf<PaneRead>(pane, "read",
                   {pos<&PaneRead::id>("id").required(), opt<&PaneRead::lines>("lines").def("200")},
                   wrap);
}

// A `session mardo-cutover` action: the three options every one takes first, then its own.
template <class R, class... Own>
void mardo_cutover_leaf(Tree& t, base::cli::Command& mardo, std::string name, Own... own) {
  using O = MardoCutoverOptions;
  // The three shared options reach their fields through R::options, then the action's own rows
  // follow; all must be Arg<R> for the list to form.
  t.leaf<R>(
      mardo, std::move(name),
      {opt<&R::options, &O::mardo_session>("mardo_session"),
       opt<&R::options, &O::state_dir>("state_dir"), sw<&R::options, &O::json>("json"), own...},
      in_mardo);
}

void add_session_family(Tree& t) {
  auto& session = t.family(t.root(), "session");
  constexpr auto wrap = in<CtlSessionCommand>;
  t.leaf<SessionList>(session, "list", {sw<&SessionList::json>("json")}, wrap);
  t.leaf<SessionInspect>(
      session, "inspect",
      {pos<&SessionInspect::file>("file").required(), sw<&SessionInspect::json>("json")}, wrap);
  t.leaf<SessionMigrateMardo>(
      session, "migrate-mardo",
      {opt<&SessionMigrateMardo::input>("input").required(),
       opt<&SessionMigrateMardo::output>("output").required(),
       sw<&SessionMigrateMardo::apply>("apply"), sw<&SessionMigrateMardo::json>("json")},
      wrap);
  t.leaf<SessionInstall>(session, "install",
                         {opt<&SessionInstall::candidate>("candidate").required(),
                          opt<&SessionInstall::destination>("destination").required(),
                          opt<&SessionInstall::backup>("backup").required(),
                          sw<&SessionInstall::replace_with_backup>("replace_with_backup"),
                          sw<&SessionInstall::json>("json")},
                         wrap);
  t.leaf<SessionCutoverStatus>(
      session, "cutover-status",
      {opt<&SessionCutoverStatus::mardo_session>("mardo_session").required(),
       opt<&SessionCutoverStatus::manifest>("manifest").required(),
       opt<&SessionCutoverStatus::acknowledgement>("acknowledgement").required(),
       sw<&SessionCutoverStatus::json>("json")},
      wrap);
  t.leaf<SessionCutoverAcknowledge>(
      session, "cutover-acknowledge",
      {opt<&SessionCutoverAcknowledge::mardo_session>("mardo_session").required(),
       opt<&SessionCutoverAcknowledge::manifest>("manifest").required(),
       opt<&SessionCutoverAcknowledge::acknowledgement>("acknowledgement").required(),
       sw<&SessionCutoverAcknowledge::smoke_tested>("smoke_tested"),
       sw<&SessionCutoverAcknowledge::json>("json")},
      wrap);

  // A nested family, so these actions are run as session mardo-cutover followed by the action
  // name.
  auto& mardo = t.family(session, "mardo-cutover");
  mardo_cutover_leaf<MardoStatus>(t, mardo, "status");
  mardo_cutover_leaf<MardoPrepare>(t, mardo, "prepare");
  mardo_cutover_leaf<MardoAcknowledge>(t, mardo, "acknowledge",
                                       sw<&MardoAcknowledge::smoke_tested>("smoke_tested"));
  mardo_cutover_leaf<MardoSmokeTest>(t, mardo, "smoke-test");
  mardo_cutover_leaf<MardoInstall>(
      t, mardo, "install", sw<&MardoInstall::replace_default_session>("replace_default_session"));
  mardo_cutover_leaf<MardoRollback>(t, mardo, "rollback",
                                    sw<&MardoRollback::restore_backup>("restore_backup"));
}

void add_attention_family(Tree& t) {
  auto& attention = t.family(t.root(), "attention");
  t.leaf<AttentionList>(
      attention, "list",
      {opt<&AttentionList::after>("after").def("0").plus(),
       opt<&AttentionList::limit>("limit").def("100").plus(), sw<&AttentionList::json>("json")},
      in<CtlAttentionCommand>);
}

void add_agent_family(Tree& t) {
  auto& agent = t.family(t.root(), "agent");
  constexpr auto wrap = in<CtlAgentCommand>;
  using S = AgentSpawnArgs;
  // Several rows here name ids through needs and conflicts; each id must match a row in this list,
  // or bind_rows throws.
  t.leaf<S>(agent, "spawn",
            {
                opt<&S::name>("name").required(),
                opt<&S::kind>("kind").def("codex").of(agent_kind_values),
                opt<&S::program>("program"),
                many<&S::args>("args").named("arg").dash_values(),
                opt<&S::cwd>("cwd").conflicts("worktree"),
                many<&S::env>("env"),
                opt<&S::tab_name>("tab_name"),
                opt<&S::split_pane>("split_pane").conflicts("tab_name"),
                opt<&S::direction>("direction")
                    .def("vertical")
                    .of(split_direction_values)
                    .needs("split_pane"),
                opt<&S::task_id>("task_id"),
                opt<&S::title>("title"),
                opt<&S::branch>("branch"),
                opt<&S::dax_slug>("dax_slug"),
                opt<&S::worktree>("worktree"),
                opt<&S::repository>("repository").needs("worktree"),
                opt<&S::worktree_branch>("worktree_branch").needs("worktree"),
                opt<&S::base>("base").needs("worktree"),
                opt<&S::brief>("brief").needs("worktree"),
                sw<&S::audit>("audit").needs("brief"),
                many<&S::require>("require").needs("brief"),
                many<&S::forbid>("forbid").needs("brief"),
                // From DAX_BIN when not given; a value from there does not count as given, so
                // DAX_BIN set in the environment does not ask for --brief.
                opt<&S::dax_bin>("dax_bin").def("dax").env("DAX_BIN").needs("brief"),
            },
            wrap);
  t.leaf<AgentList>(agent, "list", {}, wrap);
  t.leaf<AgentBudget>(agent, "budget", {}, wrap);
  t.leaf<AgentFreeze>(agent, "freeze", {}, wrap);
  t.leaf<AgentUnfreeze>(agent, "unfreeze", {}, wrap);
  t.leaf<AgentGet>(agent, "get", {pos<&AgentGet::target>("target").required()}, wrap);
  t.leaf<AgentRead>(
      agent, "read",
      {pos<&AgentRead::target>("target").required(), opt<&AgentRead::lines>("lines").def("200")},
      wrap);
  t.leaf<AgentSend>(agent, "send",
                    {pos<&AgentSend::target>("target").required(),
                     pos<&AgentSend::data>("data").conflicts("stdin"),
                     sw<&AgentSend::read_stdin>("stdin"), sw<&AgentSend::enter>("enter")},
                    wrap);
  t.leaf<AgentFocus>(agent, "focus", {pos<&AgentFocus::target>("target").required()}, wrap);
  t.leaf<AgentWait>(agent, "wait",
                    {pos<&AgentWait::target>("target").required(),
                     opt<&AgentWait::state>("state").required().of(agent_wait_state_values),
                     opt<&AgentWait::timeout>("timeout").def("60")},
                    wrap);
  t.leaf<AgentStop>(agent, "stop", {pos<&AgentStop::target>("target").required()}, wrap);
}

void add_worktree_family(Tree& t) {
  auto& worktree = t.family(t.root(), "worktree");
  constexpr auto wrap = in<CtlWorktreeCommand>;
  t.leaf<WorktreeList>(worktree, "list", {opt<&WorktreeList::repository>("repository")}, wrap);
  t.leaf<WorktreeRemove>(worktree, "remove",
                         {pos<&WorktreeRemove::path>("path").required(),
                          opt<&WorktreeRemove::repository>("repository"),
                          sw<&WorktreeRemove::allow_dirty>("allow_dirty"),
                          sw<&WorktreeRemove::allow_dax_evidence>("allow_dax_evidence")},
                         wrap);
}

// The sixteen commands in the order of the help (those the tree wants).
void build(Tree& t) {
  // Each wants call may set found_, so the test for a single asked name relies on every family
  // going through wants.
  if (t.wants("doctor")) t.leaf<Doctor>(t.root(), "doctor", {sw<&Doctor::json>("json")}, top);
  if (t.wants("cleanup")) {
    t.leaf<Cleanup>(
        t.root(), "cleanup",
        {sw<&Cleanup::stale>("stale"), sw<&Cleanup::apply>("apply"), sw<&Cleanup::json>("json")},
        top);
  }
  if (t.wants("daemon")) add_daemon_family(t);
  if (t.wants("snapshot")) t.leaf<Snapshot>(t.root(), "snapshot", {}, top);
  // wants stops at the first matching name, and any of the four builds all four pane commands
  // together.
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
    t.leaf<Watch>(t.root(), "watch", {sw<&Watch::once>("once"), sw<&Watch::json>("json")}, top);
  }
  if (t.wants("worktree")) add_worktree_family(t);
}

// The parsed command line, made where the result is built (see `top` for why).
struct TakenArgs {
  Tree& tree;
  // Converts where the variant is built, so Args is made in place; it moves the socket path out of
  // the Tree and takes the selected record.
  operator Args() const { return Args{std::move(tree.socket()), tree.take()}; }
};

bool asks_version_only(const std::vector<std::string>& words) {
  // Only a word list of exactly "--version" or "-V" counts; anything beside it needs the full
  // tree.
  return words.size() == 1 && (words[0] == "--version" || words[0] == "-V");
}

// The word that names the command when the words before it are only the socket option; empty
// when any other option comes first.
std::string_view command_word(const std::vector<std::string>& words) {
  // For ["--socket", "/s", "agent", "list"] the result is "agent", for ["--socket=/s", "tab"] it
  // is "tab", and for ["-h"] it is empty. A trailing "--socket" skips past the end, and the loop
  // ends with an empty result.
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
  // only_ becomes "--version", which names no command, and build is not called, so the tree has no
  // leaves and only the root's version handling remains.
  if (asks_version_only(words)) {
    tree.emplace(words[0]);
  } else if (const std::string_view word = command_word(words); !word.empty()) {
    tree.emplace(word);
    build(*tree);
    // A word that names no command leaves found() false; the partial tree is dropped and the full
    // one is built, so help and error text list every command.
    if (!tree->found()) tree.reset();
  }
  if (!tree) {
    tree.emplace();
    build(*tree);
  }
  // A returned value means the parse finished with an exit code, such as after help, version or an
  // error, and the code becomes the int alternative.
  if (auto exit = tree->root().parse(words, out, err)) {
    return std::variant<Args, int>(std::in_place_index<1>, *exit);
  }
  // TakenArgs converts to Args only here, so the command is taken from the selected leaf only
  // after a parse that returned no exit code.
  return std::variant<Args, int>(std::in_place_index<0>, TakenArgs{*tree});
}

}  // namespace tolvo::ctl
