#pragma once

// `saved-transcript` and `history`: the saved conversations of this computer read from the
// command line with the readers that serve the phone, printed as one compact JSON line. The
// readers and the pause between polls are parameters, so that tests can stand in for them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/generic.hpp"
#include "remote/main/cli.hpp"
#include "remote/records/host_request.hpp"

namespace tolvo::remote::main {

using TranscriptReader =
    std::function<json::Value(const std::filesystem::path& home, std::string_view saved_id,
                              const std::optional<std::string>& cursor)>;
using HistorySearch = std::function<json::Value(const std::filesystem::path& home,
                                                const host_request::History& request)>;
using Pause = std::function<boost::asio::awaitable<void>()>;

// The most pages a summary reads.
inline constexpr std::size_t kMaxSummaryPages = 2048;

// The home folder both commands need: HOME when it is set to an absolute path. An empty or
// relative HOME counts as unset, so that nothing is read from the current folder.
std::optional<std::filesystem::path> home_directory();

// The line `saved-transcript` prints, its newline included: the first page as it came, or
// with `summary` {"messages","pages","truncated"} over every page. Throws "home unavailable",
// "messages unavailable", "duplicate message", "too many pages" or the reader's error.
std::string saved_transcript_line(const std::optional<std::filesystem::path>& home,
                                  const cli::SavedTranscript& options,
                                  const TranscriptReader& read_page);

// The request `history` hands to the search: the options as they came, no search id.
host_request::History history_request(const cli::History& options);

// The line `history` prints, its newline included: the result, or with `summary` its `search`,
// `sources` and `total` (null for each one missing). With `wait`, asks again after `pause`
// while the result's search.pending is true. Throws "home directory unavailable" or the
// search's error.
boost::asio::awaitable<std::string> history_line(std::optional<std::filesystem::path> home,
                                                 cli::History options, HistorySearch search,
                                                 Pause pause);

}  // namespace tolvo::remote::main
