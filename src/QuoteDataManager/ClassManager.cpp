/*
 * Keeps the securities classes, categories, relation pairs and index memberships in memory and
 * answers lookups on them under one reader-writer lock. Data arrives through the install and
 * register functions, which where they can build or sort aside and take the write lock only to
 * swap. Lookups take the read lock and mostly copy results out. A class either lists its own
 * securities or, when that list is empty, borrows those of the market-type classes its sub-class
 * selectors name, and counting, listing and membership tests share one walk that resolves this.
 * Functions ending in Locked expect the caller to hold the lock already.
 */
#include "ClassManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ClassLoadKit.h"
#include "GbkText.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"

namespace {

// Builds the map key of a market-type class. Market 1, type 10, sub-type 3 gives "1-10-3" with
// bSubType set and "1-10" without it. A sub-type of 0 gives the two-part key either way, so it
// names the whole type.
CString MarketTypeKey(const TMarketType& type, bool bSubType)
{
    CString key;
    if (bSubType && type.m_nSubType != 0)
        key.Format("%d%s%d%s%d", static_cast<unsigned char>(type.m_cMarket), "-", type.m_nType, "-", type.m_nSubType);
    else
        key.Format("%d%s%d", static_cast<unsigned char>(type.m_cMarket), "-", type.m_nType);
    return key;
}

// Orders by the first security only. Pairs with equal first securities count as equal, which lets
// equal_range collect them and a stable sort keep their given order.
bool PairLess(const TStockRef& a, const TStockRef& b) { return KeyLess(a.m_Stock, b.m_Stock); }

// Removes the first element equal to x; false when there is none.
template <class T>
bool EraseFirst(std::vector<T>& v, const T& x)
{
    auto it = std::find(v.begin(), v.end(), x);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

// Swaps a container built aside into place under the write lock; the old
// contents are destroyed after the lock is released.
template <class T>
void SwapIn(UtilRWLock& lock, T& target, T& built)
{
    {
        CWriteLock guard(lock);
        target.swap(built);
    }
    // The built container now holds the old contents. Swapping with a temporary frees them here,
    // storage included, while readers can already use the new data.
    T().swap(built);
}

}  // namespace

// ---------------------------------------------------------------------------
// TClassRecord
// ---------------------------------------------------------------------------
bool TClassRecord::AddStock(const CStockBase& stock, bool bFast)
{
    // The fast path, also taken by a record with sub-classes, compares with the last entry only,
    // so filling a long list stays linear. The price is that only adjacent repeats are caught:
    // with A, B in the list, adding A again gives A, B, A here, while the full scan below would
    // refuse it.
    if (bFast || !m_vecSubClass.empty()) {
        if (!m_vecStock.empty() && m_vecStock.back() == stock) return false;
    } else if (std::find(m_vecStock.begin(), m_vecStock.end(), stock) != m_vecStock.end()) {
        return false;
    }
    m_vecStock.push_back(stock);
    return true;
}

// Removes one occurrence only. A list filled through the fast path of AddStock can hold the same
// security again further on, and that copy stays.
bool TClassRecord::RemoveStock(const CStockBase& stock) { return EraseFirst(m_vecStock, stock); }

void TClassRecord::RemoveMarketStocks(char cMarketID)
{
    std::erase_if(m_vecStock, [cMarketID](const CStockBase& s) { return s.GetMarketID() == cMarketID; });
}

// Calls visit for each record that really supplies securities to r. A non-empty own list wins and
// its sub-classes are then ignored. Example: r is empty and names X and Y, X holds 3 securities, Y
// is empty and names X. X is visited once, Y adds nothing because X was already entered, and
// CountLocked returns 3. The caller must hold m_Lock, since the walk follows pointers into the
// market-type map.
template <class Visit>
bool CClassManager::VisitResolvedLocked(const TClassRecord& r, Visit&& visit) const
{
    // The records already entered: a sub-class that resolves to the record
    // itself, or a cycle of market-type classes, adds nothing and ends.
    std::vector<const TClassRecord*> seen{&r};
    // A struct and not a lambda because the walk calls itself. A false from visit is passed up
    // through every level and ends the whole walk, which InLocked uses to stop at the first hit.
    struct Walk {
        const CClassManager& self;
        std::vector<const TClassRecord*>& seen;
        Visit& visit;
        bool operator()(const TClassRecord& rec)
        {
            if (!rec.m_vecStock.empty()) return visit(rec);
            for (const TMarketType& sub : rec.m_vecSubClass) {
                // The selector decides the kind of key: a non-zero sub-type looks up the
                // three-part key, zero the two-part one. A selector with no registered class is
                // skipped and does not fail the walk.
                const TClassRecord* found = self.FindMarketTypeClassLocked(sub, sub.m_nSubType != 0);
                if (found == nullptr || std::find(seen.begin(), seen.end(), found) != seen.end()) continue;
                seen.push_back(found);
                if (!(*this)(*found)) return false;
            }
            return true;
        }
    };
    return Walk{*this, seen, visit}(r);
}

namespace {

// The store that resolves the sub-classes of a record: the root's.
CClassManager* ResolvingStore() { return CQuoteDataManager::GetClassManager(); }

}  // namespace

// Sums the list sizes of the visited records without comparing their contents, so a security
// listed in two different sub-classes counts twice.
int CClassManager::CountLocked(const TClassRecord& r) const
{
    int n = 0;
    VisitResolvedLocked(r, [&n](const TClassRecord& rec) {
        n += static_cast<int>(rec.m_vecStock.size());
        return true;
    });
    return n;
}

template <class Set>
void CClassManager::AppendLocked(const TClassRecord& r, Set& out) const
{
    VisitResolvedLocked(r, [&out](const TClassRecord& rec) {
        out.AddStockArray(rec.m_vecStock);
        return true;
    });
}

bool CClassManager::InLocked(const TClassRecord& r, const CStockBase& stock) const
{
    bool bFound = false;
    VisitResolvedLocked(r, [&](const TClassRecord& rec) {
        bFound = std::find(rec.m_vecStock.begin(), rec.m_vecStock.end(), stock) != rec.m_vecStock.end();
        return !bFound;
    });
    return bFound;
}

// Serves records that may be copies outside the store. A record with its own list needs no lookup
// and takes no lock; only sub-classes need the root store and its read lock. The result is true
// even when nothing was appended, for instance when there is no root store.
template <class Set>
bool CClassManager::AppendRecordStocks(const TClassRecord& r, Set& out)
{
    if (!r.m_vecStock.empty()) {
        out.AddStockArray(r.m_vecStock);
    } else if (const CClassManager* pStore = ResolvingStore()) {
        CReadLock lock(pStore->m_Lock);
        pStore->AppendLocked(r, out);
    }
    return true;
}

// The own list answers without a lock. Otherwise the count comes from the root store under its
// lock. Code that already holds that lock calls CountLocked directly and does not take it a second
// time.
int TClassRecord::GetStockCount() const
{
    if (!m_vecStock.empty()) return static_cast<int>(m_vecStock.size());
    const CClassManager* pStore = ResolvingStore();
    if (pStore == nullptr) return 0;
    CReadLock lock(pStore->m_Lock);
    return pStore->CountLocked(*this);
}

bool TClassRecord::GetStockList(CCodeSet& out) const { return CClassManager::AppendRecordStocks(*this, out); }

bool TClassRecord::GetStockList(CScrollCodeSet& out) const { return CClassManager::AppendRecordStocks(*this, out); }

bool TClassRecord::InClass(const CStockBase& stock) const
{
    if (!m_vecStock.empty()) return std::find(m_vecStock.begin(), m_vecStock.end(), stock) != m_vecStock.end();
    const CClassManager* pStore = ResolvingStore();
    if (pStore == nullptr) return false;
    CReadLock lock(pStore->m_Lock);
    return pStore->InLocked(*this, stock);
}

// Succeeds only when the record has sub-classes and all of them name whole types. The check runs
// over the full list before the first append, so a false result leaves out unchanged.
bool TClassRecord::GetMarketType(CMarketTypeList& out) const
{
    if (m_vecSubClass.empty()) return false;
    for (const TMarketType& t : m_vecSubClass)
        if (t.m_nSubType != 0) return false;
    for (const TMarketType& t : m_vecSubClass) out.AddMarketType(t);
    return true;
}

// ---------------------------------------------------------------------------
// TCategoryRecord
// ---------------------------------------------------------------------------
void TCategoryRecord::AddClass(const CString& name)
{
    if (!HasClass(name)) m_vecClass.push_back(name);
    // In this one category the mobile class is kept last. The rotation moves it behind the others
    // without disturbing their order: mobile, A plus a new B becomes A, B, mobile. It also runs
    // when the name was already present.
    if (m_strName != kGbkCategoryUserStock) return;
    auto it = std::find(m_vecClass.begin(), m_vecClass.end(), CString(kGbkClassMobile));
    if (it != m_vecClass.end()) std::rotate(it, it + 1, m_vecClass.end());
}

// A name already in the list keeps its old place. A position that is negative or beyond the end
// appends instead of failing.
void TCategoryRecord::InsertClass(int nPos, const CString& name)
{
    if (HasClass(name)) return;
    if (nPos >= 0 && nPos <= static_cast<int>(m_vecClass.size()))
        m_vecClass.insert(m_vecClass.begin() + nPos, name);
    else
        m_vecClass.push_back(name);
}

bool TCategoryRecord::RemoveClass(const CString& name) { return EraseFirst(m_vecClass, name); }

// Overwrites the name in place, so the class keeps its position in the category.
bool TCategoryRecord::RenameClass(const CString& oldName, const CString& newName)
{
    auto it = std::find(m_vecClass.begin(), m_vecClass.end(), oldName);
    if (it == m_vecClass.end()) return false;
    *it = newName;
    return true;
}

bool TCategoryRecord::HasClass(const CString& name) const
{
    return std::find(m_vecClass.begin(), m_vecClass.end(), name) != m_vecClass.end();
}

// ---------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------
CClassManager::CClassManager() = default;

CClassManager::~CClassManager() { Clear(); }

// Empties the categories, both class maps, the industry table and the index constituents. Relation
// pairs, the security sets, delisting and vote records, block kinds and hot keys are left as they
// are.
void CClassManager::Clear()
{
    // Swapped out under the lock, destroyed after it.
    std::vector<std::unique_ptr<TCategoryRecord>> categories;
    TClassMap classes, typeClasses;
    CIndustryTable industry;
    std::unique_ptr<TIndexConstituents> members;
    {
        CWriteLock lock(m_Lock);
        categories.swap(m_vecCategory);
        classes.swap(m_mapClass);
        typeClasses.swap(m_mapMarketTypeClass);
        industry.swap(m_Industry);
        members.swap(m_pIndexMembers);
    }
}

// ---------------------------------------------------------------------------
// Relation lookups
// ---------------------------------------------------------------------------
CStockBase CClassManager::FindRefPair(const std::vector<TStockRef>& pairs, const CStockBase& stock)
{
    size_t low = 0, high = pairs.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int c = CStockBase::StockBaseCompare(pairs[middle].m_Stock, stock);
        if (c == 0) return pairs[middle].m_RefStock;
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return CStockBase();
}

// Generates one locked lookup per relation. m_vecPair is searched by the first security of a pair,
// m_vecPairBack holds the same pairs reversed, so the array chosen sets the direction of the
// lookup.
#define QD_REF_LOOKUP(name, member, kind)                                                                              \
    CStockBase CClassManager::name(const CStockBase& stock) const                                                      \
    {                                                                                                                  \
        CReadLock lock(m_Lock);                                                                                        \
        return FindRefPair(member[kind], stock);                                                                       \
    }
// The pair kinds fix which side comes first: the A share for eRefPairAH, eRefPairAB and
// eRefPairABond, the underlying for eRefPairUnderBuy. The bond relation has only its backward
// lookup here, because one A share can have several bonds and GetConvertibleStockList returns them
// all.
QD_REF_LOOKUP(GetHKStock, m_vecPair, eRefPairAH)
QD_REF_LOOKUP(GetAStockByHKStock, m_vecPairBack, eRefPairAH)
QD_REF_LOOKUP(GetBStockByAStock, m_vecPair, eRefPairAB)
QD_REF_LOOKUP(GetAStockByBStock, m_vecPairBack, eRefPairAB)
QD_REF_LOOKUP(GetBuyStockFromUnderStock, m_vecPair, eRefPairUnderBuy)
QD_REF_LOOKUP(GetUnderStockFromBuyStock, m_vecPairBack, eRefPairUnderBuy)
QD_REF_LOOKUP(GetAStockByConvertibleStock, m_vecPairBack, eRefPairABond)
#undef QD_REF_LOOKUP

bool CClassManager::GetConvertibleStockList(const CStockBase& aStock, CCodeSet& out) const
{
    out.Clear();
    CReadLock lock(m_Lock);
    const std::vector<TStockRef>& pairs = m_vecPair[eRefPairABond];
    // Only the first security of this key takes part in the comparison, so the second can stay
    // default. The matching bonds come out in the order SetRefPairs received them.
    const TStockRef key{aStock, CStockBase()};
    auto range = std::equal_range(pairs.begin(), pairs.end(), key, PairLess);
    for (auto it = range.first; it != range.second; ++it) out.AddStock(it->m_RefStock);
    return range.first != range.second;
}

// ---------------------------------------------------------------------------
// Sets and records
// ---------------------------------------------------------------------------
bool CClassManager::IsSupportRzrq(const CStockBase& stock) const
{
    CReadLock lock(m_Lock);
    return m_setMargin.count(stock) != 0;
}

bool CClassManager::IsGGTBase(const CStockBase& stock) const
{
    CReadLock lock(m_Lock);
    // The market id picks the set to search: 1 the one filled by SetShenGuTongSet, 0 the one
    // filled by SetHuGuTongSet. Securities of other markets are refused without a search.
    switch (stock.GetMarketID()) {
    case 1: return m_setShenGuTong.count(stock) != 0;
    case 0: return m_setHuGuTong.count(stock) != 0;
    default: return false;
    }
}

namespace {

template <class Map, class Out>
bool CopyRecord(const Map& map, const CStockBase& stock, Out* out)
{
    auto it = map.find(stock);
    if (it == map.end()) return false;
    // A null out turns the call into a plain existence test.
    if (out != nullptr) *out = it->second;
    return true;
}

}  // namespace

bool CClassManager::GetDelistInfo(const CStockBase& stock, TDelistingStk* out) const
{
    CReadLock lock(m_Lock);
    return CopyRecord(m_mapDelisting, stock, out);
}

bool CClassManager::GetVoteInfo(const CStockBase& stock, TStockVoteInfo* out) const
{
    CReadLock lock(m_Lock);
    return CopyRecord(m_mapVote, stock, out);
}

bool CClassManager::GetHangyeClassName(const CStockBase& stock, CString& out) const
{
    CReadLock lock(m_Lock);
    const CString* name = m_Industry.Find(stock);
    // An entry with an empty name is reported like a missing one, and out is not touched in either
    // case.
    if (name == nullptr || name->IsEmpty()) return false;
    out = *name;
    return true;
}

// ---------------------------------------------------------------------------
// Index membership
// ---------------------------------------------------------------------------
bool CClassManager::HasStocks(const CStockBase& index) const
{
    CReadLock lock(m_Lock);
    // Tests for the index key alone, so an index installed with an empty member list still gives
    // true while GetIndexStocksCount gives 0.
    return m_pIndexMembers != nullptr && m_pIndexMembers->count(index) != 0;
}

int CClassManager::GetIndexStocksCount(const CStockBase& index) const
{
    CReadLock lock(m_Lock);
    if (m_pIndexMembers == nullptr) return 0;
    auto it = m_pIndexMembers->find(index);
    return it == m_pIndexMembers->end() ? 0 : static_cast<int>(it->second.size());
}

bool CClassManager::GetIndexStocks(const CStockBase& index, CCodeSet& out) const
{
    CReadLock lock(m_Lock);
    if (m_pIndexMembers == nullptr) return false;
    auto it = m_pIndexMembers->find(index);
    if (it == m_pIndexMembers->end()) return false;
    out.Create(it->second);
    return true;
}

// Membership is stored by index only, so the reverse question scans the member list of every
// index, and the cost grows with their total length. Found indexes are added to out, which is not
// cleared first.
void CClassManager::GetIndexStockByStock(const CStockBase& stock, CCodeSet& out) const
{
    CReadLock lock(m_Lock);
    if (m_pIndexMembers == nullptr) return;
    for (const auto& [index, members] : *m_pIndexMembers)
        if (std::find(members.begin(), members.end(), stock) != members.end()) out.AddStock(index);
}

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------
const TClassRecord* CClassManager::FindClassLocked(const CString& name) const
{
    auto it = m_mapClass.find(name);
    return it == m_mapClass.end() ? nullptr : it->second.get();
}

// Takes ownership of the record. A record already registered under the same name is replaced; for
// a new name the map slot starts out null and there is nothing to delete.
void CClassManager::RegisterClass(TClassRecord* pRecord)
{
    if (pRecord == nullptr) return;
    std::unique_ptr<TClassRecord> old;  // deleted after the lock
    CWriteLock lock(m_Lock);
    old = std::exchange(m_mapClass[pRecord->m_strName], std::unique_ptr<TClassRecord>(pRecord));
}

TClassRecord* CClassManager::FindClass(const CString& name)
{
    CReadLock lock(m_Lock);
    return const_cast<TClassRecord*>(FindClassLocked(name));
}

void CClassManager::DeleteClass(const CString& name)
{
    std::unique_ptr<TClassRecord> old;  // deleted after the lock
    CWriteLock lock(m_Lock);
    old = DeleteClassLocked(name);
}

// Hands the removed record back so that the caller can destroy it after releasing the lock.
// Keeping it alive until the return also keeps name valid for EraseName if the caller passed the
// record's own name.
std::unique_ptr<TClassRecord> CClassManager::DeleteClassLocked(const CString& name)
{
    auto it = m_mapClass.find(name);
    if (it == m_mapClass.end()) return nullptr;
    std::unique_ptr<TClassRecord> old = std::move(it->second);
    m_mapClass.erase(it);
    // The industry table also refers to classes by name, so it has to follow each deletion, as it
    // follows each rename below.
    m_Industry.EraseName(name);
    return old;
}

bool CClassManager::RenameClass(const CString& oldName, const CString& newName)
{
    CWriteLock lock(m_Lock);
    return RenameClassLocked(oldName, newName);
}

bool CClassManager::RenameClassLocked(const CString& oldName, const CString& newName)
{
    auto it = m_mapClass.find(oldName);
    if (it == m_mapClass.end()) return false;
    // Must come before the check for an existing newName, which would otherwise find the record
    // itself and refuse a rename to the same name.
    if (oldName == newName) return true;
    if (m_mapClass.count(newName) != 0) return false;  // another record has that name: refused, nothing changes
    std::unique_ptr<TClassRecord> record = std::move(it->second);
    m_mapClass.erase(it);
    // The record carries its own copy of the map key, so both change together. The brief name
    // belonged to the old name and is emptied.
    record->m_strName = newName;
    record->m_strBriefName.Empty();
    m_mapClass[newName] = std::move(record);
    m_Industry.RenameName(oldName, newName);
    return true;
}

bool CClassManager::GetClassRecord(const CString& name, TClassRecord& out) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* r = FindClassLocked(name);
    if (r == nullptr) return false;
    out = *r;
    return true;
}

