// The period codes of the K-line packets, in one table that the requests and
// the reply savers share.
//
//   wire code: the period byte of the bar-count (0x51) and backward (0x5C)
//              requests; every id without a row sends 1 (day bars).
//   base code: the period byte of the date-range request (0x52): the period
//              whose bars the server sends, from which the asked period is
//              rebuilt; 0 where the request builds nothing.
// A base code is the wire code of its base period, so one reverse map serves
// the replies of all three requests.
#pragma once

#include <cstdint>

struct TKLineWireRow {
    int32_t m_nPeriod;   // EKLinePeriod id
    uint8_t m_cWire;
    uint8_t m_cBase;
};

inline constexpr TKLineWireRow s_KLineWireTable[] = {
    {1, 7, 7},    // MIN1
    {2, 8, 8},    // MIN5
    {3, 9, 8},    // MIN15
    {4, 10, 8},   // MIN30
    {5, 11, 8},   // MIN60
    {6, 12, 8},   // MIN120
    {7, 13, 0},   // id 7
    {8, 1, 1},    // DAY
    {9, 2, 1},    // WEEK
    {10, 3, 1},   // MONTH
    {11, 4, 1},   // QUARTER
    {12, 5, 1},   // HALFYEAR
    {13, 6, 1},   // YEAR
    {14, 15, 15}, // SECOND5
    {15, 16, 16}, // SECOND15
};

inline constexpr const TKLineWireRow* FindKLineWireRow(int32_t period)
{
    for (const TKLineWireRow& row : s_KLineWireTable)
        if (row.m_nPeriod == period) return &row;
    return nullptr;
}

// The wire code of a period (1 for every id without a row).
inline constexpr uint8_t KLineWireCode(int32_t period)
{
    const TKLineWireRow* row = FindKLineWireRow(period);
    return row ? row->m_cWire : 1;
}

// The base code of a period, 0 when the date-range request has none.
inline constexpr uint8_t KLineBaseCode(int32_t period)
{
    const TKLineWireRow* row = FindKLineWireRow(period);
    return row ? row->m_cBase : 0;
}

// The period of a wire (or base) code; 0 for a code no period sends.
inline constexpr int32_t KLinePeriodFromWireCode(uint8_t code)
{
    for (const TKLineWireRow& row : s_KLineWireTable)
        if (row.m_cWire == code) return row.m_nPeriod;
    return 0;
}
