/*
 * Entry point of tolvoctl. main parses the words and either returns the parser's own status or
 * hands the Args to async_main. async_main settles the socket path and dispatches on the command
 * variant to one runner per family. Runners talk to the daemon through socket::request and print
 * through the output helpers. Any std::exception they throw comes back to main, which prints it
 * with print_error and returns 1. select_attention and run_attention_list serve the attention list
 * command, and run_pane_command serves the pane family.
 */
#include "ctl/main.hpp"

#include <cstdio>
#include <iostream>

#include "base/error.hpp"
#include "base/overloaded.hpp"
#include "ctl/agents.hpp"
#include "ctl/cleanup.hpp"
#include "ctl/command_line.hpp"
#include "ctl/convert.hpp"
#include "ctl/diagnostics.hpp"
#include "ctl/hook.hpp"
#include "ctl/output.hpp"
#include "ctl/proof.hpp"
#include "ctl/reply.hpp"
#include "ctl/session.hpp"
#include "ctl/socket.hpp"
#include "ctl/targets.hpp"
#include "ctl/watch.hpp"
#include "ctl/worktree.hpp"
#include "proto/records_json.hpp"
#include "proto/socket_path.hpp"
#include "session_files/paths.hpp"

namespace tolvo::ctl {

namespace {

// "Error: " and the report; every line without control characters, since messages carry
// daemon and user values.
void print_error(const std::exception& e) {
  // The report may span several lines. Each line is cleaned on its own, so the line feeds between
  // lines survive; text_value would strip them if it were given the whole report.
  std::string report = error_report(e);
  std::string text = "Error: ";
  std::size_t from = 0;
  // Example: for "a\nb" the first pass takes "a" and sets from to 2. The second pass finds no line
  // feed, takes the rest "b", appends the last newline and stops. A report ending in a line feed
  // gives one empty last line.
  for (;;) {
    auto nl = report.find('\n', from);
    text += text_value(std::string_view(report).substr(from, nl - from));
    text += '\n';
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  // The whole message goes out in one write and is flushed before main returns 1.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// print_reply throws for an error reply, so a daemon refusal becomes the command's error instead
// of being printed.
void send_and_print(const std::filesystem::path& socket, proto::Command command) {
  print_reply(socket::request(socket, std::move(command)));
}

}  // namespace

// Walks from the end so that, when more than limit items qualify, the newest ones are kept; the
// picks are then reversed back into list order. Example: revisions 1 to 5 with after=1 and limit=2
// pick 5 then 4, and the result is [4, 5]. A limit of 0 returns an empty list.
std::vector<proto::AttentionEvent> select_attention(const std::vector<proto::AttentionEvent>& items,
                                                    std::uint64_t after, std::uint64_t limit) {
  std::vector<proto::AttentionEvent> picked;
  for (auto it = items.rbegin(); it != items.rend() && picked.size() < limit; ++it) {
    if (it->revision > after) picked.push_back(*it);
  }
  return {picked.rbegin(), picked.rend()};
}

void run_attention_list(const AttentionList& command, const std::filesystem::path& socket) {
  // This check runs before request_snapshot, so an oversized limit fails without opening a
  // connection.
  if (command.limit > kMaxAttentionLimit) throw Error("--limit must be at most 256");
  auto snapshot = request_snapshot(socket);
  auto picked = select_attention(snapshot.attention, command.after, command.limit);
  // JSON mode prints one pretty array of every picked item. print_attention_event's JSON mode
  // instead prints one compact object per item.
  if (command.json) {
    json::Writer w(/*pretty=*/true);
    json::Codec<std::vector<proto::AttentionEvent>>::encode(w, picked);
    w.put_newline();
    write_json(w.view());
    return;
  }
  for (const auto& item : picked)
    print_attention_event(item, /*json=*/false);
}

void run_pane_command(CtlPaneCommand command, const std::filesystem::path& socket) {
  std::visit(base::Overloaded{
                 [&](PaneRead& read) {
                   auto snapshot = request_snapshot(socket);
                   // resolve_agent_target maps the user's id to a pane of the snapshot, and the
                   // read request then carries pane.id rather than read.id.
                   const auto& pane = resolve_agent_target(snapshot.session.workspaces, read.id);
                   expect_pane_text(
                       socket::request(socket, proto::command::ReadPaneText{pane.id, read.lines}));
                 },
                 [&](PaneClose& close) {
                   send_and_print(socket, proto::command::ClosePane{std::move(close.id)});
                 },
             },
             command);
}

void async_main(Args args) {
  // The default is worked out on every run, also when a socket was given.
  std::filesystem::path default_socket = proto::default_socket_path();
  // args.socket is moved from, while default_socket stays available for the session commands that
  // compare the chosen socket with the default one.
  const std::filesystem::path socket = args.socket ? std::move(*args.socket) : default_socket;
  std::visit(
      base::Overloaded{
          [&](Doctor& c) { run_doctor(c, socket); },
          [&](Cleanup& c) {
            // Only the stale mode runs, and other modes are refused here before run_cleanup is
            // reached.
            if (!c.stale) throw Error("cleanup currently requires --stale");
            run_cleanup(c, socket);
          },
          [&](Hook& c) { run_claude_hook(std::move(c), socket); },
          [&](CtlTaskCommand& c) {
            // Task proof has its own runner that prints JSON or Markdown. Every other task
            // subcommand becomes one daemon command whose raw reply is printed.
            if (const auto* proof = std::get_if<TaskProof>(&c))
              return run_task_proof(*proof, socket);
            send_and_print(socket, task_to_command(std::move(c)));
          },
          [&](CtlPaneCommand& c) { run_pane_command(std::move(c), socket); },
          [&](CtlSessionCommand& c) { run_session_command(std::move(c), socket, default_socket); },
          [&](CtlAttentionCommand& c) { run_attention_list(std::get<AttentionList>(c), socket); },
          [&](CtlAgentCommand& c) { run_agent_command(std::move(c), socket); },
          [&](Watch& c) { run_watch(socket, c.once, c.json); },
          [&](CtlWorktreeCommand& c) { run_worktree_command(std::move(c), socket); },
          // daemon stop, snapshot, input, event, request and the tab family.
          [&](auto& c) { send_and_print(socket, to_client_command(std::move(c))); },
      },
      args.command);
}

int main(const std::vector<std::string>& words) {
  auto parsed = parse_command_line(words, std::cout, std::cerr);
  // An int means the parser already decided the exit status, so it is returned without touching
  // any socket.
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  try {
    async_main(std::move(std::get<Args>(parsed)));
  } catch (const std::exception& e) {
    print_error(e);
    return 1;
  }
  return 0;
}

}  // namespace tolvo::ctl
