// A small class store as the configuration loader fills it, for the handle tests:
//   "A股"    "SHA" (market selectors 0-0x201, 0-0x202 and every attribute), "SZMain", "SZGEM",
//            "SZSME" sharing the main name "SZ", "Funds" (own list), "Bonds" (main name "BD")
//   "板块"   "行业-Bank" (index 0,"880001"), "行业-Broker", "概念-Chip" (index 0,"880100"),
//            "融资融券" (no '-'), "Style-Calm" (a kind that is no block kind); block kinds
//            "行业", "概念"
//   "自选"   "Mine" (one stock) and "青穹手机" last
// plus the classes "Index50" (own list) and "GEM3" (a selector with a sub-type) outside every
// category, and the market-type classes "0-513", "0-514".
#pragma once

#include <string>
#include <vector>

#include "ClassManager.h"
#include "GbkText.h"
#include "QuoteDataManager.h"

namespace handles_test {

// Block kinds and a block name of the configuration.
inline constexpr const char* kGbkIndustry = kGbkBlockKindIndustry;
inline constexpr const char* kGbkConcept = kGbkBlockKindConcept;
inline constexpr const char* kGbkMargin = kGbkClassMargin;

inline CStockBase S(char market, const char* code) { return CStockBase(market, code); }

inline CString BlockName(const char* kind, const char* rest) { return CString(kind) + "-" + rest; }

inline TClassRecord* Record(const CString& name, std::vector<CStockBase> stocks = {},
                            std::vector<TMarketType> subs = {}, const char* mainName = "")
{
    auto* r = new TClassRecord(name);
    r->m_vecStock = std::move(stocks);
    r->m_vecSubClass = std::move(subs);
    r->m_strMainName = mainName;
    return r;
}

inline void AddCategory(CClassManager& store, const char* name, const std::vector<TClassRecord*>& classes)
{
    auto* c = new TCategoryRecord(name);
    for (TClassRecord* r : classes) {
        c->AddClass(r->m_strName);
        store.RegisterClass(r);
    }
    store.AddCategory(c);
}

inline CClassManager& FillStore()
{
    CClassManager& store = *CQuoteDataManager::GetClassManager();
    store.RegisterMarketTypeClass(Record("0-513", {S(0, "600000"), S(0, "600036")}, {TMarketType(0, 0x201)}));
    store.RegisterMarketTypeClass(Record("0-514", {S(0, "900901")}, {TMarketType(0, 0x202)}));

    TClassRecord* shA = Record("SHA", {}, {TMarketType(0, 0x201), TMarketType(0, 0x202)});
    shA->m_strBriefName = "ShA";
    shA->m_strSpiritKey = "SHA,HA";
    shA->m_strSortKey = "61";
    shA->m_strSumKey = "SUM61";
    shA->m_nClassType = 0x12;
    shA->m_bSumSort = 1;
    AddCategory(store, kGbkCategoryAShare,
                {shA, Record("SZMain", {S(1, "000001")}, {}, "SZ"), Record("SZGEM", {S(1, "300001")}, {}, "SZ"),
                 Record("SZSME", {S(1, "002001")}, {}, "SZ"), Record("Funds", {S(0, "510050"), S(1, "159915")}),
                 Record("Bonds", {S(0, "019547")}, {}, "BD")});

    TClassRecord* bank = Record(BlockName(kGbkIndustry, "Bank"), {S(0, "600000"), S(0, "601398")});
    bank->m_IndexStock = S(0, "880001");
    TClassRecord* chip = Record(BlockName(kGbkConcept, "Chip"), {S(0, "688981")});
    chip->m_IndexStock = S(0, "880100");
    AddCategory(store, kGbkCategoryBlock,
                {bank, Record(BlockName(kGbkIndustry, "Broker"), {S(0, "600030")}), chip,
                 Record(kGbkMargin, {S(0, "600000")}), Record("Style-Calm", {S(0, "601988")})});
    store.AddBlockKind(kGbkIndustry);
    store.AddBlockKind(kGbkConcept);

    AddCategory(store, kGbkCategoryUserStock, {Record("Mine", {S(0, "600000")}), Record(kGbkClassMobile)});
    store.RegisterClass(Record("Index50", {S(0, "600519")}));
    store.RegisterClass(Record("GEM3", {}, {TMarketType(1, 0x201, 3)}));
    return store;
}

}  // namespace handles_test
