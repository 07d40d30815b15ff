// The class store: categories, classes, relation pairs, connect sets and the
// index membership. Slot 2 of the root table.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

// One class: a named list of securities.
struct TClassRecord
{
    explicit TClassRecord(const CString& name) : m_strName(name) {}

    CString m_strName;
    std::vector<CStockBase> m_vecStock;         // own members, in insertion order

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

    // The class of that name, or null.
    TClassRecord* FindClass(const CString& name);
    // Stores the record under its name (a record of that name is replaced).
    void RegisterClass(TClassRecord* pRecord);

    // Whether the security is in the margin set ("Margin.ini"). The margin set
    // is read with the class files; until that load exists the set is empty.
    bool IsSupportRzrq(const CStockBase& stock) const;

private:
    std::map<CString, std::unique_ptr<TClassRecord>> m_mapClass;
};
