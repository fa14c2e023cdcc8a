/*
 * Enforces the private resource rule (no link, owned by the effective user, no group or other
 * permission bits) and opens, creates or checks paths under it, along with the URL and token
 * helpers that the configuration code shares. inspect_private applies the rule in a fixed order
 * and records the first fault. check_private_resource turns that fault into a short error, and
 * check_config_folder turns it into a message naming the folder. Opening a file goes through a
 * second check with fstat on the opened descriptor, so the object actually read is the one
 * examined.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <boost/url/parse.hpp>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "platform/file_ops.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::config {

namespace detail {

// "a/b/" gives "a", like "a/b"; "/x" gives "/"; "name" gives ""; "/" gives none.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
  std::filesystem::path trimmed = p;
  // "a/b/" names b, as "a/b" does.
  while (!trimmed.has_filename() && trimmed.has_relative_path())
    trimmed = trimmed.parent_path();
  if (!trimmed.has_relative_path()) return std::nullopt;
  return trimmed.parent_path();
}

void fail_with_os_context(int code, std::string_view context) {
  // The error is thrown and caught so that remote_error::context can wrap it as the current
  // exception; that call throws, so control never leaves the catch.
  try {
    base::throw_os_error(code);
  } catch (...) {
    remote_error::context(context);
  }
}

std::string read_private_file(const std::filesystem::path& p, std::size_t limit,
                              std::string_view refusal) {
  check_private_resource(p, false);
  // O_NONBLOCK keeps the open of a FIFO from waiting; O_NOFOLLOW refuses a link swapped in after
  // the check above.
  base::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) base::throw_last_os_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) base::throw_last_os_error();
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > limit) {
    throw remote_error::msg(refusal);
  }
  // Reading limit + 1 bytes, with the stat size as a hint, catches a file that grew after fstat.
  std::string bytes = base::read_up_to(fd.get(), limit + 1, static_cast<std::size_t>(st.st_size));
  if (bytes.size() > limit) throw remote_error::msg(refusal);
  return bytes;
}

bool is_valid_token(std::string_view token) {
  // Only ASCII letters, digits, "-" and "_" pass; any byte of a multi-byte UTF-8 character is
  // refused.
  if (token.size() < 32 || token.size() > 1024) return false;
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

boost::urls::url parse_url(std::string_view text, std::string_view context) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    try {
      throw tolvo::Error(parsed.error().message());
    } catch (...) {
      remote_error::context(context);
    }
  }
  return boost::urls::url(*parsed);
}

bool is_origin(const boost::urls::url& url) {
  return !url.has_userinfo() && !url.has_query() && !url.has_fragment() &&
         (url.encoded_path().empty() || url.encoded_path() == "/");
}

std::string scheme_of(const boost::urls::url& url) {
  std::string s(url.scheme());
  for (char& c : s) {
    // Boost.URL has already checked the scheme's syntax, so a plain ASCII shift by 32 is enough
    // here.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

bool is_literal_loopback(const boost::urls::url& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    default:
      return false;
  }
}

boost::urls::url with_root_path(boost::urls::url url) {
  if (!url.encoded_path().empty()) return url;
  // Boost.URL 1.81 writes set_path("/") after an authority as "/./"; an origin has nothing
  // after its path, so the slash is appended to the text instead.
  return boost::urls::url(boost::urls::parse_uri(std::string(url.buffer()) + "/").value());
}

}  // namespace detail

bool is_absolute(const path& p) {
  // Only a leading "/" counts; "~/x" and "./x" are relative.
  return !p.empty() && p.native().front() == '/';
}

namespace {

// The first part of the private resource rule that the path breaks, if any.
enum class PrivateFault { kNone, kUnavailable, kLink, kOwner, kOpen, kNotDirectory };

struct Inspection {
  struct stat st {};
  PrivateFault fault = PrivateFault::kNone;
  int error = 0;  // of kUnavailable
};

// The first failing test wins: a regular file with mode 0644 reports kOpen, not kNotDirectory.
// lstat means a link is judged as a link, never by its target.
Inspection inspect_private(const path& p, bool must_be_directory) {
  Inspection seen;
  if (::lstat(p.c_str(), &seen.st) != 0) {
    seen.fault = PrivateFault::kUnavailable;
    seen.error = errno;
  } else if (S_ISLNK(seen.st.st_mode)) {
    seen.fault = PrivateFault::kLink;
  } else if (seen.st.st_uid != ::geteuid()) {
    seen.fault = PrivateFault::kOwner;
  } else if ((seen.st.st_mode & 077) != 0) {
    seen.fault = PrivateFault::kOpen;
  } else if (must_be_directory && !S_ISDIR(seen.st.st_mode)) {
    seen.fault = PrivateFault::kNotDirectory;
  }
  return seen;
}

// Worked example: st_mode 040755 is masked to 0755, whose digits give "755", padded to "0755"; a
// mode of 0 gives "0000".
std::string octal_mode(mode_t mode) {
  std::string digits;
  for (mode_t bits = mode & 07777; bits != 0; bits >>= 3)
    digits.insert(digits.begin(), static_cast<char>('0' + (bits & 7)));
  return std::string(4 - std::min<std::size_t>(digits.size(), 4), '0') + digits;
}

}  // namespace

PrivateMetadata check_private_resource(const path& p, bool must_be_directory) {
  const Inspection seen = inspect_private(p, must_be_directory);
  switch (seen.fault) {
    case PrivateFault::kNone:
      break;
    case PrivateFault::kUnavailable:
      // fail_with_os_context does not return, so this case never falls into kLink.
      detail::fail_with_os_context(seen.error, "private resource unavailable");
    case PrivateFault::kLink:
      throw remote_error::msg("symlinks are not allowed");
    case PrivateFault::kOwner:
      throw remote_error::msg("private resource has another owner");
    case PrivateFault::kOpen:
      throw remote_error::msg("private resource must be owner-only");
    case PrivateFault::kNotDirectory:
      throw remote_error::msg("runtime path is not a directory");
  }
  return PrivateMetadata{seen.st.st_mode, seen.st.st_ino, seen.st.st_uid};
}

void check_config_folder(const path& config) {
  std::optional<path> parent = detail::parent_of(config);
  // An empty parent, as with a bare relative name, is refused like a missing one.
  if (!parent || parent->empty()) throw remote_error::msg("config must have a parent");
  const Inspection seen = inspect_private(*parent, true);
  if (seen.fault == PrivateFault::kNone) return;
  const std::string folder = "configuration folder " + base::display_path(*parent);
  std::string broken;
  switch (seen.fault) {
    case PrivateFault::kUnavailable:
      // Nothing of the rule can be told about a folder that cannot be looked at.
      throw tolvo::Error(folder + " cannot be used: " + base::os_error_text(seen.error));
    case PrivateFault::kLink:
      broken = "is a symbolic link";
      break;
    case PrivateFault::kOwner:
      broken = "belongs to uid " + std::to_string(seen.st.st_uid);
      break;
    case PrivateFault::kOpen:
      broken = "has mode " + octal_mode(seen.st.st_mode);
      break;
    case PrivateFault::kNotDirectory:
    case PrivateFault::kNone:
      broken = "is not a folder";
      break;
  }
  throw tolvo::Error(folder + " " + broken +
                     "; it must be a private folder (yours, not a symbolic link, mode 0700)");
}

void ensure_private_dir(const path& p) {
  if (!is_absolute(p)) throw remote_error::msg("private directory must be absolute");
  struct stat st {};
  // stat follows links, so a link to an existing directory is not created over;
  // check_private_resource then refuses it as a link.
  if (::stat(p.c_str(), &st) != 0) base::create_private_folder(p);
  check_private_resource(p, true);
}

path connector_runtime_dir() {
  // A set but empty ZEP_REMOTE_DIR still wins and yields an empty path, which later absolute-path
  // checks reject.
  if (const char* dir = std::getenv("ZEP_REMOTE_DIR")) return path(dir);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) return path(runtime) / "zep-remote";
  return path("/tmp/zep-remote-" + std::to_string(::geteuid()));
}

namespace {

// The parent is stored in the caller's optional so that the returned reference stays valid after
// this function returns.
const path& require_parent(const path& config, std::optional<path>& parent) {
  if (!is_absolute(config)) throw remote_error::msg("config path must be absolute");
  parent = detail::parent_of(config);
  if (!parent) throw remote_error::msg("config must have a parent");
  return *parent;
}

}  // namespace

base::UniqueFd open_account_config_file(const path& config) {
  std::optional<path> parent;
  check_private_resource(require_parent(config, parent), true);
  base::UniqueFd fd(::open(config.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) detail::fail_with_os_context(errno, "private account config unavailable");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) base::throw_last_os_error();
  // These tests repeat the rule on the opened descriptor, so a file replaced between path checks
  // and open is still judged by what was opened.
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxAccountConfigBytes ||
      (st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
    throw remote_error::msg("account config must be an owner-only regular file");
  }
  return fd;
}

void check_new_config_path(const path& config) {
  std::optional<path> parent;
  ensure_private_dir(require_parent(config, parent));
  struct stat st {};
  // Any lstat success, a dangling link included, or any error other than ENOENT is refused, so an
  // unreadable path is never taken as free.
  if (::lstat(config.c_str(), &st) == 0 || errno != ENOENT) {
    throw remote_error::msg("config already exists or cannot be inspected; refusing to replace it");
  }
}

// The lock is taken on a fresh descriptor of the configuration and released when fd closes at
// return.
bool probe_connector_lock(const path& config) {
  base::UniqueFd fd = open_account_config_file(config);
  try {
    // Closing the file below releases a lock taken here.
    return platform::try_lock_exclusive(fd.get());
  } catch (const base::OsError&) {
    throw remote_error::msg("connector process lock could not be inspected");
  }
}

}  // namespace tolvo::remote::config
