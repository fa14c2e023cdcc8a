// The inbox's inspection viewers: the git diff of a request's pane and the dax evidence brief of
// its task. Both programs run in folders that agents control, so each run has a deadline and an
// output cap, and git is kept from running anything the repository configures.

#include <fmt/format.h>

#include <cstdlib>

#include "base/git.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/pages/inbox.hpp"
#include "ui/state/app.hpp"
#include "ui/state/inbox.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::inbox {

namespace {

// The raw bytes pass through base::to_utf8_lossy, then whitespace is trimmed from both ends.
std::string trimmed_text(const std::string& bytes) {
  return std::string(base::trim_unicode_whitespace(base::to_utf8_lossy(bytes)));
}

std::optional<std::string> working_dir_of(const std::vector<proto::Workspace>& workspaces,
                                          std::string_view pane_id) {
  const proto::Pane* pane = ui_state::find_pane(workspaces, pane_id);
  if (pane == nullptr) return std::nullopt;
  return pane->working_dir;
}

}  // namespace

std::string command_output(bool korean, const base::Command& command, std::string_view empty_text,
                           const ViewerLimits& limits) {
  base::RunOptions options;
  options.timeout = limits.deadline;
  options.output_cap = limits.output_cap;
  base::ProcessResult result;
  // Both catches turn a failed start into shown text instead of letting it propagate: SpawnError
  // reports the OS error for its code, and any other exception its what().
  try {
    result = base::run_process(command, options);
  } catch (const base::SpawnError& e) {
    return i18n::format(korean, {.ko = "명령 실행 실패: {}", .en = "Command execution failed: {}"},
                        base::os_error_text(e.code()));
  } catch (const std::exception& e) {
    return i18n::format(korean, {.ko = "명령 실행 실패: {}", .en = "Command execution failed: {}"},
                        e.what());
  }
  // A timed-out run counts as failed whatever its status says.
  if (!result.timed_out && result.status.success()) {
    std::string out = trimmed_text(result.out);
    // An empty output shows empty_text instead, such as "No changes" for a clean diff.
    return out.empty() ? std::string(empty_text) : out;
  }
  // On failure, standard error takes precedence over the time-out or status text.
  std::string err = trimmed_text(result.err);
  if (!err.empty()) return err;
  if (result.timed_out) {
    // The deadline is truncated to whole seconds: the default 10000 ms shows 10, and 1500 ms would
    // show 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count();
    return i18n::format(
        korean,
        {.ko = "명령 실패: {}초 제한 시간 초과", .en = "Command failed: timed out after {} s"},
        seconds);
  }
  return i18n::format(korean, {.ko = "명령 실패: {}", .en = "Command failed: {}"},
                      base::exit_status_text(result.status));
}

void view_diff(App& app, std::string_view pane_id, const ViewerLimits& limits) {
  const bool korean = app.look.language_korean;
  std::string text;
  if (const auto cwd = working_dir_of(app.snapshot.session.workspaces, pane_id)) {
    base::Command command;
    command.program = "git";
    // --no-ext-diff, --no-textconv and --no-color keep external diff tools, text conversion
    // filters and colour codes out of the output.
    command.args = base::git_arguments({"diff", "--no-ext-diff", "--no-textconv", "--no-color"});
    // With GIT_PAGER set to cat, git writes the output straight through instead of paging it.
    command.env.set = {{"GIT_PAGER", "cat"}};
    command.cwd = *cwd;
    text = command_output(korean, command,
                          i18n::pick(korean, {.ko = "변경 사항 없음", .en = "No changes"}), limits);
  } else {
    // With no pane left, git is not run; the viewer still opens, showing this message.
    text = i18n::pick(korean, {.ko = "pane 작업 경로를 찾을 수 없습니다",
                               .en = "Cannot find the pane working directory"});
  }
  text_viewer::open(app, "Diff · git --no-ext-diff", text);
}

void view_evidence(App& app, const proto::RequestRecord& request, const ViewerLimits& limits) {
  const bool korean = app.look.language_korean;
  std::optional<std::string> slug;
  for (const auto& task : app.snapshot.tasks) {
    // The first task whose pane matches supplies the slug; tasks without a pane are skipped.
    if (task.pane_id && *task.pane_id == request.pane_id) {
      slug = task.dax_slug;
      break;
    }
  }
  // A slug that begins with "-" would be read as an option of dax.
  if (slug && slug->starts_with("-")) slug.reset();
  const auto cwd = working_dir_of(app.snapshot.session.workspaces, request.pane_id);
  std::string text;
  if (slug && cwd) {
    base::Command command;
    const char* dax_bin = std::getenv("DAX_BIN");
    // DAX_BIN is read anew on each call.
    command.program = dax_bin != nullptr ? dax_bin : "dax";
    command.args = {"audit", "brief", "--slug", *slug};
    command.cwd = *cwd;
    text = command_output(
        korean, command,
        i18n::pick(korean, {.ko = "evidence가 없습니다", .en = "No evidence available"}), limits);
  } else {
    // The body is the fallback when there is no slug, the slug began with "-", or the pane is
    // gone.
    text = request.body;
  }
  text_viewer::open(app, "Evidence", text);
}

}  // namespace tolvo::ui::inbox
