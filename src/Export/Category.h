// The category handles: one category of the class store by name (CCategory)
// and every category (CCategoryList).
//
// A handle holds names only; every call looks the name up again in the root's
// class store (created when missing), so a handle made before a reload answers
// from the current store.
//
// The user lists are the classes of the category "自选", edited through a
// CCategory of that name (any other handle, or a store without that category,
// answers false and changes nothing). Each edit is one step of the store, so
// threads editing and reading at once see the lists before or after it, and
// each edit that changes the lists writes them to their file in the
// user-configuration folder (atomically), from which the next start-up reads
// them back. Beyond the plain rules:
//   - RenameUserStockClass refuses a new name that is listed or that any class
//     of the store already has;
//   - AdjustUserStockClassSeq takes only the listed names, each once, in a new
//     order (a missing, unknown or repeated name is refused).
#pragma once

#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "ClassTypes.h"

class QUOTEDATA_API CCategory {
public:
    CCategory() = default;
    explicit CCategory(const CString& name) : m_strName(name) {}

    const CString& GetCategoryName() const { return m_strName; }
    bool IsCategoryAShare() const;          // "A股"
    bool IsCategoryUserStockClass() const;  // "自选"

    // Appends one class per class name of the category, in order; false when
    // the category does not exist.
    bool GetClassList(CClassList& out) const;
    // Only for the category "板块": appends every class named "<kind>-...",
    // or every class whose name holds a '-' when kind is "全部板块".
    bool GetBlockClassList(const CString& kind, CClassList& out) const;

    // A new user list, or more stocks for a listed one (changed: a list or a
    // stock was added). A name that a class outside the user lists has is
    // refused. The positional form inserts a new name before `position`
    // (appends when the position is outside the list).
    bool AddUserStockClass(const CString& name, const std::vector<CStockBase>& stocks, bool& changed);
    bool AddUserStockClass(int position, const CString& name, const std::vector<CStockBase>& stocks, bool& changed);
    // The listed class's stocks become the given ones (duplicates dropped).
    bool UpdateUserStockClass(const CString& name, const std::vector<CStockBase>& stocks);
    // Removes each given stock once; changed: at least one was removed.
    bool DelUserStockClassStocks(const CString& name, const std::vector<CStockBase>& stocks, bool& changed);
    bool DelUserStockClass(const CString& name);
    bool RenameUserStockClass(const CString& oldName, const CString& newName);
    bool AdjustUserStockClassSeq(const std::vector<CString>& names);

private:
    bool IsUserLists() const { return IsCategoryUserStockClass(); }

    CString m_strName;
};

class QUOTEDATA_API CCategoryList {
public:
    // Every category of the store, in store order, as it is now.
    CCategoryList();

    int size() const { return static_cast<int>(m_vecCategory.size()); }
    bool empty() const { return m_vecCategory.empty(); }
    void clear() { m_vecCategory.clear(); }
    const std::vector<CCategory>& GetCategory() const { return m_vecCategory; }
    // Out of range: an empty category (see OutOfRangeElement).
    CCategory& operator[](int i)
    {
        return i >= 0 && i < size() ? m_vecCategory[static_cast<size_t>(i)] : OutOfRangeElement<CCategory>();
    }
    const CCategory& operator[](int i) const
    {
        return i >= 0 && i < size() ? m_vecCategory[static_cast<size_t>(i)] : OutOfRangeElement<CCategory>();
    }

    // Position of the category name in this list; -1 when absent.
    int GetCategoryIndex(const CString& name) const;
    // The tab position of a class: categoryIndex the category's position in
    // this list; for a class named without '-', mainIndex counts the main
    // entries before and at it (classes sharing a non-empty main name are one
    // entry) and subIndex its place among the classes of its main name; for a
    // "<kind>-..." class, mainIndex is the kind's position among the block
    // kinds (else the class's position) and subIndex its place among the
    // classes of that kind. subIndex starts at -1; an unknown category leaves
    // the other outputs unchanged, an unknown class leaves mainIndex unchanged.
    void GetCategoryIndex(const CString& categoryName, const CString& className, int& categoryIndex, int& mainIndex,
                          int& subIndex) const;

    // The first hot key of the system market file whose key equals text.
    static bool GetXMLDefinedHotkey(const CString& text, CXMLHotKey& out);

private:
    std::vector<CCategory> m_vecCategory;
};
