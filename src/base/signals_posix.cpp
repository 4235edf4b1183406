// SIGINT and SIGTERM through Asio's signal set, served by a detached thread
// that lives until the process ends.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <thread>

#include "base/signals.h"

namespace base::signals {

void NotifyShutdown(std::function<void()> on_signal) {
  // Never destroyed: the thread waits on them until the process ends.
  auto* ioc = new boost::asio::io_context(1);
  auto* set = new boost::asio::signal_set(*ioc, SIGINT, SIGTERM);
  set->async_wait([fn = std::move(on_signal)](const boost::system::error_code& ec, int) {
    if (!ec) fn();
  });
  std::thread([ioc] { ioc->run(); }).detach();
}

}  // namespace base::signals
