/*
 * Formats one column of the quote table, reading the figure afresh for each cell.
 */
#include "QuoteHostCapitalFlow.h"

#include <cstdio>

#include "CapitalFlowTypes.h"
#include "Stock.h"
#include "StockListAsk.h"

void SetCapitalFlowList(CStockCapitalFlowAsk& ask, const std::vector<CStockBase>& stocks) { ask.SetStockList(stocks); }

const char* CapitalFlowHeading() { return "net flow"; }

std::string CapitalFlowCell(const CStockBase& key)
{
    CStock stock(key);
    CCapitalFlow day;
    if (!stock.GetCapitalFlow(0, day)) return "-";
    char text[32];
    // The sign is printed for gains too: 25000 gives "+2.50" and -1234567 gives "-123.46".
    std::snprintf(text, sizeof(text), "%+.2f", double(day.m_fValue[10]) / 10000.0);
    return text;
}
