// The main loop's routing of keys, mouse and pastes: which screen gets an event, and what is
// done with the command it makes.

#include <fmt/format.h>
#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "tui/buffer.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/input/clicks.hpp"
#include "ui/input/input.hpp"
#include "ui/input/input_navigation.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/overlays/launcher.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/pages/home.hpp"
#include "ui/render/terminal_text.hpp"
#include "ui/shell/child_input.hpp"
#include "ui/shell/event_loop.hpp"
#include "ui/state/app.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui {

namespace {

using tui::KeyKind;
using tui::MouseButton;
using tui::MouseKind;

// Rows or lines moved per wheel notch, whether for an open list, a pane's history or a selection's
// scroll; wheel_with_selection turns it into a step of -3 for up or +3 for down.
constexpr std::uint16_t kWheelStep = 3;
// How many history lines ReadPaneText asks for when the wheel turns during a selection that is
// still frozen from the screen.
constexpr std::uint16_t kHistoryReadLines = 1000;
// Largest column or row the one-byte wheel report can carry: each coordinate is written as x + 32
// in a single char, and 223 + 32 is 255.
constexpr std::uint32_t kDefaultLimit = 223;
// Largest coordinate for the UTF-8 wheel report: x + 32 is appended as a code point, so 2015
// becomes 2047, the last one that fits in two UTF-8 bytes.
constexpr std::uint32_t kUtf8Limit = 2015;

using i18n::pick;

// Replaces the status line with the drag instructions in the interface language; extend_selection
// calls it only once the selection has moved, so a bare click leaves the status alone.
void selection_hint(App& app) {
  const bool korean = app.look.language_korean;
  app.status =
      pick(korean, {.ko = "텍스트 선택 · 휠로 범위 확장 · 놓으면 복사 · Esc 취소",
                    .en = "Select text · scroll to extend · release to copy · Esc Cancel"});
}

// Moves the selection's end to the cell and shows the hint once it has moved.
void extend_selection(App& app, std::uint16_t column, std::uint16_t row) {
  selection::set_cursor(*app.selection, column, row);
  if (app.selection->moved) selection_hint(app);
}

// Hands each command to dispatch_command in the given order; the loop ignores how any one of them
// fared and goes on to the next.
void send_all(App& app, SupervisorClient* link, std::vector<proto::Command> commands) {
  for (proto::Command& command : commands)
    dispatch_command(app, link, std::move(command));
}

// A screen in which a click never starts a selection.
bool click_goes_to_canvas(const App& app) {
  // True for every screen except the bare work canvas: another view mode, the home page, or any
  // overlay or prompt above it. In that case left_press only hit-tests the click.
  return app.view_mode != ViewMode::kCanvas || app.home.open || app.command_palette ||
         app.agent_list || app.agent_launcher || app.prompts.rename_workspace ||
         app.prompts.rename_tab || app.prompts.close_tab_confirm;
}

// ---- Keys ----

bool same_key(const HeldKey& held, const tui::KeyEvent& key) {
  return held.code == key.code && held.modifiers == key.modifiers;
}

// Every path asks for a frame. The second value is a quit, and only finish_key can set it.
// Releases only clear the held key they match, and any press becomes the new held key.
EventOutcome handle_key(EventLoopContext& loop, const tui::KeyEvent& key) {
  App& app = loop.app;
  if (key.kind == KeyKind::kRelease) {
    // A release of some other key leaves the held one in place, so repeats of the key still down
    // keep working.
    if (app.loop.held_key && same_key(*app.loop.held_key, key)) app.loop.held_key.reset();
    return {true, false};
  }
  // Typed on after a view changed by itself: meant for what was there before.
  if (key_guard::holds(app, &key)) {
    // Clearing the held key here also drops the swallowed key's later repeats, because they no
    // longer match anything.
    app.loop.held_key.reset();
    return {true, false};
  }
  // cancel runs first on every press. Only Esc is consumed after a cancel; any other key drops the
  // selection and still goes on to its screen.
  if (selection::cancel(app.selection, app.status, app.look.language_korean) &&
      key.code == tui::KeyCode::Type::kEsc)
    return {true, false};
  const ScreenCode screen = app.active_screen();
  std::optional<proto::Command> command;
  if (key.kind == KeyKind::kRepeat) {
    // A held key repeats into text and panes, never into a bound action or another screen.
    if (!app.loop.held_key || !same_key(*app.loop.held_key, key) ||
        app.loop.held_key->screen != screen ||
        keymap::action_for_key(app.settings.keymap, key, false)) {
      return {true, false};
    }
    command = input::handle_key(app, key);
  } else {
    // The screen is stored with the key, so a repeat that arrives after the key switched screens
    // is refused above.
    app.loop.held_key = HeldKey{key.code, key.modifiers, screen};
    command = input::handle_key(app, key);
  }
  return {true, finish_key(app, loop.link, std::move(command))};
}

// ---- Mouse ----

// The pane's screen as `width` x `height` cells from `origin` on, drawn as the frame draws it:
// what a text selection freezes.
std::vector<SelectionRow> pane_cells(const proto::TerminalSnapshot& screen, tui::Position origin,
                                     std::uint16_t width, std::uint16_t height) {
  // A scratch buffer at 0,0 the size of the pane, drawn by the same terminal_text::draw the frame
  // uses, so each copied row holds the cells as they were laid out on screen.
  tui::Buffer buffer(tui::Rect{0, 0, width, height});
  terminal_text::draw(screen, buffer.area(), buffer, origin);
  std::vector<SelectionRow> rows;
  rows.reserve(height);
  for (std::uint16_t y = 0; y < height; ++y) {
    const auto cells = buffer.row(y);
    rows.emplace_back(cells.begin(), cells.end());
  }
  return rows;
}

// A new selection on the pane under a left press, frozen from its current screen.
void start_selection(App& app, tui::Rect area, std::uint16_t column, std::uint16_t row) {
  // Only the first selectable pane whose content holds the cell gets the selection. A press
  // outside every pane leaves app.selection empty.
  for (const work_canvas::PaneContent& target : work_canvas::selectable_panes(area, app)) {
    if (!target.content.contains(column, row)) continue;
    const tui::Rect rect = target.content;
    SelectionSnapshot sel;
    sel.pane_id = target.pane->id;
    sel.content = rect;
    sel.screen = area;
    // The part of the screen the pane shows, so that the rows copied are the rows seen.
    const work_canvas::PaneView view = work_canvas::pane_view(app, *target.pane, rect.size());
    std::vector<SelectionRow> rows = pane_cells(*view.screen, view.origin, rect.width, rect.height);
    for (std::size_t y = 0; y < rows.size(); ++y) {
      sel.grid.insert(sel.grid.end(), rows[y].begin(), rows[y].end());
      sel.rows.emplace(static_cast<std::int32_t>(y), std::move(rows[y]));
    }
    sel.line_count = rect.height;
    sel.source = SelectionSource::kScreen;
    sel.anchor = SelectionPoint{row - rect.y, column};
    sel.cursor = sel.anchor;
    sel.cursor_cell = tui::Position{column, row};
    app.selection = std::move(sel);
    return;
  }
}

// The selection is cancelled and the click hit-tested in every case. A selection starts only on
// the bare canvas, and only when no done gate was open before the click or after it.
std::optional<proto::Command> left_press(EventLoopContext& loop, const tui::MouseEvent& mouse) {
  App& app = loop.app;
  selection::cancel(app.selection, app.status, app.look.language_korean);
  if (click_goes_to_canvas(app)) {
    return work_canvas::hit_test(app, loop.last_area, mouse.column, mouse.row);
  }
  // Read before hit_test because the click may open or answer the gate; a click that went to an
  // open gate never starts a selection.
  const bool gate_was_open = app.done_gate.has_value();
  auto command = work_canvas::hit_test(app, loop.last_area, mouse.column, mouse.row);
  if (gate_was_open) return command;
  // Checked again because hit_test may have switched the view, opened an overlay or opened the
  // gate.
  if (!click_goes_to_canvas(app) && !app.done_gate) {
    start_selection(app, loop.last_area, mouse.column, mouse.row);
  }
  return command;
}

// The selected text, or the notice why there is none to copy.
void left_release(App& app, const tui::MouseEvent& mouse) {
  // The selection ends on the release cell, and the snapshot is taken out of app before any early
  // return, so every release ends the selection.
  const bool korean = app.look.language_korean;
  if (!app.selection) return;
  extend_selection(app, mouse.column, mouse.row);
  SelectionSnapshot sel = std::move(*app.selection);
  app.selection.reset();
  if (!sel.moved) return;  // a click, not a selection
  // Orders the two points by line, then by column, so a drag upward or leftward copies the same
  // text as the same drag made the other way.
  const bool cursor_first =
      sel.cursor.line < sel.anchor.line ||
      (sel.cursor.line == sel.anchor.line && sel.cursor.column < sel.anchor.column);
  const SelectionPoint first = cursor_first ? sel.cursor : sel.anchor;
  const SelectionPoint last = cursor_first ? sel.anchor : sel.cursor;
  std::string text;
  bool any_line = false;
  // Lines are joined with '\n'. A line that line_text returns without text is skipped, with no
  // blank line. A line it marks missing abandons the whole copy with a notice.
  for (std::int64_t line = first.line; line <= last.line; ++line) {
    bool missing = false;
    auto row = selection::line_text(sel, static_cast<std::int32_t>(line), missing);
    if (missing) {
      app.status =
          pick(korean, {.ko = "선택 범위를 모두 읽지 못했습니다 · 다시 선택해 주세요",
                        .en = "Could not read the entire selection · please select again"});
      return;
    }
    if (!row) continue;
    if (any_line) text += '\n';
    text += *row;
    any_line = true;
  }
  // Text that is only whitespace counts as nothing. Otherwise the untrimmed text is what gets
  // copied.
  const std::string_view trimmed = base::trim_unicode_whitespace(text);
  if (trimmed.empty()) {
    app.status = i18n::pick(korean, {.ko = "복사할 텍스트가 없습니다", .en = "No text to copy"});
    return;
  }
  // The copy itself starts at the end of handle_event, which checks pending_copy_text after every
  // event.
  app.loop.pending_copy_text = std::move(text);
  app.status = i18n::pick(korean, {.ko = "클립보드에 복사 중…", .en = "Copying to clipboard…"});
}

// The selection's end follows the mouse first. A selection already fed from history just scrolls.
// One still frozen from the screen asks the daemon for history, with at most one request
// outstanding.
std::optional<proto::Command> wheel_with_selection(App& app, const tui::MouseEvent& mouse,
                                                   bool up) {
  const bool korean = app.look.language_korean;
  extend_selection(app, mouse.column, mouse.row);
  SelectionSnapshot& sel = *app.selection;
  const std::int32_t step = up ? -kWheelStep : kWheelStep;
  if (sel.source != SelectionSource::kScreen) {
    selection::scroll(sel, step);
    app.status = selection::title(korean, sel);
    return std::nullopt;
  }
  app.status =
      i18n::pick(korean, {.ko = "복사용 기록 읽는 중 · 선택 유지 · 놓으면 현재 범위 복사",
                          .en = "Reading copy history · keep selection · release to copy"});
  // While a read is outstanding, further notches only add to pending_scroll, clamped to int32. For
  // example, the first up notch sets -3, and three more up notches make it -12.
  if (sel.waiting) {
    const std::int64_t sum = std::int64_t{sel.pending_scroll} + step;
    sel.pending_scroll = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    return std::nullopt;
  }
  sel.pending_scroll = step;
  sel.waiting = true;
  // Records which pane the awaited text reply belongs to.
  app.text_request_pane = sel.pane_id;
  return proto::Command{proto::command::ReadPaneText{sel.pane_id, kHistoryReadLines}};
}

// An open list takes the wheel first. Other view modes move one line per notch. On the canvas only
// the pane under the mouse counts, and a wheel outside every pane does nothing.
std::vector<proto::Command> wheel_without_selection(EventLoopContext& loop,
                                                    const tui::MouseEvent& mouse, bool up) {
  App& app = loop.app;
  const bool korean = app.look.language_korean;
  if (input_navigation::move_open_list(app, up ? -1 : 1, kWheelStep)) return {};
  if (app.view_mode != ViewMode::kCanvas) {
    auto command = up ? input_navigation::line_up(app) : input_navigation::line_down(app);
    if (!command) return {};
    return {std::move(*command)};
  }
  const auto panes = work_canvas::pane_rects_on_screen(loop.last_area, app);
  auto target = std::find_if(panes.begin(), panes.end(), [&](const work_canvas::PaneContent& r) {
    return r.content.contains(mouse.column, mouse.row);
  });
  if (target == panes.end()) return {};
  const proto::Pane* pane = target->pane;
  // A held screen for the pane, when there is one, is what is shown, so its mouse mode decides
  // instead of the live terminal's.
  auto held = app.held_screens.find(pane->id);
  const proto::TerminalSnapshot& screen =
      held != app.held_screens.end() ? held->second : pane->terminal;
  // Shift, an exited program, or a screen with no mouse reporting scrolls the client's own history
  // instead of reporting the wheel to the program.
  if (mouse.modifiers.has(tui::KeyModifiers::kShift) ||
      pane->runtime.process_status == proto::ProcessStatus::Exited || !screen.mouse_reporting) {
    if (!app.has_capability(proto::Capability::ScrollbackReadV1)) {
      app.status =
          i18n::pick(korean, {.ko = "실제 scrollback은 tolvod 재시작 후 사용할 수 있습니다",
                              .en = "Restart tolvod to use terminal scrollback"});
      return {};
    }
    // Only the focused pane shows its history: scrolling another would claim a scroll that
    // nothing shows.
    if (pane->id != app.focused_pane) return {};
    input_navigation::scroll_pane_history(app.scrollback_offsets, pane->id, kWheelStep, up);
    return {input_navigation::viewport_request(app, pane->id)};
  }
  // The program's own cell under the mouse: the content shows its screen from the origin on.
  const tui::Position origin = work_canvas::screen_origin(screen, target->content.size());
  // Turns the mouse position into 1-based coordinates on the program's screen. For example, mouse
  // column 25 in content starting at x 20 with origin.x 0 gives x 6.
  const std::uint32_t x = std::uint32_t{mouse.column} - target->content.x + origin.x + 1;
  const std::uint32_t y = std::uint32_t{mouse.row} - target->content.y + origin.y + 1;
  auto report = wheel_report(*screen.mouse_reporting, up, mouse.modifiers, x, y);
  if (!report) {
    app.status = i18n::pick(korean, {.ko = "앱의 마우스 좌표 범위를 벗어났습니다",
                                     .en = "Mouse position is outside the application area"});
    return {};
  }
  const std::string pane_id = pane->id;
  // Leaves any history view before the report goes out, so the program's response is what the pane
  // shows.
  input_navigation::return_to_live(app, pane_id);
  return pty_input_commands(pane_id, *report);
}

// While remote settings is open, it swallows every mouse event. Only the left button presses,
// drags and releases, while the wheel works without any button.
std::vector<proto::Command> handle_mouse(EventLoopContext& loop, const tui::MouseEvent& mouse) {
  App& app = loop.app;
  // Runs first for every mouse event, including the ones that are then ignored.
  selection::cancel_if_moved(app, loop.last_area);
  if (app.remote_settings) return {};
  const bool left = mouse.button == MouseButton::kLeft;
  switch (mouse.kind) {
    case MouseKind::kDown:
      if (!left) return {};
      if (auto command = left_press(loop, mouse)) return {std::move(*command)};
      return {};
    case MouseKind::kDrag:
      if (left && app.selection) extend_selection(app, mouse.column, mouse.row);
      return {};
    case MouseKind::kUp:
      if (left) left_release(app, mouse);
      return {};
    case MouseKind::kScrollUp:
    case MouseKind::kScrollDown: {
      const bool up = mouse.kind == MouseKind::kScrollUp;
      if (app.selection) {
        if (auto command = wheel_with_selection(app, mouse, up)) return {std::move(*command)};
        return {};
      }
      return wheel_without_selection(loop, mouse, up);
    }
    default:
      return {};
  }
}

// ---- Pastes ----

std::vector<proto::Command> paste_into_pane(App& app, std::string_view text) {
  // Only the focused pane can take a paste, and only when its tab and record exist and its process
  // has not exited; anything else sends nothing.
  const proto::Tab* tab =
      ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane);
  if (tab == nullptr) return {};
  std::size_t position = 0;
  const proto::Pane* pane = find_pane_by_id(tab->panes, position, app.focused_pane);
  if (pane == nullptr || pane->runtime.process_status == proto::ProcessStatus::Exited) return {};
  // A paste that is empty after sanitizing sends nothing and leaves the view where it is.
  const std::string cleaned = tui::sanitize_paste(text);
  if (cleaned.empty()) return {};
  const std::string pane_id = pane->id;
  // focused_to_live can replace the pane record. That is why the id is copied first and the pane
  // is looked up again below.
  input_navigation::focused_to_live(app);
  // The record now holds the live screen, whose paste mode counts.
  const proto::Pane* live = ui_state::find_pane(app.snapshot.session.workspaces, pane_id);
  const bool bracketed = live != nullptr && live->terminal.bracketed_paste;
  // Bracketed paste mode wraps the text only when the live terminal asked for it. The bytes go out
  // in pty_input_commands chunks.
  return pty_input_commands(pane_id, paste_bytes(cleaned, bracketed));
}

