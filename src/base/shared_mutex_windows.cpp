/*
 * Forwards the mutex operations to a Windows slim reader/writer lock kept in the pointer-sized
 * member srw_.
 */
#include <windows.h>

#include "base/shared_mutex.h"

namespace base {
namespace {

// Srw treats the void* member as an SRWLOCK, so the lock must fill exactly that storage.
static_assert(sizeof(SRWLOCK) == sizeof(void*));

PSRWLOCK Srw(void** p) { return reinterpret_cast<PSRWLOCK>(p); }

}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(Srw(&srw_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(Srw(&srw_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(Srw(&srw_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(Srw(&srw_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(Srw(&srw_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(Srw(&srw_)); }

}  // namespace base
