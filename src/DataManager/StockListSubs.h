// The stock-list subscriptions the report and capital-flow managers share.
//
// Each host request names a list of securities (TStockListSub: the subscriber
// and its list, sorted, without duplicates). A group counts, per security,
// the host requests that want it (TSubStock), and is kept sorted by
// CStockBase::StockBaseCompare. A reply updates some securities of a group;
// every host request whose list holds one of them is answered with exactly
// those (CStockListSubs::Notify).
//
// Subscribers are walked by index over the count taken when a pass starts, so
// one appended from inside an OnReply never moves the walk; one removed from
// inside is only marked cancelled and destroyed after the pass.
#pragma once

#include <functional>
#include <vector>

#include "vekdatabase/vekdatabase.h"

class CQuoteStockListAsk;
class CStockImpl;

struct TSubStock {
    CStockBase m_Stock;
    int m_nCount = 1;
    bool m_bReRequest = false;
    bool m_bAnswered = false;
};

struct TStockListSub : TDataSub {
    TStockListSub(CAskInterface* requester, CAsk* ask) : TDataSub(requester, ask) {}
    std::vector<CStockBase> m_Stocks;  // sorted, without duplicates
    std::vector<uint32_t> m_Words;     // one zeroed word per security
    int m_nValue = 0;
};

using TStockGroup = std::vector<TSubStock>;

namespace StockLists {
// Sorted, duplicates removed.
void SortUnique(std::vector<CStockBase>& stocks);
// a minus b, both sorted.
std::vector<CStockBase> Minus(const std::vector<CStockBase>& a, const std::vector<CStockBase>& b);
// The entry of the security in a sorted group, or null.
TSubStock* Find(TStockGroup& group, const CStockBase& stock);
const TSubStock* Find(const TStockGroup& group, const CStockBase& stock);
// Adds one count (inserting a new entry in order, not answered); true when an entry was inserted.
bool AddOne(TStockGroup& group, const CStockBase& stock, bool bReRequest);
// Takes one count; true when the entry was erased (its count fell below 1).
bool RemoveOne(TStockGroup& group, const CStockBase& stock);
// The securities (any order) that are in the group and answered, in their order.
std::vector<CStockBase> Answered(const TStockGroup& group, const std::vector<CStockBase>& stocks);
// A reply's updated securities, in group order: those in the result list (sorted here), every
// entry re-requested or not yet answered, and every entry when the list is empty. Each entry
// ends answered with its re-request flag cleared.
std::vector<CStockBase> TakeUpdated(TStockGroup& group, std::vector<CStockBase> result);
// Every security of the group, in group order.
std::vector<CStockBase> Stocks(const TStockGroup& group);
// Whether the security resolves to a stock object (its market installed and holding it); `use`
// (when given) reads that object while the market is held.
bool Resolve(const CStockBase& stock, const std::function<void(const CStockImpl&)>& use = {});
}  // namespace StockLists

class CStockListSubs {
public:
    CStockListSubs() = default;
    CStockListSubs(const CStockListSubs&) = delete;
    CStockListSubs& operator=(const CStockListSubs&) = delete;
    ~CStockListSubs();

    struct TChange {
        std::vector<CStockBase> added, removed;
    };
    // Adds or updates the subscriber of (requester, ask) with the new list (sorted, unique) and
    // makes it active. A subscriber revived from cancelled counts its old list as empty: that list
    // already left the groups when it was cancelled.
    TChange Add(CAskInterface* requester, CQuoteStockListAsk* ask, std::vector<CStockBase> stocks);
    // Cancels the subscriber of (requester, ask): the list to remove from the groups (empty when
    // there is none or it was cancelled already). Destroyed at once unless a pass is running.
    std::vector<CStockBase> Remove(CAskInterface* requester, CAsk* ask);
    // Every active subscriber whose list meets `updated` (sorted) gets those securities as its
    // result list and its OnReply.
    void Notify(const std::vector<CStockBase>& updated);
    bool IsNotifying() const { return m_nNotifying > 0; }
    size_t Size() const { return m_subs.size(); }

private:
    void Purge();
    std::vector<TStockListSub*> m_subs;
    int m_nNotifying = 0;
};