// Copies the record's own list only. A class that consists of sub-classes gives an empty list and
// true; GetClassStockList is the call that resolves them.
bool CClassManager::GetClassStocks(const CString& name, std::vector<CStockBase>& out) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* r = FindClassLocked(name);
    if (r == nullptr) return false;
    out = r->m_vecStock;
    return true;
}

bool CClassManager::SetClassStocks(const CString& name, std::vector<CStockBase>&& stocks)
{
    CWriteLock lock(m_Lock);
    auto it = m_mapClass.find(name);
    if (it == m_mapClass.end()) return false;
    // On success the caller's vector receives the previous list, so its memory is released by the
    // caller and not under the lock. For an unknown name the vector is left unchanged.
    it->second->m_vecStock.swap(stocks);
    return true;
}

int CClassManager::GetClassStockCount(const CString& name) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* r = FindClassLocked(name);
    // An unknown name and a class without securities both give 0.
    return r != nullptr ? CountLocked(*r) : 0;
}

template <class Set>
bool CClassManager::AppendNamedStocks(const CString& name, Set& out) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* r = FindClassLocked(name);
    if (r == nullptr) return false;
    AppendLocked(*r, out);
    return true;
}

bool CClassManager::GetClassStockList(const CString& name, CCodeSet& out) const { return AppendNamedStocks(name, out); }

