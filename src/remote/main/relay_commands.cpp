/*
 * Carries out the relay-side subcommands: init writes a connector config, run serves the local
 * admin socket while keeping relay sessions going until a stop signal, and pair, devices and
 * revoke talk to a running connector through that socket. The client commands share one pattern:
 * connect_admin, send one AdminRequest, then read replies, checking the reply's type where a shape
 * is needed. run's lifetime is driven by repeat_sessions, which races each relay session against a
 * stop watcher spawned with cancellation; on the way out the admin server is stopped and unsaved
 * revocations get one more save.
 */
#include "remote/main/relay_commands.hpp"

#include <qrencode.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "remote/admin/admin.hpp"
#include "remote/admin/records.hpp"
#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/main/output.hpp"

namespace tolvo::remote::main {

using asio::awaitable;
using std::filesystem::path;

namespace {

// Any failure to connect, of whatever type, is handed to remote_error::context with
// kRunTolvoRemoteFirst.
awaitable<local::BufferedStream> connect_admin(const path& config) {
  std::optional<local::BufferedStream> stream;
  try {
    stream.emplace(co_await admin::connect_client(config));
  } catch (...) {
    remote_error::context(remote_error::kRunTolvoRemoteFirst);
  }
  co_return std::move(*stream);
}

// The request is built before the write starts: no temporary lives across the suspension.
awaitable<void> send(local::BufferedStream& stream, AdminRequest request) {
  const json::Value line = admin::request_value(request);
  co_await admin::write_line(stream.socket(), line);
}

// False for a reply that is not an object, has no type, or has a non-string type, so a malformed
// reply fails the check rather than matching.
bool has_type(const json::Value& reply, std::string_view type) {
  if (!reply.is_object()) return false;
  const json::Value* t = reply.find("type");
  return t && t->is_string() && t->as_string() == type;
}

// One session with the relay; its failure is not shown (the reconnect line stands for it).
awaitable<void> one_session(std::shared_ptr<runtime::SharedState> shared) {
  // Failures are swallowed so that repeat_sessions sees a failed session as an ended one and goes
  // on to after_end and the pause.
  try {
    co_await runtime::run_private_relay(shared);
  } catch (const std::exception&) {
  }
}

// Whether and how `run` was told to stop.
struct StopState {
  // Shared by watch_stop and repeat_sessions through a shared_ptr, so the spawned watcher keeps it
  // alive even after repeat_sessions has returned.
  explicit StopState(asio::any_io_executor executor) : stopped(std::move(executor)) {}
  bool stopping = false;
  std::exception_ptr failure;  // the stop signal's own failure
  sync::Wakeup stopped;
};

awaitable<void> watch_stop(std::shared_ptr<StopState> stop,
                           std::function<awaitable<void>()> until) {
  // Whether until returns or throws, stopping is set and the wakeup notified; a throw is kept in
  // failure for repeat_sessions to rethrow once its loop ends.
  try {
    co_await until();
  } catch (...) {
    stop->failure = std::current_exception();
  }
  stop->stopping = true;
  stop->stopped.notify();
}

// When `run` ends, a revocation that is still not saved is tried once more; one that still
// fails is told, since the next start reads the file that lists the device.
awaitable<void> last_save(runtime::SharedState& shared) {
  // The shared mutex is held for the whole save, so no other task takes it while the runtime state
  // is written.
  auto guard = co_await shared.mutex.lock();
  runtime::RuntimeState& state = shared.state;
  if (state.unsaved_revocations.empty()) co_return;
  try {
    runtime::save_config(state);
  } catch (const std::exception& e) {
    const std::string cause = base::strip_control_characters(remote_error::text(e));
    // One line per still-listed device ID; the cause is stripped of control characters before it
    // reaches the terminal.
    for (const std::string& id : state.unsaved_revocations) {
      err("Device " + id + " is still listed in the saved configuration: its revocation could " +
          "not be saved: " + cause + "\n");
    }
  }
}

}  // namespace

// Encodes the text as a byte-mode QR at error-correction level M, letting the library choose the
// version (0), then draws two module rows per text line with half-block characters.
std::string draw_qr(std::string_view text) {
  const std::string data(text);
  // Cleared first so that a failure which sets no errno is reported as EINVAL instead of an older
  // error.
  errno = 0;
  QRcode* code = QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) throw remote_error::msg(std::strerror(errno == 0 ? EINVAL : errno));
  // Frees the code on every path out of the function, an exception while drawing included.
  struct Free {
    QRcode* code;
    ~Free() { QRcode_free(code); }
  } free_code{code};
  // A four-module quiet zone on each side: a 21-module code gives side 29.
  constexpr int kQuiet = 4;
  const int width = code->width;
  const int side = width + 2 * kQuiet;
  auto dark = [&](int row, int column) {
    row -= kQuiet;
    column -= kQuiet;
    if (row < 0 || column < 0 || row >= width || column >= width) return false;
    // Bit 0 of each byte in the code's data marks a dark module.
    return (code->data[row * width + column] & 1) != 0;
  };
  std::string drawing;
  // Rows are taken in pairs, upper and lower choosing among full block, upper half, lower half and
  // space; side 29 gives 15 text lines, the last with an always-light lower half since row 29 does
  // not exist.
  for (int row = 0; row < side; row += 2) {
    for (int column = 0; column < side; ++column) {
      const bool upper = dark(row, column);
      const bool lower = row + 1 < side && dark(row + 1, column);
      drawing += upper ? (lower ? "█" : "▀") : (lower ? "▄" : " ");
    }
    drawing += '\n';
  }
  return drawing;
}

