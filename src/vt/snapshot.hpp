#pragma once

// What the emulator's screen looks like from outside: the snapshot record the daemon sends its
// clients, built from a terminal model.

#include <cstddef>
#include <memory>
#include <string>

#include "proto/terminal_snapshot.hpp"
#include "vt/terminal.hpp"

namespace tolvo::vt {

// The rendered screen of a terminal model at a scrollback offset (clamped).
proto::TerminalSnapshot terminal_snapshot(const Terminal& screen,
                                          std::size_t scrollback_offset = 0);

// The JSON text of the terminal's screen as it shows now, the same bytes as the record of
// terminal_snapshot(screen) written compactly. `size_hint`: the room to start with (the size
// of the last one keeps a growing text from being copied).
std::shared_ptr<const std::string> terminal_snapshot_json(const Terminal& screen,
                                                          std::size_t size_hint = 0);

}  // namespace tolvo::vt
