#include "supervisor/pane/pane.hpp"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/memory.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "proto/terminal_snapshot_json.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/core/thread.hpp"
#include "supervisor/pane/internal.hpp"
#include "supervisor/pane/pty.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::supervisor::pane {

namespace {

// Sizes beyond what the screen model keeps would make the program and the model disagree.
std::uint16_t clamp_rows(std::uint16_t rows) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(rows, vt::Terminal::kMaxRows));
}
std::uint16_t clamp_cols(std::uint16_t cols) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(cols, vt::Terminal::kMaxCols));
}

// The cells of a screen of this size, let go, are worth a pass over the allocator's heaps to
// give their memory back to the system (a few MiB; a 24 x 80 screen holds 30 KiB).
constexpr std::size_t kLargeScreenCells = (4u << 20) / sizeof(vt::Cell);

std::size_t screen_cells(const vt::Terminal& terminal) {
  return terminal.rows() * terminal.cols();
}

[[noreturn]] void fail_with_os_error(const char* message, int code) {
  try {
    base::throw_os_error(code);
  } catch (const base::OsError&) {
    rethrow_with_context(message);
  }
}

// The exit code of a child's end: its status, or 128 plus the signal that ended it.
std::uint32_t exit_code(const base::ExitStatus& status) {
  if (status.code) return static_cast<std::uint32_t>(*status.code) & 0xFF;
  return 128u + static_cast<std::uint32_t>(status.signal.value_or(0));
}

class PaneImpl final : public PaneHandle {
 public:
  PaneImpl(std::shared_ptr<detail::PaneShared> shared, std::uint64_t started_at_ms,
           pty::Master master, base::Child child, std::uint16_t rows, std::uint16_t cols)
      : PaneHandle(shared->screen),
        shared_(std::move(shared)),
        started_at_ms_(started_at_ms),
        master_(std::move(master)),
        child_(std::move(child)) {
    sizes_.rows = rows;
    sizes_.cols = cols;
  }

  ~PaneImpl() override {
    {
      std::lock_guard lock(shared_->events_mutex);
      shared_->events = nullptr;
    }
    shared_->stop.store(true, std::memory_order_release);
    shared_->input.wake();
    {
      // What is left of the child's session goes with it; the child itself is killed with its
      // group and reaped when child_ goes, right after.
      std::lock_guard lock(child_mutex_);
      if (!child_.reaped()) pty::kill_session(child_.pid());
    }
    // The reader stops on the stop flag (a process that left the session may hold the
    // terminal open), and the output thread once the reader is gone.
    reader_.join();
    output_.join();
    // child_ goes next: its group is killed and the child reaped unless that happened.
  }

  // Starts the pane's threads; they are joined when the handle goes.
  void start_threads(base::UniqueFd reader_fd) {
    output_ = supervisor::Thread("pane-output",
                                 [shared = shared_] { detail::pty_output_thread(shared); });
    try {
      reader_ = supervisor::Thread("pane-reader",
                                   [shared = shared_, fd = std::move(reader_fd)]() mutable {
                                     detail::pty_reader_thread(shared, std::move(fd));
                                   });
    } catch (...) {
      // The output thread ends once it sees that no reader will come.
      shared_->chunks.close_sender();
      throw;
    }
  }

  const std::string& id() const override { return shared_->pane_id; }
  std::uint64_t started_at_ms() const override { return started_at_ms_; }
  std::uint64_t last_output_at_ms() const override {
    return shared_->last_output_at_ms.load(std::memory_order_acquire);
  }
  std::chrono::steady_clock::time_point last_output_instant() const override {
    std::lock_guard lock(shared_->last_output_mutex);
    return shared_->last_output_instant;
  }
  bool output_closed() const override {
    return shared_->output_closed.load(std::memory_order_acquire);
  }
  std::shared_ptr<const std::string> rendered_screen_json() const override {
    std::lock_guard lock(shared_->rendered_mutex);
    return shared_->rendered;
  }

  std::optional<PaneExit> exit() const override {
    std::lock_guard lock(exit_mutex_);
    return exit_;
  }

