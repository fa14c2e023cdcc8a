/*
 * Turns the parsed command line into the daemon's configuration, places a manifest beside a socket
 * that is not the default one, removes the socket file only while it is still the bound one, and
 * cuts a client's byte stream into checked lines. In LineSplitter, feed appends bytes to input_,
 * and next walks them from pos_ to each "\n", passing every byte to the Utf8 checker and copying
 * at most the limit plus one byte into line_. take_line then turns that per-line state into one
 * Frame and resets it. After finish, a started line gives one last frame, and later calls return
 * nothing.
 */
#include "supervisor/socket.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/path_components.hpp"
#include "base/text.hpp"
#include "platform/process_info.hpp"
#include "proto/identity.hpp"
#include "proto/socket_path.hpp"
#include "proto/split_tree.hpp"
#include "supervisor/log.hpp"
#include "supervisor/persistence.hpp"

namespace tolvo::socket {

namespace {

constexpr std::uint64_t kMaxAutoRunBudgetSeconds = 3600;

// An environment variable with a value; an empty value counts as unset.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // Treating an empty value as unset means SHELL="" falls back to /bin/sh and an empty
  // TOLVO_SOCKET keeps the default socket.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// ---- paths ------------------------------------------------------------------------------

bool default_socket_needs_private_folder() {
  return !env_value("TOLVO_SOCKET").has_value();
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return base::path_components(a) == base::path_components(b);
}

std::filesystem::path manifest_path_beside(const std::filesystem::path& socket_path) {
  const std::string& text = socket_path.native();
  std::size_t slash = text.find_last_of('/');
  std::size_t name_from = slash == std::string::npos ? 0 : slash + 1;
  std::string name = text.substr(name_from);
  // A path ending in a separator still names its last folder, as a path walk reads it.
  if (name.empty()) {
    std::string trimmed = text;
    // Trailing slashes go, but one character is kept so "/" stays "/": "/tmp/dir/" becomes
    // "/tmp/dir", and the recursion gives "/tmp/dir.session-v1.json".
    while (trimmed.size() > 1 && trimmed.back() == '/')
      trimmed.pop_back();
    if (trimmed == "/" || trimmed.empty()) return socket_path;
    return manifest_path_beside(trimmed);
  }
  if (name == ".." || name == ".") return socket_path;
  std::string stem = name;
  // Only the last extension is dropped, and a leading dot does not start one: "a.b.sock" gives
  // "a.b.session-v1.json", while ".sock" stays whole and gives ".sock.session-v1.json".
  if (std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
  }
  return std::filesystem::path(text.substr(0, name_from) + stem + ".session-v1.json");
}

// ---- start-up ---------------------------------------------------------------------------

SupervisorConfig build_config(const args::Args& args) {
  SupervisorConfig config;
  std::filesystem::path default_socket = proto::default_socket_path();
  config.socket_path = args.socket ? *args.socket : default_socket;

  // Precedence: an explicit session file comes first, then the default socket (with the default
  // manifest and a private state folder), then a manifest beside the custom socket.
  if (args.session_file) {
    config.manifest_path = *args.session_file;
  } else if (same_path(config.socket_path, default_socket)) {
    config.manifest_path = persistence::default_manifest_path();
    config.private_state_folder = true;
  } else {
    config.manifest_path = manifest_path_beside(config.socket_path);
  }

  if (args.workspace) {
    config.workspace = args.workspace->string();
  } else {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) base::throw_os_error(ec.value());
    config.workspace = cwd.string();
  }

  std::string program = "/bin/sh";
  if (args.command) {
    program = args.command->string();
  } else if (auto shell = env_value("SHELL")) {
    program = *shell;
  }

  // Checked before the executable is hashed, so a bad budget fails without that work.
  if (args.auto_run_budget_seconds > kMaxAutoRunBudgetSeconds) {
    throw Error("--auto-run-budget-seconds must be at most 3600");
  }

  // The identity: what runs is what the digest describes, even when the file on disk has
  // been replaced since.
  platform::executable_path();
  proto::DaemonIdentity identity;
  identity.pid = static_cast<std::uint32_t>(::getpid());
  identity.executable_sha256 = identity::file_sha256("/proc/self/exe");
  identity.instance_id = base::uuid_v4();

  config.agent_limits = supervisor::validate_agent_limits(
      args.max_active_agents, args.max_agents_per_workspace, args.max_queued_agents);

