#pragma once

// The JSON field tables of the split tree records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/split_tree.hpp"

namespace tolvo::json {

template <>
struct Codec<proto::PaneSplitTree> {
  static proto::PaneSplitTree decode(ValueRef v);
  static void encode(Writer& w, const proto::PaneSplitTree& tree);
};

}  // namespace tolvo::json
