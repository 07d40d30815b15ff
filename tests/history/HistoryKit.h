// History cache tests: a market of one security with a day schedule in a fresh
// data root, hooks that count the cache manager's queue calls, and builders of
// the history replies and of the request bytes the savers read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HistoryCaches.h"
#include "HistoryRecords.h"
#include "KLinePeriod.h"
#include "MarketImpl.h"
#include "StockImpl.h"
#include "support/MarketFixture.h"
#include "vekutil/ByteReader.h"

using Bytes = std::vector<uint8_t>;

// Counts the queue calls per queue; the policies agree (or refuse, when set).
struct CountingHooks : IHistoryCacheHooks {
    std::atomic<int> saves[3]{};
    std::atomic<int> deletes[3]{};
    bool refuse = false;
    void QueueSave(EHistoryQueue q, CStockImpl*) override { ++saves[static_cast<int>(q)]; }
    void QueueDelete(EHistoryQueue q, CStockImpl*) override { ++deletes[static_cast<int>(q)]; }
    bool CanDeleteKLineCache(CStockImpl*, int, uint32_t, uint32_t) override { return !refuse; }
    bool CanDeleteMinuteCache(CStockImpl*, uint32_t, uint32_t) override { return !refuse; }
    bool CanDeleteTraceCache(uint32_t) override { return !refuse; }
    int Saves(EHistoryQueue q) const { return saves[static_cast<int>(q)]; }
    int Deletes(EHistoryQueue q) const { return deletes[static_cast<int>(q)]; }
};

class HistoryTest : public MarketFixture {
protected:
    void SetUp() override
    {
        MarketFixture::SetUp();
        m_pMarket = std::make_unique<CTestMarket>(0);
        m_pStock = m_pMarket->AddStock("600000");
        m_pMarket->m_TradeTime = MakeDaySchedule();
        m_pMarket->Finish();
        m_pPrevHooks = SetHistoryCacheHooks(&hooks);
    }
    void TearDown() override
    {
        SetHistoryCacheHooks(m_pPrevHooks);
        m_pMarket.reset();
        MarketFixture::TearDown();
    }
    static CMarketTradeTime MakeDaySchedule()
    {
        CMarketTradeTime tt;
        tt.SetMatchTime(TMarketPeriodTime(915, 925));
        tt.SetCloseMatchTime(TMarketPeriodTime(1457, 1500));
        tt.AddPeriodTime(TMarketPeriodTime(930, 1130));
        tt.AddPeriodTime(TMarketPeriodTime(1300, 1500));
        return tt;
    }
    CStockImpl& Stock() { return *m_pStock; }

    CountingHooks hooks;
    std::unique_ptr<CTestMarket> m_pMarket;
    CStockImpl* m_pStock = nullptr;
    IHistoryCacheHooks* m_pPrevHooks = nullptr;
};

// ---- replies ----
inline Bytes Head(uint8_t type) { return Bytes{type, 0, 0}; }

// A K-line bar of the given date, close = price.
inline Bytes BarBytes(uint32_t date, float price)
{
    Bytes out;
    ByteWriter w(out);
    w.i64(CSmartTime(date, 0).GetTime64());
    for (int i = 0; i < 4; ++i) w.f32(price);
    w.f32(100);   // volume
    w.f32(1000);  // amount
    w.u32(7);
    w.u32(0);
    w.f32(0);
    return out;
}

// {type; index; u16 n; bars} for n consecutive calendar days from firstDate.
inline Bytes KLineReply(uint8_t type, int n, uint32_t firstDate = 20240101, float price = 10)
{
    Bytes out = Head(type);
    ByteWriter w(out);
    w.u16(static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i) {
        // Calendar days: replies merge by date, so every bar needs a valid date of its own.
        const CSmartTime day = CSmartTime(firstDate, 0) + CTimeSpan(i, 0, 0, 0);
        Bytes bar = BarBytes(static_cast<uint32_t>(day.GetDatelong()), price + static_cast<float>(i));
        out.insert(out.end(), bar.begin(), bar.end());
    }
    return out;
}