// Runs session over and over until until completes, waiting pause between sessions; after_end runs
// only for a session that ended while no stop was asked for.
awaitable<void> repeat_sessions(std::function<awaitable<void>()> session,
                                std::function<awaitable<void>()> after_end,
                                std::chrono::steady_clock::duration pause,
                                std::function<awaitable<void>()> until) {
  auto executor = co_await asio::this_coro::executor;
  auto stop = std::make_shared<StopState>(executor);
  auto watch = sync::spawn_cancellable(executor, watch_stop(stop, std::move(until)));
  struct WatchEnd {
    std::shared_ptr<asio::cancellation_signal> signal;
    // Cancels the watcher whenever repeat_sessions leaves, by return or by throw, so until does
    // not run on past the loop.
    ~WatchEnd() { signal->emit(asio::cancellation_type::terminal); }
  } watch_end{watch};
  bool& stopping = stop->stopping;
  sync::Wakeup& stopped = stop->stopped;

  // Keeps waiting while stopping is false, so a wakeup that finds no stop does not end the wait.
  auto wait_stop = [&]() -> awaitable<void> {
    while (!stopping)
      co_await stopped.wait();
  };
  while (!stopping) {
    // Whichever of the session and the stop wait finishes first ends the group, and wait_for_one
    // cancels the other, so a stop cuts a running session short.
    co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, session(), asio::deferred),
        asio::co_spawn(executor, wait_stop(), asio::deferred))
        .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (stopping) break;
    co_await after_end();
    // The pause counts from when after_end returns, and waiting with that deadline lets a stop end
    // it early: with a 2 s pause, a stop after 0.5 s ends the wait then.
    const auto resume = std::chrono::steady_clock::now() + pause;
    while (!stopping && std::chrono::steady_clock::now() < resume)
      co_await stopped.wait(resume);
  }
  // A stop that came from until throwing is reported as this call's failure, after the loop has
  // ended.
  if (stop->failure) std::rethrow_exception(stop->failure);
}

// The admin server serves alongside the relay sessions and is stopped by ServerEnd on every way
// out; last_save is reached only when repeat_sessions returns without throwing.
awaitable<void> serve_private_connector(std::shared_ptr<runtime::SharedState> shared,
                                        base::UniqueFd listener,
                                        std::function<awaitable<void>()> until) {
  auto executor = co_await asio::this_coro::executor;
  admin::Server server(executor, std::move(listener), shared);
  server.start();
  struct ServerEnd {
    admin::Server& server;
    ~ServerEnd() { server.stop(); }
  } server_end{server};
  std::function<awaitable<void>()> session = [shared] { return one_session(shared); };
  // Runs after each session that ended without a stop, before the reconnect pause taken from
  // shared->clocks.reconnect.
  std::function<awaitable<void>()> after_end = [shared]() -> awaitable<void> {
    ++shared->session_counter;
    co_await runtime::forget_session(*shared);
    err(kReconnecting);
  };
  co_await repeat_sessions(std::move(session), std::move(after_end), shared->clocks.reconnect,
                           std::move(until));
  co_await last_save(*shared);
}

// The confirmation is printed only after init_from_relay_setup has returned.
awaitable<void> run_init(const cli::Init& init, DisplayLanguage language) {
  config::init_from_relay_setup(init.config, init.runtime_dir, init.relay_config);
  out(pick(
      language,
      {.ko = "비공개 연결 설정을 만들었습니다. tolvo-remote run --config FILE로 실행하세요.\n",
       .en = "Private connector config created. Start with tolvo-remote run --config FILE.\n"}));
  co_return;
}

