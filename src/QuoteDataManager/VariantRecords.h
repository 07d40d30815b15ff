// Static-record layouts of the ten market variants.
//
// Every record starts with the common head (TStockDataRecord, offsets 0..33);
// the tail and the record size belong to the market. The records are the rows
// of "STOCKDATA.Dt" (version 1001 for every market), so each layout below is a
// file format: packed, little-endian, sizes and offsets asserted.
//
// Text fields are NUL-terminated and at most size - 1 bytes long, except the
// two 10-byte GZ codes (base stock, tender-offer stock), which are not
// terminated when they are 10 characters long.
//
// Each layout also has a traits type (TLayoutSH, ...) that lists the offset of
// every field the market and stock variants read or write; -1 means the
// market's record has no such field. The market and stock templates
// (MarketVariants.h, StockVariants.h) are written once against these traits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StockDataRecord.h"

#pragma pack(push, 1)
struct TStockDataRecordSH {
    TStockDataRecord m_Head;
    char m_szShortName[9];      //  34
    char m_szLongName[41];      //  43
    char m_szPyjc[41];          //  84
    uint8_t m_cBondParam;       // 125 EBondParam
    uint8_t m_cVotingDiff;      // 126
    uint8_t m_cNoProfit;        // 127
    uint8_t m_cRegistration;    // 128 0xFF: not given
    uint8_t m_cVIE;             // 129
    uint8_t m_cFundHigherRise;  // 130
};

struct TStockDataRecordSZ {
    TStockDataRecord m_Head;
    char m_szShortName[11];     //  34
    char m_szLongName[41];      //  45
    char m_szPyjc[41];          //  86
    uint8_t m_cBondParam;       // 127
    uint8_t m_cVotingDiff;      // 128
    uint8_t m_cNoProfit;        // 129
    uint8_t m_cRegistration;    // 130 0xFF: not given
    uint8_t m_cVIE;             // 131
    uint8_t m_cFundHigherRise;  // 132
};

struct TStockDataRecordBJ {
    TStockDataRecord m_Head;
    char m_szName[9];           // 34
    char m_szPyjc[9];           // 43
    int32_t m_nSupportRZRQ;     // 52
    uint8_t m_cVotingDiff;      // 56
    char m_cStockLevel;         // 57
    uint8_t m_cMultiLevel;      // 58
    char m_cTransferStatus;     // 59 'N' when not given
    char m_cDividendStatus;     // 60 'N' when not given
    int32_t m_nDayTrading;      // 61
};

struct TStockDataRecordGZ {
    TStockDataRecord m_Head;
    char m_szName[9];           //  34
    char m_szPyjc[9];           //  43
    uint8_t m_cMultiLevel;      //  52 1 basic, 2 innovation
    uint8_t m_cVotingDiff;      //  53
    int32_t m_nValuedate;       //  54
    float m_fDividendRate;      //  58
    char m_cTransferStatus;     //  62 'N' when not given
    char m_cDividendStatus;     //  63 'N' when not given
    char m_cStockLevel;         //  64
    char m_szBaseStock[10];     //  65 not terminated when 10 long
    uint8_t m_cSellback;        //  75
    uint8_t m_cTransferShares;  //  76
    int64_t m_nYYZGB;           //  77
    int32_t m_nYYBeginDate;     //  85
    int32_t m_nYYEndDate;       //  89
    char m_cOfferStatus;        //  93 'F' when not given
    int32_t m_nMaxReportNum;    //  94
    int32_t m_nMinReportNum;    //  98
    int32_t m_nIssueMode;       // 102 -1 when not given
    char m_szOfferStock[10];    // 106 not terminated when 10 long
    uint8_t m_cDayTrading;      // 116
};

struct TStockDataRecordHK {
    TStockDataRecord m_Head;
    char m_szName[30];          //  34
    char m_szPyjc[30];          //  64
    char m_cHGT;                //  94 '0': not eligible for the Shanghai connect
    char m_cSGT;                //  95 '0': not eligible for the Shenzhen connect
    int32_t m_nSGTTradingStatus; // 96
    int32_t m_nHGTTradingStatus; // 100
};

struct TStockDataRecordFutures {
    TStockDataRecord m_Head;
    char m_szName[30];          // 34
    char m_szPyjc[30];          // 64
    uint16_t m_wFactor;         // 94 1 in a new record
    float m_fPreSettlePrice;    // 96
};

