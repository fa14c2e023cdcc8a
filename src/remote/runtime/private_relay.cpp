/*
 * Runs the private connector's side of one relay session and the pairing steps around it.
 * PrivatePolicy receives the session's frames: it admits phone calls and starts a call_task for
 * each, records devices that answer a pending pairing, and applies revocations. Every piece of
 * mutable state sits in SharedState::state and is touched only under its async mutex.
 * session_counter numbers the sessions, so a call task can tell that its session has been replaced
 * and drop its reply. make_offer and finish_pairing bracket a pairing: the offer registers a
 * pending entry and record_device fills it in. forget_session clears the relay queue and the
 * pending pairings between sessions.
 */
#include "remote/runtime/private_relay.hpp"

#include <unistd.h>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "remote/config/config.hpp"
#include "remote/core/labels.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/local/live_sessions.hpp"

namespace tolvo::remote::runtime {

namespace {

bool is_call_id(std::string_view id) {
  return local::is_visible_ascii_id(id);
}

// InFlight is ordered by (device, call id), and the empty string sorts before every other id, so
// lower_bound lands on the device's first entry and its entries follow in a row. Example: with
// {("a","1"),("b","1"),("b","2")}, counting "b" starts at ("b","1") and returns 2.
std::size_t calls_of(const InFlight& in_flight, const std::string& device_id) {
  std::size_t count = 0;
  for (auto it = in_flight.lower_bound({device_id, std::string()});
       it != in_flight.end() && it->first == device_id; ++it) {
    ++count;
  }
  return count;
}

// Approval is judged against the current wall-clock time, so it can change between checks. Callers
// hold shared.mutex because the device list lives in state.
bool is_approved(SharedState& shared, std::string_view device_id) {
  return config::device_is_approved(shared.state.config.allowed_devices, device_id,
                                    shared.clocks.now_ms());
}

// A new policy is built for each session, so in_flight_ and session_number_ belong to that session
// alone. in_flight_ is a shared_ptr because call tasks can outlive the policy.
class PrivatePolicy final : public relay::Policy {
 public:
  explicit PrivatePolicy(std::shared_ptr<SharedState> shared)
      : shared_(std::move(shared)), in_flight_(std::make_shared<InFlight>()) {}

  // Publishes this session's outgoing queue for pairing and revocation traffic and caches
  // runtime_dir for calls. The incremented counter becomes this session's number, and any task
  // holding an older number stops sending replies.
  asio::awaitable<void> on_ready(relay::Session& session) override {
    {
      auto guard = co_await shared_->mutex.lock();
      shared_->state.relay = session.outgoing();
      runtime_dir_ = shared_->state.config.runtime_dir;
    }
    session_number_ = ++shared_->session_counter;
    base::write_fully(STDERR_FILENO, "Relay connected. Local sessions stay owned by zep.\n");
  }

  // Frames of any other kind are ignored.
  asio::awaitable<void> on_frame(relay::Session& session, RelayToConnector frame) override {
    if (auto* call = std::get_if<from_relay::Call>(&frame)) {
      co_await admit(session, std::move(*call));
    } else if (auto* pending = std::get_if<from_relay::PairPending>(&frame)) {
      co_await record_device(*pending);
    } else if (auto* revoked = std::get_if<from_relay::DeviceRevoked>(&frame)) {
      auto guard = co_await shared_->mutex.lock();
      RuntimeState& state = shared_->state;
      // Written even when nothing matched: the file always follows the relay's word. A save
      // that fails leaves the session alone: the device is refused all the same, and the log
      // says that the file still lists it, and why.
      std::optional<std::string> failure = revoke_device(state, revoked->device_id);
      if (failure && state.unsaved_revocations.contains(revoked->device_id)) {
        // Only a listed id (a checked UUID) is shown; the cause may quote a path.
        base::write_fully(STDERR_FILENO, "Device " + revoked->device_id +
                                             " revoked by the relay until the connector stops; "
                                             "the revocation could not be saved: " +
                                             base::strip_control_characters(*failure) + "\n");
      }
    }
  }

 private:
  // Each refusal goes straight back through try_send and spends no in-flight slot.
  asio::awaitable<void> admit(relay::Session& session, from_relay::Call call) {
    bool approved = false;
    {
      auto guard = co_await shared_->mutex.lock();
      approved = is_approved(*shared_, call.device_id);
    }
    auto reply = [&](std::string_view code, std::string_view message) {
      session.outgoing()->try_send(
          to_relay::Reply{call.device_id, failed_reply(call.call.id, code, message)});
    };
    if (!approved) {
      reply("unauthorized", "Device is not approved on this Mac");
      co_return;
    }
    std::pair<std::string, std::string> key{call.device_id, call.call.id};
    // Answers "busy" for a malformed call id, for a device that already has kCallsPerDevice (16)
    // calls running, or for an id that device is already using.
    if (!is_call_id(call.call.id) || calls_of(*in_flight_, call.device_id) >= kCallsPerDevice ||
        in_flight_->contains(key)) {
      reply("busy", "Request limit reached or duplicate request ID");
      co_return;
    }
    // Inserted before the task is spawned. The task's InFlightEntry removes it, so the slot stays
    // taken for the call's whole life.
    in_flight_->insert(std::move(key));
    session.spawn_call(call_task(shared_, in_flight_, session.outgoing(), session_number_,
                                 std::move(call.device_id), std::move(call.call), runtime_dir_));
  }

