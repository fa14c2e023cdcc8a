#pragma once

// Keys and client states for the keyboard tests:
//
//   App app = keys::app_with(one_tab());
//   auto command = input::handle_key(app, keys::ch('x'));
//   EXPECT_EQ(keys::pty_bytes(command), "x");

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "proto/client_message.hpp"
#include "tui/input.hpp"
#include "ui/input/input.hpp"
#include "ui/session_builder.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui::keys {

using Type = tui::KeyCode::Type;
using proto::Command;
namespace command = proto::command;

inline constexpr std::uint8_t kShift = tui::KeyModifiers::kShift;
inline constexpr std::uint8_t kCtrl = tui::KeyModifiers::kCtrl;
inline constexpr std::uint8_t kAlt = tui::KeyModifiers::kAlt;
inline constexpr std::uint8_t kSuper = tui::KeyModifiers::kSuper;
inline constexpr std::uint8_t kHyper = tui::KeyModifiers::kHyper;
inline constexpr std::uint8_t kMeta = tui::KeyModifiers::kMeta;

inline tui::KeyEvent key(tui::KeyCode code, std::uint8_t mods = 0,
                         tui::KeyKind kind = tui::KeyKind::kPress) {
  return tui::KeyEvent{code, tui::KeyModifiers{mods}, kind};
}
inline tui::KeyEvent ch(char32_t c, std::uint8_t mods = 0) {
  return key(tui::KeyCode::character(c), mods);
}
inline tui::KeyEvent fn(std::uint8_t n, std::uint8_t mods = 0) {
  return key(tui::KeyCode::function(n), mods);
}
inline const tui::KeyEvent kPrefix = ch(U'b', kCtrl);

// A client connected to a daemon with `caps`, `focused` focused, `width` columns wide.
inline App app_with(proto::SessionSnapshot snapshot, std::string focused = "a",
                    std::vector<proto::Capability> caps = {}, std::uint16_t width = 120) {
  App app = App::make(false);
  app.snapshot = std::move(snapshot);
  app.focused_pane = std::move(focused);
  app.capabilities = std::move(caps);
  app.layout.terminal_width = width;
  app.connected = true;
  app.status.clear();
  return app;
}

inline const std::vector<proto::Capability> kAllCaps = {proto::Capability::WorkspaceHierarchyV1,
                                                        proto::Capability::WorkspaceRenameV1,
                                                        proto::Capability::ScrollbackReadV1};

// One workspace, one tab, panes a and b.
inline proto::SessionSnapshot one_tab() {
  using namespace fixture;
  return session("s", {workspace("w1", {tab("t1", {pane("a"), pane("b")})})});
}

// The bytes of a pty_input command; none for any other result.
inline std::optional<std::string> pty_bytes(const std::optional<proto::Command>& command) {
  if (!command) return std::nullopt;
  const auto* input = std::get_if<proto::command::PtyInput>(&*command);
  if (input == nullptr) return std::nullopt;
  return std::string(input->data.begin(), input->data.end());
}

// Feeds several keys; the last command.
inline std::optional<proto::Command> press(App& app, std::initializer_list<tui::KeyEvent> keys) {
  std::optional<proto::Command> last;
  for (const auto& k : keys)
    last = input::handle_key(app, k);
  return last;
}
}  // namespace tolvo::ui::keys