// A paste the terminal input dropped whole for its size: nothing of it went anywhere, and the
// status says why. The size in MiB to a tenth, never shown at or under the limit it is over.
std::string paste_too_large_notice(bool korean, std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  constexpr std::size_t kLimit = tui::Decoder::kMaxPaste / kMiB;
  // Rounds the byte count to the nearest tenth of a MiB and shows at least the limit plus 0.1. For
  // example, 1.5 MiB gives 15 tenths, shown as "1.5". kLimit is the limit in whole MiB.
  const std::size_t tenths = std::max((bytes * 10 + kMiB / 2) / kMiB, kLimit * 10 + 1);
  return i18n::format(korean,
                      {.ko = "붙여넣기를 보내지 않았습니다 · {}.{} MiB · 한도 {} MiB 초과",
                       .en = "Paste not sent · {}.{} MiB is over the {} MiB limit"},
                      tenths / 10, tenths % 10, kLimit);
}

// Evidence takes up to 512, exceptions and rejections up to 1000, and the choice pages ignore
// pastes.
void paste_into_done_gate(DoneGateState& gate, std::string_view text) {
  switch (gate.page) {
    case DoneGatePage::kAddEvidence:
      text_field_insert(gate.input, text, 512);
      break;
    case DoneGatePage::kAcceptException:
    case DoneGatePage::kReject:
      text_field_insert(gate.input, text, 1000);
      break;
    case DoneGatePage::kSelectProof:
    case DoneGatePage::kFinalDecision:
      break;
  }
}

}  // namespace

