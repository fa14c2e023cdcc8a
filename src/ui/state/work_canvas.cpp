/*
 * Computes where everything in the client frame sits, so that drawing and click handling agree on
 * the same rectangles. frame_layout splits the screen into margins, header, body and status row.
 * canvas_area carves the body into sidebar, tab strip and pane area. pane_rects, content_rect and
 * pane_view then place each pane and choose which part of its terminal screen is shown. The
 * remaining functions build tab titles and the tab strip, shorten text by display width, and pick
 * the visible window of the card grid, the narrow task list and the agent popup. The results only
 * read App, and their Pane and Tab pointers point into app.snapshot's vectors, so they stay valid
 * only while those vectors are not changed.
 */
#include "ui/state/work_canvas.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "base/width.hpp"
#include "proto/split_tree.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/pane_layout.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::work_canvas {

namespace {

using tui::saturating_add;
using tui::saturating_sub;

// The widest a tab title gets.
constexpr std::size_t kTabTitleMax = 36;
// Panes are laid out side by side from this width on.
constexpr std::uint16_t kSplitMinWidth = 60;

// Returns the workspace that holds the focused pane, else the first workspace; it returns null
// only when the session has no workspaces.
const proto::Workspace* strip_workspace(const App& app) {
  const auto& workspaces = app.snapshot.session.workspaces;
  if (const auto* w = ui_state::find_workspace_of_pane(workspaces, app.focused_pane)) return w;
  return workspaces.empty() ? nullptr : &workspaces.front();
}

bool tab_holds(const proto::Tab& tab, std::string_view pane_id) {
  return std::any_of(tab.panes.begin(), tab.panes.end(),
                     [&](const proto::Pane& p) { return p.id == pane_id; });
}

// Positions are 1-based so that 0 can mean "not in this tab": the third pane yields 3 and an
// unknown id yields 0.
std::size_t pane_position(const proto::Tab& tab, std::string_view pane_id) {
  for (std::size_t i = 0; i < tab.panes.size(); ++i)
    if (tab.panes[i].id == pane_id) return i + 1;
  return 0;
}

// Whether a plain shell pane shows an agent program that is still running in it.
bool shell_runs_agent(const proto::Pane& pane) {
  // All three conditions must hold: the process has not exited, the foreground job is not reported
  // as stopped, and an agent is recognised in the screen text.
  return pane.runtime.process_status != proto::ProcessStatus::Exited &&
         pane.runtime.foreground_job_running != false &&
         agent_screen::agent_kind(pane.terminal.contents).has_value();
}

// Matches only ids made of "tab-" and one or more decimal digits, with the name "tab " and the
// same digits: "tab-3" named "tab 3" is true, while "tab-3x" or a bare "tab-" is false.
bool numbered_default(const proto::Tab& tab, std::string_view name) {
  std::string_view id = tab.id;
  if (!id.starts_with("tab-")) return false;
  const std::string_view digits = id.substr(4);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return name == fmt::format("tab {}", digits);
}

// Decodes the text one UTF-8 character at a time and adds up each character's cell width;
// truncate_middle compares this sum against its limit.
std::size_t char_width_sum(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    width += static_cast<std::size_t>(base::char_width(step.scalar));
    pos += step.length;
  }
  return width;
}

}  // namespace

// ---- Frame layout ------------------------------------------------------------------------------

FrameLayout frame_layout(tui::Rect screen) {
  // Example: a 120x40 screen at (0,0) gets margins (inner_x 1, inner_width 118), 2 header rows,
  // status row 39 and a body at y 2 that is 37 rows high.
  FrameLayout f;
  const bool margins = screen.width >= 100;
  f.inner_x = margins ? saturating_add(screen.x, 1) : screen.x;
  f.inner_width = margins ? saturating_sub(screen.width, 2) : screen.width;
  f.header_rows = screen.height >= 12 ? std::min<std::uint16_t>(2, screen.height) : 0;
  // For a height of 0, status_row stays empty, so no caller draws on the row above y.
  if (screen.height > 0) f.status_row = saturating_add(screen.y, screen.height - 1);
  // The body loses the header rows and the status row, and both subtractions stop at 0, so a 1-row
  // screen has an empty body.
  const std::uint16_t body_height = saturating_sub(saturating_sub(screen.height, f.header_rows), 1);
  f.body = {f.inner_x, saturating_add(screen.y, f.header_rows), f.inner_width, body_height};
  f.narrow = f.inner_width < 65;
  return f;
}

