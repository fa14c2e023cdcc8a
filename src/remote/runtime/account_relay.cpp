/*
 * Runs the account connector over one relay session: run_account_relay checks the configuration
 * and origin, builds the stream URL and hands an AccountPolicy to run_session. The policy admits
 * each routed call, spawns it into the session's call set, and records it twice: in calls_ under
 * the number spawn_call returns, and in in_flight_ under its (device id, call id) pair. When the
 * session reports a task ended, on_call_finished removes both entries and sends the filled reply
 * to that device. Any frame other than a call ends the session, and every message received after
 * readiness rewrites the status file.
 */
#include "remote/runtime/account_relay.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/digest.hpp"
#include "base/env_paths.hpp"
#include "base/files.hpp"
#include "remote/config/config.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/local/live_sessions.hpp"

namespace tolvo::remote::account_runtime {

namespace {

// The account loop's wording for the endings run_session reports; duplicate_ready uses the same
// text on_frame throws for a frame that is not a call, so both endings read alike.
const relay::Texts& account_texts() {
  static const relay::Texts kTexts{
      .readiness_mismatch = "account relay readiness mismatch",
      .heartbeat_expired = "account relay heartbeat expired",
      .incoming_too_large = "account request too large",
      .invalid_frame = "invalid account relay frame",
      .unsupported_frame = "unsupported account relay frame",
      .duplicate_ready = "unsupported account relay message",
      .disconnected = "account relay disconnected",
      .outgoing_too_large = "account response too large",
  };
  return kTexts;
}

std::optional<std::filesystem::path> home_directory() {
  return base::absolute_env("HOME");
}

using Pair = std::pair<std::string, std::string>;  // device id, call id

struct CallSlot {
  Pair pair;
  std::shared_ptr<std::optional<HostReply>> reply;
};

class AccountPolicy final : public relay::Policy {
 public:
  AccountPolicy(const AccountConfig& config, std::optional<StatusRecord> status,
                AccountOptions options)
      : config_(config), status_(std::move(status)), options_(std::move(options)) {
    // An empty handler falls back to handle_host_request, so after construction options_.handler
    // can always be called.
    if (!options_.handler) {
      options_.handler = [](HostCall call, local::HostContext context) {
        return local::handle_host_request(std::move(call), std::move(context));
      };
    }
  }

  const relay::Texts& texts() const override { return account_texts(); }

  asio::awaitable<void> on_ready(relay::Session& /*session*/) override {
    write_status();
    base::write_fully(STDERR_FILENO,
                      "Account connector online. Pane catalog and remote-enabled zep sessions "
                      "are available to this account.\n");
    co_return;
  }

  // Called for every message after readiness, control messages included, so the status file is
  // written with online true again on each one.
  void on_received(relay::Session& /*session*/) override { write_status(); }

  asio::awaitable<void> on_frame(relay::Session& session, RelayToConnector frame) override {
    auto* call = std::get_if<from_relay::Call>(&frame);
    if (!call) throw remote_error::msg("unsupported account relay message");
    // A device id that is not a UUID, or a call id that is not visible ASCII, ends the whole
    // session instead of getting an error reply.
    if (!base::parse_uuid(call->device_id) || !local::is_visible_ascii_id(call->call.id)) {
      throw remote_error::msg("invalid account routing identity");
    }
    Pair pair{call->device_id, call->call.id};
    // Three limits answer busy while the session goes on: 64 tasks in all, 16 per device, or a
    // pair already in flight. For example, a device with 16 running calls gets busy for its 17th
    // even when fewer than 64 run in total.
    if (calls_.size() >= kMaxCallTasks || calls_of(call->device_id) >= kCallsPerDevice ||
        in_flight_.contains(pair)) {
      // A named frame: a temporary inside a co_await expression is not safe with GCC 12.
      const ConnectorToRelay busy = to_relay::Reply{
          call->device_id,
          failed_reply(call->call.id, "busy", "Request limit reached or duplicate request ID")};
      co_await session.send(busy);
      co_return;
    }
    // The pair is registered before the task starts, so a duplicate arriving while it runs is
    // refused. The reply cell is shared with the task, which fills it.
    in_flight_.insert(pair);
    auto reply = std::make_shared<std::optional<HostReply>>();
    const std::uint64_t id =
        session.spawn_call(call_task(std::move(call->call), reply, options_.handler, context()));
    calls_[id] = CallSlot{std::move(pair), std::move(reply)};
  }

