// Scoped read and write holds of a UtilRWLock.
#pragma once

#include "util/util.h"

// Holds a UtilRWLock for reading from construction to the end of the scope, so early returns and
// exceptions release it too; CWriteLockGuard does the same for writing.
class CReadLockGuard {
public:
    explicit CReadLockGuard(UtilRWLock& lock) : m_lock(lock) { m_lock.ReadLock(); }
    ~CReadLockGuard() { m_lock.ReadUnlock(); }
    CReadLockGuard(const CReadLockGuard&) = delete;
    CReadLockGuard& operator=(const CReadLockGuard&) = delete;

private:
    // Only a reference: the lock must outlive the guard.
    UtilRWLock& m_lock;
};

class CWriteLockGuard {
public:
    explicit CWriteLockGuard(UtilRWLock& lock) : m_lock(lock) { m_lock.WriteLock(); }
    ~CWriteLockGuard() { m_lock.WriteUnlock(); }
    CWriteLockGuard(const CWriteLockGuard&) = delete;
    CWriteLockGuard& operator=(const CWriteLockGuard&) = delete;

private:
    UtilRWLock& m_lock;
};