  std::optional<PaneExit> poll_exit() override {
    // An ending under way reaps the child itself, and uses its id until then.
    std::unique_lock ending(terminate_mutex_, std::try_to_lock);
    std::lock_guard child_lock(child_mutex_);
    std::optional<base::ExitStatus> status;
    try {
      status = child_.poll_exit();
    } catch (const std::exception&) {
      rethrow_with_context("failed to poll PTY child");
    }
    if (!status) return std::nullopt;
    PaneExit recorded = record_exit(exit_code(*status));
    if (ending.owns_lock() && !child_.reaped()) reap_when_alone_locked();
    return recorded;
  }

  bool take_exit_report() override {
    if (!exit()) return false;
    return !exit_reported_.exchange(true, std::memory_order_acq_rel);
  }

  std::optional<pid_t> child_pid() const override {
    std::lock_guard lock(child_mutex_);
    if (child_.reaped()) return std::nullopt;
    return child_.pid();
  }

  std::optional<pid_t> foreground_process_group() const override {
    std::lock_guard lock(master_mutex_);
    return master_.foreground_process_group();
  }

  PaneExit terminate() {
    // One ending at a time; the child lock is held only for short steps, because snapshots
    // read the child's id under it and must never wait for a dying process tree.
    std::lock_guard ending(terminate_mutex_);
    // The pane is being ended on purpose: its child's end is nothing to report, also to a
    // monitor pass that listed the pane before it was closed. Claimed before the kill, so no
    // poll can record the killed child's end and report it first.
    exit_reported_.store(true, std::memory_order_release);
    if (auto recorded = exit()) return *recorded;
    pid_t pid = -1;
    int exit_fd = -1;
    {
      std::lock_guard child_lock(child_mutex_);
      std::optional<base::ExitStatus> polled;
      try {
        polled = child_.poll_exit();
      } catch (const std::exception&) {
        rethrow_with_context("failed to poll PTY child");
      }
      if (polled) return record_exit(exit_code(*polled));
      if (!child_.signal_group(SIGKILL)) {
        fail_with_os_error("failed to terminate PTY child", errno);
      }
      pid = child_.pid();
      exit_fd = child_.exit_fd();
    }
    // Only this function, the handle's end and a poll that finds no ending under way reap the
    // child, so its id (and its exit descriptor) stays its own until the reaping below.
    pty::kill_session(pid);
    try {
      pty::wait_for_exit(pid, exit_fd);
    } catch (const std::exception&) {
      rethrow_with_context("failed to reap PTY child");
    }
    base::ExitStatus status;
    {
      std::lock_guard child_lock(child_mutex_);
      try {
        status = child_.wait();
      } catch (const std::exception&) {
        rethrow_with_context("failed to reap PTY child");
      }
    }
    return record_exit(exit_code(status));
  }

  // A size asked for by `client` (0: by none, and not remembered).
  void resize(std::uint16_t rows, std::uint16_t cols, ClientId client) {
    rows = clamp_rows(rows);
    cols = clamp_cols(cols);
    std::lock_guard lock(sizes_mutex_);
    if (client != kNoClient)
      sizes_.asks.insert_or_assign(client, SizeAsk{rows, cols, ++sizes_.stamp});
    apply_size_locked(rows, cols);
  }

  // The client typed into the pane: it is now the latest, and the size it asked for applies.
  void claim_size(ClientId client) {
    std::lock_guard lock(sizes_mutex_);
    auto ask = sizes_.asks.find(client);
    if (ask == sizes_.asks.end()) return;
    ask->second.stamp = ++sizes_.stamp;
    if (ask->second.rows != sizes_.rows || ask->second.cols != sizes_.cols) {
      apply_size_locked(ask->second.rows, ask->second.cols);
    }
  }

  // The client has gone: when the pane had its size, it takes the size of the latest of the
  // clients that remain.
  void forget_client(ClientId client) {
    std::lock_guard lock(sizes_mutex_);
    auto gone = sizes_.asks.find(client);
    if (gone == sizes_.asks.end()) return;
    const std::uint64_t gone_stamp = gone->second.stamp;
    sizes_.asks.erase(gone);
    const SizeAsk* latest = nullptr;
    for (const auto& [other, ask] : sizes_.asks)
      if (latest == nullptr || ask.stamp > latest->stamp) latest = &ask;
    if (latest == nullptr || latest->stamp > gone_stamp) return;
    if (latest->rows != sizes_.rows || latest->cols != sizes_.cols) {
      apply_size_locked(latest->rows, latest->cols);
    }
  }

  detail::PaneShared& shared() { return *shared_; }