bool CClassManager::GetClassStockList(const CString& name, CScrollCodeSet& out) const
{
    return AppendNamedStocks(name, out);
}

bool CClassManager::IsInClass(const CString& name, const CStockBase& stock) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* r = FindClassLocked(name);
    return r != nullptr && InLocked(*r, stock);
}

// ---------------------------------------------------------------------------
// Market-type classes
// ---------------------------------------------------------------------------
void CClassManager::RegisterMarketTypeClass(TClassRecord* pRecord)
{
    if (pRecord == nullptr) return;
    std::unique_ptr<TClassRecord> old;  // deleted after the lock
    CWriteLock lock(m_Lock);
    old = std::exchange(m_mapMarketTypeClass[pRecord->m_strName], std::unique_ptr<TClassRecord>(pRecord));
}

TClassRecord* CClassManager::FindMarketTypeClassLocked(const TMarketType& type, bool bSubType) const
{
    auto it = m_mapMarketTypeClass.find(MarketTypeKey(type, bSubType));
    return it == m_mapMarketTypeClass.end() ? nullptr : it->second.get();
}

TClassRecord* CClassManager::FindMarketTypeClass(const TMarketType& type, bool bSubType)
{
    CReadLock lock(m_Lock);
    return FindMarketTypeClassLocked(type, bSubType);
}

