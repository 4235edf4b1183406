/*
 * Applies the listener's address reuse, bind error test and descriptor limit on POSIX; failed
 * system calls are dropped without a report.
 */
#include <sys/resource.h>

#include <algorithm>

#include "server/listen.h"

namespace server {

void SetListenOptions(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

bool BindFoundAddressTaken(const boost::system::error_code& ec) {
  return ec == boost::asio::error::address_in_use;
}

void RaiseDescriptorLimit(std::size_t wanted) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= wanted) return;
  // Soft 1,024, hard 4,096, wanted 10,000 gives 4,096.
  rl.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(wanted), rl.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace server