 private:
  // The last size a client asked for, and when it last asked or typed (a count of the pane's).
  struct SizeAsk {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::uint64_t stamp = 0;
  };
  struct Sizes {
    std::map<ClientId, SizeAsk> asks;
    std::uint64_t stamp = 0;
    // The size the terminal has.
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
  };

  // Resizes the pseudo-terminal, then the screen model (sizes_mutex_ held). A size the terminal
  // refuses leaves the model and the recorded size as they were.
  void apply_size_locked(std::uint16_t rows, std::uint16_t cols) {
    {
      std::lock_guard lock(master_mutex_);
      master_.resize(rows, cols);
    }
    sizes_.rows = rows;
    sizes_.cols = cols;
    detail::PaneShared& shared = *shared_;
    std::uint64_t generation = 0;
    std::shared_ptr<const std::string> rendered;
    std::size_t let_go = 0;
    {
      std::lock_guard lock(shared.screen->mutex);
      const std::size_t before = screen_cells(shared.screen->terminal);
      shared.screen->terminal.resize(rows, cols);
      let_go = before - std::min(before, screen_cells(shared.screen->terminal));
      rendered = shared.render_locked(generation);
    }
    shared.store_rendered(generation, std::move(rendered));
    // The rows of a large screen that shrank are free now, but the allocator's heaps keep them.
    if (let_go >= kLargeScreenCells) base::release_free_memory();
  }

  // The child has ended (child_mutex_ held): it is reaped now, its exit recorded, unless
  // something else of its session still runs. Until then the unreaped child keeps its id, which
  // is also the id of its session and of its group, from going to another process, so that
  // closing the pane ends what the child left and nothing else; once none of the session is
  // left, no process can join it and there is nothing to end.
  void reap_when_alone_locked() {
    if (pty::session_has_others(child_.pid())) return;
    try {
      child_.wait();
    } catch (const std::exception&) {
      // Reaped when the handle goes.
    }
  }

  // The exit recorded first stays the recorded one.
  PaneExit record_exit(std::uint32_t code) {
    const PaneExit seen{base::now_ms(), code};
    {
      std::lock_guard lock(exit_mutex_);
      if (exit_) return *exit_;
      exit_ = seen;
    }
    log::info(log::kTargetPane, "pane process exited",
              {{"pane", shared_->pane_id},
               {"pid", std::to_string(child_.pid())},
               {"exit_code", std::to_string(code)}});
    return seen;
  }

  std::shared_ptr<detail::PaneShared> shared_;
  std::uint64_t started_at_ms_;
  // Taken before master_mutex_ and the screen lock, never after them.
  std::mutex sizes_mutex_;
  Sizes sizes_;
  mutable std::mutex master_mutex_;
  pty::Master master_;
  std::mutex terminate_mutex_;
  mutable std::mutex child_mutex_;
  base::Child child_;
  mutable std::mutex exit_mutex_;
  std::optional<PaneExit> exit_;
  std::atomic<bool> exit_reported_{false};
  supervisor::Thread output_;
  supervisor::Thread reader_;
};

PaneImpl& as_impl(PaneHandle& handle) {
  auto* impl = dynamic_cast<PaneImpl*>(&handle);
  if (impl == nullptr) throw Error("pane handle was not made by spawn_pane");
  return *impl;
}

std::shared_ptr<PaneHandle> lookup(const PaneTable& table, const std::string& pane_id,
                                   bool name_the_pane) {
  auto handle = table.find(pane_id);
  if (!handle) {
    throw Error(name_the_pane ? fmt::format("unknown pane: {}", pane_id) : "unknown pane");
  }
  return handle;
}

// The text of a line without the Unicode white space at its end.
void trim_end(std::string& text) {
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    base::Utf8Step step = base::decode_utf8(text, pos);
    pos += step.length;
    if (!step.valid || !base::is_unicode_whitespace(step.scalar)) end = pos;
  }
  text.resize(end);
}

}  // namespace

// ---- InputWait -------------------------------------------------------------------------------

InputWait::State InputWait::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void InputWait::on_done(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kWaiting) {
      on_done_ = std::move(f);
      return;
    }
  }
  f();
}

InputWait::State InputWait::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return state_ != State::kWaiting; });
  return state_;
}

bool InputWait::withdraw() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kWaiting) return false;
  state_ = State::kWithdrawn;
  bytes_.clear();
  bytes_.shrink_to_fit();
  on_done_ = nullptr;
  done_.notify_all();
  return true;
}