bool CClassManager::GetMarketTypeClassStocks(const TMarketType& type, bool bSubType, std::vector<CStockBase>& out) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* record = FindMarketTypeClassLocked(type, bSubType);
    if (record == nullptr) return false;
    out = record->m_vecStock;
    return true;
}

// Empties the lists but keeps the records, so pointers to them, such as the callers' caches,
// survive a clear. The dash in the prefix keeps markets apart: "1-" matches "1-10" and "1-10-3"
// but not "11-10".
void CClassManager::ClearMarketTypeClassesLocked(char cMarketID)
{
    CString prefix;
    prefix.Format("%d-", static_cast<int>(cMarketID));
    for (auto& [key, record] : m_mapMarketTypeClass)
        if (key.GetLength() > prefix.GetLength() && std::strncmp(key, prefix, prefix.GetLength()) == 0)
            record->m_vecStock.clear();
}

void CClassManager::ClearMarketTypeClasses(char cMarketID)
{
    CWriteLock lock(m_Lock);
    ClearMarketTypeClassesLocked(cMarketID);
}

// Adds the stock to the market-type class of sel (bSubType: the three-part
// key), through the caller's cache.
void CClassManager::AddToMarketTypeClassLocked(const CStockImpl* pStock, const TMarketType& sel, bool bSubType,
                                               TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock->GetStockRecord();
    if (r == nullptr) return;
    TClassRecord* pClass = nullptr;
    // The cached class is reused only if its single selector equals sel, which spares formatting a
    // key and searching the map. On a mismatch the class is looked up again and the cache
    // replaced.
    if (cache != nullptr && cache->m_vecSubClass.size() == 1 && cache->m_vecSubClass[0] == sel) pClass = cache;
    if (pClass == nullptr) {
        pClass = FindMarketTypeClassLocked(sel, bSubType);
        if (pClass == nullptr) {
            auto made = std::make_unique<TClassRecord>(MarketTypeKey(sel, bSubType));
            // The new class names its own type as its sub-class, which is what the cache test
            // above compares. Once its list is cleared it therefore resolves to itself, a case
            // VisitResolvedLocked has to stop.
            made->m_vecSubClass.push_back(sel);
            // The pointer is taken before ownership moves into the map; the move does not change
            // the record's address.
            pClass = made.get();
            m_mapMarketTypeClass[pClass->m_strName] = std::move(made);
        }
        cache = pClass;
    }
    // The code is copied by its length into a zeroed buffer, so the bytes behind it are zero when
    // the key is built.
    char code[TStockDataRecord::kCodeSize] = {};
    std::memcpy(code, r->m_szCode, static_cast<size_t>(r->CodeLength()));
    pClass->AddStock(CStockBase(pStock->GetMarketID(), code), true);
}

