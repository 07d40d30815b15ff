// UtilRWLock and UtilMutex.
#include "util/util.h"

UtilRWLock::UtilRWLock(void* /*unused*/) {
    // glibc's default reader-writer lock prefers readers, so nested read locks never deadlock.
    pthread_rwlock_init(&m_lock, nullptr);
}

UtilRWLock::~UtilRWLock() { pthread_rwlock_destroy(&m_lock); }

bool UtilRWLock::ReadLock() { return pthread_rwlock_rdlock(&m_lock) == 0; }
bool UtilRWLock::ReadUnlock() { return pthread_rwlock_unlock(&m_lock) == 0; }
bool UtilRWLock::WriteLock() { return pthread_rwlock_wrlock(&m_lock) == 0; }
bool UtilRWLock::WriteUnlock() { return pthread_rwlock_unlock(&m_lock) == 0; }

UtilMutex::UtilMutex() = default;
UtilMutex::~UtilMutex() = default;

bool UtilMutex::InitMutex() { return true; }

bool UtilMutex::LockMutex() {
    m_mutex.lock();
    return true;
}

bool UtilMutex::UnLockMutex() {
    m_mutex.unlock();
    return true;
}
