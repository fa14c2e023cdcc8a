#include "remote/manage/helper.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/path_components.hpp"
#include "platform/file_ops.hpp"
#include "platform/stop_wake.hpp"
#include "remote/config/config.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/core/threads.hpp"
#include "remote/service/login_service.hpp"

namespace tolvo::remote::manage {

namespace asio = boost::asio;
using asio::awaitable;

// Hands the frames of the input reader's thread to the helper. The helper stops and joins the
// reader before its timer goes, but a wake-up the reader posted may still wait in the event loop
// after the helper has gone: so the channel owns nothing of that loop, the timer on which the
// helper waits is the helper's own, and once the helper has gone nothing more is posted.
class FrameChannel {
 public:
  FrameChannel(asio::any_io_executor executor, asio::steady_timer& timer)
      : executor_(std::move(executor)), timer_(&timer) {}

  // Reader side: waits while the slot is full. False once the helper has gone.
  bool send(Frame frame) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return !slot_ || receiver_gone_; });
    if (receiver_gone_) return false;
    slot_ = std::move(frame);
    wake_locked();
    return true;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_locked();
  }

  // Helper side: the next frame, or none once the reader has closed the channel.
  awaitable<std::optional<Frame>> receive() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (slot_) {
          std::optional<Frame> frame = std::move(slot_);
          slot_.reset();
          room_.notify_all();
          co_return frame;
        }
        if (closed_) co_return std::nullopt;
      }
      timer_->expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await timer_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

  // Helper side, before its timer and its loop end.
  void receiver_gone() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    timer_ = nullptr;
    executor_ = {};
    room_.notify_all();
  }

  std::weak_ptr<FrameChannel> self_;

 private:
  // The wake-up runs on the helper's thread, so it can only land while the helper waits or
  // before it looks at the slot again.
  void wake_locked() {
    if (!timer_) return;
    asio::post(executor_, [self = self_.lock()] {
      std::lock_guard lock(self->mutex_);
      if (self->timer_) self->timer_->cancel();
    });
  }

  asio::any_io_executor executor_;
  asio::steady_timer* timer_;  // the helper's; none once it has gone
  std::mutex mutex_;
  std::condition_variable room_;
  std::optional<Frame> slot_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

namespace {

// Reads standard input into frames until it ends, a frame is bad or the helper stops the reader.
void read_setup_frames(const std::shared_ptr<FrameChannel>& channel, const platform::StopWake& wake,
                       const std::stop_token& stop) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const std::size_t lf = pending.find('\n');
    if (lf != std::string::npos && lf < kMaxRequestLine) {
      Frame frame{false, pending.substr(0, lf + 1)};
      pending.erase(0, lf + 1);
      if (!channel->send(std::move(frame))) break;
      continue;
    }
    if (lf != std::string::npos || pending.size() > kMaxRequestLine) {
      channel->send(Frame{true, {}});
      break;
    }
    const platform::Wait waited = wake.wait(STDIN_FILENO, POLLIN, stop);
    if (waited == platform::Wait::kStopped) break;  // the helper is leaving
    // A failed wait is told as a failed read would be.
    const ssize_t n =
        waited == platform::Wait::kFailed ? -1 : ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if ((n < 0 && errno == EBADF) || n == 0) {
      if (!pending.empty()) channel->send(Frame{true, {}});
      break;
    }
    if (n < 0) {
      channel->send(Frame{true, {}});
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  channel->close();
}

void write_reply(const std::string& line) {
  try {
    base::write_fully(STDOUT_FILENO, line);
  } catch (...) {
    remote_error::context("setup client disconnected");
  }
}

awaitable<void> run_setup_helper(SetupSession& session, FrameChannel& channel) {
  std::uint64_t last_id = 0;
  for (;;) {
    std::optional<Frame> frame = co_await channel.receive();
    if (!frame) co_return;
    if (frame->bad) throw remote_error::msg("invalid or oversized setup frame");
    const Request request = remote_error::with_context("invalid setup request",
                                                       [&] { return parse_request(frame->bytes); });
    if (request.id <= last_id) throw remote_error::msg("setup request IDs must increase");
    last_id = request.id;
    Response response;
    response.id = request.id;
    try {
      co_await run_action(session, request.action);
      response.ok = true;
    } catch (const std::exception& e) {
      response.ok = false;
      response.error = remote_error::text(e);
    }
    response.snapshot = build_snapshot(session);
    write_reply(response_line(response));
  }
}

bool same_path(const path& a, const path& b) {
  return base::path_components(a) == base::path_components(b);
}

}  // namespace

void append_warning(std::optional<std::string>& warning, std::string_view notice) {
  if (warning) {
    *warning += ' ';
    *warning += notice;
  } else {
    warning = std::string(notice);
  }
}