std::uint16_t sidebar_width(const SidebarState& sidebar, std::uint16_t inner_width) {
  if (inner_width <= 100) return 0;
  // Outside narrow frames, the compact width is used only when the sidebar is collapsed and is not
  // being peeked at.
  return sidebar.collapsed && !sidebar.peek ? kCompactSidebarWidth : kSidebarWidth;
}

std::optional<CanvasArea> canvas_area(tui::Rect screen, const App& app) {
  if (app.view_mode == ViewMode::kTaskQueue) return std::nullopt;
  const FrameLayout f = frame_layout(screen);
  if (f.body.empty()) return std::nullopt;
  // Narrow frames show the task list instead of the canvas, unless a pane was opened from that
  // list or focus mode is on.
  if (f.inner_width <= kNarrowMaxWidth && !app.layout.compact_pane_open && !app.home.focus_mode) {
    return std::nullopt;
  }
  // Clamping to the body width keeps the sidebar inside the body even when the body is narrower
  // than the sidebar.
  const std::uint16_t side = std::min(sidebar_width(app.sidebar, f.inner_width), f.body.width);
  CanvasArea area;
  // With no sidebar the height is also 0, so the sidebar rectangle is fully empty.
  area.sidebar = {f.body.x, f.body.y, side, side > 0 ? f.body.height : std::uint16_t{0}};
  const std::uint16_t x = saturating_add(f.body.x, side);
  const std::uint16_t width = saturating_sub(f.body.width, side);
  // The strip takes at most 2 rows and the panes get the rest, so a 1-row body has a 1-row strip
  // and no pane rows.
  const std::uint16_t strip = std::min<std::uint16_t>(2, f.body.height);
  area.tab_strip = {x, f.body.y, width, strip};
  area.panes = {x, saturating_add(f.body.y, strip), width, saturating_sub(f.body.height, strip)};
  return area;
}

// ---- Panes -------------------------------------------------------------------------------------

tui::Rect content_rect(tui::Rect r) {
  // Example: an 80x20 rect yields (x+2, y+3, 76, 16); a 5-row rect keeps only 1 top row and yields
  // 3 rows; a 0-row rect stays empty.
  const std::uint16_t top = r.height >= 12 ? 3 : r.height > 0 ? 1 : 0;
  return {saturating_add(r.x, 2), saturating_add(r.y, top), saturating_sub(r.width, 4),
          saturating_sub(saturating_sub(r.height, top), 1)};
}

std::vector<PaneRectEntry> pane_rects(tui::Rect area, const App& app) {
  const proto::Tab* tab =
      ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane);
  if (tab == nullptr || tab->panes.empty()) return {};
  // Splitting needs more than one pane, at least 60 columns, no zoom, and either a split tree or a
  // layout other than Single.
  const bool split = tab->panes.size() > 1 && area.width >= kSplitMinWidth && !app.sidebar.zoomed &&
                     (proto::split_tree::effective_tree(*tab).has_value() ||
                      tab->layout != proto::PaneLayout::Single);
  if (split) {
    std::vector<PaneRectEntry> kept;
    bool focused_kept = false;
    for (const auto& [pane_id, rect] : tab_pane_rects(area, *tab)) {
      // Panes whose content area would be empty, and ids the tab does not list, are dropped from
      // the split.
      if (content_rect(rect).empty()) continue;
      const std::size_t position = pane_position(*tab, pane_id);
      if (position == 0) continue;
      kept.push_back({&tab->panes[position - 1], rect, position});
      focused_kept = focused_kept || pane_id == app.focused_pane;
    }
    // If the focused pane was dropped, the split is abandoned and the code below shows the focused
    // pane alone over the whole area.
    if (focused_kept) return kept;
  }
  std::size_t position = pane_position(*tab, app.focused_pane);
  // The tab was found through the focused pane, but if that id is not matched here the first pane
  // is shown instead.
  if (position == 0) position = 1;
  return {{&tab->panes[position - 1], area, position}};
}