// Files the stock under its whole type, hence the sub-type of 0. The cache belongs to the caller
// and pays off when successive stocks have the same type. The lock is taken per call;
// RebuildMarketTypeClasses takes it once for a whole market.
void CClassManager::AddStockToMarketTypeClass(const CStockImpl* pStock, TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
    if (r == nullptr) return;
    CWriteLock lock(m_Lock);
    AddToMarketTypeClassLocked(pStock, TMarketType(pStock->GetMarketID(), r->m_wType, 0), false, cache);
}

// Files the stock under its three-part key. A sub-type of 0 means there is no such class to join,
// so nothing happens.
void CClassManager::AddStockToMarketSubTypeClass(const CStockImpl* pStock, TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
    if (r == nullptr || r->m_dwSubType == 0) return;
    CWriteLock lock(m_Lock);
    AddToMarketTypeClassLocked(
        pStock, TMarketType(pStock->GetMarketID(), r->m_wType, static_cast<int32_t>(r->m_dwSubType)), true, cache);
}

// Refills the market-type classes of one market. A stock of market 1, type 10, sub-type 3 goes
// into both "1-10" and "1-10-3"; with sub-type 0 only into the first. The stocks should belong to
// cMarketID, because only that market's lists are emptied beforehand. Null entries and stocks
// without a record are skipped.
void CClassManager::RebuildMarketTypeClasses(char cMarketID, const std::vector<const CStockImpl*>& stocks)
{
    // The classes met so far, by selector: a market holds few type words, so
    // a short list spares formatting a key and searching the map per stock
    // (what the single cache pointer costs when types alternate).
    std::vector<std::pair<TMarketType, TClassRecord*>> met;
    auto add = [&](const CStockImpl* pStock, const CStockBase& key, const TMarketType& sel, bool bSubType) {
        for (auto& [type, record] : met)
            if (type == sel) {
                record->AddStock(key, true);
                return;
            }
        // Starts as null, so the call below goes to the map. It is set on return, because the loop
        // has already skipped stocks without a record, the one case in which that call gives up
        // early.
        TClassRecord* record = nullptr;
        AddToMarketTypeClassLocked(pStock, sel, bSubType, record);  // finds or makes it, adds the stock
        met.emplace_back(sel, record);
    };
    // One write lock spans the clearing and the refill, so no reader sees a market's classes empty
    // or half filled.
    CWriteLock lock(m_Lock);
    ClearMarketTypeClassesLocked(cMarketID);
    for (const CStockImpl* pStock : stocks) {
        const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
        if (r == nullptr) continue;
        const char cMarket = pStock->GetMarketID();
        const CStockBase key(cMarket, CString(r->m_szCode, r->CodeLength()).GetString());
        add(pStock, key, TMarketType(cMarket, r->m_wType, 0), false);
        if (r->m_dwSubType != 0)
            add(pStock, key, TMarketType(cMarket, r->m_wType, static_cast<int32_t>(r->m_dwSubType)), true);
    }
}