// A quit raised while the key was handled wins. The flag is reset so a later pass does not quit
// again.
bool finish_key(App& app, SupervisorClient* link, std::optional<proto::Command> command) {
  if (app.loop.quit_requested) {
    app.loop.quit_requested = false;
    return true;  // the key's command is dropped
  }
  dispatch_command(app, link, std::move(command));
  return false;
}

// Every replayed event counts as needing a frame. A quit drops whatever was still queued.
EventOutcome replay_released_input(EventLoopContext& loop) {
  EventOutcome outcome;
  while (!loop.app.released_input.empty()) {
    const tui::Event event = std::move(loop.app.released_input.front());
    loop.app.released_input.pop_front();
    // A key among them that makes another pane holds the rest for that one.
    const EventOutcome one = handle_event(loop, event);
    outcome.frame_needed = true;
    if (one.quit) {
      loop.app.released_input.clear();
      outcome.quit = true;
      return outcome;
    }
  }
  return outcome;
}

// The first match wins, with overlays and prompts checked before screens. Only a paste into a pane
// produces commands; the others edit local text.
std::vector<proto::Command> route_paste(App& app, std::string_view text) {
  constexpr std::size_t kNameLimit = 32;
  if (app.command_palette) {
    command_palette::type_text(app, text);
  } else if (app.done_gate) {
    paste_into_done_gate(*app.done_gate, text);
  } else if (app.prompts.rename_workspace) {
    text_field_insert(app.prompts.rename_workspace->text, text, kNameLimit);
  } else if (app.prompts.rename_tab) {
    text_field_insert(app.prompts.rename_tab->text, text, kNameLimit);
  } else if (app.prompts.close_tab_confirm) {
    // a yes/no question takes no text
  } else if (app.agent_launcher) {
    launcher::type_text(*app.agent_launcher, text);
  } else if (app.agent_list) {
    // a list takes no text
  } else if (app.view_mode == ViewMode::kInbox && app.reply_prompt) {
    // A reply prompt takes printable text only while it is actually shown.
    if (input::reply_prompt_shown(app)) push_printable(app.reply_prompt->text, text);
  } else if (app.prefix_pending) {
    // the next key belongs to the prefix
  } else if (app.view_mode == ViewMode::kCanvas && app.home.open) {
    home::type_text(app.home, app.snapshot, app.look.language_korean, text);
  } else if (const ScreenCode screen = app.active_screen();
             screen == ScreenCode::kCanvas || screen == ScreenCode::kCompactPane) {
    return paste_into_pane(app, text);
  }
  return {};
}

