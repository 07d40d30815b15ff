/*
 * Resets a quote and reads prices from it with fallbacks, and maps the adjustment mode to its
 * display text.
 */
#include "StockNowEx.h"

#include <cfloat>
#include <cmath>

#include "GbkText.h"

namespace {

constexpr float kEpsilon = 1e-5f;

float Level(const float (&levels)[10], int level)
{
    // Levels count from 1, so level 1 reads element 0 and level 10 element 9.
    return level >= 1 && level <= 10 ? levels[level - 1] : 0.0f;
}

} // namespace

const CString& g_GetCQStateString(EKLineCq cq)
{
    // Static storage keeps the returned references valid after the call.
    static const CString texts[4] = {kGbkCqBackward, kGbkCqNone, kGbkCqForward, ""};
    switch (cq) {
    case CQ_BACKWARD: return texts[0];
    case CQ_NONE: return texts[1];
    case CQ_FORWARD: return texts[2];
    default: return texts[3];
    }
}

void CStockNowEx::Reset()
{
    // Zeroes the whole data part, so it must precede the nonzero defaults below.
    static_cast<TStockNowExData&>(*this) = TStockNowExData{};
    m_IndexKey.m_cMarket = 127;
    m_cStatus = ' ';
    m_fTail[4] = FLT_MIN;
    m_fTail[5] = FLT_MIN;
}

float CStockNowEx::BIDPRICE(int level) const { return Level(m_fBidPrice, level); }
float CStockNowEx::ASKPRICE(int level) const { return Level(m_fAskPrice, level); }
float CStockNowEx::BIDVOL(int level) const { return Level(m_fBidVol, level); }
float CStockNowEx::ASKVOL(int level) const { return Level(m_fAskVol, level); }

float CStockNowEx::NEWPRICE() const
{
    return std::fabs(m_fNewPrice) > kEpsilon ? m_fNewPrice : m_fPreClose;
}

float CStockNowEx::NEWBIDPRICE() const
{
    // Falls back in steps: with bid 1 and last price both 0 and a previous close of 10.5, the
    // result is 10.5.
    return std::fabs(m_fBidPrice[0]) > kEpsilon ? m_fBidPrice[0] : NEWPRICE();
}

float CStockNowEx::NEWASKPRICE() const
{
    return std::fabs(m_fAskPrice[0]) > kEpsilon ? m_fAskPrice[0] : NEWPRICE();
}
