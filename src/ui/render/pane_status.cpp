/*
 * Turns the model's status label for a pane into the drawn status, mapping its colour key to the
 * client's palette and keeping the other fields.
 */
#include "ui/render/pane_status.hpp"

#include "ui/config/theme.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui::render {

PaneStatus status_for_pane(const App& app, const proto::Pane& pane, std::uint64_t now_ms) {
  StatusLabel label = agent_screen::status_label(app, pane, now_ms);
  return PaneStatus{std::move(label.text), theme::color(app.look.theme_colors, label.color),
                    label.inferred, label.status_class};
}

}  // namespace tolvo::ui::render
