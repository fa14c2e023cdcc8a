#include "ctl/watch.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "ctl/output.hpp"
#include "ctl/socket.hpp"

namespace tolvo::ctl {

namespace {

namespace server = proto::server;

constexpr auto kRetryDelay = std::chrono::milliseconds(250);

// The ids printed so far. They belong to one daemon: a restarted daemon numbers its requests
// and attention items from 1 again, so its items must not be taken for ones already printed.
struct Seen {
  std::optional<std::string> instance_id;
  std::set<std::string> ids;

  void meet(const server::Hello& hello) {
    std::optional<std::string> instance =
        hello.daemon_identity ? hello.daemon_identity->instance_id : std::nullopt;
    if (instance == instance_id) return;
    instance_id = std::move(instance);
    ids.clear();
  }
};

enum class AttemptEnd { kPrinted, kClosed };

class Attempt {
 public:
  Attempt(Seen& seen, bool once, bool json) : seen_(seen), once_(once), json_(json) {}

  AttemptEnd run(const std::filesystem::path& socket) {
    auto connection = socket::Connection::open(socket);
    auto greeting = connection.read_message();
    if (const auto* hello = std::get_if<server::Hello>(&greeting)) seen_.meet(*hello);
    auto initial = connection.read_message();
    connection.write_message(proto::client::Hello{proto::kSchemaVersion});
    if (const auto* s = std::get_if<server::Snapshot>(&initial)) {
      if (replay(s->snapshot.attention)) return AttemptEnd::kPrinted;
    }
    while (auto message = connection.next_message()) {
      if (const auto* e = std::get_if<server::EventMessage>(&*message)) {
        if (const auto* a = std::get_if<proto::event::Attention>(&e->event)) {
          if (print_once(a->attention)) return AttemptEnd::kPrinted;
        }
      } else if (const auto* s = std::get_if<server::Snapshot>(&*message)) {
        // The catch-up after this connection fell behind: the items it carries stand for
        // attention events that were never sent to us.
        if (replay(s->snapshot.attention)) return AttemptEnd::kPrinted;
      }
    }
    return AttemptEnd::kClosed;
  }

 private:
  // True when the item was printed and the command ends with it.
  bool print_once(const proto::AttentionEvent& item) {
    if (!seen_.ids.insert(item.id).second) return false;
    print_attention_event(item, json_);
    return once_;
  }
  bool replay(const std::vector<proto::AttentionEvent>& items) {
    for (const auto& item : items) {
      if (print_once(item)) return true;
    }
    return false;
  }

  Seen& seen_;
  bool once_;
  bool json_;
};

}  // namespace

void run_watch(const std::filesystem::path& socket, bool once, bool json) {
  Seen seen;
  for (;;) {
    try {
      if (Attempt(seen, once, json).run(socket) == AttemptEnd::kPrinted) return;
      if (once) throw Error("attention stream closed before an event arrived");
    } catch (const OutputError&) {
      throw;  // nobody reads what we print any more
    } catch (const std::exception&) {
      if (once) throw;
    }
    std::this_thread::sleep_for(kRetryDelay);
  }
}

}  // namespace tolvo::ctl