struct TStockDataRecordLOF {
    TStockDataRecord m_Head;
    char m_szName[41];          //  34
    char m_szPyjc[41];          //  75
    uint8_t m_cIsIndex;         // 116
    uint8_t m_cIsFinance;       // 117
};

struct TStockDataRecordHY {
    TStockDataRecord m_Head;
    char m_szName[17];          // 34
    char m_szPyjc[17];          // 51
};

// Forex and ZZINDEX share one layout.
struct TStockDataRecordName30 {
    TStockDataRecord m_Head;
    char m_szName[30];          // 34
    char m_szPyjc[30];          // 64
};
#pragma pack(pop)

static_assert(sizeof(TStockDataRecordSH) == 131);
static_assert(sizeof(TStockDataRecordSZ) == 133);
static_assert(sizeof(TStockDataRecordBJ) == 65);
static_assert(sizeof(TStockDataRecordGZ) == 117);
static_assert(sizeof(TStockDataRecordHK) == 104);
static_assert(sizeof(TStockDataRecordFutures) == 100);
static_assert(sizeof(TStockDataRecordLOF) == 118);
static_assert(sizeof(TStockDataRecordHY) == 68);
static_assert(sizeof(TStockDataRecordName30) == 94);

static_assert(offsetof(TStockDataRecordSH, m_szLongName) == 43 && offsetof(TStockDataRecordSH, m_szPyjc) == 84 &&
              offsetof(TStockDataRecordSH, m_cBondParam) == 125 && offsetof(TStockDataRecordSH, m_cRegistration) == 128);
static_assert(offsetof(TStockDataRecordSZ, m_szLongName) == 45 && offsetof(TStockDataRecordSZ, m_szPyjc) == 86 &&
              offsetof(TStockDataRecordSZ, m_cBondParam) == 127 && offsetof(TStockDataRecordSZ, m_cRegistration) == 130);
static_assert(offsetof(TStockDataRecordBJ, m_nSupportRZRQ) == 52 && offsetof(TStockDataRecordBJ, m_cVotingDiff) == 56 &&
              offsetof(TStockDataRecordBJ, m_cTransferStatus) == 59 && offsetof(TStockDataRecordBJ, m_nDayTrading) == 61);
static_assert(offsetof(TStockDataRecordGZ, m_nValuedate) == 54 && offsetof(TStockDataRecordGZ, m_fDividendRate) == 58 &&
              offsetof(TStockDataRecordGZ, m_szBaseStock) == 65 && offsetof(TStockDataRecordGZ, m_nYYZGB) == 77 &&
              offsetof(TStockDataRecordGZ, m_cOfferStatus) == 93 && offsetof(TStockDataRecordGZ, m_nIssueMode) == 102 &&
              offsetof(TStockDataRecordGZ, m_szOfferStock) == 106 && offsetof(TStockDataRecordGZ, m_cDayTrading) == 116);
static_assert(offsetof(TStockDataRecordHK, m_cHGT) == 94 && offsetof(TStockDataRecordHK, m_nSGTTradingStatus) == 96 &&
              offsetof(TStockDataRecordHK, m_nHGTTradingStatus) == 100);
static_assert(offsetof(TStockDataRecordFutures, m_wFactor) == 94 &&
              offsetof(TStockDataRecordFutures, m_fPreSettlePrice) == 96);
static_assert(offsetof(TStockDataRecordLOF, m_szPyjc) == 75 && offsetof(TStockDataRecordLOF, m_cIsIndex) == 116);
static_assert(offsetof(TStockDataRecordHY, m_szPyjc) == 51);
static_assert(offsetof(TStockDataRecordName30, m_szPyjc) == 64);

// How a market reads names from its XML documents.
enum class EVariantNames {
    Shared,  // the shared readers for ext, init and brief
    Single,  // BJ: shared ext reader; own init and brief readers (pinyin flag)
    ShSz,    // SH, SZ: short and long name, fund rule, pinyin flag
};

// Which market-specific classes a market fills.
enum class EVariantClasses { None, ShSz, GZ, HK, LOF };

