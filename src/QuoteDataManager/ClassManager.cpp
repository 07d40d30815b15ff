#include "ClassManager.h"

#include <cstring>
#include <utility>

#include "StockImpl.h"

#include "MarketTable.h"

namespace {

class CReadLock {
public:
    explicit CReadLock(UtilRWLock& l) : m_Lock(l) { m_Lock.ReadLock(); }
    ~CReadLock() { m_Lock.ReadUnlock(); }
    CReadLock(const CReadLock&) = delete;
    CReadLock& operator=(const CReadLock&) = delete;

private:
    UtilRWLock& m_Lock;
};

class CWriteLock {
public:
    explicit CWriteLock(UtilRWLock& l) : m_Lock(l) { m_Lock.WriteLock(); }
    ~CWriteLock() { m_Lock.WriteUnlock(); }
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

private:
    UtilRWLock& m_Lock;
};

CString MarketTypeKey(const TMarketType& type, bool bSubType)
{
    CString key;
    if (bSubType && type.m_nSubType != 0)
        key.Format("%d%s%d%s%d", static_cast<unsigned char>(type.m_cMarket), "-", type.m_nType, "-", type.m_nSubType);
    else
        key.Format("%d%s%d", static_cast<unsigned char>(type.m_cMarket), "-", type.m_nType);
    return key;
}

}  // namespace

CClassManager::CClassManager() = default;

CClassManager::~CClassManager() { Clear(); }

void CClassManager::LoadAll() {}

void CClassManager::Clear()
{
    std::map<CString, std::unique_ptr<TClassRecord>> classes, typeClasses;  // deleted after the lock
    CWriteLock lock(m_Lock);
    classes.swap(m_mapClass);
    typeClasses.swap(m_mapMarketTypeClass);
}

TClassRecord* CClassManager::FindClass(const CString& name)
{
    CReadLock lock(m_Lock);
    auto it = m_mapClass.find(name);
    return it == m_mapClass.end() ? nullptr : it->second.get();
}

bool CClassManager::GetClassStocks(const CString& name, std::vector<CStockBase>& out) const
{
    CReadLock lock(m_Lock);
    auto it = m_mapClass.find(name);
    if (it == m_mapClass.end())
        return false;
    out = it->second->m_vecStock;
    return true;
}

bool CClassManager::SetClassStocks(const CString& name, std::vector<CStockBase>&& stocks)
{
    CWriteLock lock(m_Lock);
    auto it = m_mapClass.find(name);
    if (it == m_mapClass.end())
        return false;
    it->second->m_vecStock.swap(stocks);
    return true;
}

void CClassManager::RegisterClass(TClassRecord* pRecord)
{
    if (pRecord == nullptr)
        return;
    std::unique_ptr<TClassRecord> old;  // deleted after the lock
    CWriteLock lock(m_Lock);
    old = std::exchange(m_mapClass[pRecord->m_strName], std::unique_ptr<TClassRecord>(pRecord));
}

bool CClassManager::IsSupportRzrq(const CStockBase&) const { return false; }

void CClassManager::RegisterMarketTypeClass(TClassRecord* pRecord)
{
    if (pRecord == nullptr)
        return;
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

bool CClassManager::GetMarketTypeClassStocks(const TMarketType& type, bool bSubType,
                                             std::vector<CStockBase>& out) const
{
    CReadLock lock(m_Lock);
    const TClassRecord* record = FindMarketTypeClassLocked(type, bSubType);
    if (record == nullptr)
        return false;
    out = record->m_vecStock;
    return true;
}

void CClassManager::OnClassFileSaved(const char*, const char*, const void*, int, const FILETIME&) {}

bool TClassRecord::AddStock(const CStockBase& stock, bool bFast)
{
    if (bFast) {
        if (!m_vecStock.empty() && m_vecStock.back() == stock)
            return false;
    } else {
        for (const CStockBase& s : m_vecStock)
            if (s == stock)
                return false;
    }
    m_vecStock.push_back(stock);
    return true;
}

void TClassRecord::RemoveMarketStocks(char cMarketID)
{
    std::vector<CStockBase> kept;
    kept.reserve(m_vecStock.size());
    for (const CStockBase& s : m_vecStock)
        if (s.GetMarketID() != cMarketID)
            kept.push_back(s);
    m_vecStock.swap(kept);
}

// ---------------------------------------------------------------------------
// Market-type classes, filled by the market's install work
// ---------------------------------------------------------------------------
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
    if (r == nullptr)
        return;
    TClassRecord* pClass = nullptr;
    if (cache != nullptr && cache->m_vecSubClass.size() == 1 && cache->m_vecSubClass[0] == sel)
        pClass = cache;
    if (pClass == nullptr) {
        pClass = FindMarketTypeClassLocked(sel, bSubType);
        if (pClass == nullptr) {
            auto made = std::make_unique<TClassRecord>(MarketTypeKey(sel, bSubType));
            made->m_vecSubClass.push_back(sel);
            pClass = made.get();
            m_mapMarketTypeClass[pClass->m_strName] = std::move(made);
        }
        cache = pClass;
    }
    char code[TStockDataRecord::kCodeSize] = {};
    std::memcpy(code, r->m_szCode, static_cast<size_t>(r->CodeLength()));
    pClass->AddStock(CStockBase(pStock->GetMarketID(), code), true);
}

void CClassManager::AddStockToMarketTypeClass(const CStockImpl* pStock, TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
    if (r == nullptr)
        return;
    CWriteLock lock(m_Lock);
    AddToMarketTypeClassLocked(pStock, TMarketType(pStock->GetMarketID(), r->m_wType, 0), false, cache);
}

void CClassManager::AddStockToMarketSubTypeClass(const CStockImpl* pStock, TClassRecord*& cache)
{
    const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
    if (r == nullptr || r->m_dwSubType == 0)
        return;
    CWriteLock lock(m_Lock);
    AddToMarketTypeClassLocked(
        pStock, TMarketType(pStock->GetMarketID(), r->m_wType, static_cast<int32_t>(r->m_dwSubType)), true, cache);
}

void CClassManager::RebuildMarketTypeClasses(char cMarketID, const std::vector<const CStockImpl*>& stocks)
{
    CWriteLock lock(m_Lock);
    ClearMarketTypeClassesLocked(cMarketID);
    TClassRecord* pTypeCache = nullptr;
    TClassRecord* pSubTypeCache = nullptr;
    for (const CStockImpl* pStock : stocks) {
        const TStockDataRecord* r = pStock ? pStock->GetStockRecord() : nullptr;
        if (r == nullptr)
            continue;
        AddToMarketTypeClassLocked(pStock, TMarketType(pStock->GetMarketID(), r->m_wType, 0), false, pTypeCache);
        if (r->m_dwSubType != 0)
            AddToMarketTypeClassLocked(
                pStock, TMarketType(pStock->GetMarketID(), r->m_wType, static_cast<int32_t>(r->m_dwSubType)), true,
                pSubTypeCache);
    }
}
