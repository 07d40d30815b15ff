/*
 * Both queries ignore the security passed in and answer false.
 */
#include "HouseList.h"

bool HouseListIsSupportQFRzrq(const CStockBase&) { return false; }

bool HouseListIsSupportQFCollateral(const CStockBase&) { return false; }