  // Silently ignores a report for an unknown or expired pairing, and one for a pairing that
  // already has a device, so the first valid report wins. It also ignores a device id that is not
  // a UUID and a name that is blank or longer than 60 characters.
  asio::awaitable<void> record_device(const from_relay::PairPending& frame) {
    auto guard = co_await shared_->mutex.lock();
    auto it = shared_->state.pending_pairings.find(frame.pairing_id);
    if (it == shared_->state.pending_pairings.end()) co_return;
    PendingPairing& pairing = it->second;
    if (shared_->clocks.now_ms() >= pairing.expires_at_ms || pairing.device) co_return;
    if (!base::parse_uuid(frame.device_id)) co_return;
    if (base::trim_unicode_whitespace(frame.device_name).empty() ||
        base::count_scalar_values(frame.device_name) > kMaxDeviceNameChars) {
      co_return;
    }
    ReportedDevice device{frame.device_id, sanitize_device_name(frame.device_name)};
    // Recorded in the pairing for finish_pairing and also handed to the waiting conversation
    // through the capacity-1 notify queue.
    pairing.device = device;
    pairing.notify->offer(std::move(device));
  }

  std::shared_ptr<SharedState> shared_;
  std::shared_ptr<InFlight> in_flight_;
  std::filesystem::path runtime_dir_;
  std::uint64_t session_number_ = 0;
};

// Takes the call out of the in-flight set however its task ends.
struct InFlightEntry {
  InFlightEntry(std::shared_ptr<InFlight> set, std::pair<std::string, std::string> k)
      : in_flight(std::move(set)), key(std::move(k)) {}
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;
  ~InFlightEntry() { in_flight->erase(key); }
  std::shared_ptr<InFlight> in_flight;
  std::pair<std::string, std::string> key;
};

}  // namespace

// Only now_ms is set here; relay timings, session timeouts and the pairing and reconnect durations
// keep their defaults.
Clocks Clocks::product() {
  Clocks clocks;
  clocks.now_ms = [] { return base::now_ms(); };
  return clocks;
}

// Fills in whatever the caller left empty. The default handler keeps its own copy of the session
// timeouts taken from clocks.
SharedState::SharedState(Config config, std::filesystem::path config_path, Clocks c,
                         CallHandler handler)
    : clocks(std::move(c)), handle_call(std::move(handler)) {
  state.config = std::move(config);
  state.config_path = std::move(config_path);
  if (!clocks.now_ms) clocks.now_ms = [] { return base::now_ms(); };
  if (!handle_call) {
    handle_call = [timeouts = clocks.sessions](std::filesystem::path runtime_dir, HostCall call) {
      return local::handle_session_request(std::move(runtime_dir), std::move(call), timeouts);
    };
  }
}

void save_config(RuntimeState& state) {
  config::save_relay_config(state.config, state.config_path);
  // Reached only when the save did not throw, so a failed save leaves earlier unsaved revocations
  // in place.
  state.unsaved_revocations.clear();
}

std::optional<std::string> revoke_device(RuntimeState& state, std::string_view device_id) {
  // The removal happens in memory before the save, so the device is refused from now on whether or
  // not the file is written.
  const bool listed = std::erase_if(state.config.allowed_devices,
                                    [&](const Device& d) { return d.device_id == device_id; }) > 0;
  try {
    save_config(state);
    return std::nullopt;
  } catch (const std::exception& e) {
    // An id that was not listed is added to nothing here, but one left over from an earlier failed
    // save remains, because only a successful save clears the set.
    if (listed) state.unsaved_revocations.emplace(device_id);
    return remote_error::text(e);
  }
}

std::string sanitize_device_name(std::string_view name) {
  return clean_label(name, kMaxDeviceNameChars);
}

// Approval is checked again when the task starts, because the device may have been revoked, or a
// new session may have begun, after admission.
asio::awaitable<void> call_task(std::shared_ptr<SharedState> shared,
                                std::shared_ptr<InFlight> in_flight,
                                std::shared_ptr<relay::OutgoingQueue> outgoing,
                                std::uint64_t session_number, std::string device_id, HostCall call,
                                std::filesystem::path runtime_dir) {
  // The entry sits in an optional so it can be released at a chosen point, and its destructor
  // still frees the slot if the handler throws.
  std::optional<InFlightEntry> entry;
  entry.emplace(in_flight, std::pair<std::string, std::string>{device_id, call.id});
  bool approved = false;
  {
    auto guard = co_await shared->mutex.lock();
    approved = is_approved(*shared, device_id);
    guard.release();
  }
  HostReply reply;
  if (!approved || shared->session_counter.load() != session_number) {
    reply = failed_reply(call.id, "unauthorized", "Device disconnected or revoked");
  } else {
    const std::string id = call.id;
    reply = co_await shared->handle_call(std::move(runtime_dir), std::move(call));
    // A handler that leaves the reply id empty gets the call's own id.
    reply.id = reply.id.empty() ? id : reply.id;
  }
  reply = relay::bounded_reply(std::move(reply));
  // The slot is freed before the reply is queued.
  entry.reset();
  if (shared->session_counter.load() == session_number) {
    // A full or closed queue drops the reply: the relay has stopped reading.
    outgoing->offer(to_relay::Reply{std::move(device_id), std::move(reply)});
  }
}

asio::awaitable<void> run_private_relay(std::shared_ptr<SharedState> shared) {
  Config config;
  {
    auto guard = co_await shared->mutex.lock();
    config = shared->state.config;
  }
  // Works from a copy of the config taken under the lock; validate_relay_url throws for an
  // unusable relay URL, before any connection is tried.
  boost::urls::url origin = config::validate_relay_url(config);
  boost::urls::url url = relay::stream_url(origin, kPrivateStreamPath, config.host_id);
  PrivatePolicy policy(shared);
  co_await relay::run_session(url, std::move(config.host_token), shared->clocks.relay, policy);
}

asio::awaitable<void> forget_session(SharedState& shared) {
  auto guard = co_await shared.mutex.lock();
  shared.state.relay.reset();
  for (auto& [id, pairing] : shared.state.pending_pairings) {
    // Closing each notify queue wakes a conversation that is waiting on it.
    if (pairing.notify) pairing.notify->close();
  }
  shared.state.pending_pairings.clear();
}

// ---- Pairing ------------------------------------------------------------------------------

asio::awaitable<Offer> make_offer(SharedState& shared) {
  auto guard = co_await shared.mutex.lock();
  RuntimeState& state = shared.state;
  // Refusals are checked in a fixed order: the device limit, then whether a relay is connected,
  // then whether another pairing is already pending.
  if (state.config.allowed_devices.size() >= config::kMaxDevices) {
    throw remote_error::msg("at most five devices can be paired");
  }
  if (!state.relay) throw remote_error::msg("relay is offline");
  if (!state.pending_pairings.empty()) {
    throw remote_error::msg("another pairing is already in progress");
  }
  Offer offer;
  offer.pairing_id = base::uuid_v4();
  // 32 random bytes encode to 44 base64 characters ending in one "=". The relay receives only the
  // secret's SHA-256; the secret itself travels only in the URL fragment.
  std::array<std::uint8_t, 32> raw{};
  base::random_bytes(raw);
  std::string secret =
      base::base64_encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  // URL-safe alphabet, no padding: 43 characters.
  for (char& c : secret) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!secret.empty() && secret.back() == '=')
    secret.pop_back();
  const std::string secret_hash = base::sha256_hex(secret);
  offer.expires_at_ms = shared.clocks.now_ms() + kOfferLifetimeMs;
  boost::urls::url url = config::validate_relay_url(state.config);
  url.set_encoded_fragment("pair=" + offer.pairing_id + "." + secret);
  offer.url = std::string(url.buffer());
  offer.notify = std::make_shared<NotifyQueue>(1);
  // Sent before the pending entry is stored, so a send that throws leaves no pending pairing
  // behind.
  state.relay->try_send(to_relay::PairOffer{offer.pairing_id, secret_hash, offer.expires_at_ms});
  state.pending_pairings[offer.pairing_id] =
      PendingPairing{std::nullopt, offer.notify, offer.expires_at_ms};
  co_return offer;
}

