// SIGINT and SIGTERM through Asio's signal set, served by a detached thread
// that lives until the process ends; the shutdown itself runs on a thread
// of its own, so that a second signal is still heard.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/signals.h"

namespace base::signals {
namespace {

// Waits for the next signal: the first starts fn on a thread of its own,
// the second ends the process.
void Await(boost::asio::signal_set& set, std::shared_ptr<std::function<void()>> fn, bool first) {
  set.async_wait([&set, fn, first](const boost::system::error_code& ec, int) {
    if (ec) return;
    if (!first) {
      std::fflush(stderr);
      std::_Exit(kSecondSignalStatus);
    }
    std::thread([fn] { (*fn)(); }).detach();
    Await(set, fn, false);
  });
}

}  // namespace

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void NotifyShutdown(std::function<void()> on_signal) {
  // Never destroyed: the thread waits on them until the process ends.
  auto* ioc = new boost::asio::io_context(1);
  auto* set = new boost::asio::signal_set(*ioc, SIGINT, SIGTERM);
  Await(*set, std::make_shared<std::function<void()>>(std::move(on_signal)), true);
  std::thread([ioc] { ioc->run(); }).detach();
}

}  // namespace base::signals
