#pragma once

// Copying a selected text to the system clipboard without ever blocking the main loop: the
// clipboard program (platform/clipboard.hpp) runs as a child fed by a "clipboard-write" thread,
// and the loop looks at it once per pass. At most one copy runs; a new one ends the old one
// silently. Without a clipboard program the text goes to the user's terminal as OSC 52, copied
// at once.
//
//   app.loop.pending_copy_text = text;  // the selection's release
//   // after each input event:
//   clipboard::start_clipboard_copy(app.loop.pending_copy_text, app.status, korean, job, setup);
//   // once per pass; true: draw again
//   if (clipboard::poll_clipboard_copy(app.status, korean, job, setup, now)) ...
//   clipboard::release_clipboard_job(job);  // at the end of the loop

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.hpp"
#include "platform/clipboard.hpp"
#include "ui/link/threads.hpp"

namespace tolvo::ui::clipboard {

// How copies are made: the program (none: OSC 52 written to `terminal_fd`) and how long a copy
// may take.
struct ClipboardSetup {
  std::optional<platform::ClipboardProgram> program;
  int terminal_fd = 1;
  std::chrono::milliseconds limit{std::chrono::seconds(3)};

  // The program the session offers, the terminal on standard output, 3 seconds.
  static ClipboardSetup current();
};

// A failed copy: the message shown, and the system error behind it when there is one.
struct CopyFailure {
  std::string message;
  int cause = 0;
};
using CopyOutcome = std::optional<CopyFailure>;  // none: copied

// What the writer thread leaves; `done` is set last.
struct WriterResult {
  std::atomic<bool> done{false};
  bool crashed = false;  // ended by an exception
  int error = 0;         // the write's error number, 0 when the text went through
};

struct ClipboardJob {
  base::Child child;
  Worker writer;  // not joinable once joined
  std::shared_ptr<WriterResult> result;
  std::chrono::steady_clock::time_point started;
};

// Takes the pending text (the App's loop.pending_copy_text) and starts copying it: ends a running
// job silently, starts the program with LC_CTYPE=C.UTF-8 and a writer thread. A failed start
// drops the text and sets `status` to "Copy failed: {}"; the OSC 52 path sets "Clipboard copy
// requested from terminal" at once. Notices are in Korean when `korean` is set. Does nothing
// when no text is pending.
void start_clipboard_copy(std::optional<std::string>& pending_text, std::string& status,
                          bool korean, std::optional<ClipboardJob>& job,
                          const ClipboardSetup& setup);

// Looks at the running copy: true when it finished (the job is gone and `status` says "Copied
// to clipboard" or "Copy failed: {}", in Korean when `korean` is set). A program seen to have
// ended is judged before the time limit, so a copy that succeeded is never reported as timed
// out; one still running at the limit is "Clipboard response timed out" and is killed.
bool poll_clipboard_copy(std::string& status, bool korean, std::optional<ClipboardJob>& job,
                         const ClipboardSetup& setup, std::chrono::steady_clock::time_point now);

// Joins the writer (which has ended) and returns its outcome: "No clipboard write task",
// "Clipboard write task failed", "Could not write text to clipboard" (in Korean when `korean`
// is set), or none.
CopyOutcome clipboard_finish(ClipboardJob& job, bool korean);

// Ends the job without a word: a program still running is killed and reaped, a writer still
// running is detached (its write fails once the program is gone).
void release_clipboard_job(std::optional<ClipboardJob>& job);

// "Copy failed: {}", or "복사 실패: {}" when `korean` is set.
std::string failure_notice(bool korean, std::string_view message);

}  // namespace tolvo::ui::clipboard
