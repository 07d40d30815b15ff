// The market-limit store of a market: the latest value of each limit kind
// (the push) and the minute series of each kind (a file per kind in the
// market folder). CMarketImpl's market-limit members (MarketLimit.cpp) apply
// the replies the decoders accepted (Channel/QuoteReply.h).
//
// Threads. The values are written on the framework thread and read by host
// threads: the map has its own leaf-level lock and readers copy out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "QuoteReply.h"

// The stored market-limit minute series of one kind (what
// GetMarketLimitMinute hands to the host).
struct TMarketLimitSeries {
    int32_t nDate = 0;        // the first record's first word
    float fTotalLimit = 0.0f; // the first record's base value
    struct TPoint {
        uint32_t dwTime;      // HHMM
        float fValue;         // base value - minute value
    };
    std::vector<TPoint> points;
    char cMarketID = 127;
    char cKind = 1;
};

// The values of each kind, under their own lock.
struct TMarketLimitStore {
    void Clear();
    void Set(const TMarketLimitValue& v);
    bool Get(char cKind, TMarketLimitValue& out) const;

    mutable std::mutex m_LimitLock;
    std::map<char, TMarketLimitValue> m_mapLimitValue;
};
