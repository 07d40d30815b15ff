/*
 * Answers questions about one stock class by looking its record up in the shared class manager.
 * The object's methods work from the name in m_strName alone, so each call makes a fresh lookup
 * and nothing read is kept between calls. Single fields go through ReadField, which supplies a
 * fallback when no record is found, while stock lists, counts and membership tests are passed
 * straight to the manager.
 */
#include <algorithm>

#include "ClassManager.h"
#include "ClassTypes.h"
#include "GbkText.h"
#include "QuoteDataManager.h"

namespace {

CClassManager& Store() { return *CQuoteDataManager::GetClassManager(); }

// What `field` reads from the class record named `name`; `absent` when there is none.
template <class T, class Field>
T ReadField(const CString& name, T absent, Field field)
{
    // Starts as the fallback and is replaced only if ReadClass runs the callback. A caller
    // therefore cannot tell a missing record from one that holds the same value; IsAvailable can.
    T value = absent;
    Store().ReadClass(name, [&](const TClassRecord& r) { value = field(r); });
    return value;
}

}  // namespace

CStockClass::CStockClass(const CStockBase& index)
{
    // The search is by index security within one category block, and m_strName is the output
    // argument that later lookups depend on.
    Store().FindCategoryClass(
        kGbkCategoryBlock, [&index](const TClassRecord& r) { return r.m_IndexStock == index; }, m_strName);
}

bool CStockClass::IsAvailable() const
{
    // The callback is empty because only ReadClass's return value matters here.
    return Store().ReadClass(m_strName, [](const TClassRecord&) {});
}

bool CStockClass::IsSysClass() const
{
    return ReadField(m_strName, false, [](const TClassRecord& r) { return !r.m_vecSubClass.empty(); });
}

bool CStockClass::IsSysSubClass() const
{
    return ReadField(m_strName, false, [](const TClassRecord& r) {
        // One nonzero subtype is enough: subtypes {0, 0} give false here though IsSysClass gives
        // true, and {0, 3} give true for both. An empty list gives false.
        return std::any_of(r.m_vecSubClass.begin(), r.m_vecSubClass.end(),
                           [](const TMarketType& t) { return t.m_nSubType != 0; });
    });
}

CString CStockClass::GetClassBriefName() const
{
    return ReadField(m_strName, CString(), [](const TClassRecord& r) { return r.m_strBriefName; });
}

CString CStockClass::GetSpiritKey() const
{
    return ReadField(m_strName, CString(), [](const TClassRecord& r) { return r.m_strSpiritKey; });
}

CString CStockClass::GetSortKey() const
{
    return ReadField(m_strName, CString(), [](const TClassRecord& r) { return r.m_strSortKey; });
}

CString CStockClass::GetSumKey() const
{
    return ReadField(m_strName, CString(), [](const TClassRecord& r) { return r.m_strSumKey; });
}

CString CStockClass::GetMainName() const
{
    return ReadField(m_strName, CString(), [](const TClassRecord& r) { return r.m_strMainName; });
}

bool CStockClass::IsSumSortFlag() const
{
    return ReadField(m_strName, false, [](const TClassRecord& r) { return r.m_bSumSort != 0; });
}

int CStockClass::GetClassType() const
{
    return ReadField(m_strName, 0, [](const TClassRecord& r) { return static_cast<int>(r.m_nClassType); });
}

int CStockClass::GetStockCount() const { return Store().GetClassStockCount(m_strName); }

bool CStockClass::GetStockList(CCodeSet& out) const { return Store().GetClassStockList(m_strName, out); }

bool CStockClass::GetStockList(CScrollCodeSet& out) const { return Store().GetClassStockList(m_strName, out); }

bool CStockClass::GetIndexStock(CStockBase& out) const
{
    CStockBase index;
    Store().ReadClass(m_strName, [&index](const TClassRecord& r) { index = r.m_IndexStock; });
    // Reading into a local first leaves out untouched when the result is false.
    if (index.GetMarketID() == CStockBase::kNoMarket) return false;
    out = index;
    return true;
}

bool CStockClass::InClass(const CStockBase& stock) const { return Store().IsInClass(m_strName, stock); }

bool CStockClass::IsIndexStock(const CStockBase& stock) const
{
    return ReadField(m_strName, false, [&stock](const TClassRecord& r) { return r.m_IndexStock == stock; });
}

bool CStockClass::GetMarketType(CMarketTypeList& out) const
{
    // False means either no record or that the record's own GetMarketType returned false.
    return ReadField(m_strName, false, [&out](const TClassRecord& r) { return r.GetMarketType(out); });
}
