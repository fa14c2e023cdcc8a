#pragma once

// tolvo-remote from its command line to its exit status: parse, settle the language, install
// the TLS provider, run one subcommand on the connector's runtime. A failure is one line
// "tolvo-remote: {text}" on standard error and status 1; a refused command line status 2.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "remote/core/blocking_pool.hpp"
#include "remote/history/content_search.hpp"
#include "remote/main/cli.hpp"

namespace tolvo::remote::main {

// The start-up steps after parsing and the subcommand, on the runtime; `blocking` takes the
// jobs that must not hold up the runtime's thread (a prompt's answer), `searches` holds the
// content searches of the history listing.
boost::asio::awaitable<void> run_cli(cli::Args args, BlockingPool& blocking,
                                     history::SearchTable& searches);

// The whole program over the words after its name; returns the exit status.
int run_program(const std::vector<std::string>& words);

}  // namespace tolvo::remote::main