const PaneRectEntry* pane_at(const std::vector<PaneRectEntry>& entries, std::uint16_t column,
                             std::uint16_t row) {
  // Entries are checked in order and the first hit wins; null means the cell lies outside every
  // pane.
  for (const auto& e : entries)
    if (e.rect.contains(column, row)) return &e;
  return nullptr;
}

std::optional<PaneRectEntry> focused_pane_area(tui::Rect area, const App& app) {
  const auto entries = pane_rects(area, app);
  if (entries.empty()) return std::nullopt;
  for (const auto& e : entries) {
    if (e.pane->id == app.focused_pane) {
      PaneRectEntry out = e;
      // When zoomed, the entry is widened to the whole area, regardless of the rectangle
      // pane_rects gave it.
      if (app.sidebar.zoomed) out.rect = area;
      return out;
    }
  }
  return entries.front();
}

std::optional<PaneSwitcher> pane_switcher(tui::Rect area, const App& app) {
  const proto::Tab* tab =
      ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane);
  if (tab == nullptr || tab->panes.size() < 2) return std::nullopt;
  const auto entries = pane_rects(area, app);
  // The switcher appears only when some panes of the tab are hidden, that is, when fewer entries
  // come back than the tab has panes.
  if (entries.empty() || entries.size() >= tab->panes.size()) return std::nullopt;
  const PaneRectEntry* entry = &entries.front();
  for (const auto& e : entries)
    if (e.pane->id == app.focused_pane) entry = &e;
  const tui::Rect r = entry->rect;
  if (r.empty()) return std::nullopt;
  const std::size_t p = entry->position;
  const std::size_t n = tab->panes.size();
  const std::string label = fmt::format("{}/{}", p, n);
  const std::uint16_t l = tui::clamp_u16(tui::display_width(label));
  // Example: label "2/3" is 3 wide, so a pane at least 11 wide gets a 9-column control: 3 for ‹, 3
  // for the label and 3 for ›. A pane 6 to 10 wide gets only the two 3-column arrows, a
  // 2-to-5-wide pane gets 1-column arrows, and a 1-wide pane gets just ›.
  const bool full = r.width >= saturating_add(l, 8);
  const std::uint16_t s = full           ? saturating_add(l, 6)
                          : r.width >= 6 ? std::uint16_t{6}
                          : r.width == 1 ? std::uint16_t{1}
                                         : std::uint16_t{2};
  const std::uint16_t a = r.width >= 6 ? 3 : 1;
  PaneSwitcher sw;
  sw.rect = {saturating_sub(r.right(), s), r.y, s, 1};
  sw.next_rect = {saturating_sub(sw.rect.right(), a), r.y, a, 1};
  // p is 1-based, so p % n is the 0-based index of the next pane and wraps around: p 3 of 3 gives
  // index 0. (p + n - 2) % n steps back and also wraps: p 1 of 3 gives index 2.
  sw.next_pane = tab->panes[p % n].id;
  if (r.width > 1) {
    sw.previous_rect = tui::Rect{sw.rect.x, r.y, a, 1};
    sw.previous_pane = tab->panes[(p + n - 2) % n].id;
  }
  if (full) {
    sw.label = label;
    sw.label_rect = {saturating_add(sw.rect.x, a), r.y, l, 1};
  }
  return sw;
}

std::vector<PaneContent> pane_rects_on_screen(tui::Rect screen, const App& app) {
  // The home page covers the canvas, so no pane is on screen then.
  if (app.home.open && app.view_mode == ViewMode::kCanvas) return {};
  const auto canvas = canvas_area(screen, app);
  if (!canvas) return {};
  std::vector<PaneContent> out;
  for (const auto& e : pane_rects(canvas->panes, app))
    out.push_back({content_rect(e.rect), e.pane});
  return out;
}

std::vector<PaneContent> selectable_panes(tui::Rect screen, const App& app) {
  std::vector<PaneContent> out;
  for (const auto& entry : pane_rects_on_screen(screen, app)) {
    const auto offset = app.scrollback_offsets.find(entry.pane->id);
    const bool scrolled = offset != app.scrollback_offsets.end() && offset->second != 0;
    // An exited pane stays selectable only while it is scrolled back by a non-zero offset.
    if (entry.pane->runtime.process_status != proto::ProcessStatus::Exited || scrolled) {
      out.push_back(entry);
    }
  }
  return out;
}

