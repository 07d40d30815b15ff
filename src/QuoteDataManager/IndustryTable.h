// The industry map of the class store: security -> the name of its industry
// class, in a flat open-addressed table of the keys' bytes with a position
// in a list of names (each block name held once, not once per security).
// Built aside by the block file read and swapped in whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

// A key's 12 bytes as two words, and the slot a table of 2^(64 - nShift)
// slots gives it: two independent products, folded, the slot taken from the
// high bits, which depend on every byte of the key.
struct TKeyWords {
    uint64_t lo = 0;  // bytes 0 to 7
    uint32_t hi = 0;  // bytes 8 to 11

    static TKeyWords Of(const CStockBase& stock)
    {
        static_assert(sizeof(CStockBase) == 12, "a key is 12 bytes");
        TKeyWords w;
        std::memcpy(&w.lo, &stock, sizeof w.lo);
        std::memcpy(&w.hi, reinterpret_cast<const char*>(&stock) + sizeof w.lo, sizeof w.hi);
        return w;
    }
    size_t Home(unsigned nShift) const
    {
        const uint64_t h = lo * 0x9E3779B97F4A7C15ULL ^ (uint64_t(hi) + 1) * 0xC2B2AE3D27D4EB4FULL;
        return static_cast<size_t>((h ^ (h >> 29)) >> nShift);
    }
};

class CIndustryTable {
public:
    // Appends a name; its position, for Insert.
    uint32_t AddName(const CString& name)
    {
        m_Names.push_back(name);
        return static_cast<uint32_t>(m_Names.size() - 1);
    }
    // Maps the stock to the name at nName unless it is mapped already (the
    // first mapping stays); true when it was not.
    bool Insert(const CStockBase& stock, uint32_t nName)
    {
        if ((m_nCount + 1) * 2 > m_Slots.size()) Grow();
        const TKeyWords w = TKeyWords::Of(stock);
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = w.Home(m_nShift);; i = (i + 1) & mask) {
            Slot& slot = m_Slots[i];
            if (slot.nName == kFree) {
                slot = Slot{w.lo, w.hi, nName};
                ++m_nCount;
                return true;
            }
            if (slot.lo == w.lo && slot.hi == w.hi) return false;
        }
    }
    // The name the stock maps to; null when it maps to none.
    const CString* Find(const CStockBase& stock) const
    {
        if (m_Slots.empty()) return nullptr;
        const TKeyWords w = TKeyWords::Of(stock);
        const size_t mask = m_Slots.size() - 1;
        for (size_t i = w.Home(m_nShift);; i = (i + 1) & mask) {
            const Slot& slot = m_Slots[i];
            if (slot.nName == kFree) return nullptr;
            if (slot.lo == w.lo && slot.hi == w.hi) return slot.nName == kErased ? nullptr : &m_Names[slot.nName];
        }
    }
    // Every security mapped to that name maps to none from now on.
    void EraseName(const CString& name)
    {
        // Nothing allocated (the store calls this under its write lock); a
        // name is listed once when the table comes from a block file.
        for (size_t i = 0; i < m_Names.size(); ++i) {
            if (m_Names[i] != name) continue;
            for (Slot& slot : m_Slots)
                if (slot.nName == i) slot.nName = kErased;  // its probe chain stays
        }
    }
    // Every security mapped to oldName maps to newName.
    void RenameName(const CString& oldName, const CString& newName)
    {
        for (CString& name : m_Names)
            if (name == oldName) name = newName;
    }
    void swap(CIndustryTable& other) noexcept
    {
        m_Slots.swap(other.m_Slots);
        m_Names.swap(other.m_Names);
        std::swap(m_nShift, other.m_nShift);
        std::swap(m_nCount, other.m_nCount);
    }

private:
    static constexpr uint32_t kFree = 0xFFFFFFFFu;
    static constexpr uint32_t kErased = 0xFFFFFFFEu;
    struct Slot {
        uint64_t lo = 0;
        uint32_t hi = 0;
        uint32_t nName = kFree;
    };
    static_assert(sizeof(Slot) == 16, "a slot is a key and a position");
    // Twice the slots (a power of two, 1024 at least), the mappings placed again.
    void Grow()
    {
        const size_t size = m_Slots.empty() ? 1024 : m_Slots.size() * 2;
        std::vector<Slot> old(size);
        old.swap(m_Slots);
        m_nShift = 64 - static_cast<unsigned>(__builtin_ctzll(size));
        const size_t mask = size - 1;
        for (const Slot& slot : old) {
            if (slot.nName == kFree) continue;
            size_t i = TKeyWords{slot.lo, slot.hi}.Home(m_nShift);
            while (m_Slots[i].nName != kFree) i = (i + 1) & mask;
            m_Slots[i] = slot;
        }
    }

    std::vector<Slot> m_Slots;
    std::vector<CString> m_Names;
    unsigned m_nShift = 64;  // 64 - log2 of the table size
    size_t m_nCount = 0;
};
