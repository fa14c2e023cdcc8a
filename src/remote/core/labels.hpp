#pragma once

// Names shown to the user that come from the relay, the daemon or the file system: what cannot
// be drawn safely is dropped, and each kind of name keeps its own number of characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo::remote {

// Drops C0 and C1 control characters and the bidirectional embeddings, overrides and isolates
// (U+202A..U+202E, U+2066..U+2069), then keeps the first `limit` characters of the rest.
// Nothing else changes: no trimming, no folding of white space.
std::string clean_label(std::string_view text, std::size_t limit);

}  // namespace tolvo::remote
