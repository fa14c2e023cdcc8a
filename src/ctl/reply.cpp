/*
 * Turns a daemon's reply into what a runner needs. Each public function except request_snapshot
 * first passes the reply through throw_if_refused, so the two refusal types become the command's
 * error before any other type check; request_snapshot gets the same check through
 * snapshot_of_reply. snapshot_of_reply then takes the snapshot out of any reply type that has one.
 * print_reply prints the reply as JSON, and expect_pane_text prints a pane's text.
 */
#include "ctl/reply.hpp"

#include "base/error.hpp"
#include "ctl/output.hpp"
#include "ctl/socket.hpp"
#include "proto/server_message_json.hpp"

namespace tolvo::ctl {

namespace server = proto::server;

void throw_if_refused(const proto::ServerMessage& reply) {
  if (const auto* e = std::get_if<server::Error>(&reply)) throw Error(e->message);
  if (const auto* f = std::get_if<server::AgentSpawnFailed>(&reply)) throw Error(f->message);
}

namespace {

// Matches each reply type that has a `snapshot` member of type SessionSnapshot, so
// snapshot_of_reply accepts every such reply without naming it.
template <class M>
concept CarriesSnapshot = requires(M m) {
  { m.snapshot } -> std::same_as<proto::SessionSnapshot&>;
};

}  // namespace

proto::SessionSnapshot request_snapshot(const std::filesystem::path& socket,
                                        base::Deadline deadline) {
  return snapshot_of_reply(socket::request(socket, proto::command::GetSnapshot{}, deadline));
}

proto::SessionSnapshot snapshot_of_reply(proto::ServerMessage reply) {
  throw_if_refused(reply);
  return std::visit(
      [](auto& m) -> proto::SessionSnapshot {
        using M = std::decay_t<decltype(m)>;
        if constexpr (CarriesSnapshot<M>) {
          // The reply is taken by value, so its snapshot can be moved out instead of copied.
          return std::move(m.snapshot);
        } else if constexpr (std::is_same_v<M, server::Proof>) {
          throw Error("supervisor returned proof instead of snapshot");
        } else {
          throw Error("supervisor did not return a snapshot");
        }
      },
      reply);
}

void print_reply(const proto::ServerMessage& reply) {
  throw_if_refused(reply);
  json::Writer w(/*pretty=*/true);
  proto::serialize_server_message(w, reply);
  w.put_newline();
  write_json(w.view());
}

void expect_pane_text(const proto::ServerMessage& reply) {
  throw_if_refused(reply);
  const auto* text = std::get_if<server::PaneText>(&reply);
  if (!text) throw Error("supervisor did not return pane scrollback text");
  std::string contents = text_block(text->contents);
  // Examples: "ls" becomes "ls\n", an empty text becomes "\n", and "x\n" is left unchanged.
  if (contents.empty() || contents.back() != '\n') contents += '\n';
  write_stdout(contents);
}

}  // namespace tolvo::ctl