// ---- A pane's screen in its room -------------------------------------------------------------

tui::Position screen_origin(const proto::TerminalSnapshot& screen, tui::Size room) {
  // Example: a room 80x20, cursor at row 30 and column 100, on a 40-row screen gives y = min(11,
  // 20) = 11 and x = 21. A cursor within the first 20 rows and 80 columns gives (0, 0).
  if (room.width == 0 || room.height == 0) return {};
  // One line per row of the screen; a screen sent as plain text has one per line feed more.
  std::size_t rows = screen.lines.size();
  // A screen with no line list is measured by counting line feeds in its text: "a\nb" counts as 2
  // rows.
  if (screen.lines.empty() && !screen.contents.empty())
    rows = 1 + static_cast<std::size_t>(
                   std::count(screen.contents.begin(), screen.contents.end(), '\n'));
  tui::Position origin;
  if (screen.cursor_row >= room.height && rows > room.height) {
    origin.y = tui::clamp_u16(
        std::min<std::size_t>(screen.cursor_row - room.height + 1u, rows - room.height));
  }
  if (screen.cursor_col >= room.width)
    origin.x = static_cast<std::uint16_t>(screen.cursor_col - room.width + 1u);
  return origin;
}

PaneView pane_view(const App& app, const proto::Pane& pane, tui::Size room) {
  // A scrolled-back pane holds its history view in its record and its live screen aside; only
  // the focused pane's own view shows that history.
  const bool history = ui_state::scrolled_back(app.scrollback_offsets, app.held_screens, pane.id);
  // Only the pane's own view shows its scrolled-back history, anchored at (0, 0). In every other
  // case the live screen is drawn, and for a scrolled-back pane that screen is taken from
  // held_screens.
  if (history && ui_state::own_view(app, pane.id)) return {&pane.terminal, true, {}};
  const proto::TerminalSnapshot& live = history ? app.held_screens.at(pane.id) : pane.terminal;
  return {&live, false, screen_origin(live, room)};
}

// ---- Tab strip ---------------------------------------------------------------------------------

TabStrip tab_strip(const App& app, tui::Rect strip) {
  TabStrip out;
  const proto::Workspace* w = strip_workspace(app);
  if (w == nullptr || w->tabs.empty() || strip.empty()) return out;
  const auto& tabs = w->tabs;
  const std::size_t n = tabs.size();
  std::vector<std::size_t> widths(n);
  std::size_t total = 0;
  // The first pass measures every title at the 36-column cap; total adds one gap per tab, and the
  // trailing gap is removed after the loop.
  for (std::size_t i = 0; i < n; ++i) {
    widths[i] = tui::clamp_u16(tui::display_width(
        tab_title(app.look.language_korean, i, tabs[i], app.focused_pane, kTabTitleMax)));
    total += widths[i] + 1;
  }
  total = total > 0 ? total - 1 : 0;
  std::size_t active = 0;
  bool found = false;
  // The active tab is the one holding the focused pane, else the workspace's active_tab, else tab
  // 0.
  for (std::size_t i = 0; i < n && !found; ++i) {
    if (tab_holds(tabs[i], app.focused_pane)) {
      active = i;
      found = true;
    }
  }
  for (std::size_t i = 0; i < n && !found && w->active_tab; ++i) {
    if (tabs[i].id == *w->active_tab) {
      active = i;
      found = true;
    }
  }

  std::size_t first = 0;
  std::size_t end = n;
  std::size_t usable = strip.width;
  if (total > strip.width) {
    // Arrows need 3 columns at each end and a strip at least 12 wide; a single tab never gets
    // arrows.
    const bool arrows = n > 1 && strip.width >= 12;
    usable = arrows ? strip.width - 6 : strip.width;
    // The active tab is always shown, even when it is wider than the usable width; the lambda then
    // leaves no room for neighbours.
    std::size_t used = std::min(usable, widths[active]);
    auto fits = [&](std::size_t i) {
      const std::size_t room = usable > used ? usable - used : 0;
      return widths[i] + 1 <= room;
    };
    // Tabs to the left of the active one are added first, and those to the right only get the room
    // that is left. Example: with 40 usable columns and tabs 10 wide, the active tab 5 of 8 shows
    // tabs 2 to 5, and tab 6 no longer fits.
    first = active;
    while (first > 0 && fits(first - 1)) {
      used += widths[first - 1] + 1;
      --first;
    }
    end = active + 1;
    while (end < n && fits(end)) {
      used += widths[end] + 1;
      ++end;
    }
    out.hidden_left = arrows && first > 0;
    out.hidden_right = arrows && end < n;
  }
  std::uint16_t x = strip.x;
  // Cells start 3 columns in when the left arrow is drawn.
  if (out.hidden_left) x = saturating_add(x, 3);
  for (std::size_t i = first; i < end; ++i) {
    TabCell cell;
    // Titles are rebuilt with min(usable, 36), so when space is short a cell can be narrower than
    // its first-pass width; the rect uses the real width.
    cell.title = tab_title(app.look.language_korean, i, tabs[i], app.focused_pane,
                           std::min(usable, kTabTitleMax));
    cell.tab = &tabs[i];
    cell.rect = {x, strip.y, tui::clamp_u16(tui::display_width(cell.title)), 1};
    cell.active = i == active;
    x = saturating_add(cell.rect.right(), 1);
    out.cells.push_back(std::move(cell));
  }
  return out;
}