// The button is 64 for up or 65 for down, plus 8 for Alt and 16 for Ctrl. For example, Ctrl+wheel
// down gives 81. The legacy encodings add 32 to each value and give none past their limits.
std::optional<std::string> wheel_report(proto::MouseEncoding encoding, bool up,
                                        tui::KeyModifiers modifiers, std::uint32_t x,
                                        std::uint32_t y) {
  std::uint32_t button = up ? 64 : 65;
  if (modifiers.has(tui::KeyModifiers::kAlt)) button += 8;
  if (modifiers.has(tui::KeyModifiers::kCtrl)) button += 16;
  switch (encoding) {
    case proto::MouseEncoding::Sgr:
      return fmt::format("\x1b[<{};{};{}M", button, x, y);
    case proto::MouseEncoding::Utf8: {
      if (x > kUtf8Limit || y > kUtf8Limit) return std::nullopt;
      std::string out = "\x1b[M";
      out += static_cast<char>(button + 32);
      base::append_utf8(out, static_cast<char32_t>(x + 32));
      base::append_utf8(out, static_cast<char32_t>(y + 32));
      return out;
    }
    case proto::MouseEncoding::Default: {
      if (x > kDefaultLimit || y > kDefaultLimit) return std::nullopt;
      std::string out = "\x1b[M";
      out += static_cast<char>(button + 32);
      out += static_cast<char>(x + 32);
      out += static_cast<char>(y + 32);
      return out;
    }
    case proto::MouseEncoding::kCount:
      break;
  }
  return std::nullopt;
}

