#pragma once

// The JSON field tables of the split tree records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/split_tree.hpp"

namespace tolvo::proto {

struct PaneSplitTreeCodec {
  static PaneSplitTree decode(json::ValueRef v);
  static void encode(json::Writer& w, const PaneSplitTree& tree);
};
TOLVO_JSON_CODEC(PaneSplitTree, PaneSplitTreeCodec);

}  // namespace tolvo::proto