// A bar-count request (0x51) for a wire code and start.
inline Bytes KLineRequest(uint8_t wire, uint16_t start = 0)
{
    Bytes out(19, 0);
    out[0] = 0x51;
    out[3] = 0;
    std::memcpy(&out[4], "600000", 6);
    out[14] = wire;
    std::memcpy(&out[15], &start, 2);
    return out;
}

// A tick reply (0x4F): n ticks, cumulative volume 10 per tick, times from 093000.
inline Bytes TraceReply(int n, uint32_t firstTime = 93000)
{
    Bytes out = Head(0x4F);
    ByteWriter w(out);
    w.u32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        w.u32(firstTime + static_cast<uint32_t>(i));
        w.f32(10.0f + static_cast<float>(i));
        w.f32(10.0f * static_cast<float>(i + 1));
        w.f32(100.0f * static_cast<float>(i + 1));
        w.u32(static_cast<uint32_t>(i + 1));
        w.f32(1.0f);
        w.u8(1);
        w.f32(2.0f);
        w.f32(3.0f);
        w.u32(4);
        w.f32(5.0f);
    }
    return out;
}

// An auction tick reply (0x4D or 0x5F) with the given times.
inline Bytes AuctionReply(uint8_t type, const std::vector<uint32_t>& times)
{
    Bytes out = Head(type);
    ByteWriter w(out);
    w.u32(static_cast<uint32_t>(times.size()));
    for (uint32_t t : times) {
        w.u32(t);
        w.f32(10.0f);
        w.f32(100.0f);
        w.f32(1000.0f);
        w.u32(3);
        w.f32(1.0f);
        w.u8(2);
    }
    return out;
}

inline Bytes TraceRequest(uint16_t count)
{
    Bytes out(16, 0);
    out[0] = 0x4F;
    std::memcpy(&out[3], &count, 2);
    out[5] = 0;
    std::memcpy(&out[6], "600000", 6);
    return out;
}

// A minute reply (0x44): n minutes of price 10 + i.
inline Bytes MinuteReply(int n)
{
    Bytes out = Head(0x44);
    ByteWriter w(out);
    w.u16(static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i) {
        w.f32(10.0f + static_cast<float>(i));
        w.f32(100.0f);
        w.f32(1000.0f);
        w.f32(9.5f);
    }
    return out;
}

// An extension reply: 0x43 items {u16, u16}; 0x49 {u32, f32}; 0x4A {f32, f32}.
inline Bytes MinuteExtReply(uint8_t type, int n, uint32_t base)
{
    Bytes out = Head(type);
    ByteWriter w(out);
    w.u16(static_cast<uint16_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint32_t v = base + static_cast<uint32_t>(i);
        if (type == 0x43) {
            w.u16(static_cast<uint16_t>(v));
            w.u16(static_cast<uint16_t>(v + 1));
        } else if (type == 0x49) {
            w.u32(v);
            w.f32(static_cast<float>(v));
        } else {
            w.f32(static_cast<float>(v));
            w.f32(static_cast<float>(v + 1));
        }
    }
    return out;
}

// An ex-rights reply (0x5E): n records dated from date, the text field "text".
inline Bytes CQReply(int n, uint32_t checksum, int32_t date = 20230601)
{
    Bytes out = Head(0x5E);
    ByteWriter w(out);
    w.u16(static_cast<uint16_t>(n));
    w.u32(checksum);
    for (int i = 0; i < n; ++i) {
        Bytes rec(392, 0);
        const int32_t d = date + i;
        std::memcpy(rec.data(), &d, 4);
        std::memcpy(rec.data() + 24, "text", 4);
        out.insert(out.end(), rec.begin(), rec.end());
    }
    return out;
}

inline Bytes CQRequest(int32_t checksum)
{
    Bytes out(18, 0);
    out[0] = 0x5E;
    std::memcpy(&out[4], "600000", 6);
    std::memcpy(&out[14], &checksum, 4);
    return out;
}

// The whole file as bytes (empty when missing).
Bytes ReadFileBytes(const CString& path);
// Replaces the file with the bytes.
void WriteFileBytes(const CString& path, const Bytes& bytes);
