// The host lists of the report-manager benchmarks: 50 lists over 12,000 Shenzhen securities
// ("000001".."012000"), each security in two lists, 480 per list, every list sorted.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#include "vekdatabase/vekdatabase.h"

namespace benchlists {

inline constexpr int kStocks = 12000;
inline constexpr int kLists = 50;
inline constexpr int kPerList = 2 * kStocks / kLists;  // 480

inline CStockBase Key(int i)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%06d", i + 1);
    return CStockBase(1, code);
}

// List k: securities k*240 .. k*240+479 (wrapping), sorted.
inline std::vector<std::vector<CStockBase>> MakeLists()
{
    std::vector<std::vector<CStockBase>> lists(kLists);
    for (int k = 0; k < kLists; ++k) {
        for (int j = 0; j < kPerList; ++j) lists[k].push_back(Key((k * kPerList / 2 + j) % kStocks));
        std::sort(lists[k].begin(), lists[k].end());
    }
    return lists;
}

}  // namespace benchlists
