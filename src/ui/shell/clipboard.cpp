/*
 * Copies text to the system clipboard in one of two ways: an OSC 52 sequence written to the
 * terminal, or the clipboard program spawned with its standard input on a pipe fed by a worker
 * thread. start_clipboard_copy first releases any previous job. poll_clipboard_copy, called each
 * loop pass, decides the outcome from the child's exit status, the writer's done flag and the time
 * limit, then releases the job. The WriterResult is shared between the worker and the job: done is
 * published with a release store and read with an acquire load.
 */
#include "ui/shell/clipboard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/os_error.hpp"
#include "tui/terminal.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/link/threads.hpp"
#include "ui/shell/child_input.hpp"

namespace tolvo::ui::clipboard {

namespace {

using Clock = std::chrono::steady_clock;

// A cause of 0 means no system error stands behind the message.
CopyFailure failure(bool korean, base::Text text, int cause = 0) {
  return CopyFailure{std::string(i18n::pick(korean, text)), cause};
}

// Writes the text to the terminal as one OSC 52 sequence (the system clipboard, "c").
CopyOutcome copy_through_terminal(int fd, std::string_view text) {
  // The layout is ESC ] 52 ; c ; base64 text BEL, sent with a single write_all call so the
  // sequence is not split between calls.
  std::string sequence = "\x1b]52;c;";
  sequence += base::base64_encode(text);
  sequence += '\x07';
  try {
    tui::write_all(fd, sequence);
  } catch (const base::OsError& e) {
    return CopyFailure{e.what(), e.code()};
  }
  return std::nullopt;
}

// The started job, or why it could not start.
std::variant<ClipboardJob, CopyFailure> start_job(const platform::ClipboardProgram& program,
                                                  std::string text, bool korean) {
  int fds[2];
  // Close-on-exec keeps both ends out of the program except for the standard input the spawn sets
  // up. A leaked write end would keep the program from ever seeing the end of its input.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return failure(korean,
                   {.ko = "클립보드 입력 파이프 없음", .en = "Clipboard input pipe unavailable"},
                   errno);
  base::UniqueFd read_end(fds[0]);
  base::UniqueFd write_end(fds[1]);

  std::optional<base::Child> child;
  try {
    base::Command command;
    command.program = program.path;
    command.args = program.args;
    command.env.set = {{"LC_CTYPE", "C.UTF-8"}};
    base::SpawnOptions spawn;
    spawn.in = base::Stdio::fd(read_end.get());
    child.emplace(base::Child::spawn(command, spawn));
  } catch (const base::OsError& e) {
    return failure(
        korean,
        {.ko = "클립보드 프로그램을 실행할 수 없습니다", .en = "Could not start clipboard program"},
        e.code());
  }
  // Dropping the parent's copy of the read end lets the writer's writes fail once the program is
  // gone, instead of filling a pipe that nobody reads.
  read_end.reset();
  // The time limit in poll_clipboard_copy counts from this point, after the spawn.
  const Clock::time_point started = Clock::now();

  auto result = std::make_shared<WriterResult>();
  // The pipe and the text are reached through a shared pair that the lambda captures; the thread
  // moves them out when it runs.
  auto feed = std::make_shared<std::pair<base::UniqueFd, std::string>>(std::move(write_end),
                                                                       std::move(text));
  Worker writer = start_worker("clipboard-write", [result, feed](std::stop_token stop) {
    try {
      result->error =
          clipboard_feed_stdin(std::move(feed->first), std::move(feed->second), std::move(stop));
    } catch (...) {
      result->crashed = true;
    }
    // Stored last with release, so a reader that sees true through an acquire load also sees error
    // and crashed.
    result->done.store(true, std::memory_order_release);
  });
  if (!writer.joinable()) {
    // The program just started is killed and reaped as its handle goes.
    return CopyFailure{base::os_error_text(EAGAIN), EAGAIN};
  }
  return ClipboardJob{std::move(*child), std::move(writer), std::move(result), started};
}

bool writer_done(const ClipboardJob& job) {
  return job.result->done.load(std::memory_order_acquire);
}

}  // namespace

ClipboardSetup ClipboardSetup::current() {
  ClipboardSetup setup;
  // terminal_fd and limit keep their member defaults, 1 and 3 seconds.
  setup.program = platform::clipboard_program();
  return setup;
}

