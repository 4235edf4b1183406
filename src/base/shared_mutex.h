// A reader-writer lock for std::shared_lock and std::unique_lock.
//
// On Windows it is the system's slim reader/writer lock. The MinGW
// runtime's pthread rwlock behind std::shared_mutex there let two writers
// hold the lock at once, and concurrent configuration changes overwrote
// each other.
#pragma once

#ifdef _WIN32

namespace base {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // an SRWLOCK: one pointer wide, unlocked when zero
};

}  // namespace base

#else

#include <shared_mutex>

namespace base {
using SharedMutex = std::shared_mutex;
}  // namespace base

#endif
