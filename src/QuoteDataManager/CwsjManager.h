// The local finance store: the finance record of every security, per market.
// Slot 3 of the root table.
#pragma once

#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "vekdatabase/vekdatabase.h"

#include "FinanceTypes.h"

class CCwsjManager
{
public:
    CCwsjManager();
    ~CCwsjManager();

    // Sizes the per-market table (127 empty maps); called when the store is created.
    void Reset();

    // Loads every market's finance file (main list, then extended list).
    void LoadAll();

    // Reloads one market's finance records from its finance file; false for a
    // market id above 126. Until the finance store exists it loads nothing.
    bool LoadFinanceFile(char cMarketID);

    // The stored record of the security into out; false for a market id
    // above 126 or a security without a record. Until the finance files are
    // loaded the store holds only what SetCwsj put there.
    bool GetCwsj(const CStockBase& stock, CCwsj3& out) const;
    // Stores the record of a security of markets 0..126 (the loaders' install).
    void SetCwsj(const CStockBase& stock, const CCwsj3& record);

private:
    // Hashed by market and code: the ratio getters look a record up per call.
    struct TKeyHash {
        size_t operator()(const CStockBase& k) const
        {
            const char* code = k.GetCode();
            return std::hash<std::string_view>()(std::string_view(code, strnlen(code, CStockBase::kCodeField))) * 131u +
                   static_cast<unsigned char>(k.GetMarketID());
        }
    };

    mutable std::mutex m_Lock;
    std::unordered_map<CStockBase, CCwsj3, TKeyHash> m_mapRecord;
};