// ---------------------------------------------------------------------------
// Categories and block kinds
// ---------------------------------------------------------------------------
void CClassManager::AddCategory(TCategoryRecord* pRecord)
{
    if (pRecord == nullptr) return;
    std::unique_ptr<TCategoryRecord> incoming(pRecord);
    CWriteLock lock(m_Lock);
    for (auto& slot : m_vecCategory)
        if (slot->m_strName == incoming->m_strName) {
            slot.swap(incoming);  // the old record is deleted after the lock
            return;
        }
    m_vecCategory.push_back(std::move(incoming));
}

TCategoryRecord* CClassManager::FindCategory(const CString& name)
{
    CReadLock lock(m_Lock);
    for (auto& slot : m_vecCategory)
        if (slot->m_strName == name) return slot.get();
    return nullptr;
}

bool CClassManager::GetCategoryRecord(const CString& name, TCategoryRecord& out) const
{
    CReadLock lock(m_Lock);
    for (const auto& slot : m_vecCategory)
        if (slot->m_strName == name) {
            out = *slot;
            return true;
        }
    return false;
}

void CClassManager::ClearCategories()
{
    std::vector<std::unique_ptr<TCategoryRecord>> old;
    SwapIn(m_Lock, m_vecCategory, old);
}

void CClassManager::GetCategoryList(std::vector<CString>& out) const
{
    out.clear();
    CReadLock lock(m_Lock);
    for (const auto& slot : m_vecCategory) out.push_back(slot->m_strName);
}