awaitable<void> run_run(const cli::Run& run) {
  Config relay = config::load_relay_config(run.config);
  // A connector that could not save a revocation would approve the device again at its next
  // start: it does not serve phones from a folder that refuses the save.
  try {
    // Checked before the runtime folder is made, the admin socket claimed or anything served, so a
    // folder that refuses saves stops run at once.
    config::check_config_folder(run.config);
  } catch (const std::exception& e) {
    // The folder's own text names the folder and the rule: it is kept in the one line shown.
    tolvo::rethrow_with_context("revocations could not be saved: " + remote_error::text(e));
  }
  config::ensure_private_dir(relay.runtime_dir);
  const path socket_path = config::admin_socket_path(relay.runtime_dir, run.config);
  std::unique_ptr<admin::ClaimedSocket> claimed = admin::claim_socket(socket_path);
  auto shared =
      std::make_shared<runtime::SharedState>(relay, run.config, runtime::Clocks::product());
  // Serving lasts until wait_for_ctrl_c completes, which ends repeat_sessions' loop.
  co_await serve_private_connector(shared, claimed->take_listener(), async::wait_for_ctrl_c);
}

awaitable<void> run_pair(const cli::Pair& pair, std::function<awaitable<std::string>()> answer,
                         DisplayLanguage language) {
  // Two replies come before the user is asked: pair_offer carrying the URL to show, then
  // pair_pending naming the device; the answer goes back as a PairDecision and the last reply is
  // shown as JSON or as a short confirmation.
  local::BufferedStream stream = co_await connect_admin(pair.config);
  AdminRequest request = admin::Pair{};
  co_await send(stream, request);
  json::Value offer = co_await admin::read_reply(stream, 10);
  if (!has_type(offer, "pair_offer")) throw remote_error::msg("invalid pairing response");
  const json::Value* url = offer.find("url");
  if (!url || !url->is_string()) throw remote_error::msg("missing pairing URL");
  if (pair.json) {
    out(offer.dump() + "\n");
  } else {
    std::string shown(
        pick(language, {.ko = "휴대폰으로 스캔하세요. 초대는 2분 후 만료됩니다:\n",
                        .en = "Scan on your phone. This invitation expires in 2 minutes:\n"}));
    shown += draw_qr(url->as_string());
    shown += url->as_string() + "\n";
    out(shown);
  }

  json::Value pending = co_await admin::read_reply(stream, 125);
  if (!has_type(pending, "pair_pending")) {
    throw remote_error::msg("invalid device pairing response");
  }
  const json::Value* name = pending.find("deviceName");
  // The name is sanitized before it goes into the question on the terminal; a missing or
  // non-string name shows as "Unnamed device".
  const std::string device_name = name && name->is_string()
                                      ? runtime::sanitize_device_name(name->as_string())
                                      : std::string("Unnamed device");
  if (pair.json) out(pending.dump() + "\n");
  const std::string question =
      language == DisplayLanguage::kKorean
          ? "'" + device_name + "' 기기가 zep 세션을 보고 제어하도록 허용할까요? yes를 입력하세요: "
          : "Allow device '" + device_name + "' to view and control your zep sessions? Type yes: ";
  err(question);

  const std::string line = co_await answer();
  // Only the exact word yes after trimming approves; anything else, an empty line included, is
  // sent as a refusal.
  const bool approved = base::trim_unicode_whitespace(line) == "yes";
  request = admin::PairDecision{approved};
  co_await send(stream, request);
  json::Value done = co_await admin::read_reply(stream, 10);
  if (pair.json) {
    out(done.dump() + "\n");
  } else {
    out(pick(language, {.ko = "기기가 연결되었습니다.\n", .en = "Device paired.\n"}));
  }
}

awaitable<void> run_devices(const cli::Devices& devices) {
  local::BufferedStream stream = co_await connect_admin(devices.config);
  AdminRequest request = admin::Devices{};
  co_await send(stream, request);
  json::Value list = co_await admin::read_reply(stream, 5);
  out(list.dump(true) + "\n");
}

awaitable<void> run_revoke(const cli::Revoke& revoke, DisplayLanguage language) {
  // The ID is checked as a UUID before any connection, so a malformed ID fails without reaching
  // the socket.
  if (!base::parse_uuid(revoke.device)) throw remote_error::msg("invalid device ID");
  local::BufferedStream stream = co_await connect_admin(revoke.config);
  AdminRequest request = admin::Revoke{revoke.device};
  co_await send(stream, request);
  // The reply is read but its content is not inspected before the confirmation is printed.
  co_await admin::read_reply(stream, 5);
  out(pick(language, {.ko = "이 Mac에서 기기 접근 권한을 철회했습니다.\n",
                      .en = "Device revoked on this Mac.\n"}));
}

}  // namespace tolvo::remote::main
