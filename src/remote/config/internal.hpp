#pragma once

// Helpers shared by the configuration files' code.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace tolvo::remote::config::detail {

// The parent of a path as the configuration rules count it: none for "/" (and for a path
// without components); "" for a single relative name.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p);

// Throws `context` over the system error `code`.
[[noreturn]] void fail_with_os_context(int code, std::string_view context);

// Reads a private regular file of at most `limit` bytes; any other kind of file, or a larger
// one, throws `refusal`.
std::string read_private_file(const std::filesystem::path& p, std::size_t limit,
                              std::string_view refusal);

// 32 to 1024 characters, each a letter, a digit, "-" or "_".
bool is_valid_token(std::string_view token);

// Parses `text` as a URL; a parse failure throws `context` over the parser's error.
boost::urls::url parse_url(std::string_view text, std::string_view context);

// A URL that names an origin: no credentials, query or fragment (even empty ones) and no path
// beyond "/". The host is checked by the callers, whose rules order it differently.
bool is_origin(const boost::urls::url& url);

// The lower-case scheme.
std::string scheme_of(const boost::urls::url& url);

// An IPv4 address whose first number is 127, or the IPv6 address ::1; never a host name.
bool is_literal_loopback(const boost::urls::url& url);

// The origin as an origin is written: its path "/" when it has none.
boost::urls::url with_root_path(boost::urls::url url);

}  // namespace tolvo::remote::config::detail