  config.shell_pane_template.pane_id = split_tree::default_pane_id();
  config.shell_pane_template.program = program;
  config.shell_pane_template.args = args.argv;
  config.shell_pane_template.cwd = config.workspace;
  config.shell_pane_template.size = pane::PaneSize{24, 80, 0, 0};
  config.quiet_period = std::chrono::seconds(60);
  config.verification_policy.mode = args.verification_mode;
  config.verification_policy.auto_run_budget_secs = args.auto_run_budget_seconds;
  config.daemon_identity = std::move(identity);
  return config;
}

void run_daemon(const args::Args& args) {
  serve(build_config(args));
}

void remove_owned_socket(const socket_bind::BoundSocket& bound) {
  struct stat st {};
  // lstat, not stat, so a symlink at the path is not followed and then fails the S_ISSOCK check; a
  // path that no longer exists is left alone.
  if (::lstat(bound.path.c_str(), &st) != 0) return;
  // If the path now names another file (a different device or inode), it is left in place.
  if (!S_ISSOCK(st.st_mode) || st.st_dev != bound.device || st.st_ino != bound.inode) return;
  if (::unlink(bound.path.c_str()) != 0) {
    log::warn(log::kTargetSocketBind, "failed to remove owned tolvo socket",
              {{"path", base::display_path(bound.path)}, {"error", base::os_error_text(errno)}});
  }
}

// ---- messages ---------------------------------------------------------------------------

std::string message_line(const proto::ServerMessage& message) {
  std::string line = proto::serialize_server_message(message);
  line += '\n';
  return line;
}

// ---- framing ----------------------------------------------------------------------------

void LineSplitter::Utf8::push(std::uint8_t b) {
  if (invalid) return;
  if (remaining > 0) {
    // The first continuation byte is checked against lo..hi as narrowed by the lead byte, later
    // ones against 0x80..0xbf. E.g. for E0 A0 80, A0 passes lo 0xa0, then the range resets and 80
    // passes.
    if (b < lo || b > hi) {
      invalid = true;
      return;
    }
    --remaining;
    lo = 0x80;
    hi = 0xbf;
    return;
  }
  if (b < 0x80) return;
  if (b >= 0xc2 && b <= 0xdf) {
    remaining = 1;
  } else if (b == 0xe0) {
    remaining = 2;
    lo = 0xa0;
  } else if ((b >= 0xe1 && b <= 0xec) || b == 0xee || b == 0xef) {
    remaining = 2;
  } else if (b == 0xed) {
    remaining = 2;
    hi = 0x9f;  // no surrogates
  } else if (b == 0xf0) {
    remaining = 3;
    lo = 0x90;
  } else if (b >= 0xf1 && b <= 0xf3) {
    remaining = 3;
  } else if (b == 0xf4) {
    remaining = 3;
    hi = 0x8f;
  } else {
    invalid = true;
  }
}

void LineSplitter::feed(std::string_view bytes) {
  // The buffer is emptied only once every byte has been read, so unread bytes never move and pos_
  // stays valid.
  if (pos_ == input_.size()) {
    input_.clear();
    pos_ = 0;
  }
  input_.append(bytes);
}

LineSplitter::Frame LineSplitter::take_line(bool strip_line_end) {
  Frame frame;
  // A line that ends inside a multi-byte sequence counts as invalid too, and invalid wins over too
  // long.
  bool invalid = utf8_.invalid || !utf8_.complete();
  if (invalid) {
    frame.kind = Frame::Kind::kInvalidUtf8;
  } else {
    std::size_t length = line_.size();
    // Only a line ended by "\n" loses one "\r": "abc\r\n" gives "abc", but "abc\r" at end of input
    // keeps its "\r".
    if (strip_line_end && length > 0 && line_.back() == '\r') --length;
    if (too_long_ || length > max_) {
      frame.kind = Frame::Kind::kTooLong;
    } else {
      line_.resize(length);
      frame.text = std::move(line_);
    }
  }
  line_ = std::string();
  too_long_ = false;
  pending_ = false;
  utf8_ = Utf8{};
  return frame;
}

std::optional<LineSplitter::Frame> LineSplitter::next() {
  if (done_) return std::nullopt;
  while (pos_ < input_.size()) {
    const char* start = input_.data() + pos_;
    std::size_t available = input_.size() - pos_;
    const void* found = std::memchr(start, '\n', available);
    std::size_t take = found ? static_cast<const char*>(found) - start : available;
    // pending_ marks a line as begun, so bytes left without a "\n" at end of input still make a
    // frame.
    pending_ = pending_ || take > 0 || found;
    // Every byte of the line is checked, also past the limit, so an over-long line with bad UTF-8
    // reports kInvalidUtf8.
    for (std::size_t i = 0; i < take && !utf8_.invalid; ++i) {
      utf8_.push(static_cast<std::uint8_t>(start[i]));
    }
    // Keep at most the limit and one "\r"; past that only the check goes on.
    if (!too_long_) {
      // Keeps up to max_ + 1 bytes. With max_ 4, "abcd\r\n" keeps 5 bytes and passes after the
      // strip, while "abcde\n" keeps 5 and is kTooLong.
      if (line_.size() + take > max_ + 1) {
        too_long_ = true;
        line_ = std::string();
      } else {
        line_.append(start, take);
      }
    }
    pos_ += take;
    if (found) {
      ++pos_;  // the "\n"
      return take_line(true);
    }
  }
  if (eof_) {
    done_ = true;
    // Pending bytes at end of input make one last frame with no "\r" stripped; with nothing
    // pending, done_ simply ends the stream.
    if (pending_) return take_line(false);
  }
  return std::nullopt;
}

}  // namespace tolvo::socket
