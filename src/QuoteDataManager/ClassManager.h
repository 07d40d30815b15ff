// The class store: categories, classes, relation pairs, connect sets and the
// index membership. Slot 2 of the root table.
//
// Threads. The class map and the market-type class map are guarded by one
// reader-writer lock (m_Lock): market installs empty and refill the
// market-type classes on the timer thread while report-field replies read a
// class's securities on the framework thread and host threads read classes.
// Threads read through the copying readers (GetClassStocks,
// GetMarketTypeClassStocks): no class record pointer leaves the lock. The
// pointer lookups (FindClass, FindMarketTypeClass) serve the start-up load and
// single-threaded callers only. The lock is leaf-level: nothing is called
// out while it is held.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "mfc/mfc.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

#include "MarketTable.h"

class CStockImpl;

// One class: a named list of securities.
struct TClassRecord
{
    explicit TClassRecord(const CString& name) : m_strName(name) {}

    CString m_strName;
    std::vector<CStockBase> m_vecStock;         // own members, in insertion order
    // ---- market-type classes (used by the market's install work) ----
    std::vector<TMarketType> m_vecSubClass;     // market selectors standing in for an empty own list
    // ---- end of market-type classes ----

    // Appends unless a duplicate is found (fast: only the last element is
    // compared); true when appended.
    bool AddStock(const CStockBase& stock, bool bFast = false);
    // Keeps, in order, only the own stocks of other markets.
    void RemoveMarketStocks(char cMarketID);
};

class CClassManager
{
public:
    CClassManager();
    ~CClassManager();                           // runs Clear

    // The start-up load, called once by the root's initialisation.
    void LoadAll();

    // Deletes every category and class record and the index membership.
    void Clear();

    // The class of that name, or null (single-threaded callers only).
    TClassRecord* FindClass(const CString& name);
    // A copy of the own securities of the class of that name; false when absent.
    bool GetClassStocks(const CString& name, std::vector<CStockBase>& out) const;
    // Replaces the own securities of the class of that name; false when absent.
    bool SetClassStocks(const CString& name, std::vector<CStockBase>&& stocks);
    // Stores the record under its name (a record of that name is replaced).
    void RegisterClass(TClassRecord* pRecord);

    // Whether the security is in the margin set ("Margin.ini"). The margin set
    // is read with the class files; until that load exists the set is empty.
    bool IsSupportRzrq(const CStockBase& stock) const;

    // Market-type classes: records keyed by "market-type" (or, with the
    // sub-type switch and a sub-type, "market-type-subtype"), all decimal.
    void RegisterMarketTypeClass(TClassRecord* pRecord);
    TClassRecord* FindMarketTypeClass(const TMarketType& type, bool bSubType);  // single-threaded callers only
    // A copy of the own securities of that market-type class; false when absent.
    bool GetMarketTypeClassStocks(const TMarketType& type, bool bSubType, std::vector<CStockBase>& out) const;
    // ---- filled by the market's install work ----
    // Empties the own list of every market-type class of the market (the key's
    // text before the first "-" is the id as "%d"); records and sub-classes stay.
    void ClearMarketTypeClasses(char cMarketID);
    // Adds the stock to the class of its market and type word (created with
    // that one sub-class when missing). cache starts null and lives across
    // the stocks of one market.
    void AddStockToMarketTypeClass(const CStockImpl* pStock, TClassRecord*& cache);
    // The same for market, type and a non-zero sub-type (nothing for sub-type 0).
    void AddStockToMarketSubTypeClass(const CStockImpl* pStock, TClassRecord*& cache);
    // The install step: empties the market's market-type classes and refills
    // them from the stocks (type classes, and sub-type classes for a non-zero
    // sub-type), in one step under the write lock, so readers see the old
    // lists or the new ones.
    void RebuildMarketTypeClasses(char cMarketID, const std::vector<const CStockImpl*>& stocks);
    // ---- end of the market's install work ----

    // A configuration file delivered by the quote server (the bare name and
    // its full path in the configuration directory). Until the block-file
    // reloads exist it is accepted and ignored.
    void OnClassFileSaved(const char* pszFileName, const char* pszPath, const void* pData, int nSize,
                          const FILETIME& lastWrite);

private:
    TClassRecord* FindMarketTypeClassLocked(const TMarketType& type, bool bSubType) const;
    void ClearMarketTypeClassesLocked(char cMarketID);
    void AddToMarketTypeClassLocked(const CStockImpl* pStock, const TMarketType& sel, bool bSubType,
                                    TClassRecord*& cache);

    mutable UtilRWLock m_Lock;
    std::map<CString, std::unique_ptr<TClassRecord>> m_mapClass;
    std::map<CString, std::unique_ptr<TClassRecord>> m_mapMarketTypeClass;
};
