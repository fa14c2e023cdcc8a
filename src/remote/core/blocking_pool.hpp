#pragma once

// The connector's blocking pool, by the one name the rest of the connector hands it on with.
// Its threads are the runtime's (async::Runtime makes the one pool and joins it at its end);
// nothing else in the connector makes a pool.

#include <boost/asio/thread_pool.hpp>

namespace tolvo::remote {

using BlockingPool = boost::asio::thread_pool;

}  // namespace tolvo::remote
