/*
 * Supplies the set arithmetic on sorted security lists and the bookkeeping of who subscribed to
 * what. A manager feeds the differences from CStockListSubs::Add and Remove into AddOne and
 * RemoveOne, and on a reply hands the result of TakeUpdated to Notify. Binary searches,
 * differences and intersections here all depend on lists and groups being sorted by the same
 * operator<, so an unsorted list would give wrong results without any error.
 */
#include "StockListSubs.h"

#include <algorithm>
#include <iterator>

#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "QuoteStockListAsk.h"
#include "StockImpl.h"

namespace StockLists {

void SortUnique(std::vector<CStockBase>& stocks)
{
    // std::unique drops only neighbouring equals, so the sort has to come first.
    std::sort(stocks.begin(), stocks.end());
    stocks.erase(std::unique(stocks.begin(), stocks.end()), stocks.end());
}

std::vector<CStockBase> Minus(const std::vector<CStockBase>& a, const std::vector<CStockBase>& b)
{
    // For example, {1,2,4} minus {2,3} gives {1,4}.
    std::vector<CStockBase> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

namespace {
// Gives the first entry not less than the security, which may be the end or a different security,
// so callers test for both. It is also the position where a missing entry belongs.
auto Lower(const TStockGroup& group, const CStockBase& stock)
{
    return std::lower_bound(group.begin(), group.end(), stock,
                            [](const TSubStock& e, const CStockBase& s) { return e.m_Stock < s; });
}
}  // namespace

const TSubStock* Find(const TStockGroup& group, const CStockBase& stock)
{
    const auto it = Lower(group, stock);
    return it != group.end() && it->m_Stock == stock ? &*it : nullptr;
}

TSubStock* Find(TStockGroup& group, const CStockBase& stock)
{
    // Casting const away is sound because the group passed in is itself not const.
    return const_cast<TSubStock*>(Find(static_cast<const TStockGroup&>(group), stock));
}

bool AddOne(TStockGroup& group, const CStockBase& stock, bool bReRequest)
{
    const auto at = Lower(group, stock);
    if (at != group.end() && at->m_Stock == stock) {
        TSubStock& e = group[static_cast<size_t>(at - group.begin())];
        ++e.m_nCount;
        // The flag is only ever raised here, so a later add without it does not withdraw an
        // earlier re-request.
        if (bReRequest)
            e.m_bReRequest = true;
        return false;
    }
    TSubStock e;
    e.m_Stock = stock;
    e.m_bReRequest = bReRequest;
    // Inserting at the lower bound keeps the group sorted. It can move the entries, so pointers
    // obtained from Find do not survive it.
    group.insert(group.begin() + (at - group.begin()), e);
    return true;
}

bool RemoveOne(TStockGroup& group, const CStockBase& stock)
{
    TSubStock* e = Find(group, stock);
    // A count of 2 drops to 1 and the entry stays; a count of 1 drops to 0 and the entry goes. An
    // unknown security changes nothing.
    if (e == nullptr || --e->m_nCount >= 1)
        return false;
    group.erase(group.begin() + (e - group.data()));
    return true;
}

std::vector<CStockBase> Answered(const TStockGroup& group, const std::vector<CStockBase>& stocks)
{
    std::vector<CStockBase> out;
    for (const CStockBase& s : stocks)
        if (const TSubStock* e = Find(group, s); e != nullptr && e->m_bAnswered)
            out.push_back(s);
    return out;
}

std::vector<CStockBase> TakeUpdated(TStockGroup& group, std::vector<CStockBase> result)
{
    SortUnique(result);
    std::vector<CStockBase> updated;
    // With A and B answered and C new, a result of {B} yields B and C. The same result next time
    // yields only B, because C is now marked answered.
    for (TSubStock& e : group) {
        if (result.empty() || e.m_bReRequest || !e.m_bAnswered ||
            std::binary_search(result.begin(), result.end(), e.m_Stock))
            updated.push_back(e.m_Stock);
        e.m_bAnswered = true;
        e.m_bReRequest = false;
    }
    return updated;
}

std::vector<CStockBase> Stocks(const TStockGroup& group)
{
    std::vector<CStockBase> out;
    out.reserve(group.size());
    for (const TSubStock& e : group)
        out.push_back(e.m_Stock);
    return out;
}

bool Resolve(const CStockBase& stock, const std::function<void(const CStockImpl&)>& use)
{
    CMarketManager* pManager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* pMarket = pManager != nullptr ? pManager->GetMarket(stock.GetMarketID()) : nullptr;
    if (pMarket == nullptr)
        return false;
    const CStockImpl* pStock = pMarket->FindStock(stock);
    // The stock pointer is used only between GetMarket and Release, so the callback must not keep
    // it. Release is reached whether or not the stock was found.
    if (pStock != nullptr && use)
        use(*pStock);
    pMarket->Release();
    return pStock != nullptr;
}

}  // namespace StockLists

CStockListSubs::~CStockListSubs()
{
    for (TStockListSub* sub : m_subs)
        delete sub;
}

CStockListSubs::TChange CStockListSubs::Add(CAskInterface* requester, CQuoteStockListAsk* ask,
                                            std::vector<CStockBase> stocks)
{
    // Minus below and the intersection in Notify both need the sorted form, and a duplicate would
    // be counted twice in the group.
    StockLists::SortUnique(stocks);
    TChange change;
    TStockListSub* sub = nullptr;
    for (TStockListSub* s : m_subs)
        if (s->m_pAsk == ask && s->m_pAskInterface == requester) {
            sub = s;
            break;
        }
    if (sub == nullptr) {
        sub = new TStockListSub(requester, ask);
        m_subs.push_back(sub);
    }
    static const std::vector<CStockBase> kNone;
    const std::vector<CStockBase>& old = sub->m_nState == TDataSub::STATE_ACTIVE ? sub->m_Stocks : kNone;
    // Both differences are taken before the move below, since old may refer to the very list being
    // replaced. Going from {1,2,3} to {2,3,4} gives added {4} and removed {1}.
    change.added = StockLists::Minus(stocks, old);
    change.removed = StockLists::Minus(old, stocks);
    sub->m_Stocks = std::move(stocks);
    sub->m_Words.assign(sub->m_Stocks.size(), 0);
    sub->m_nState = TDataSub::STATE_ACTIVE;
    return change;
}

std::vector<CStockBase> CStockListSubs::Remove(CAskInterface* requester, CAsk* ask)
{
    for (size_t i = 0; i < m_subs.size(); ++i) {
        TStockListSub* sub = m_subs[i];
        if (sub->m_pAsk != ask || sub->m_pAskInterface != requester)
            continue;
        std::vector<CStockBase> removed;
        // The swap empties the stored list, so the caller takes these counts off its group exactly
        // once.
        if (sub->m_nState == TDataSub::STATE_ACTIVE)
            removed.swap(sub->m_Stocks);
        // A running pass may be inside this subscriber's OnReply, so neither the object nor the
        // positions in the vector may change yet.
        if (IsNotifying()) {
            sub->m_nState = TDataSub::STATE_CANCELLED;
        } else {
            m_subs.erase(m_subs.begin() + static_cast<std::ptrdiff_t>(i));
            delete sub;
        }
        return removed;
    }
    return {};
}

void CStockListSubs::Notify(const std::vector<CStockBase>& updated)
{
    if (updated.empty())
        return;
    // A counter rather than a flag, because an OnReply may start another pass. Only the outermost
    // one, which brings it back to 0, purges.
    ++m_nNotifying;
    const size_t n = m_subs.size();
    for (size_t i = 0; i < n && i < m_subs.size(); ++i) {
        TStockListSub* sub = m_subs[i];
        if (sub->m_nState == TDataSub::STATE_CANCELLED || sub->m_pAskInterface == nullptr)
            continue;
        std::vector<CStockBase> mine;
        std::set_intersection(sub->m_Stocks.begin(), sub->m_Stocks.end(), updated.begin(), updated.end(),
                              std::back_inserter(mine));
        if (mine.empty())
            continue;
        // The result list is set on the host's own request just before its OnReply, so each
        // subscriber sees only its share: a list of {1,3} with updates {2,3} gets {3}.
        static_cast<CQuoteStockListAsk*>(sub->m_pAsk)->SetRetStockList(mine);
        sub->m_pAskInterface->OnReply(sub->m_pAsk);
    }
    if (--m_nNotifying == 0)
        Purge();
}

void CStockListSubs::Purge()
{
    // Deleting inside the predicate works because std::remove_if applies it exactly once to each
    // element, and the leftover tail is erased without being dereferenced.
    auto cancelled = [](TStockListSub* s) {
        if (s->m_nState != TDataSub::STATE_CANCELLED)
            return false;
        delete s;
        return true;
    };
    m_subs.erase(std::remove_if(m_subs.begin(), m_subs.end(), cancelled), m_subs.end());
}