asio::awaitable<void> finish_pairing(SharedState& shared, std::string pairing_id, bool approved) {
  auto guard = co_await shared.mutex.lock();
  RuntimeState& state = shared.state;
  auto it = state.pending_pairings.find(pairing_id);
  if (it == state.pending_pairings.end()) {
    throw remote_error::msg("pairing expired or relay disconnected");
  }
  // The pending entry is removed before any checks, so every outcome, including a throw, uses up
  // the pairing.
  PendingPairing pairing = std::move(it->second);
  state.pending_pairings.erase(it);
  if (!pairing.device) throw remote_error::msg("no device requested this pairing");
  const auto& [device_id, name] = *pairing.device;
  bool decision = false;
  const std::uint64_t now = shared.clocks.now_ms();
  // Approval also needs the offer to be unexpired at this moment and room left for one more
  // device; if either fails, a refusal is sent.
  if (approved && now < pairing.expires_at_ms &&
      state.config.allowed_devices.size() < config::kMaxDevices) {
    state.config.allowed_devices.push_back(Device{device_id, name, now});
    try {
      save_config(state);
    } catch (...) {
      // A failed save takes the new device out of memory again and rethrows, and the relay is not
      // told any decision.
      state.config.allowed_devices.pop_back();
      throw;
    }
    decision = true;
  }
  if (!state.relay) throw remote_error::msg("relay is offline");
  state.relay->try_send(to_relay::PairDecision{pairing_id, device_id, decision});
  if (!decision) throw remote_error::msg("pairing was declined or expired");
}

}  // namespace tolvo::remote::runtime
