// Stock-connect holding records of one security, as the holdings lists of the
// data server give them. Every field is the integer the server sends for its
// column (a decimal text or a floating cell converted to a 64-bit integer).
#pragma once

#include <cstdint>

// Northbound holding: 17 signed 64-bit integers, in the order of their columns
// "hold_count", "holding_shares", "hold_value", "pct_holding_shares",
// "hold_cost", "continuous_hold", "net_amount_prev", "hold_chg_prev",
// "net_amount_3d", "hold_chg_3d", "net_amount_5d", "hold_chg_5d",
// "net_amount_20d", "hold_chg_20d", "net_amount_60d", "hold_chg_60d",
// "freeshare".
struct TNorthSouthFundHsgt {
    int64_t m_nHoldCount;
    int64_t m_nHoldingShares;
    int64_t m_nHoldValue;
    int64_t m_nPctHoldingShares;
    int64_t m_nHoldCost;
    int64_t m_nContinuousHold;
    int64_t m_nNetAmountPrev;
    int64_t m_nHoldChgPrev;
    int64_t m_nNetAmount3d;
    int64_t m_nHoldChg3d;
    int64_t m_nNetAmount5d;
    int64_t m_nHoldChg5d;
    int64_t m_nNetAmount20d;
    int64_t m_nHoldChg20d;
    int64_t m_nNetAmount60d;
    int64_t m_nHoldChg60d;
    int64_t m_nFreeShare;
};
static_assert(sizeof(TNorthSouthFundHsgt) == 17 * 8, "17 signed 64-bit fields");

// Southbound holding (both lists): 10 signed 64-bit integers, in the order of
// their columns "holding_shares", "hold_value", "pct_float_shares",
// "pct_tot_shares", "hold_shares_chg", "hold_shares_chg_ratio",
// "hold_chg_float_pct", "net_amount_prev", "hold_chg_prev", "freeshare".
struct TNorthSouthFundGgtHS {
    int64_t m_nHoldingShares;
    int64_t m_nHoldValue;
    int64_t m_nPctFloatShares;
    int64_t m_nPctTotShares;
    int64_t m_nHoldSharesChg;
    int64_t m_nHoldSharesChgRatio;
    int64_t m_nHoldChgFloatPct;
    int64_t m_nNetAmountPrev;
    int64_t m_nHoldChgPrev;
    int64_t m_nFreeShare;
};
static_assert(sizeof(TNorthSouthFundGgtHS) == 10 * 8, "10 signed 64-bit fields");
