#pragma once

// Key handling services that the client's actions share.

namespace tolvo::ui {

struct App;

namespace input {

// Sets the status to the hint for a key that needs an open tab: "No open tab · {} to create
// one" with the new_tab binding when there is a workspace, else "No open workspace · {} to
// create one" with the new_workspace binding; Korean when the client's language is.
void notice_no_open_tab(App& app);

}  // namespace input
}  // namespace tolvo::ui
