// The stock lists of the real-time requests, resolved to stock objects.
//
// A real-time reply (0x3C, 0x3E) answers a request whose stock list the
// request bytes hold, and each of its blocks carries its position in that
// list. The first reply to a request reads the list's keys once; each key's
// stock is looked up the first time a block of it arrives and kept with the
// generation of the market it was found in (CMarketImpl::GetNowGeneration):
// a later block of the same position takes the stock straight from the list
// while that market is the one installed, and looks it up again once the
// market was replaced. A list is known by the request's bytes themselves
// (compared whole), never by their address, so a request freed and another
// built in its place cannot take a stale list.
//
// One object per thread that stores quote replies (the framework thread);
// not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vekdatabase/vekdatabase.h"

#include "MarketImpl.h"
#include "QuoteReply.h"

class CStockNowLists {
public:
    // The market installed under an id, held by the caller at least until the
    // next call with another id (the reply storage's market cursor); or null.
    using MarketOf = std::function<CMarketImpl*(char cMarketID)>;

    // Stores one real-time reply: the blocks in order, runs of consecutive
    // blocks of one market handed to it together (SaveStockNowItems). The
    // decoder's refusal, or eAccepted.
    EQuoteReplyRefusal SaveReply(const uint8_t* packet, size_t length, const uint8_t* request,
                                 const MarketOf& marketOf);

    // The lists kept, the most recent first (at most kMaxLists).
    static constexpr size_t kMaxLists = 8;
    size_t ListCount() const { return m_Lists.size(); }
    // Stock lookups done so far (each key once per market generation).
    uint64_t Lookups() const { return m_nLookups; }

private:
    struct TEntry {
        CStockBase m_Key;
        bool m_bKey = false;            // the request holds a readable key here
        uint64_t m_nGeneration = 0;     // the market's generation m_pStock was found in (0: none yet)
        CStockImpl* m_pStock = nullptr; // null: not in that market
    };
    struct TList {
        std::vector<uint8_t> m_Request;  // the request's bytes (5 + 14 count)
        std::vector<TEntry> m_Entries;   // by position
    };
    TList& ListOf(const uint8_t* request);

    std::vector<TList> m_Lists;
    std::vector<TStockNowBlockRef> m_Blocks;
    std::vector<CMarketImpl::TStockNowItem> m_Items;
    uint64_t m_nLookups = 0;
};
