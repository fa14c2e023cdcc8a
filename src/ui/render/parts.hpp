#pragma once

// The pieces draw_frame paints, in its order, for the views and overlays that draw beside them.
// Each draws in the client's palette and language, which it reads from the App it is given.

#include <string>
#include <string_view>
#include <vector>

#include "proto/session_snapshot.hpp"

#include "tui/widgets.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {

struct App;

namespace render {

// The two header rows: the logo, "tolvo / {title}", the pane count, the connection and the
// key of the next useful action.
void draw_header(tui::Frame& frame, const App& app, const work_canvas::FrameLayout& layout);

// The status row: the badge of the input mode, the focused agent or the counters and the
// notice, and the key hints.
void draw_status_line(tui::Frame& frame, const App& app, const work_canvas::FrameLayout& layout);

// The badge text of the status row before it is cut ("Ctrl-b PREFIX", "CANVAS", "api/main", ...).
std::string status_badge(const App& app);

// The work canvas: the sidebar, the tab strip and the panes of the current tab.
void draw_work_canvas(tui::Frame& frame, const App& app, const work_canvas::CanvasArea& area);

// The home page in the frame's body: project list, page head, preview cards and footer.
void draw_home_page(tui::Frame& frame, const App& app, tui::Rect body);

// The narrow task list in the frame's body: the TASKS heading with the counters, two lines per
// task in priority order (the selection kept in view), and the key guide on the last row.
void draw_narrow_list(tui::Frame& frame, const App& app, tui::Rect body);
// A task state as the narrow list words it ("In progress", "Awaiting approval", ...).
std::string_view narrow_state_word(bool korean, proto::TaskState state);

// The inbox popup over the dimmed frame, and its rectangle in `area`.
void draw_inbox_popup(tui::Frame& frame, const App& app);
tui::Rect inbox_popup_rect(const App& app, tui::Rect area);
// Whether the open reply prompt shows in a frame of `area`: the popup has room for the question
// it answers and the prompt with some of its text. A prompt not shown takes no keys.
bool reply_prompt_shown(const App& app, tui::Rect area);
// Whether a frame of `area` leaves the selected request out of the popup (its row, or room for
// its kind and some of its text): a key that acts on that request is then taken by none.
bool inbox_request_hidden(const App& app, tui::Rect area);

void draw_sidebar(tui::Frame& frame, const App& app, tui::Rect area);
void draw_tab_strip(tui::Frame& frame, const App& app, tui::Rect strip);
void draw_panes(tui::Frame& frame, const App& app, tui::Rect area);

// The lines of the card over an exited pane.
std::vector<std::string> exit_card_lines(bool korean, const proto::Pane& pane, bool tall);
// The information row's verification text of a pane, from its task among `tasks`.
std::string verification_text(bool korean, const std::vector<proto::TaskRecord>& tasks,
                              const proto::Pane& pane);

}  // namespace render
}  // namespace tolvo::ui
