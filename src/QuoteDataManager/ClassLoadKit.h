// Small helpers shared by the class store and its file loaders: scoped
// guards for the store's reader-writer lock and a tokenizer.
#pragma once

#include <string_view>

#include "util/util.h"

class CReadLock {
public:
    explicit CReadLock(UtilRWLock& l) : m_Lock(l) { m_Lock.ReadLock(); }
    ~CReadLock() { m_Lock.ReadUnlock(); }
    CReadLock(const CReadLock&) = delete;
    CReadLock& operator=(const CReadLock&) = delete;

private:
    UtilRWLock& m_Lock;
};

class CWriteLock {
public:
    explicit CWriteLock(UtilRWLock& l) : m_Lock(l) { m_Lock.WriteLock(); }
    ~CWriteLock() { m_Lock.WriteUnlock(); }
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

private:
    UtilRWLock& m_Lock;
};

// Calls fn(token) for every maximal run of bytes none of which is in
// separators (the strtok rule: leading and repeated separators give no
// empty token), in order, until fn returns false.
template <class Fn>
void ForEachToken(std::string_view text, std::string_view separators, Fn&& fn)
{
    size_t pos = 0;
    while (true) {
        pos = text.find_first_not_of(separators, pos);
        if (pos == std::string_view::npos) return;
        size_t end = text.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = text.size();
        if (!fn(text.substr(pos, end - pos))) return;
        pos = end;
    }
}