const TabCell* tab_at(const std::vector<TabCell>& cells, std::uint16_t column, std::uint16_t row) {
  for (const auto& c : cells)
    if (c.rect.contains(column, row)) return &c;
  return nullptr;
}

// ---- Titles ------------------------------------------------------------------------------------

std::string tab_title(bool korean, std::size_t index, const proto::Tab& tab,
                      std::string_view focused_pane, std::size_t max_width) {
  // used counts " n " plus the trailing blank. When even that does not fit, only the digits are
  // returned, shortened to fit.
  const std::string number = fmt::format(" {} ", index + 1);
  const std::size_t used = tui::display_width(number) + 1;
  if (used >= max_width) return truncate_middle(std::to_string(index + 1), max_width);
  std::string badge;
  if (tab.panes.size() >= 2) {
    badge = i18n::format(korean, {.ko = " · {}분할", .en = " · {} splits"}, tab.panes.size());
    // The badge is dropped unless at least one column is left for the name after it.
    if (used + tui::display_width(badge) + 1 >= max_width) badge.clear();
  }
  const std::string_view name = base::trim_unicode_whitespace(tab.name);
  std::string text(name);
  // A tab named "main" (in any ASCII case) keeps its name.
  if (!base::equal_ignoring_ascii_case(name, "main") && !tab.panes.empty()) {
    const bool generic = std::any_of(tab.panes.begin(), tab.panes.end(), [&](const auto& p) {
      return p.agent.kind == proto::AgentKind::Shell && title_is_generic(name, p.agent.name);
    });
    // The replacement title comes from the globally focused pane if it is in this tab, else the
    // tab's own focused pane, else its first pane. It is used only for non-shell panes or shells
    // detected running an agent.
    if (generic || numbered_default(tab, name)) {
      const proto::Pane* pane = nullptr;
      for (const auto& p : tab.panes)
        if (p.id == focused_pane) pane = &p;
      for (const auto& p : tab.panes)
        if (pane == nullptr && p.id == tab.focused_pane) pane = &p;
      if (pane == nullptr) pane = &tab.panes.front();
      if (pane->agent.kind != proto::AgentKind::Shell || shell_runs_agent(*pane)) {
        text = pane_title(*pane);
      }
    }
  }
  // room is at least 1 here, since both branches above keep used plus badge below max_width.
  // Example: index 0 at max 36 uses 4 columns, leaving 32, but the name is capped at 24, so the
  // title is at most 28 wide.
  const std::size_t room = max_width - used - tui::display_width(badge);
  return number + truncate_middle(ui::text::flatten(text), std::min<std::size_t>(room, 24)) +
         badge + " ";
}

std::string pane_title(const proto::Pane& pane) {
  const std::string_view title = base::trim_unicode_whitespace(pane.title);
  std::string base_title(title);
  // Trimmed title, then the trimmed agent name, then "shell" are tried in that order.
  if (base_title.empty()) base_title = std::string(base::trim_unicode_whitespace(pane.agent.name));
  if (base_title.empty()) base_title = "shell";
  // The generic test is passed the trimmed title, so an all-blank title counts as generic.
  if (pane.agent.kind == proto::AgentKind::Shell && title_is_generic(title, pane.agent.name) &&
      shell_runs_agent(pane)) {
    if (auto agent = agent_screen::agent_kind(pane.terminal.contents)) {
      return std::string(agent_name(*agent));
    }
  }
  return base_title;
}

