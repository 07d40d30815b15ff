// The report buffer: one security's quote snapshots of the day, in arrival
// order, kept by the market for today's intraday bars.
//
// Storage. A buffer holds its snapshots in one contiguous growing array
// (std::vector with its own growth step, see TStockReportBuf::Append), never
// one allocation per snapshot: a day is about 4,800 snapshots for each of
// several thousand securities.
//
// Threads. Snapshots are appended on the thread that stores quote replies,
// read by host threads and dropped by CMarket::ClearReportBuf. The market's
// map of buffers has its own lock (CMarketImpl::FindReportBufPtr and the other
// map calls); the snapshots of one buffer are guarded by the buffer's own lock
// (m_Lock). Readers never see a live buffer: CMarketImpl::FindReportBuf hands
// out a private copy taken under that lock (an immutable snapshot of the
// buffer at that moment), which the reader may keep as long as it likes.
// Nothing but the market keeps a live buffer beyond one call: the quote
// thread's per-stock cache (CStockImpl::m_ReportBufCache, a weak reference)
// takes a buffer that is still alive to be the one the market holds.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vekdatabase/vekdatabase.h"

struct TStockNowRecord;

// One quote snapshot (an in-memory record; never stored or sent).
struct TReportBufItem {
    uint32_t m_dwTime = 0;    // HHMMSS
    float m_fHigh = 0.0f;     // day high
    float m_fLow = 0.0f;      // day low
    float m_fLast = 0.0f;     // last price
    float m_fVolume = 0.0f;   // cumulative volume
    float m_fAmount = 0.0f;   // cumulative amount
    float m_fInnerVol = 0.0f; // inner volume (traded at the bid)
    float m_fLastVol = 0.0f;  // volume of the latest trade
    uint8_t m_cCarried = 0;   // 1: repeated by the market time without a new quote
};

// The snapshot a real-time update adds: the record's high, low, last, volume,
// amount, inner volume and last-trade volume at dwTime, not carried.
TReportBufItem MakeReportBufItem(const TStockNowRecord& rec, uint32_t dwTime);

struct TStockReportBuf {
    TStockReportBuf() = default;
    TStockReportBuf(const CStockBase& stock, const TReportBufItem& first);
    // Copies the key and the snapshots under the source's lock.
    TStockReportBuf(const TStockReportBuf& other);
    TStockReportBuf& operator=(const TStockReportBuf&) = delete;

    // Number of snapshots (under the lock).
    size_t Count() const;

    // The buffer rule of a real-time update: an empty buffer takes the
    // snapshot; otherwise it is appended only when its volume is greater than
    // the last snapshot's, or whatever its volume when bEqualVolume (the
    // exchange-rate markets, whose volume does not move). True when appended.
    bool Push(const TReportBufItem& item, bool bEqualVolume);
    // The market-time rule for time dwTime (HHMMSS, below 240000): Stop when
    // the last snapshot's time is 240000 or more; Appended when the last
    // snapshot's minute is neither dwTime's nor the one before (a copy of it
    // is appended with time dwTime, carried flag 1 and last-trade volume 0);
    // Passed otherwise, and for an empty buffer.
    enum class ECarry { Passed, Appended, Stop };
    ECarry CarryForward(uint32_t dwTime);
    // The last snapshot is a carried one of time dwTime (0: of any time).
    bool IsLastCarried(uint32_t dwTime) const;

    // The array grows by half its size, at least kMinGrowth items, so a day's
    // snapshots cost about ten moves and end with little spare capacity.
    static constexpr size_t kMinGrowth = 64;

    CStockBase m_Stock;
    // Guarded by m_Lock in a buffer held by a market; a copy handed out by
    // FindReportBuf is the reader's own and needs no lock.
    std::vector<TReportBufItem> m_Items;
    mutable std::mutex m_Lock;

private:
    void AppendLocked(const TReportBufItem& item);
    // The last snapshot's volume, beside the lock: the append rule then does
    // not wait for the array's tail to be read.
    float m_fBackVolume = 0.0f;
};
