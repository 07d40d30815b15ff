// The capital-flow column of the example host's quote table.
//
// The host subscribes the table's securities with one CStockCapitalFlowAsk, which the
// capital-flow manager merges with every other subscription (only A-shares of markets 0 and 1
// carry figures); each row then shows the day's net inflow of the largest order class (value 10
// of CStock::GetCapitalFlow(0): inflow minus outflow), in units of 10,000, or "-" while the
// security has no figures.
#pragma once

#include <string>
#include <vector>

#include "vekdatabase/vekdatabase.h"

class CStockCapitalFlowAsk;

// Sets the subscription's securities (the table's, in table order).
void SetCapitalFlowList(CStockCapitalFlowAsk& ask, const std::vector<CStockBase>& stocks);

// The table's column heading and the cell of a security.
const char* CapitalFlowHeading();
std::string CapitalFlowCell(const CStockBase& key);