// Appends new names only and ignores known ones. The position in this list is the index
// GetCategoryIndex returns, so adding a kind does not shift earlier indexes.
void CClassManager::AddBlockKind(const CString& name)
{
    CWriteLock lock(m_Lock);
    if (std::find(m_vecBlockKind.begin(), m_vecBlockKind.end(), name) == m_vecBlockKind.end())
        m_vecBlockKind.push_back(name);
}

int CClassManager::GetCategoryIndex(const CString& name) const
{
    CReadLock lock(m_Lock);
    auto it = std::find(m_vecBlockKind.begin(), m_vecBlockKind.end(), name);
    return it == m_vecBlockKind.end() ? -1 : static_cast<int>(it - m_vecBlockKind.begin());
}

// ---------------------------------------------------------------------------
// Hot keys
// ---------------------------------------------------------------------------
bool CClassManager::GetXMLDefinedHotkey(const CString& text, CXMLHotKey& out) const
{
    CReadLock lock(m_Lock);
    // The first entry with this key text wins if several share it.
    for (const CXMLHotKey& key : m_vecHotKey)
        if (key.GetKey() == text) {
            out = key;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------------------
// Installs
// ---------------------------------------------------------------------------
void CClassManager::SetRefPairs(ERefPairKind kind, std::vector<TStockRef> pairs)
{
    // The kind indexes fixed arrays, so a value outside the range is dropped before anything is
    // built.
    if (kind < 0 || kind >= eRefPairKindCount) return;
    std::vector<TStockRef> back;
    back.reserve(pairs.size());
    // The reversed pairs are made before sorting. With the stable sort, entries sharing a second
    // security thus keep the caller's order: pairs (A2, H1), (A1, H1) give H1 to A2 before H1 to
    // A1.
    for (const TStockRef& p : pairs) back.push_back({p.m_RefStock, p.m_Stock});
    std::stable_sort(pairs.begin(), pairs.end(), PairLess);
    std::stable_sort(back.begin(), back.end(), PairLess);
    {
        // Both directions change under one lock, so a forward and a backward lookup never rest on
        // different installs. The old vectors end up in the locals and are freed after the lock.
        CWriteLock lock(m_Lock);
        m_vecPair[kind].swap(pairs);
        m_vecPairBack[kind].swap(back);
    }
}

void CClassManager::SetShenGuTongSet(std::set<CStockBase> stocks) { SwapIn(m_Lock, m_setShenGuTong, stocks); }
void CClassManager::SetHuGuTongSet(std::set<CStockBase> stocks) { SwapIn(m_Lock, m_setHuGuTong, stocks); }
void CClassManager::SetMarginSet(std::set<CStockBase> stocks) { SwapIn(m_Lock, m_setMargin, stocks); }

void CClassManager::SetDelistingRecords(std::map<CStockBase, TDelistingStk> records)
{
    SwapIn(m_Lock, m_mapDelisting, records);
}

void CClassManager::SetVoteRecords(std::map<CStockBase, TStockVoteInfo> records) { SwapIn(m_Lock, m_mapVote, records); }

// Stores each distinct name once and refers to it by number. Three securities with names X, Y, X
// cause two AddName calls, and the first and third get the same number. The temporary map of names
// is needed only during the build, which runs without the lock.
void CClassManager::SetIndustryMap(std::map<CStockBase, CString> industry)
{
    CIndustryTable table;
    std::map<CString, uint32_t> names;
    for (const auto& [stock, name] : industry) {
        auto [it, bNew] = names.emplace(name, 0);
        if (bNew) it->second = table.AddName(name);
        table.Insert(stock, it->second);
    }
    SwapIn(m_Lock, m_Industry, table);
}

void CClassManager::SetHotKeys(std::vector<CXMLHotKey> hotKeys) { SwapIn(m_Lock, m_vecHotKey, hotKeys); }

// Takes ownership of the new map and replaces the old one as a whole. Passing null removes all
// constituents, after which the index lookups report nothing.
void CClassManager::InstallIndexConstituents(std::unique_ptr<TIndexConstituents> pMembers)
{
    {
        CWriteLock lock(m_Lock);
        m_pIndexMembers.swap(pMembers);
    }
    pMembers.reset();  // the old map, outside the lock
}

