#pragma once
// The Asio side of EventLoop, for the few translation units that need the io_context.

#include <utility>  // before asio: Boost 1.74 with GCC 12 in C++20

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <memory>
#include <vector>

#include "server/loop/event_loop.hpp"

namespace tessaly {

struct EventLoop::Impl {
  boost::asio::io_context io{1};
  std::vector<std::unique_ptr<boost::asio::signal_set>> signals;
  std::vector<std::shared_ptr<void>> signal_handlers;
};

}  // namespace tessaly
