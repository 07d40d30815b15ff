/*
 * Answers questions about categories and edits the user lists by forwarding to the shared class
 * store. A CCategory carries just a name, so its read methods fetch a fresh record and build
 * CStockClass handles from it, and its edit methods first check that the name is the user-list
 * category. CCategoryList copies the category names at construction, then combines that copy with
 * live store lookups to work out tab positions.
 */
#include "Category.h"

#include <algorithm>
#include <set>

#include "ClassManager.h"
#include "GbkText.h"
#include "QuoteDataManager.h"

namespace {

CClassManager& Store() { return *CQuoteDataManager::GetClassManager(); }

// The text before the first '-' when that '-' is not the first byte; else empty.
CString DashPrefix(const CString& name)
{
    const int dash = name.Find('-');
    // A byte search cannot hit half a GBK character, because '-' is 0x2D and GBK trail bytes start
    // at 0x40.
    return dash > 0 ? name.Left(dash) : CString();
}

}  // namespace

// ---------------------------------------------------------------------------
// CCategory
// ---------------------------------------------------------------------------
bool CCategory::IsCategoryAShare() const { return m_strName == kGbkCategoryAShare; }

bool CCategory::IsCategoryUserStockClass() const { return m_strName == kGbkCategoryUserStock; }

bool CCategory::GetClassList(CClassList& out) const
{
    TCategoryRecord record;
    if (!Store().GetCategoryRecord(m_strName, record)) return false;
    for (const CString& name : record.m_vecClass) out.AddClass(CStockClass(name));
    return true;
}

bool CCategory::GetBlockClassList(const CString& kind, CClassList& out) const
{
    if (m_strName != kGbkCategoryBlock) return false;
    TCategoryRecord record;
    if (!Store().GetCategoryRecord(m_strName, record)) return false;
    const bool bAll = kind == kGbkClassAllBlocks;
    for (const CString& name : record.m_vecClass) {
        const int dash = name.Find('-');
        if (dash < 0) continue;
        // The first '-' ends the kind, so "A-B-C" belongs to kind "A" and not to "A-B". A kind
        // without matches still returns true, with nothing appended.
        if (bAll || name.Left(dash) == kind) out.AddClass(CStockClass(name));
    }
    return true;
}

bool CCategory::AddUserStockClass(const CString& name, const std::vector<CStockBase>& stocks, bool& changed)
{
    // Set before the check, because the && skips the store call for any other category and the
    // caller would read an unset value.
    changed = false;
    return IsUserLists() && Store().AddUserList(name, stocks, nullptr, changed);
}

bool CCategory::AddUserStockClass(int position, const CString& name, const std::vector<CStockBase>& stocks,
                                  bool& changed)
{
    changed = false;
    // A non-null position pointer asks the store for the positional insert; the overload above
    // passes nullptr.
    return IsUserLists() && Store().AddUserList(name, stocks, &position, changed);
}

bool CCategory::UpdateUserStockClass(const CString& name, const std::vector<CStockBase>& stocks)
{
    return IsUserLists() && Store().UpdateUserList(name, stocks);
}

bool CCategory::DelUserStockClassStocks(const CString& name, const std::vector<CStockBase>& stocks, bool& changed)
{
    changed = false;
    return IsUserLists() && Store().RemoveUserListStocks(name, stocks, changed);
}

bool CCategory::DelUserStockClass(const CString& name) { return IsUserLists() && Store().DeleteUserList(name); }

bool CCategory::RenameUserStockClass(const CString& oldName, const CString& newName)
{
    return IsUserLists() && Store().RenameUserList(oldName, newName);
}

bool CCategory::AdjustUserStockClassSeq(const std::vector<CString>& names)
{
    return IsUserLists() && Store().ReorderUserLists(names);
}

// ---------------------------------------------------------------------------
// CCategoryList
// ---------------------------------------------------------------------------
CCategoryList::CCategoryList()
{
    std::vector<CString> names;
    Store().GetCategoryList(names);
    m_vecCategory.reserve(names.size());
    for (const CString& name : names) m_vecCategory.emplace_back(name);
}

int CCategoryList::GetCategoryIndex(const CString& name) const
{
    for (size_t i = 0; i < m_vecCategory.size(); ++i)
        if (m_vecCategory[i].GetCategoryName() == name) return static_cast<int>(i);
    return -1;
}

void CCategoryList::GetCategoryIndex(const CString& categoryName, const CString& className, int& categoryIndex,
                                     int& mainIndex, int& subIndex) const
{
    subIndex = -1;
    const int position = GetCategoryIndex(categoryName);
    if (position < 0) return;
    categoryIndex = position;

    const CString prefix = DashPrefix(className);
    const CString mainName = CStockClass(className).GetMainName();
    CClassList classes;
    // The list may be older than the store, so the category can be gone by now; categoryIndex is
    // then set already and subIndex is -1.
    if (!m_vecCategory[static_cast<size_t>(position)].GetClassList(classes)) return;

    int main = -1, group = -1;
    std::set<CString> seen;  // the non-empty main names met
    for (int i = 0; i < classes.size(); ++i) {
        const CString& c = classes[i].GetClassNameA();
        // Runs before the name comparison so that the class counts itself: for "X-b" in "X-a",
        // "Y-c", "X-b", subIndex goes from -1 to 0 to 1. If the class is not listed, subIndex
        // still holds its kind's count, so it does not prove a match.
        if (!prefix.IsEmpty() && DashPrefix(c) == prefix) ++subIndex;
        const CString m = classes[i].GetMainName();
        if (c == className) {
            if (className.Find('-') < 0) {
                // With classes P (no main name), Q and R (both main name M), R finds M already
                // seen: main stays 1 and group rises to 1, giving mainIndex 1 and subIndex 1. P
                // itself gets mainIndex 0 and subIndex -1.
                if (seen.count(m) == 0) ++main;
                if (!mainName.IsEmpty()) ++group;
                mainIndex = main;
                subIndex = group;
            } else {
                const int kind = Store().GetCategoryIndex(prefix);
                mainIndex = kind >= 0 ? kind : i;
            }
            return;
        }
        if (seen.count(m) == 0) {
            // Empty main names are not recorded, so each class without one counts as an entry of
            // its own.
            if (!m.IsEmpty()) seen.insert(m);
            ++main;
        }
        if (!mainName.IsEmpty() && m == mainName) ++group;
    }
}

bool CCategoryList::GetXMLDefinedHotkey(const CString& text, CXMLHotKey& out)
{
    return Store().GetXMLDefinedHotkey(text, out);
}