  asio::awaitable<void> on_call_finished(relay::Session& session, std::uint64_t id,
                                         std::exception_ptr error) override {
    auto it = calls_.find(id);
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (...) {
        remote_error::context(remote_error::kLocalTaskUnavailable);
      }
    }
    // An unknown task number, or a task that ended without filling its reply, ends the session.
    if (it == calls_.end() || !*it->second.reply) throw remote_error::msg("missing local task");
    // The slot is moved out before the erase so the pair and reply outlive the map entry; freeing
    // the pair lets that device reuse the call id.
    CallSlot slot = std::move(it->second);
    calls_.erase(it);
    in_flight_.erase(slot.pair);
    const ConnectorToRelay frame =
        to_relay::Reply{std::move(slot.pair.first), relay::bounded_reply(std::move(**slot.reply))};
    co_await session.send(frame);
  }

 private:
  static asio::awaitable<void> call_task(HostCall call,
                                         std::shared_ptr<std::optional<HostReply>> out,
                                         CallHandler handler, local::HostContext context) {
    // The id is copied before the call moves into the handler and then stamped on the reply, so
    // the reply carries the call's id whatever the handler set.
    const std::string id = call.id;
    HostReply reply = co_await handler(std::move(call), std::move(context));
    reply.id = id;
    *out = std::move(reply);
  }

  // Built fresh for each call, with HOME read again each time.
  local::HostContext context() const {
    local::HostContext context;
    context.runtime_dir = config_.runtime_dir;
    context.mux_socket = config_.mux_socket;
    context.home = home_directory();
    context.pool = options_.pool;
    context.scan = options_.scan;
    context.language = options_.language;
    context.searches = options_.searches;
    context.sessions = options_.sessions;
    context.daemon_view = options_.daemon_view;
    return context;
  }

  // in_flight_ is ordered by device, then call id, so starting at (device, empty string), the
  // smallest pair for that device, and walking while the device matches counts its calls. With
  // pairs (a,1), (a,2), (b,1), device a counts 2.
  std::size_t calls_of(const std::string& device_id) const {
    std::size_t count = 0;
    for (auto it = in_flight_.lower_bound({device_id, std::string()});
         it != in_flight_.end() && it->first == device_id; ++it) {
      ++count;
    }
    return count;
  }

  void write_status() {
    if (status_) config::write_connector_status(status_->observation, status_->file, true);
  }

  const AccountConfig& config_;
  std::optional<StatusRecord> status_;
  AccountOptions options_;
  std::set<Pair> in_flight_;
  std::map<std::uint64_t, CallSlot> calls_;
};

}  // namespace

// The configuration and origin checks throw before any connection is made. Timings are copied out
// before options move into the policy, which lives on this coroutine's frame for the whole
// session.
asio::awaitable<void> run_account_relay(AccountConfig config, std::optional<StatusRecord> status,
                                        AccountOptions options) {
  config::validate_account_config(config);
  boost::urls::url origin = config::validate_account_origin(config.origin, config.dev_loopback);
  boost::urls::url url = relay::stream_url(origin, kAccountStreamPath, config.host_id);
  const relay::Timings timings = options.timings;
  AccountPolicy policy(config, std::move(status), std::move(options));
  co_await relay::run_session(url, config.connector_token, timings, policy);
}

}  // namespace tolvo::remote::account_runtime