// A pending pane hold captures every event except a key bound to quit. Mouse events, pastes,
// oversized pastes and resizes each ask for a frame.
EventOutcome handle_event(EventLoopContext& loop, const tui::Event& event) {
  App& app = loop.app;
  EventOutcome outcome;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // Keys and pastes typed after a new tab or split wait for its pane; quitting does not.
  if (app.pane_hold &&
      (key == nullptr ||
       keymap::action_for_key(app.settings.keymap, *key, false) != KeyAction::kQuit) &&
      app.hold_for_new_pane(event)) {
    return outcome;
  }
  if (key != nullptr) {
    outcome = handle_key(loop, *key);
    if (outcome.quit) return outcome;
  } else if (const auto* mouse = std::get_if<tui::MouseEvent>(&event)) {
    // A click leads elsewhere: what was typed for the pane on its way is not sent.
    if (mouse->kind == MouseKind::kDown && app.pane_hold) {
      // A press cancels the hold, because the typing it kept was meant for a pane the click is
      // leaving.
      app.drop_pane_hold(
          i18n::pick(app.look.language_korean, {.ko = "클릭으로 이동", .en = "Clicked elsewhere"}),
          false);
    }
    send_all(app, loop.link, handle_mouse(loop, *mouse));
    outcome.frame_needed = true;
  } else if (const auto* paste = std::get_if<tui::PasteEvent>(&event)) {
    // A paste cancels any selection and ends key repeats, just as a key press does.
    selection::cancel(app.selection, app.status, app.look.language_korean);
    app.loop.held_key.reset();
    if (key_guard::holds(app, nullptr)) {
      // a paste meant for what was there before the view changed by itself
    } else if (app.remote_settings) {
      remote_settings::insert_text(*app.remote_settings, paste->text, app.look.language_korean);
    } else {
      send_all(app, loop.link, route_paste(app, paste->text));
    }
    outcome.frame_needed = true;
  } else if (const auto* dropped = std::get_if<tui::PasteTooLargeEvent>(&event)) {
    app.status = paste_too_large_notice(app.look.language_korean, dropped->bytes);
    outcome.frame_needed = true;
  } else if (const auto* resize = std::get_if<tui::ResizeEvent>(&event)) {
    // Keys read before the next frame already meet the screen at its new size.
    app.layout.terminal_width = resize->cols;
    // Stored right away so that keys read before the next frame already use the new size.
    app.layout.terminal_height = resize->rows;
    input::forget_too_small_notice(app);
    outcome.frame_needed = true;
  }
  // Focus changes change nothing on screen.
  if (app.loop.pending_copy_text) {
    // The copy is started here and then polled through loop.clipboard_job by run_event_loop on
    // later passes.
    clipboard::start_clipboard_copy(app.loop.pending_copy_text, app.status,
                                    app.look.language_korean, loop.clipboard_job, loop.clipboard);
    outcome.frame_needed = true;
  }
  return outcome;
}

}  // namespace tolvo::ui
