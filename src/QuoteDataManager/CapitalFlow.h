// TStockCapitalFlow: the capital-flow figures of one Shanghai or Shenzhen
// A-share: twelve running values of the day (the totals) and, per numbered
// record, its own twelve values and their sums with the totals.
//
// The SH and SZ markets create one per A-share when they are installed and
// hand it to the stock object, which forwards its capital-flow operations
// here. Replies and report fields are merged on the quote receive thread while
// host threads read: every operation takes the store's own short lock, and
// readers copy the values out under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

class CCapitalFlow;

struct TCapitalFlowRecord {
    float v[12] = {};    // the record's own values
    float cum[12] = {};  // v plus the running totals
};

struct TStockCapitalFlow {
    // A reply block: u16 stock index, u16 capital serial, u16 item count n, a head of H bytes
    // (a u16, then the 10 running values) and n items of I bytes (i16 key, 10 values). A head or
    // item shorter than this contributes nothing.
    static constexpr int kMinPartSize = 42;

    // One block of a capital-flow reply, nSize bytes long (the block is read only inside them).
    // True; the block's serial is taken whenever its first 6 bytes are there.
    bool MergeReply(const uint8_t* pBlock, int nSize, int nHeadSize, int nItemSize);
    // One report field (ids 0x40 to 0x73; others are ignored). True.
    bool SetField(uint8_t cFieldID, float fValue);
    // Index 0: the totals (false until some arrived); index i >= 1: record i - 1 (false when missing).
    bool GetCapitalFlow(short nIndex, CCapitalFlow& out) const;
    uint16_t GetCapitalSerialNo() const;

private:
    // The steps below run under m_mutex.
    void SetRecord(int16_t nKey, const float (&v)[10]);
    void SetRecordField(int16_t nKey, int nPosition, float fValue);
    void AddTotalsToRecords(uint8_t cFieldID, float fValue);

    mutable std::mutex m_mutex;
    uint8_t m_bHasTotals = 0;
    float m_fTotals[12] = {};
    uint16_t m_wCapitalSerial = 0;
    std::map<int16_t, TCapitalFlowRecord> m_mapRecord;
};
