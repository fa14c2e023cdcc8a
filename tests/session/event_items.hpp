#pragma once

// The event a broadcast item carries, read back from the line the daemon writes for it.

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "proto/server_message.hpp"
#include "supervisor/core/events.hpp"

namespace tolvo::testing {

inline proto::Event event_of(const supervisor::SupervisorEvent& item) {
  const std::string text = item.text();
  std::string_view line = text;
  if (line.empty() || line.back() != '\n') throw std::runtime_error("item line has no line end");
  line.remove_suffix(1);
  proto::ServerMessage message = proto::parse_server_message(line);
  auto* event = std::get_if<proto::server::EventMessage>(&message);
  if (event == nullptr) throw std::runtime_error("item is not an event message");
  return std::move(event->event);
}

inline proto::event::PaneOutput pane_output_of(const supervisor::SupervisorEvent& item) {
  return std::get<proto::event::PaneOutput>(event_of(item));
}

}  // namespace tolvo::testing
