#pragma once

// The remote settings screen: connecting this Mac to the phone app in three steps (sign in by
// e-mail code, register the Mac, start or stop the connector service), or removing the
// registration after verifying the e-mail again. The screen does nothing itself: each step is
// one request queued for the set-up helper (setup_helper.hpp), one at a time, and every answer
// replaces the set-up state the screen shows.
//
//   app.remote_settings = remote_settings::default_state();   // queues the first `status`
//   remote_settings::on_key(*app.remote_settings, key, korean);         // keys while it is open
//   remote_settings::insert_text(*app.remote_settings, paste, korean);  // pastes
//   // the main loop hands queued_request to the helper and the answer back:
//   remote_settings::apply_response(state, response, korean);   // or finish_with_notice
// `korean` is the client's language, in which the screen's own notices are written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "proto/setup.hpp"
#include "tui/input.hpp"
#include "ui/state/remote_settings_state.hpp"

namespace tolvo::ui {

namespace remote_settings {

inline constexpr std::size_t kServerLimit = 2048;
inline constexpr std::size_t kEmailLimit = 254;
inline constexpr std::size_t kMacNameLimit = 60;
inline constexpr std::size_t kCodeDigits = 8;
inline constexpr std::size_t kNoticeLimit = 512;

// A fresh screen with its first `status` request queued (id 1, pending).
RemoteSettingsState default_state();

// Gives the action the next id, records it as pending and queues it; empties `code` and the
// notice. Dropped silently while a request is pending or the screen is closing.
void start_request(RemoteSettingsState& state, RemoteSetupAction action);

// The item codes of the page the set-up state calls for.
std::vector<RemoteItem> focus_items(const RemoteSettingsState& state);
// The focused item; an index past the end counts as Close.
RemoteItem focused_item(const RemoteSettingsState& state);
// The text of the focused field, none on a button.
std::string* focused_field(RemoteSettingsState& state);

void cycle_focus(RemoteSettingsState& state, bool backwards);
// Enter on the focused item.
void activate_focused(RemoteSettingsState& state, bool korean);
// Starts request_code with the trimmed server and e-mail, or asks for both.
void request_code(RemoteSettingsState& state, bool korean);
// Typed or pasted text for the focused field, within its limit and filter.
void insert_text(RemoteSettingsState& state, std::string_view text, bool korean);
// A key while the screen is open (the quit binding was tested before).
void on_key(RemoteSettingsState& state, const tui::KeyEvent& key, bool korean);

// An answer with the id the helper link had in flight: replaces the set-up state and ends the
// pending request; dropped when it is not the pending one.
void apply_response(RemoteSettingsState& state, const proto::setup::Response& response,
                    bool korean);
// Ends the pending request with a notice (sanitized, at most 512 characters); a failed cancel
// closes the screen too.
void finish_with_notice(RemoteSettingsState& state, std::string_view text);

// "Checking connection…" and the other texts shown while a request of that kind runs.
std::string_view pending_text(bool korean, RemoteRequestKind kind);
// The row's label ("Account server", "Send email verification code", …).
std::string_view item_label(bool korean, RemoteItem item);

}  // namespace remote_settings
}  // namespace tolvo::ui
