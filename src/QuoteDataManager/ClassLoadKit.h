// Small helpers shared by the class store and its file loaders: scoped
// guards for the store's reader-writer lock, a tokenizer and the appender
// the loaders fill class lists with.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/util.h"
#include "vekdatabase/vekdatabase.h"

#include "IndustryTable.h"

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
    // The separator sets are a byte or two: compared in place, no search per byte.
    auto isSeparator = [separators](char c) {
        for (char s : separators)
            if (c == s) return true;
        return false;
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    while (true) {
        while (p != end && isSeparator(*p)) ++p;
        if (p == end) return;
        const char* tokenEnd = p + 1;
        while (tokenEnd != end && !isSeparator(*tokenEnd)) ++tokenEnd;
        if (!fn(std::string_view(p, static_cast<size_t>(tokenEnd - p)))) return;
        p = tokenEnd;
    }
}

// The order of CStockBase (market id as unsigned, then the zero-filled code
// bytes), inline for sorting many keys.
inline bool KeyLess(const CStockBase& a, const CStockBase& b)
{
    const unsigned char ma = static_cast<unsigned char>(a.GetMarketID());
    const unsigned char mb = static_cast<unsigned char>(b.GetMarketID());
    if (ma != mb) return ma < mb;
    // The code bytes as big-endian numbers: 8 bytes, then the last 3.
    uint64_t ha = 0, hb = 0;
    std::memcpy(&ha, a.GetCode(), 8);
    std::memcpy(&hb, b.GetCode(), 8);
    if (ha != hb) return __builtin_bswap64(ha) < __builtin_bswap64(hb);
    uint32_t la = 0, lb = 0;
    std::memcpy(&la, a.GetCode() + 8, CStockBase::kCodeField - 8);
    std::memcpy(&lb, b.GetCode() + 8, CStockBase::kCodeField - 8);
    return __builtin_bswap32(la) < __builtin_bswap32(lb);
}
static_assert(CStockBase::kCodeField == 11, "8 + 3 code bytes");

// Appends to a class record's own list the securities it does not hold yet,
// in order: what TClassRecord::AddStock does with its full scan, without its
// quadratic cost on long lists (a short list is scanned, a long one indexed).
// A record with sub-classes keeps AddStock's rule. The record's list must not
// change otherwise while the appender is in use.
template <class Record>
class CUniqueAppender {
public:
    explicit CUniqueAppender(Record& record) : m_pRecord(&record) {}

    bool Add(const CStockBase& stock)
    {
        if (!m_pRecord->m_vecSubClass.empty()) return m_pRecord->AddStock(stock);
        std::vector<CStockBase>& list = m_pRecord->m_vecStock;
        if (list.size() < kScanLimit) {
            for (const CStockBase& s : list)
                if (SameKey(s, stock)) return false;
        } else {
            for (; m_nIndexed < list.size(); ++m_nIndexed) Index(list, m_nIndexed);
            if (Find(list, stock)) return false;
            list.push_back(stock);
            Index(list, m_nIndexed++);
            return true;
        }
        list.push_back(stock);
        return true;
    }

private:
    static constexpr size_t kScanLimit = 16;
    // Keys are zero-filled after the code, so equal keys have equal bytes.
    static bool SameKey(const CStockBase& a, const CStockBase& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    static size_t Hash(const CStockBase& s)
    {
        uint64_t a = 0;
        uint32_t b = 0;
        std::memcpy(&a, &s, sizeof a);
        std::memcpy(&b, reinterpret_cast<const char*>(&s) + sizeof a, sizeof b);
        // Mixed so that the low bits, which pick the slot, depend on every byte.
        uint64_t h = (a ^ (uint64_t(b) * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 32;
        h *= 0xFF51AFD7ED558CCDULL;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    static_assert(sizeof(CStockBase) == 12, "a key is 12 bytes");

    // An open-addressed table of positions in the list (position + 1; 0 is
    // a free slot), at most half full.
    bool Find(const std::vector<CStockBase>& list, const CStockBase& stock) const
    {
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = Hash(stock) & mask;; i = (i + 1) & mask) {
            const uint32_t slot = m_Slots[i];
            if (slot == 0) return false;
            if (SameKey(list[slot - 1], stock)) return true;
        }
    }
    void Index(const std::vector<CStockBase>& list, size_t position)
    {
        if ((position + 1) * 2 > m_Slots.size()) {
            m_Slots.assign(m_Slots.empty() ? 64 : m_Slots.size() * 2, 0);
            for (size_t p = 0; p < position; ++p) Place(list, p);
        }
        Place(list, position);
    }
    void Place(const std::vector<CStockBase>& list, size_t position)
    {
        const size_t mask = m_Slots.size() - 1;
        size_t i = Hash(list[position]) & mask;
        while (m_Slots[i] != 0) i = (i + 1) & mask;
        m_Slots[i] = static_cast<uint32_t>(position + 1);
    }

    Record* m_pRecord;
    size_t m_nIndexed = 0;
    std::vector<uint32_t> m_Slots;
};

// A set of keys in a flat open-addressed table (at most a quarter full), emptied
// in constant time: a slot belongs to the set only while it carries the
// set's current round. For the many short lists of a file read one after
// another.
class CKeySet {
public:
    // Empties the set, with room for n keys before it grows.
    void Clear(size_t n = 0)
    {
        if (++m_nRound == 0) {  // the rounds wrapped: no slot may look current
            for (Slot& slot : m_Slots) slot.round = 0;
            m_nRound = 1;
        }
        m_nCount = 0;
        if (n * 4 > m_Slots.size()) Grow(n);
    }
    // True when the key was not in the set (it is now).
    bool Insert(const CStockBase& stock)
    {
        if ((m_nCount + 1) * 4 > m_Slots.size()) Grow(m_nCount + 1);
        const TKeyWords w = TKeyWords::Of(stock);
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = w.Home(m_nShift);; i = (i + 1) & mask) {
            Slot& slot = m_Slots[i];
            if (slot.round != m_nRound) {
                slot = Slot{w.lo, w.hi, m_nRound};
                ++m_nCount;
                return true;
            }
            if (slot.lo == w.lo && slot.hi == w.hi) return false;
        }
    }

private:
    static_assert(sizeof(CStockBase) == 12, "a key is 12 bytes");
    struct Slot {
        uint64_t lo = 0;
        uint32_t hi = 0;
        uint32_t round = 0;
    };
    // A table of at least 4 * n slots (a power of two, 256 at least) holding the current keys.
    void Grow(size_t n)
    {
        size_t size = m_Slots.empty() ? 256 : m_Slots.size();
        while (size < n * 4) size *= 2;
        std::vector<Slot> old(size);
        old.swap(m_Slots);
        m_nShift = 64 - static_cast<unsigned>(__builtin_ctzll(size));
        const size_t mask = m_Slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.round != m_nRound) continue;
            size_t i = TKeyWords{slot.lo, slot.hi}.Home(m_nShift);
            while (m_Slots[i].round == m_nRound) i = (i + 1) & mask;
            m_Slots[i] = slot;
        }
    }

    std::vector<Slot> m_Slots;
    unsigned m_nShift = 64;  // 64 - log2 of the table size
    uint32_t m_nRound = 1;
    size_t m_nCount = 0;
};

// Appends the first security of every pair, in order, unless already listed.
template <class Record, class Pairs>
void AppendFirstSecurities(Record& record, const Pairs& pairs)
{
    CUniqueAppender<Record> append(record);
    for (const auto& p : pairs) append.Add(p.m_Stock);
}
