// The agents list overlay's keys, clicks and box.

#include <algorithm>
#include <limits>

#include "tui/layout.hpp"
#include "ui/config/keymap.hpp"
#include "ui/overlays/agent_list.hpp"
#include "ui/state/app.hpp"
#include "ui/state/visits.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::agent_list {

namespace {

using Type = tui::KeyCode::Type;

// Rows moved by one Page Up or Page Down.
constexpr long long kPage = 5;

// Finds the index of the first row showing the given pane by a linear scan; nullopt when no pane
// is selected or that pane is no longer listed.
std::optional<std::size_t> row_of(const std::vector<AgentListRow>& rows,
                                  const std::optional<std::string>& pane_id) {
  if (!pane_id) return std::nullopt;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].pane->id == *pane_id) return i;
  return std::nullopt;
}

}  // namespace

void move_selection(AgentListSelection& list, const std::vector<AgentListRow>& rows,
                    long long step) {
  if (rows.empty()) {
    list.pane_id.reset();
    return;
  }
  // A selection that is missing or whose pane has gone counts as the first row, so Down from a
  // stale selection lands on row 1.
  const auto current = static_cast<long long>(row_of(rows, list.pane_id).value_or(0));
  // Saturating: Home and End step by the extremes of the type.
  long long target = 0;
  // The tests come before the addition so that Home and End cannot overflow; e.g. End with 3 rows
  // gives target 3, which the clamp below turns into row 2.
  if (step > 0) {
    target = current > std::numeric_limits<long long>::max() - step
                 ? static_cast<long long>(rows.size())
                 : current + step;
  } else {
    target = current < std::numeric_limits<long long>::min() - step ? 0 : current + step;
  }
  // Pins the target to a real row: Home ends on row 0, End on the last row.
  target = std::clamp<long long>(target, 0, static_cast<long long>(rows.size()) - 1);
  list.pane_id = rows[static_cast<std::size_t>(target)].pane->id;
}

// A pane missing from the current rows leaves the list open with a status note and sends nothing.
// Otherwise the list closes and the result is either `mark_seen`'s command, when home is open on
// the canvas, or a focus command after switching to the canvas.
std::optional<proto::Command> select(App& app, const std::string& pane_id) {
  const auto rows = entries(app.snapshot.session.workspaces);
  if (!row_of(rows, pane_id)) {
    app.status = app.look.language_korean
                     ? "선택한 에이전트가 종료되었습니다 · 목록에서 다시 선택하세요"
                     : "The selected agent exited · select another from the list";
    return std::nullopt;
  }
  app.agent_list.reset();
  if (app.home.open && app.view_mode == ViewMode::kCanvas) return visits::mark_seen(app, pane_id);
  app.focused_pane = pane_id;
  // Screens narrower than 65 columns open the pane in compact form.
  app.layout.compact_pane_open = app.layout.terminal_width < 65;
  app.view_mode = ViewMode::kCanvas;
  return proto::Command{proto::command::FocusPane{pane_id}};
}

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  // Requires the list to be open; the optional is dereferenced unchecked.
  AgentListSelection& list = *app.agent_list;
  auto move_by = [&](long long step) {
    move_selection(list, entries(app.snapshot.session.workspaces), step);
  };
  switch (key.code.type()) {
    case Type::kUp:
      move_by(-1);
      break;
    case Type::kDown:
      move_by(1);
      break;
    case Type::kPageUp:
      move_by(-kPage);
      break;
    case Type::kPageDown:
      move_by(kPage);
      break;
    case Type::kHome:
      move_by(std::numeric_limits<long long>::min());
      break;
    case Type::kEnd:
      move_by(std::numeric_limits<long long>::max());
      break;
    case Type::kChar:
      if (key.code.character() == U'k') move_by(-1);
      if (key.code.character() == U'j') move_by(1);
      break;
    case Type::kEsc:
      app.agent_list.reset();
      break;
    case Type::kEnter: {
      std::optional<std::string> pane_id = list.pane_id;
      // Enter with no row selected picks the first row, and does nothing when the list is empty.
      if (!pane_id) {
        const auto rows = entries(app.snapshot.session.workspaces);
        if (rows.empty()) return std::nullopt;
        pane_id = rows.front().pane->id;
      }
      return select(app, *pane_id);
    }
    default:
      break;
  }
  return std::nullopt;
}

// Full width below 65 columns, else 4 columns less, at most 88. Height is two lines per row plus
// 5, at most 26; e.g. 3 rows give 11. Screens at least 17 high keep 2 lines free.
tui::Rect popup(tui::Rect screen, std::size_t rows) {
  const std::uint16_t w = screen.width;
  const std::uint16_t h = screen.height;
  const auto width = static_cast<std::uint16_t>(w < 65 ? w : std::min<unsigned>(w - 4u, 88u));
  std::size_t height = std::min<std::size_t>(2 * std::max<std::size_t>(rows, 1) + 5, 26);
  height = std::min<std::size_t>(height, h >= 17 ? h - 2u : h);
  return tui::centered(screen, width, static_cast<std::uint16_t>(height));
}

std::optional<proto::Command> click(App& app, tui::Rect screen, std::uint16_t column,
                                    std::uint16_t row) {
  const auto rows = entries(app.snapshot.session.workspaces);
  const tui::Rect box = popup(screen, rows.size());
  // Clicks on either border column are ignored.
  if (column <= box.x || column + 1 >= box.right()) return std::nullopt;
  const std::uint32_t top = std::uint32_t{box.y} + kFirstRowOffset;
  if (row < top) return std::nullopt;
  const auto [first, count] = work_canvas::agent_list_popup(app, box, rows.size());
  // Each entry takes two lines counted from `top`; `first` is the first row the popup shows, so a
  // click on `top + 5` picks `rows[first + 2]`.
  const std::size_t entry = (row - top) / 2;
  if (entry >= count || first + entry >= rows.size()) return std::nullopt;
  return select(app, rows[first + entry].pane->id);
}

}  // namespace tolvo::ui::agent_list