bool title_is_generic(std::string_view title, std::string_view program) {
  if (title.empty()) return true;
  // The title is compared with the trimmed program name without regard to ASCII case; the title
  // itself is not trimmed here.
  if (base::equal_ignoring_ascii_case(title, base::trim_unicode_whitespace(program))) return true;
  const std::string lower = base::ascii_lowercase(title);
  std::string_view base_name = lower;
  // A dash followed only by digits is removed before the shell-name test: "bash-2" compares as
  // "bash", while "bash-x" stays as it is.
  if (const std::size_t dash = lower.find('-'); dash != std::string::npos) {
    const std::string_view after = std::string_view(lower).substr(dash + 1);
    if (!after.empty() &&
        std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      base_name = std::string_view(lower).substr(0, dash);
    }
  }
  for (std::string_view shell : {"sh", "nu", "zsh", "ksh", "bash", "fish", "dash", "shell"})
    if (base_name == shell) return true;
  return lower.size() >= 18 && lower.starts_with("interactive shell ");
}

std::string_view width_prefix(std::string_view text, std::size_t max_width) {
  return tui::width_prefix(text, max_width);
}

// Example: "abcdefghij" in 5 columns keeps 2 columns of head ("ab"), 1 for "…" and 2 of tail
// ("ij").
std::string truncate_middle(std::string_view text, std::size_t max_width) {
  if (char_width_sum(text) <= max_width) return std::string(text);
  if (max_width == 0) return {};
  // One column has room only for the ellipsis.
  if (max_width == 1) return "…";
  std::string out(width_prefix(text, max_width / 2));
  const std::size_t tail_room = max_width - 1 - max_width / 2;
  // The longest run at the end whose widths sum to at most tail_room.
  std::size_t start = text.size();
  std::size_t width = 0;
  for (std::size_t pos = text.size(); pos > 0;) {
    std::size_t begin = pos - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so that each decode starts at the first
    // byte of a character.
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
      --begin;
    const base::Utf8Step step = base::decode_utf8(text, begin);
    const auto w = static_cast<std::size_t>(base::char_width(step.scalar));
    // The tail stops at the first character that does not fit, so a wide character can leave the
    // result narrower than max_width.
    if (width + w > tail_room) break;
    width += w;
    start = begin;
    pos = begin;
  }
  out += "…";
  out.append(text.substr(start));
  return out;
}

std::string truncate_start(std::string_view text, std::size_t max_width) {
  if (tui::display_width(text) <= max_width) return std::string(text);
  if (max_width == 0) return {};
  const std::size_t room = max_width - 1;
  std::size_t start = text.size();
  for (std::size_t pos = text.size(); pos > 0;) {
    std::size_t begin = pos - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
      --begin;
    // The suffix grows one character at a time and is remeasured whole, so widths that depend on
    // neighbouring characters are counted as displayed.
    if (tui::display_width(text.substr(begin)) > room) break;
    start = begin;
    pos = begin;
  }
  // Marks of a character whose base did not fit are not shown on their own.
  while (start < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, start);
    if (base::char_width(step.scalar) != 0) break;
    start += step.length;
  }
  return "…" + std::string(text.substr(start));
}

// ---- List windows ------------------------------------------------------------------------------

