// Failed token checks by peer address, and how long the answer to the next
// failure waits: a guesser at the door is slowed to a few tries a second,
// while a web service with a stale token still gets its 401 at once for the
// first tries in a minute.
//
// Threads: any; one lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

struct AuthPenaltyRules {
  // Failures from one address answered at once within one window,
  int free = 10;
  std::chrono::milliseconds window = std::chrono::minutes(1);
  // then each further one waits: first this long, twice as long as the one
  // before it after that, never longer than most.
  std::chrono::milliseconds first = std::chrono::milliseconds(250);
  std::chrono::milliseconds most = std::chrono::seconds(8);
};

class AuthPenalty {
 public:
  using Clock = std::chrono::steady_clock;
  using Rules = AuthPenaltyRules;

  explicit AuthPenalty(Rules rules) : rules_(rules) {}
  AuthPenalty(const AuthPenalty&) = delete;
  AuthPenalty& operator=(const AuthPenalty&) = delete;

  struct Verdict {
    std::chrono::milliseconds delay{0};  // how long its answer waits
    int failures = 0;                    // from the address in this window, this one counted
  };
  // Counts one failure from address at now. A window starts with the first
  // failure after the last one ended; a success ends none (a guesser may
  // share its address with the service).
  Verdict Failed(const std::string& address, Clock::time_point now);

 private:
  struct Count {
    Clock::time_point since;
    int failures = 0;
  };
  // Forgets addresses whose window has ended, once there are many.
  void Prune(Clock::time_point now);

  const Rules rules_;
  std::mutex mu_;
  std::unordered_map<std::string, Count> counts_;
};

}  // namespace server
