#pragma once

// The private connector's side of its relay: the state that one `run` process shares between
// the relay session of the moment, its call tasks and the admin connections; the session's
// policy (admission of phone calls, pending pairings, revocations); and the pairing with its
// offer and finishing step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "remote/config/records.hpp"
#include "remote/core/sync.hpp"
#include "remote/local/live_sessions.hpp"
#include "remote/relay/messages.hpp"
#include "remote/relay/session.hpp"

namespace tolvo::remote::runtime {

namespace asio = boost::asio;

inline constexpr std::size_t kCallsPerDevice = 16;
inline constexpr std::size_t kMaxDeviceNameChars = 60;
inline constexpr std::uint64_t kOfferLifetimeMs = 120000;
inline constexpr std::string_view kPrivateStreamPath = "/api/v1/connector-stream";

// One device reported for a pairing: its id and cleaned name.
using ReportedDevice = std::pair<std::string, std::string>;
using NotifyQueue = sync::BoundedQueue<ReportedDevice>;

struct PendingPairing {
  std::optional<ReportedDevice> device;
  std::shared_ptr<NotifyQueue> notify;  // capacity 1, read by the waiting conversation
  std::uint64_t expires_at_ms = 0;
};

// The clocks and deadlines of a `run` process. The product uses these values; tests replace
// them.
struct Clocks {
  // Wall-clock milliseconds since the Unix epoch (0 before it).
  std::function<std::uint64_t()> now_ms;
  relay::Timings relay;
  local::SessionTimeouts sessions;
  // The whole pairing conversation.
  std::chrono::steady_clock::duration pairing = std::chrono::seconds(120);
  // Between two relay sessions.
  std::chrono::steady_clock::duration reconnect = std::chrono::seconds(2);
  static Clocks product();
};

// Serves one call of a phone (the live zep sessions in the product).
using CallHandler =
    std::function<asio::awaitable<HostReply>(std::filesystem::path runtime_dir, HostCall call)>;

struct RuntimeState {
  Config config;
  std::filesystem::path config_path;
  // Devices revoked in `config` whose removal the file does not show yet (its save failed):
  // refused while this process lives, listed by `devices`, saved with the next save that
  // succeeds.
  std::set<std::string> unsaved_revocations;
  std::unordered_map<std::string, PendingPairing> pending_pairings;
  // The outgoing queue of the session that is ready; empty while none is.
  std::shared_ptr<relay::OutgoingQueue> relay;
};

// RuntimeState behind its asynchronous lock, with what does not change while `run` lives.
struct SharedState {
  sync::AsyncMutex mutex;
  RuntimeState state;  // only under `mutex`
  Clocks clocks;
  CallHandler handle_call;
  std::atomic<std::uint64_t> session_counter{0};

  SharedState(Config config, std::filesystem::path config_path, Clocks clocks,
              CallHandler handler = {});
};

// The admitted calls of one session whose tasks have not finished: (device id, call id).
// Every section that touches it runs without suspending, on the runtime's one thread.
using InFlight = std::set<std::pair<std::string, std::string>>;

// Writes `config` to `config_path`; once it is written, no revocation is left unsaved. Throws
// the save's error. Call under the lock.
void save_config(RuntimeState& state);

// Takes every device with this id out of `config` and saves it. The revocation holds in this
// process whatever the save does: when the save fails, a device that was listed (or already
// revoked without being saved) stays among the unsaved revocations, and the save's error text is
// returned; none when saved. Call under the lock.
std::optional<std::string> revoke_device(RuntimeState& state, std::string_view device_id);

// Control and bidirectional-control characters dropped, at most 60 characters kept.
std::string sanitize_device_name(std::string_view name);

// One session with the private relay (see relay::run_session for how it ends).
asio::awaitable<void> run_private_relay(std::shared_ptr<SharedState> shared);

// Answers one admitted call and queues its reply while its session still lives.
asio::awaitable<void> call_task(std::shared_ptr<SharedState> shared,
                                std::shared_ptr<InFlight> in_flight,
                                std::shared_ptr<relay::OutgoingQueue> outgoing,
                                std::uint64_t session_number, std::string device_id, HostCall call,
                                std::filesystem::path runtime_dir);

// What `run` does after every session: the relay slot emptied, every pending pairing dropped
// (its conversation sees "pairing unavailable").
asio::awaitable<void> forget_session(SharedState& shared);

// ---- Pairing ------------------------------------------------------------------------------

struct Offer {
  std::string pairing_id;
  std::string url;  // carries the secret: shown to the user, never stored or logged
  std::uint64_t expires_at_ms = 0;
  std::shared_ptr<NotifyQueue> notify;
};

// Makes an offer and announces it to the relay. Throws "at most five devices can be paired",
// "relay is offline", "another pairing is already in progress", the queue error or the URL's.
asio::awaitable<Offer> make_offer(SharedState& shared);

// Finishes a pairing with the user's decision. Throws "pairing expired or relay disconnected",
// "no device requested this pairing", the save error, "relay is offline", the queue error, or
// "pairing was declined or expired" after a refusal was sent.
asio::awaitable<void> finish_pairing(SharedState& shared, std::string pairing_id, bool approved);

}  // namespace tolvo::remote::runtime