void InputWait::check() const {
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kFailed) return;
    error = error_;
  }
  fail_with_os_error("failed to write PTY input", error);
}

std::function<void()> InputWait::finish_locked(State state, int error) {
  state_ = state;
  error_ = error;
  bytes_.clear();
  bytes_.shrink_to_fit();
  done_.notify_all();
  return std::exchange(on_done_, nullptr);
}

std::shared_ptr<const proto::TerminalSnapshot> PaneHandle::rendered_screen() const {
  auto json = rendered_screen_json();
  if (!json) return nullptr;
  return std::make_shared<const proto::TerminalSnapshot>(
      json::from_json<proto::TerminalSnapshot>(*json));
}

std::shared_ptr<PaneHandle> spawn_pane(PaneLaunchSpec spec, supervisor::EventChannel& events) {
  const std::uint16_t rows = clamp_rows(spec.size.rows);
  const std::uint16_t cols = clamp_cols(spec.size.cols);

  std::optional<pty::Master> master;
  try {
    master.emplace(pty::Master::open(rows, cols));
  } catch (const std::exception&) {
    rethrow_with_context("failed to open PTY");
  }

  // From here on, any failure unwinds through `child`, which kills and reaps it.
  std::optional<base::Child> child;
  try {
    base::Command command;
    command.program = spec.program;
    command.args = spec.args;
    command.env.inherit = false;
    command.env.set = detail::child_environment(spec);
    std::string cwd = detail::child_working_dir(spec, command.env.set);
    command.cwd = cwd;
    base::SpawnOptions options;
    options.grouping = base::Grouping::kNewSession;
    options.terminal = master->slave_path();
    try {
      child.emplace(base::Child::spawn(command, options));
    } catch (const std::exception&) {
      // The reply names none of this; the daemon's log does.
      std::throw_with_nested(Error(
          fmt::format("cannot run {} in {}", spec.program.empty() ? "\"\"" : spec.program, cwd)));
    }
  } catch (const std::exception&) {
    rethrow_with_context("failed to spawn PTY child");
  }

  base::UniqueFd reader;
  try {
    reader = master->clone();
    int flags = ::fcntl(reader.get(), F_GETFL);
    if (flags < 0 || ::fcntl(reader.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      base::throw_last_os_error();
    }
  } catch (const std::exception&) {
    rethrow_with_context("failed to clone PTY reader");
  }

  std::shared_ptr<detail::PaneShared> shared;
  try {
    shared = std::make_shared<detail::PaneShared>(
        spec.pane_id, vt::Terminal(rows, cols, vt::Terminal::kDefaultHistoryLimit), events);
  } catch (const std::exception&) {
    rethrow_with_context("failed to take PTY writer");
  }

  {
    std::uint64_t generation = 0;
    std::lock_guard lock(shared->screen->mutex);
    shared->store_rendered(generation, shared->render_locked(generation));
  }

  auto handle = std::make_shared<PaneImpl>(shared, base::now_ms(), std::move(*master),
                                           std::move(*child), rows, cols);
  try {
    handle->start_threads(std::move(reader));
  } catch (const std::exception&) {
    rethrow_with_context("failed to start pane threads");
  }
  log::info(log::kTargetPane, "pane started",
            {{"pane", spec.pane_id},
             {"pid", std::to_string(*handle->child_pid())},
             {"program", spec.program}});
  return handle;
}

void write_input(const PaneTable& table, const std::string& pane_id,
                 std::span<const std::uint8_t> bytes) {
  auto handle = lookup(table, pane_id, false);
  detail::InputQueue& input = as_impl(*handle).shared().input;
  if (bytes.empty()) return;
  switch (input.push(bytes)) {
    case detail::InputQueue::Push::kQueued:
      return;
    case detail::InputQueue::Push::kFull:
      // The program has not read what was queued before: refuse rather than wait for it.
      fail_with_os_error("failed to write PTY input", EAGAIN);
    case detail::InputQueue::Push::kFailed:
      fail_with_os_error("failed to write PTY input", input.error());
  }
}

std::shared_ptr<InputWait> queue_input(const PaneTable& table, const std::string& pane_id,
                                       std::vector<std::uint8_t> bytes) {
  auto handle = lookup(table, pane_id, false);
  if (bytes.empty()) return nullptr;
  auto wait = as_impl(*handle).shared().input.enqueue(std::move(bytes));
  wait->check();
  if (wait->state() == InputWait::State::kQueued) return nullptr;
  return wait;
}

void resize(const PaneTable& table, const std::string& pane_id, std::uint16_t rows,
            std::uint16_t cols, ClientId client) {
  auto handle = lookup(table, pane_id, false);
  as_impl(*handle).resize(rows, cols, client);
}

void claim_size(const PaneTable& table, const std::string& pane_id, ClientId client) {
  if (client == kNoClient) return;
  auto handle = table.find(pane_id);
  if (!handle) return;
  try {
    as_impl(*handle).claim_size(client);
  } catch (const std::exception& e) {
    // The input goes in all the same, at the size the pane has.
    log::warn(log::kTargetPane, "pane resize failed",
              {{"pane", pane_id}, {"error", error_chain_text(e)}});
  }
}

void forget_client(const PaneTable& table, ClientId client) {
  if (client == kNoClient) return;
  for (const auto& [id, handle] : table.all()) {
    try {
      as_impl(*handle).forget_client(client);
    } catch (const std::exception& e) {
      log::warn(log::kTargetPane, "pane resize failed",
                {{"pane", id}, {"error", error_chain_text(e)}});
    }
  }
}

Viewport read_viewport(const PaneTable& table, const std::string& pane_id,
                       std::uint32_t scrollback_offset) {
  auto handle = lookup(table, pane_id, true);
  const vt::Terminal copy = handle->with_screen([](const vt::Terminal& t) { return t; });
  std::size_t offset = std::min<std::size_t>(scrollback_offset, kMaxViewportOffset);
  offset = std::min(offset, copy.history_size());
  return Viewport{vt::terminal_snapshot(copy, offset), static_cast<std::uint32_t>(offset)};
}

PaneText read_text(const PaneTable& table, const std::string& pane_id, std::uint16_t lines) {
  auto handle = lookup(table, pane_id, true);
  if (lines == 0) throw Error("scrollback line count must be greater than zero");
  if (lines > kMaxTextLines) {
    throw Error(fmt::format("scrollback line count exceeds the {} line limit", kMaxTextLines));
  }
  const vt::Terminal copy = handle->with_screen([](const vt::Terminal& t) { return t; });

  auto line = [&](std::size_t i) {
    std::string text = copy.line_text(i);
    trim_end(text);
    return text;
  };

  // Empty lines at the end do not count.
  std::size_t available = copy.line_count();
  std::string last;
  while (available > 0) {
    last = line(available - 1);
    if (!last.empty()) break;
    --available;
  }

  const std::size_t wanted = std::min<std::size_t>(lines, available);
  std::vector<std::string> taken;  // newest first
  std::size_t bytes = 0;
  bool over_budget = false;
  for (std::size_t i = available; i > 0 && taken.size() < wanted; --i) {
    std::string text = i == available ? std::move(last) : line(i - 1);
    const std::size_t cost = text.size() + (taken.empty() ? 0 : 1);
    if (bytes + cost > kMaxTextBytes) {
      over_budget = true;
      break;
    }
    bytes += cost;
    taken.push_back(std::move(text));
  }

  PaneText out;
  out.contents.reserve(bytes);
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (it != taken.rbegin()) out.contents.push_back('\n');
    out.contents.append(*it);
  }
  out.available_lines = static_cast<std::uint32_t>(
      std::min<std::size_t>(available, std::numeric_limits<std::uint32_t>::max()));
  out.returned_lines = static_cast<std::uint16_t>(
      std::min<std::size_t>(taken.size(), std::numeric_limits<std::uint16_t>::max()));
  out.truncated = over_budget || wanted < available;
  return out;
}

PaneExit terminate_child(PaneHandle& handle) {
  return as_impl(handle).terminate();
}

std::optional<bool> foreground_job_running(const PaneHandle& handle) {
  auto pid = handle.child_pid();
  if (!pid) return std::nullopt;
  auto group = handle.foreground_process_group();
  if (!group || *group < 0) return std::nullopt;
  return *group != *pid;
}

PaneScreen::~PaneScreen() {
  // A pane goes: what its screen and history held goes back to the system, not to the
  // allocator's heaps. Its threads have ended, so what they kept for themselves is free too.
  { vt::Terminal gone = std::move(terminal); }
  base::release_free_memory();
}

}  // namespace tolvo::supervisor::pane
