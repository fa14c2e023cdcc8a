#pragma once

// The inbox page (view mode 1): the pending requests, its keys, and the viewers it opens on a
// request's pane, its diff and its evidence.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/process.hpp"
#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

struct App;

namespace inbox {

// A key of the inbox that the dispatcher left to it: j/k move; Enter shows the details (or opens
// the Done Gate of a review); d the pane's diff; e the evidence; o the pane; y/n answer an
// approval, r starts the reply to a question, a/x open the Done Gate of a review. Character keys
// with any modifier do nothing. The command is request_decision, prepare_verification or
// focus_pane.
std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key);
// Whether the key only moves the selection (j, k); every other key of the inbox acts on the
// selected request.
bool moves_selection(const tui::KeyEvent& key);

// A key while the reply prompt of a question is open: the reply is sent only while the request
// it answers is still pending in the session.
std::optional<proto::Command> reply_key(App& app, const tui::KeyEvent& key);

// A command the link refused to send: when it is a reply from the prompt, the prompt opens again
// on its request with the text and the status says the reply was not sent. True when it was one.
bool take_back_reply(App& app, const proto::Command& command);

// Opens the pane when it still exists ("This task is closed · view the request in the inbox"
// otherwise): through the visit marks from the home page, else in the narrow pane view.
std::optional<proto::Command> open_task(App& app, std::string_view pane_id);

// ---- The diff and evidence viewers ----

// How long an inspection command may run, and how much of its output is kept.
struct ViewerLimits {
  std::chrono::milliseconds deadline{10000};
  std::size_t output_cap = 1024 * 1024;
};

// The text viewer with the pane's `git diff` ("Diff · git --no-ext-diff"). git runs in the
// pane's folder without file-system monitor, external diff or text conversion, paging or
// colour, with standard input closed.
void view_diff(App& app, std::string_view pane_id, const ViewerLimits& limits = {});

// The text viewer ("Evidence") with `dax audit brief --slug {slug}` run in the pane's folder
// (DAX_BIN names another program), for the slug of the first task of the request's pane; the
// request's body when there is no slug or folder, or the slug begins with "-".
void view_evidence(App& app, const proto::RequestRecord& request, const ViewerLimits& limits = {});

// Runs the command to its end (or its deadline; the whole process group is stopped and reaped)
// and returns the text to show: the trimmed standard output on success (`empty_text` when there
// is none); otherwise the trimmed standard error, else "Command failed: {status}" (or "...: timed
// out after 10 s"); "Command execution failed: {error}" when it cannot start. In Korean when
// `korean` is set, else in English.
std::string command_output(bool korean, const base::Command& command, std::string_view empty_text,
                           const ViewerLimits& limits = {});

}  // namespace inbox
}  // namespace tolvo::ui