// Field offsets of every layout; -1: the record has no such field.
struct TLayoutBase {
    static constexpr int kName = 34;  // the main (SH, SZ: short) name
    static constexpr int kLongName = -1, kLongNameSize = 0;
    static constexpr int kBondParam = -1, kVotingDiff = -1, kNoProfit = -1, kRegistration = -1, kVIE = -1,
                         kFundHigherRise = -1;
    static constexpr int kSupportRZRQ = -1, kStockLevel = -1, kMultiLevel = -1, kTransferStatus = -1,
                         kDividendStatus = -1, kDayTrading32 = -1, kDayTrading8 = -1;
    static constexpr int kValuedate = -1, kDividendRate = -1, kBaseStock = -1, kSellback = -1,
                         kTransferShares = -1, kYYZGB = -1, kYYBeginDate = -1, kYYEndDate = -1,
                         kOfferStatus = -1, kMaxReportNum = -1, kMinReportNum = -1, kIssueMode = -1,
                         kOfferStock = -1;
    static constexpr int kHGT = -1, kSGT = -1, kSGTTradingStatus = -1, kHGTTradingStatus = -1;
    static constexpr int kFactor = -1, kPreSettlePrice = -1;
    static constexpr int kIsIndex = -1, kIsFinance = -1;
    static constexpr EVariantNames kNames = EVariantNames::Shared;
    static constexpr EVariantClasses kClasses = EVariantClasses::None;
    static constexpr bool kCapitalFlow = false;     // SH, SZ: capital-flow records
    static constexpr bool kOwnStockList = false;    // BJ, SH, SZ: own GetMarketStockList
    static constexpr bool kHasStatus = false;       // reads "MarketStatus.xml"
    static constexpr bool kStatusOnlyMarket72 = false;
};

#define QD_LAYOUT_OFFSET(rec, member) static_cast<int>(offsetof(rec, member))

// Every layout: the record, its size, the name at 34 and the initials.
template <class R, int NameSize>
struct TLayoutNamed : TLayoutBase {
    using Record = R;
    static constexpr int kSize = sizeof(R);
    static constexpr int kNameSize = NameSize;
    static constexpr int kPyjc = QD_LAYOUT_OFFSET(R, m_szPyjc);
    static constexpr int kPyjcSize = sizeof(R::m_szPyjc);
};

// SH and SZ: the same fields, the SZ short name two bytes longer.
template <class R>
struct TLayoutShSz : TLayoutNamed<R, sizeof(R::m_szShortName)> {
    static constexpr int kLongName = QD_LAYOUT_OFFSET(R, m_szLongName);
    static constexpr int kLongNameSize = sizeof(R::m_szLongName);
    static constexpr int kBondParam = QD_LAYOUT_OFFSET(R, m_cBondParam);
    static constexpr int kVotingDiff = QD_LAYOUT_OFFSET(R, m_cVotingDiff);
    static constexpr int kNoProfit = QD_LAYOUT_OFFSET(R, m_cNoProfit);
    static constexpr int kRegistration = QD_LAYOUT_OFFSET(R, m_cRegistration);
    static constexpr int kVIE = QD_LAYOUT_OFFSET(R, m_cVIE);
    static constexpr int kFundHigherRise = QD_LAYOUT_OFFSET(R, m_cFundHigherRise);
    static constexpr EVariantNames kNames = EVariantNames::ShSz;
    static constexpr EVariantClasses kClasses = EVariantClasses::ShSz;
    static constexpr bool kCapitalFlow = true, kOwnStockList = true, kHasStatus = true;
};
struct TLayoutSH : TLayoutShSz<TStockDataRecordSH> {};
struct TLayoutSZ : TLayoutShSz<TStockDataRecordSZ> {};

struct TLayoutBJ : TLayoutNamed<TStockDataRecordBJ, 9> {
    static constexpr int kSupportRZRQ = QD_LAYOUT_OFFSET(Record, m_nSupportRZRQ);
    static constexpr int kVotingDiff = QD_LAYOUT_OFFSET(Record, m_cVotingDiff);
    static constexpr int kStockLevel = QD_LAYOUT_OFFSET(Record, m_cStockLevel);
    static constexpr int kMultiLevel = QD_LAYOUT_OFFSET(Record, m_cMultiLevel);
    static constexpr int kTransferStatus = QD_LAYOUT_OFFSET(Record, m_cTransferStatus);
    static constexpr int kDividendStatus = QD_LAYOUT_OFFSET(Record, m_cDividendStatus);
    static constexpr int kDayTrading32 = QD_LAYOUT_OFFSET(Record, m_nDayTrading);
    static constexpr EVariantNames kNames = EVariantNames::Single;
    static constexpr bool kOwnStockList = true, kHasStatus = true;
};

