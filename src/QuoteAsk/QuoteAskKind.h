// The kinds of the quote requests (the kind word of CAsk) and the class of each.
//
// The quote channels take any kind from 1 to 51; kinds 12-15, 22-25, 33, 43-46, 48, 49 and 51 are
// not used.
#pragma once

enum EQuoteAskKind {
    eAskMinute = 1,                     // CMinuteAsk
    eAskMinuteExtFirst = 2,             // CMinuteExtAsk, kinds 2-9
    eAskMinuteExtLast = 9,
    eAskStockNow = 10,                  // CStockNowAsk
    eAskStaticStockNow = 11,            // CStaticStockNowAsk
    eAskKLine = 16,                     // CKLineAsk
    eAskKLine2 = 17,                    // CKLineAsk2
    eAskBackwardKLine = 18,             // CBackwardKLineAsk
    eAskIMTitle = 19,                   // CIMTitleAsk
    eAskIMContent = 20,                 // CIMContentAsk
    eAskTrace = 21,                     // CTraceAsk
    eAskCQ = 26,                        // CCQAsk
    eAskFile = 27,                      // CFileAsk
    eAskNowField = 28,                  // CNowFieldAsk
    eAskSummarySort = 29,               // CSummarySortAsk
    eAskQuoteConnect = 30,              // CQuoteConnectAsk
    eAskQuoteDisConnect = 31,           // CQuoteDisConnectAsk
    eAskQuoteConnectStatus = 32,        // CQuoteConnectStatusAsk
    eAskMarketStatus = 34,              // CMarketStatusAsk
    eAskMarketInit = 35,                // CMarketInitAsk
    eAskStockReportField = 36,          // CStockReportFieldAsk
    eAskQuoteForceDisConnect = 37,      // CQuoteForceDisConnectAsk
    eAskQuoteCancelForceDisConnect = 38,// CQuoteCancelForceDisConnectAsk
    eAskMarketLimitMinute = 39,         // CMarketLimitMinuteAsk
    eAskMarketLimitNow = 40,            // CMarketLimitNowAsk
    eAskMatchTrace = 41,                // CMatchTraceAsk
    eAskCloseMatchTrace = 42,           // CCloseMatchTraceAsk
    eAskStockCapitalFlow = 47,          // CStockCapitalFlowAsk
    eAskRecentNaturalClosePrice = 50,   // CRecentNaturalClosePriceAsk
};

inline constexpr int kQuoteAskKindFirst = 1;
inline constexpr int kQuoteAskKindLast = 51;

// A kind a quote channel takes (1 to 51, used or not).
inline constexpr bool IsQuoteAskKind(int kind) { return kind >= kQuoteAskKindFirst && kind <= kQuoteAskKindLast; }

// One row of the kind table.
struct TQuoteAskKindRow {
    int m_nKind;
    const char* m_pszClass;
};

// The used kinds in ascending order (kinds 2-9 share one row per kind).
inline constexpr TQuoteAskKindRow s_QuoteAskKindTable[] = {
    {1, "CMinuteAsk"},
    {2, "CMinuteExtAsk"},
    {3, "CMinuteExtAsk"},
    {4, "CMinuteExtAsk"},
    {5, "CMinuteExtAsk"},
    {6, "CMinuteExtAsk"},
    {7, "CMinuteExtAsk"},
    {8, "CMinuteExtAsk"},
    {9, "CMinuteExtAsk"},
    {10, "CStockNowAsk"},
    {11, "CStaticStockNowAsk"},
    {16, "CKLineAsk"},
    {17, "CKLineAsk2"},
    {18, "CBackwardKLineAsk"},
    {19, "CIMTitleAsk"},
    {20, "CIMContentAsk"},
    {21, "CTraceAsk"},
    {26, "CCQAsk"},
    {27, "CFileAsk"},
    {28, "CNowFieldAsk"},
    {29, "CSummarySortAsk"},
    {30, "CQuoteConnectAsk"},
    {31, "CQuoteDisConnectAsk"},
    {32, "CQuoteConnectStatusAsk"},
    {34, "CMarketStatusAsk"},
    {35, "CMarketInitAsk"},
    {36, "CStockReportFieldAsk"},
    {37, "CQuoteForceDisConnectAsk"},
    {38, "CQuoteCancelForceDisConnectAsk"},
    {39, "CMarketLimitMinuteAsk"},
    {40, "CMarketLimitNowAsk"},
    {41, "CMatchTraceAsk"},
    {42, "CCloseMatchTraceAsk"},
    {47, "CStockCapitalFlowAsk"},
    {50, "CRecentNaturalClosePriceAsk"},
};

// The row of a kind, or null for a kind that is not used.
inline constexpr const TQuoteAskKindRow* FindQuoteAskKind(int kind)
{
    for (const TQuoteAskKindRow& row : s_QuoteAskKindTable)
        if (row.m_nKind == kind) return &row;
    return nullptr;
}