std::string failure_notice(bool korean, std::string_view message) {
  return i18n::format(korean, {.ko = "복사 실패: {}", .en = "Copy failed: {}"}, message);
}

CopyOutcome clipboard_finish(ClipboardJob& job, bool korean) {
  if (!job.writer.joinable())
    return failure(korean, {.ko = "클립보드 쓰기 작업 없음", .en = "No clipboard write task"});
  // poll_clipboard_copy calls this only after the done flag is seen, so the join does not wait on
  // a running write.
  job.writer.join();
  if (job.result->crashed)
    return failure(korean, {.ko = "클립보드 쓰기 작업 실패", .en = "Clipboard write task failed"});
  if (job.result->error != 0)
    return failure(
        korean,
        {.ko = "클립보드에 텍스트를 쓸 수 없습니다", .en = "Could not write text to clipboard"},
        job.result->error);
  return std::nullopt;
}

void release_clipboard_job(std::optional<ClipboardJob>& job) {
  if (!job) return;
  try {
    // A program not yet seen to end, or one whose check throws, gets SIGKILL before it is reaped.
    const bool ended = job->child.poll_exit().has_value();
    if (!ended) ::kill(job->child.pid(), SIGKILL);
  } catch (const std::exception&) {
    ::kill(job->child.pid(), SIGKILL);
  }
  try {
    job->child.wait();
  } catch (const std::exception&) {
    // If reaping fails, the handle lets go of the process instead of an exception escaping this
    // function.
    job->child.release();
  }
  // A writer still at work writes to a program that is gone, or to something it started that
  // holds its input without reading: its stop ends it, and letting the job go waits for it.
  job.reset();
}

void start_clipboard_copy(std::optional<std::string>& pending_text, std::string& status,
                          bool korean, std::optional<ClipboardJob>& job,
                          const ClipboardSetup& setup) {
  if (!pending_text) return;
  // The text is taken and cleared first, so a failed start drops it rather than retrying on every
  // pass.
  std::string text = std::move(*pending_text);
  pending_text.reset();
  release_clipboard_job(job);
  // Without a program no job is created: the OSC 52 write's result is known at once.
  if (!setup.program) {
    if (auto failed = copy_through_terminal(setup.terminal_fd, text)) {
      status = failure_notice(korean, failed->message);
    } else {
      status = i18n::pick(korean, {.ko = "터미널에 클립보드 복사 요청 보냄",
                                   .en = "Clipboard copy requested from terminal"});
    }
    return;
  }
  auto started = start_job(*setup.program, std::move(text), korean);
  if (auto* failed = std::get_if<CopyFailure>(&started)) {
    status = failure_notice(korean, failed->message);
    return;
  }
  job = std::move(std::get<ClipboardJob>(started));
}

bool poll_clipboard_copy(std::string& status, bool korean, std::optional<ClipboardJob>& job,
                         const ClipboardSetup& setup, Clock::time_point now) {
  if (!job) return false;
  CopyOutcome outcome;
  // The now > started guard keeps late false when the clock reads at or before the start. Example:
  // with a 3 s limit, now = started + 3 s gives late.
  const bool late = now > job->started && now - job->started >= setup.limit;
  std::optional<base::ExitStatus> exit_status;
  try {
    exit_status = job->child.poll_exit();
  } catch (const base::OsError& e) {
    outcome = CopyFailure{e.what(), e.code()};
  }
  if (!outcome) {
    // The order decides the case: a failed exit wins, then an exit together with a finished
    // writer. A program that exited cleanly while its writer is still busy keeps waiting, until it
    // counts as timed out once late.
    if (exit_status && !exit_status->success()) {
      outcome = failure(
          korean, {.ko = "클립보드 프로그램이 실패했습니다", .en = "Clipboard program failed"});
    } else if (exit_status && writer_done(*job)) {
      outcome = clipboard_finish(*job, korean);
    } else if (late) {
      outcome =
          failure(korean, {.ko = "클립보드 응답 시간 초과", .en = "Clipboard response timed out"});
    } else {
      return false;  // still at work
    }
  }
  // Released before the status is set; this is what kills a program still running at the time
  // limit.
  release_clipboard_job(job);
  status = outcome ? failure_notice(korean, outcome->message)
                   : std::string(i18n::pick(
                         korean, {.ko = "클립보드에 복사됨", .en = "Copied to clipboard"}));
  return true;
}

}  // namespace tolvo::ui::clipboard
