#pragma once

// One page of a saved conversation, for the phone's `saved_transcript` request and
// `tolvo-remote saved-transcript`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/generic.hpp"

namespace tolvo::remote::saved_transcript {

// The first page when `cursor` is absent, else the page the cursor names: an object with
// "messages", "truncated" and, while more remain, "nextCursor". Throws tolvo::Error. Blocks on
// file and database reads.
json::Value read_saved_transcript(const std::filesystem::path& home, std::string_view saved_id,
                                  const std::optional<std::string>& cursor);

}  // namespace tolvo::remote::saved_transcript
