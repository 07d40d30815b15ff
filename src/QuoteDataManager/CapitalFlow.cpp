/*
 * Keeps the capital-flow figures current from two sources, whole reply blocks and single report
 * fields, and copies twelve floats out to readers. A block brings own values and totals, from
 * which FillGroup derives the last two of twelve, while a field overwrites one total or one record
 * sum. When totals change, the affected record sums are rebuilt from the records' own values. The
 * public operations lock m_mutex once and the private steps expect it held, so a step must not
 * call a public operation.
 */
#include "CapitalFlow.h"

#include <cstdlib>
#include <cstring>

#include "CapitalFlowTypes.h"  // CCapitalFlow

namespace {

// The totals index of the pair positions 0..9 of the report fields and record fields:
// 0, 5, 1, 6, 2, 7, 3, 8, 4, 9.
constexpr int kPairIndex[10] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void ReadValues(const uint8_t* p, float (&v)[10]) { std::memcpy(v, p, sizeof v); }

// Values 0..9 from v; 10 and 11 derived.
void FillGroup(float (&out)[12], const float (&v)[10])
{
    for (int i = 0; i < 10; ++i)
        out[i] = v[i];
    out[10] = v[0] - v[5];
    out[11] = (v[1] + v[2] + v[3] + v[4]) - (v[6] + v[7] + v[8] + v[9]);
}

}  // namespace

void TStockCapitalFlow::SetRecord(int16_t nKey, const float (&v)[10])
{
    // Key 0 stands for the totals, also when an item of a block carries it, so m_mapRecord gets no
    // entry 0. The stored sums are redone because they were made with the old totals.
    if (nKey == 0) {
        m_bHasTotals = 1;
        FillGroup(m_fTotals, v);
        for (auto& [key, rec] : m_mapRecord)
            for (int i = 0; i < 12; ++i)
                rec.cum[i] = rec.v[i] + m_fTotals[i];
        return;
    }
    TCapitalFlowRecord& rec = m_mapRecord[nKey];
    FillGroup(rec.v, v);
    // Before any totals exist the sums keep what they had, zeros for a new record; the key 0
    // branch fills them later.
    if (m_bHasTotals)
        for (int i = 0; i < 12; ++i)
            rec.cum[i] = m_fTotals[i] + rec.v[i];
}

bool TStockCapitalFlow::MergeReply(const uint8_t* pBlock, int nBlockSize, int nHeadSize, int nItemSize)
{
    if (pBlock == nullptr || nBlockSize < 6 || nHeadSize < 0 || nItemSize < 0)
        return true;
    const size_t nSize = static_cast<size_t>(nBlockSize);
    const size_t n = ReadU16(pBlock + 4);
    const size_t head = static_cast<size_t>(nHeadSize), item = static_cast<size_t>(nItemSize);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Items follow the head at 6 + H, one every I bytes; each is read only when it lies inside
    // the block. Items are merged before the totals, so the final sums use the new totals.
    if (item >= kMinPartSize) {
        for (size_t k = 0; k < n; ++k) {
            // With H = I = 42 and n = 2 the items start at 48 and 90, so the second is read only
            // if the block has 132 bytes.
            const size_t at = 6 + head + k * item;
            if (at + item > nSize)
                break;
            float v[10];
            ReadValues(pBlock + at + 2, v);
            // The absolute value is taken as int, so -32768 becomes 32768 and is held to 32767;
            // keys -3 and 3 share one record.
            const int key = std::abs(static_cast<int>(static_cast<int16_t>(ReadU16(pBlock + at))));
            SetRecord(static_cast<int16_t>(key > INT16_MAX ? INT16_MAX : key), v);
        }
    }
    if (head >= kMinPartSize && 6 + head <= nSize) {
        float v[10];
        ReadValues(pBlock + 8, v);
        SetRecord(0, v);
    }
    m_wCapitalSerial = ReadU16(pBlock + 2);
    return true;
}

void TStockCapitalFlow::SetRecordField(int16_t nKey, int nPosition, float fValue)
{
    // Creates the record when missing, with zero own values. The sum written here lasts until the
    // matching total changes and rebuilds it from v.
    TCapitalFlowRecord& rec = m_mapRecord[nKey];
    if (nPosition == 0)
        rec.cum[11] = fValue;
    else if (nPosition >= 1 && nPosition <= 10)
        rec.cum[kPairIndex[nPosition - 1]] = fValue;
}

void TStockCapitalFlow::AddTotalsToRecords(uint8_t cFieldID, float fValue)
{
    int j = -1;
    if (cFieldID == 0x40)
        j = 10;
    else if (cFieldID == 0x41)
        j = 11;
    else if (cFieldID >= 0x49 && cFieldID <= 0x52)
        j = kPairIndex[cFieldID - 0x49];
    if (j < 0)
        return;
    for (auto& [key, rec] : m_mapRecord)
        rec.cum[j] = rec.v[j] + fValue;
}

bool TStockCapitalFlow::SetField(uint8_t cFieldID, float fValue)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cFieldID >= 0x40 && cFieldID <= 0x52) {
        m_bHasTotals = 1;
        if (cFieldID == 0x40)
            m_fTotals[10] = fValue;
        else if (cFieldID == 0x41)
            m_fTotals[11] = fValue;
        else if (cFieldID >= 0x49)
            m_fTotals[kPairIndex[cFieldID - 0x49]] = fValue;
        AddTotalsToRecords(cFieldID, fValue);
    } else if (cFieldID >= 0x53 && cFieldID <= 0x5D) {
        // Eleven ids per record: 0x55 is position 2, so kPairIndex[1] = 5 and cum[5] of record 2
        // is set.
        SetRecordField(2, cFieldID - 0x53, fValue);
    } else if (cFieldID >= 0x5E && cFieldID <= 0x68) {
        SetRecordField(4, cFieldID - 0x5E, fValue);
    } else if (cFieldID >= 0x69 && cFieldID <= 0x73) {
        SetRecordField(9, cFieldID - 0x69, fValue);
    }
    return true;
}

bool TStockCapitalFlow::GetCapitalFlow(short nIndex, CCapitalFlow& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nIndex == 0) {
        if (!m_bHasTotals)
            return false;
        std::memcpy(out.m_fValue, m_fTotals, sizeof m_fTotals);
        return true;
    }
    if (nIndex < 1)
        return false;
    // Index 3 reads the sums of key 2; index 1 finds nothing, as key 0 goes to the totals.
    const auto it = m_mapRecord.find(static_cast<int16_t>(nIndex - 1));
    if (it == m_mapRecord.end())
        return false;
    std::memcpy(out.m_fValue, it->second.cum, sizeof it->second.cum);
    return true;
}

uint16_t TStockCapitalFlow::GetCapitalSerialNo() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wCapitalSerial;
}
