// TStockCapitalFlow: the capital-flow figures of one Shanghai or Shenzhen
// A-share. The SH and SZ markets create one per A-share when they are
// installed and hand it to the stock object, which forwards its capital-flow
// operations here. The merge of replies and report fields is filled in with
// the capital-flow store; for now the record keeps its serial only.
#pragma once

#include <cstdint>
#include <map>

class CCapitalFlow;

struct TCapitalFlowRecord {
    float v[12] = {};
    float cum[12] = {};
};

struct TStockCapitalFlow {
    uint8_t m_bHasTotals = 0;
    float m_fTotals[12] = {};
    uint16_t m_wCapitalSerial = 0;
    std::map<int16_t, TCapitalFlowRecord> m_mapRecord;

    uint16_t GetCapitalSerialNo() const { return m_wCapitalSerial; }
    // One block of a capital-flow reply (nSize bytes, checked by the caller).
    bool MergeReply(const uint8_t* pBlock, int nSize, int nHeadSize, int nItemSize);
    bool SetField(uint8_t cFieldID, float fValue);
    bool GetCapitalFlow(short nIndex, CCapitalFlow& out) const;
};