std::string connector_state(const AccountConfig& account, const path& config) {
  try {
    std::error_code ec;
    const path canonical = std::filesystem::canonical(config, ec);
    if (ec) return "unknown";
    const base::UniqueFd file = config::open_account_config_file(canonical);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return "unknown";
    if (platform::try_lock_shared(file.get())) return "offline";  // closing releases it
    const base::UniqueFd status_file =
        config::open_account_config_file(config::status_path(canonical));
    const std::string bytes =
        base::read_up_to(status_file.get(), config::kMaxAccountConfigBytes + 1);
    if (bytes.size() > config::kMaxAccountConfigBytes) return "unknown";
    const Observation seen = wire::decode_observation(bytes);
    if (seen.host_id != account.host_id || !same_path(seen.config, canonical) ||
        !same_path(seen.runtime, account.runtime_dir) ||
        seen.device != static_cast<std::uint64_t>(st.st_dev) ||
        seen.inode != static_cast<std::uint64_t>(st.st_ino) || seen.pid == 0 ||
        !base::parse_uuid(seen.instance)) {
      return "unknown";
    }
    const std::uint64_t now = base::now_ms();
    if (seen.observed_at > now || now - seen.observed_at > kStatusFreshMs) return "unknown";
    return seen.online ? "online" : "offline";
  } catch (const std::exception&) {
    return "unknown";
  }
}

Snapshot build_snapshot(const SetupSession& session) {
  Snapshot snapshot;
  if (session.connection) snapshot.origin = account::origin_text(session.connection->origin);
  snapshot.email = session.email;
  if (session.challenge) {
    snapshot.expires_at = session.challenge->expires_at;
    snapshot.resend_after_seconds = session.challenge->resend_after_seconds.value_or(0);
  }
  snapshot.local_test = session.local_test;
  snapshot.authenticated = session.login && session.login->expires_at > base::now_ms();
  snapshot.warning = session.warning;
  snapshot.service = ServiceState{false, true, false, false};
  snapshot.connector = "unknown";
  std::optional<AccountConfig> account;
  try {
    account = config::registration_exists(session.config);
  } catch (const std::exception&) {
    append_warning(snapshot.warning,
                   "Private registration could not be read. It was not modified.");
  }
  if (account) {
    std::string origin = account->origin;
    while (!origin.empty() && origin.back() == '/')
      origin.pop_back();
    snapshot.origin = origin;
    snapshot.email = account->owner.email;
    snapshot.registered = RegisteredMac{account->host_id, account->name.value_or("Registered Mac")};
    try {
      snapshot.service = service::run_service_operation(
          session.config, service::ServiceOperation::kInspect, session.systemctl);
    } catch (const std::exception&) {
      append_warning(snapshot.warning, "Login service state could not be verified.");
    }
    snapshot.connector = connector_state(*account, session.config);
  }
  snapshot.stage = session.challenge        ? "code"
                   : snapshot.registered    ? "registered"
                   : snapshot.authenticated ? "verified"
                                            : "unauthenticated";
  return snapshot;
}

awaitable<void> run_manage(path config, std::optional<path> runtime_dir, bool dev_loopback) {
  SetupSession session;
  session.config = std::move(config);
  session.runtime_dir = runtime_dir ? *runtime_dir : config::connector_runtime_dir();
  session.dev_loopback = dev_loopback;
  if (!config::is_absolute(session.config) || !config::is_absolute(session.runtime_dir)) {
    throw remote_error::msg("config and runtime paths must be absolute");
  }
  asio::steady_timer wait_timer(co_await asio::this_coro::executor);
  auto channel = std::make_shared<FrameChannel>(co_await asio::this_coro::executor, wait_timer);
  channel->self_ = channel;
  Worker reader;
  // Whichever way this ends, the reader finds the helper gone (a blocked send returns), is
  // stopped (a wait for input returns) and is joined, all before the timer goes. The join holds
  // up the event loop only for as long as the reader takes to notice.
  struct Leave {
    FrameChannel& channel;
    Worker& reader;
    void now() {
      channel.receiver_gone();
      reader = Worker();
    }
    ~Leave() { now(); }
  } leave{*channel, reader};
  try {
    reader = Worker("remote-setup-input", 256 * 1024,
                    [channel, wake = platform::StopWake()](std::stop_token stop) {
                      read_setup_frames(channel, wake, stop);
                    });
  } catch (...) {
    remote_error::context("could not start setup input reader");
  }
  std::exception_ptr result;
  try {
    co_await run_setup_helper(session, *channel);
  } catch (...) {
    result = std::current_exception();
  }
  leave.now();
  co_await revoke_temporary_login(session);
  if (result) std::rethrow_exception(result);
}

}  // namespace tolvo::remote::manage