struct TLayoutGZ : TLayoutNamed<TStockDataRecordGZ, 9> {
    static constexpr int kMultiLevel = QD_LAYOUT_OFFSET(Record, m_cMultiLevel);
    static constexpr int kVotingDiff = QD_LAYOUT_OFFSET(Record, m_cVotingDiff);
    static constexpr int kValuedate = QD_LAYOUT_OFFSET(Record, m_nValuedate);
    static constexpr int kDividendRate = QD_LAYOUT_OFFSET(Record, m_fDividendRate);
    static constexpr int kTransferStatus = QD_LAYOUT_OFFSET(Record, m_cTransferStatus);
    static constexpr int kDividendStatus = QD_LAYOUT_OFFSET(Record, m_cDividendStatus);
    static constexpr int kStockLevel = QD_LAYOUT_OFFSET(Record, m_cStockLevel);
    static constexpr int kBaseStock = QD_LAYOUT_OFFSET(Record, m_szBaseStock);
    static constexpr int kSellback = QD_LAYOUT_OFFSET(Record, m_cSellback);
    static constexpr int kTransferShares = QD_LAYOUT_OFFSET(Record, m_cTransferShares);
    static constexpr int kYYZGB = QD_LAYOUT_OFFSET(Record, m_nYYZGB);
    static constexpr int kYYBeginDate = QD_LAYOUT_OFFSET(Record, m_nYYBeginDate);
    static constexpr int kYYEndDate = QD_LAYOUT_OFFSET(Record, m_nYYEndDate);
    static constexpr int kOfferStatus = QD_LAYOUT_OFFSET(Record, m_cOfferStatus);
    static constexpr int kMaxReportNum = QD_LAYOUT_OFFSET(Record, m_nMaxReportNum);
    static constexpr int kMinReportNum = QD_LAYOUT_OFFSET(Record, m_nMinReportNum);
    static constexpr int kIssueMode = QD_LAYOUT_OFFSET(Record, m_nIssueMode);
    static constexpr int kOfferStock = QD_LAYOUT_OFFSET(Record, m_szOfferStock);
    static constexpr int kDayTrading8 = QD_LAYOUT_OFFSET(Record, m_cDayTrading);
    static constexpr EVariantClasses kClasses = EVariantClasses::GZ;
    static constexpr bool kHasStatus = true;
};

struct TLayoutHK : TLayoutNamed<TStockDataRecordHK, 30> {
    static constexpr int kHGT = QD_LAYOUT_OFFSET(Record, m_cHGT);
    static constexpr int kSGT = QD_LAYOUT_OFFSET(Record, m_cSGT);
    static constexpr int kSGTTradingStatus = QD_LAYOUT_OFFSET(Record, m_nSGTTradingStatus);
    static constexpr int kHGTTradingStatus = QD_LAYOUT_OFFSET(Record, m_nHGTTradingStatus);
    static constexpr EVariantClasses kClasses = EVariantClasses::HK;
    static constexpr bool kHasStatus = true, kStatusOnlyMarket72 = true;
};

struct TLayoutFutures : TLayoutNamed<TStockDataRecordFutures, 30> {
    static constexpr int kFactor = QD_LAYOUT_OFFSET(Record, m_wFactor);
    static constexpr int kPreSettlePrice = QD_LAYOUT_OFFSET(Record, m_fPreSettlePrice);
};

struct TLayoutLOF : TLayoutNamed<TStockDataRecordLOF, 41> {
    static constexpr int kIsIndex = QD_LAYOUT_OFFSET(Record, m_cIsIndex);
    static constexpr int kIsFinance = QD_LAYOUT_OFFSET(Record, m_cIsFinance);
    static constexpr EVariantClasses kClasses = EVariantClasses::LOF;
    static constexpr bool kHasStatus = true;
};

struct TLayoutHY : TLayoutNamed<TStockDataRecordHY, 17> {};
struct TLayoutZZINDEX : TLayoutNamed<TStockDataRecordName30, 30> {};
struct TLayoutForex : TLayoutNamed<TStockDataRecordName30, 30> {};

#undef QD_LAYOUT_OFFSET
