#pragma once

// A colour on the wire, as the daemon's terminal snapshots carry it (the wire calls the type
// TerminalColor): "default", {"indexed": n} or {"rgb": [r, g, b]}.

#include "base/color.hpp"
#include "base/json/codec.hpp"

namespace tolvo::base {

struct ColorCodec {
  static Color decode(json::ValueRef v);
  static void encode(json::Writer& w, Color c);
};
TOLVO_JSON_CODEC(Color, ColorCodec);

}  // namespace tolvo::base
