// The brokerage's house margin and collateral lists, as the stock facade asks
// them. The lists belong to the data server's house-list manager (slot 4 of the
// data-server manager table); until that table exists there is no such manager
// and every security is outside both lists.
#pragma once

#include "vekdatabase/vekdatabase.h"

// In the margin list with financing or short selling allowed.
bool HouseListIsSupportQFRzrq(const CStockBase& stock);
// In the collateral list.
bool HouseListIsSupportQFCollateral(const CStockBase& stock);