ListWindow list_window(tui::Rect grid, std::uint16_t columns, std::size_t selected) {
  // Example: a 100x30 grid with 3 columns gives 12-row cards on a 13-row pitch, 31 / 13 = 2 rows,
  // 6 cards per page, and cards (102 - 6) / 3 = 32 wide at x 0, 34 and 68. Selection 8 opens the
  // page at 6.
  ListWindow out;
  if (grid.width == 0 || grid.height == 0) return out;
  const std::uint16_t d = std::max<std::uint16_t>(columns, 1);
  const std::uint16_t card_height = std::min<std::uint16_t>(grid.height, 12);
  const std::uint16_t pitch = card_height + 1;
  // Adding 1 lets the last row of cards go without the blank row that follows the others.
  const std::size_t rows = (std::size_t{grid.height} + 1) / pitch;
  out.count = std::max<std::size_t>(rows * d, 1);
  const std::uint16_t card_width =
      static_cast<std::uint16_t>(saturating_sub(saturating_add(grid.width, 2), 2 * d) / d);
  // Pages are whole multiples of count, so the selection picks its page rather than scrolling card
  // by card.
  out.first = selected - selected % out.count;
  for (std::size_t k = 0; k < out.count; ++k) {
    const auto column = static_cast<std::uint16_t>(k % d);
    const auto row = static_cast<std::uint16_t>(k / d);
    out.cards.push_back({saturating_add(grid.x, static_cast<std::uint16_t>(std::min<unsigned>(
                                                    column * (card_width + 2u), 65535u))),
                         saturating_add(grid.y, static_cast<std::uint16_t>(std::min<unsigned>(
                                                    row * unsigned{pitch}, 65535u))),
                         card_width, card_height});
  }
  return out;
}

CompactWindow compact_window(std::size_t tasks, std::uint16_t body_height, std::size_t selection) {
  CompactWindow window;
  // Example: a 20-row body shows (20 - 5) / 3 = 5 tasks. With 12 tasks and selection 10, first =
  // min(10 - 2, 12 - 5) = 7. When every task fits, first stays 0.
  window.count = (body_height > 5 ? body_height - 5u : 0u) / kCompactTaskRows;
  if (window.count >= 1 && window.count < tasks) {
    const std::size_t selected = std::min(selection, tasks - 1);
    const std::size_t half = window.count / 2;
    window.first = std::min(selected > half ? selected - half : 0, tasks - window.count);
  }
  return window;
}

std::optional<std::string> compact_row_at(const App& app, tui::Rect body, std::uint16_t row) {
  if (row < kCompactListTop) return std::nullopt;
  std::vector<const proto::TaskRecord*> tasks;
  for (const auto& task : app.snapshot.tasks)
    tasks.push_back(&task);
  // Sorting here must match the order the narrow list is drawn in; otherwise a click would pick a
  // different task.
  task_order::sort_by_priority(tasks);
  const CompactWindow window =
      compact_window(tasks.size(), body.height, app.sidebar.compact_selection);
  // The row is measured from the body's top, and only the body's height is used. Example: row 7
  // gives offset 4, place 1, which is the second text row of the second visible task.
  const std::size_t offset = row - kCompactListTop;
  const std::size_t place = offset / kCompactTaskRows;
  if (offset % kCompactTaskRows == 2 || place >= window.count) return std::nullopt;
  const std::size_t index = window.first + place;
  // A task past the end, or with no pane id or an empty one, yields none.
  if (index >= tasks.size() || !tasks[index]->pane_id || tasks[index]->pane_id->empty())
    return std::nullopt;
  return *tasks[index]->pane_id;
}

std::pair<std::size_t, std::size_t> agent_list_popup(const App& app, tui::Rect popup,
                                                     std::size_t rows) {
  // Example: a 15-row popup shows (15 - 5) / 2 = 5 entries. With 20 rows and the selection at 12,
  // first = 10; at 18, first = min(16, 15) = 15.
  const std::size_t count = (popup.height > 5 ? popup.height - 5u : 0u) / 2;
  if (count == 0 || rows <= count) return {0, count};
  const auto entries = agent_list::entries(app.snapshot.session.workspaces);
  std::optional<std::string> selected;
  // The selection is the list's chosen pane, else the first entry; an id that is not found leaves
  // index 0.
  if (app.agent_list && app.agent_list->pane_id) {
    selected = app.agent_list->pane_id;
  } else if (!entries.empty()) {
    selected = entries.front().pane->id;
  }
  std::size_t index = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (selected && entries[i].pane->id == *selected) {
      index = i;
      break;
    }
  }
  // The index is clamped to rows - 1 because the entry list and the row count are passed in
  // separately and can differ.
  const std::size_t centred = std::min(index, rows - 1);
  const std::size_t first = centred > count / 2 ? centred - count / 2 : 0;
  return {std::min(first, rows - count), count};
}

}  // namespace tolvo::ui::work_canvas
