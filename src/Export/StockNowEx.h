// One security's real-time quote as handed to the host, and the display text
// of the ex-rights adjustment mode.
#pragma once

#include <cstdint>

#include "QuoteDataApi.h"
#include "QuoteDataType.h"
#include "mfc/mfc.h"

class CStock;

// Ex-rights adjustment mode.
enum EKLineCq : int32_t
{
    CQ_BACKWARD = -1, // adjusted to the oldest level
    CQ_NONE = 0,
    CQ_FORWARD = 1,   // adjusted to today's level
};

// "后复权", "不复权", "前复权" for -1, 0, 1; the empty text for every other value.
QUOTEDATA_API const CString& g_GetCQStateString(EKLineCq cq);

// The fields of CStockNowEx, in order.
struct QUOTEDATA_API TStockNowExData
{
    float m_fLimitUp;
    float m_fLimitDown;
    float m_fPreClose;
    float m_fOpen;
    float m_fHigh;
    float m_fLow;
    float m_fNewPrice;   // last price
    float m_fVolume;
    float m_fAmount;
    float m_fBidPrice[10];
    float m_fAskPrice[10];
    float m_fBidVol[10];
    float m_fAskVol[10];
    float m_fInterest;   // accrued interest per unit (bonds)
    float m_fWeibi;      // order imbalance ratio
    float m_fWeicha;     // order imbalance difference

    // Hong Kong block (markets 72, 16, 17).
    float m_fHK1[4];
    uint8_t m_cHK2;
    float m_fHK3[5];
    uint8_t m_cHK4;
    float m_fHK5[3];
    uint8_t m_cHK6;
    float m_fHK7[4];

    // Index block (main type 0x100).
    uint32_t m_dwIndexCount[3];
    float m_fIndexValue[4];
    SStockKey m_IndexKey;  // related security; market 127 by default
    float m_fIndex2[2];
    uint32_t m_dwIndex3[2];
    float m_fIndex4;
    uint32_t m_dwIndex5;
    float m_fIndex6[8];

    float m_fBond[13];     // bond block (0x300); the first is the accrued interest
    float m_fFund[8];      // fund block (0x500)

    // Listed-fund market block (market 70).
    uint32_t m_dwLof1;
    float m_fLof2[10];
    uint8_t m_cLof3;
    float m_fLof4[2];

    float m_fOption[4];    // option block (0x400)
    float m_fFutures[6];   // futures block (0x600)

    // Transfer-system block (markets 6, 7).
    uint8_t m_cTransfer[4];
    uint16_t m_wTransfer;

    float m_fStock[6];     // A-share block (0x200 of markets 0 and 1)
    char m_cStatus;        // trading status character
    float m_fStock7;       // A-share block, continued
    uint32_t m_dwStock8;
    float m_fStock9;

    uint32_t m_dwRecordValue; // count of the day as the record carries it
    float m_fInnerVol;     // volume traded at the bid
    float m_fOuterVol;     // volume minus inner volume, >= 0
    float m_fTail[7];      // tail values; [6] is Junjia, the average price
    uint16_t m_wSpare;
    uint32_t m_dwTime;     // quote time
    uint8_t m_cLastByte;
};

class QUOTEDATA_API CStockNowEx : public TStockNowExData
{
public:
    CStockNowEx() { Reset(); }
    ~CStockNowEx() {}

    // Every field 0, except the index key's market (127), the status (' ')
    // and the fifth and sixth tail values (FLT_MIN).
    void Reset();

    // Level 1..10; any other level gives 0.
    float BIDPRICE(int level) const;
    float ASKPRICE(int level) const;
    float BIDVOL(int level) const;
    float ASKVOL(int level) const;
    float Weibi() const { return m_fWeibi; }
    float Weicha() const { return m_fWeicha; }
    float Junjia() const { return m_fTail[6]; }
    // Last price, or the previous close when there is none.
    float NEWPRICE() const;
    // Bid (ask) price 1, or NEWPRICE when there is none.
    float NEWBIDPRICE() const;
    float NEWASKPRICE() const;
    // The last price when there is one. Otherwise stock is bound; during the
    // opening call auction of a security of markets 0, 1, 7 or 77 an index
    // gives the previous close and any other security bid 1 when it equals
    // ask 1 (the matched auction price); every other case the last price.
    float NewPriceEx(CStock& stock) const;
};
