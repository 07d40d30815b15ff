/*
 * Merges the hosts' K-line requests into one pending request per security and period. AddDataSub
 * folds each host request into a wanted bar count or a wanted earliest date, and CommitKLineAsk
 * compares these with the cache and sends what MakeOwnAsk chooses. OnReply hands the finished
 * request to FinishOwnAsk, which passes the result to the subscribers and plans the next step.
 * Each want is cleared as it becomes a request, so the chain comes to an end.
 */
#include "KLineDataManager.h"

#include "HistoryAsk.h"
#include "MarketImpl.h"
#include "MarketManager.h"
#include "QuoteDataManager.h"
#include "StockImpl.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

// Calls read(stock object) with the security's market held; false when the security resolves to no
// stock object.
template <class Read>
bool ReadStock(const CStockBase& stock, Read&& read)
{
    CMarketManager* manager = CQuoteDataManager::GetMarketManager();
    CMarketImpl* market = manager != nullptr ? manager->GetMarket(stock.GetMarketID()) : nullptr;
    if (market == nullptr) return false;
    CStockImpl* impl = market->FindStock(stock);
    if (impl != nullptr) read(*impl);
    // The market is given back only after the callback has run, so the callback must not keep the
    // stock object.
    market->Release();
    return impl != nullptr;
}

// The record takes over the returned request; FinishOwnAsk or the destructor releases it.
CBackwardKLineAsk* NewBackwardAsk(const TKLineDataAsk& record, int date)
{
    auto* ask = new CBackwardKLineAsk();
    ask->m_Stock = record.m_Stock;
    ask->m_Period.SetKLinePeriod(static_cast<EKLinePeriod>(record.m_nPeriod));
    ask->m_nDate = date;
    ask->m_nFirstCount = 0;
    ask->m_nSecondCount = 0;
    return ask;
}

// The checked cast also covers AddDataSub, which uses static_cast on the same type value once the
// key has been read.
template <class TAsk>
bool KeyOf(CAsk* ask, CStockBase& stock, int& period)
{
    const auto* k = dynamic_cast<TAsk*>(ask);
    if (k == nullptr) return false;
    stock = k->m_Stock;
    period = k->m_Period.GetKLinePeriod();
    return true;
}

}  // namespace

CKLineDataManager::CKLineDataManager() : m_vecPeriodMaps(kPeriodMapCount) {}

CKLineDataManager::~CKLineDataManager()
{
    // Every request is cancelled before any record is deleted, so no request is still active when
    // its record goes away.
    for (auto& records : m_vecPeriodMaps) {
        for (auto& [stock, record] : records) {
            if (record->m_pAsk != nullptr) CancelAsk(record->m_pAsk);
        }
    }
    for (auto& records : m_vecPeriodMaps) {
        for (auto& [stock, record] : records) {
            if (record->m_pAsk != nullptr) record->m_pAsk->Release();
            delete record;
        }
    }
}

// DAY to YEAR is served whatever the flag says; the flag rules out minute periods only. Custom
// minute periods run from KLINE_SELF_MINUTE + 1 to + 499, both bounds being exclusive.
bool CKLineDataManager::IsServedPeriod(int period, bool continueTime)
{
    if (period >= DAY && period <= YEAR) return true;
    const bool intraday =
        (period >= MIN1 && period <= MIN120) || (period > KLINE_SELF_MINUTE && period < KLINE_SELF_MINUTE + 500);
    return intraday && !continueTime;
}

bool CKLineDataManager::GetKLineKey(CAsk* ask, CStockBase& stock, int& period)
{
    if (ask == nullptr) return false;
    switch (ask->GetAskType()) {
    case eAskKLine: return KeyOf<CKLineAsk>(ask, stock, period);
    case eAskKLine2: return KeyOf<CKLineAsk2>(ask, stock, period);
    case eAskBackwardKLine: return KeyOf<CBackwardKLineAsk>(ask, stock, period);
    default: return false;
    }
}

bool CKLineDataManager::IsDataAsk(CAsk* ask)
{
    CStockBase stock;
    int period = 0;
    if (!GetKLineKey(ask, stock, period) || !IsMarketIndex(stock.GetMarketID()) || !IsPeriodIndex(period)) return false;
    bool continueTime = false;
    // The stock is looked up only for periods where the flag matters. If it cannot be resolved,
    // the flag stays false and a minute period is accepted.
    if (!(period >= DAY && period <= YEAR))
        ReadStock(stock, [&](const CStockImpl& impl) { continueTime = impl.HaveContinueTime(); });
    return IsServedPeriod(period, continueTime);
}

TKLineDataAsk* CKLineDataManager::GetKLineDataAsk(const CStockBase& stock, int period) const
{
    if (!IsPeriodIndex(period)) return nullptr;
    const auto& records = m_vecPeriodMaps[static_cast<size_t>(period)];
    auto it = records.find(stock);
    return it == records.end() ? nullptr : it->second;
}

TKLineDataAsk* CKLineDataManager::FindKLineDataAsk(const CStockBase& stock, int period)
{
    if (!IsPeriodIndex(period)) return nullptr;
    if (TKLineDataAsk* record = GetKLineDataAsk(stock, period)) return record;
    auto* record = new TKLineDataAsk();
    record->m_Stock = stock;
    record->m_nPeriod = period;
    m_vecPeriodMaps[static_cast<size_t>(period)].emplace(stock, record);
    return record;
}

bool CKLineDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    CStockBase stock;
    int period = 0;
    if (!GetKLineKey(ask, stock, period)) return false;
    TKLineDataAsk* record = FindKLineDataAsk(stock, period);
    if (record == nullptr) return false;

    switch (ask->GetAskType()) {
    case eAskKLine: {
        const auto* k = static_cast<CKLineAsk*>(ask);
        // Start plus count is the depth the cache must reach: start 100 and count 200 want 300
        // bars. The 64-bit sum cannot overflow, and 2000000000 + 1000000000 is capped at
        // INT32_MAX.
        const int64_t wanted = static_cast<int64_t>(k->m_nStart) + k->m_nCount;
        if (wanted > record->m_nWantedCount) record->m_nWantedCount = wanted > INT32_MAX ? INT32_MAX : int(wanted);
        break;
    }
    case eAskKLine2: {
        const int date = static_cast<int>(static_cast<CKLineAsk2*>(ask)->m_nFromDate);
        // The earliest date wins, as it covers the later ones; 0 means no date is wanted.
        if (record->m_nWantedDate == 0 || record->m_nWantedDate > date) record->m_nWantedDate = date;
        break;
    }
    default: {
        const int date = static_cast<CBackwardKLineAsk*>(ask)->m_nDate;
        if (record->m_nWantedDate == 0 || record->m_nWantedDate > date) record->m_nWantedDate = date;
        break;
    }
    }

    record->m_Subs.Add(requester, ask);
    // FinishOwnAsk increments this counter, so a change across the commit shows that this host was
    // already called. Without the comparison a refused request would bring it two replies.
    const uint32_t answered = record->m_nAnswers;
    CommitKLineAsk(period, record);
    // Answered at once when the cache holds bars, unless the plan has just told the subscribers.
    if (record->m_nStoredCount != 0 && record->m_nAnswers == answered && requester != nullptr) requester->OnReply(ask);
    return true;
}

bool CKLineDataManager::RemoveDataSub(CAskInterface* /*requester*/, CAsk* ask)
{
    CStockBase stock;
    int period = 0;
    if (!GetKLineKey(ask, stock, period)) return false;
    TKLineDataAsk* record = FindKLineDataAsk(stock, period);
    return record != nullptr && record->m_Subs.Remove(ask);
}

void CKLineDataManager::ReadCache(TKLineDataAsk* record)
{
    // Reset first, so a security without a stock object reads as an empty cache instead of keeping
    // old figures.
    record->m_nStoredCount = 0;
    record->m_nFirstDate = 0;
    record->m_nLastDate = 0;
    ReadStock(record->m_Stock, [record](CStockImpl& impl) {
        TVersionHead head;
        impl.GetKLineDataVersion(record->m_nPeriod, head);
        // A version of 0 marks the cache as unusable, and its bar count is then ignored.
        record->m_nStoredCount = head.m_nVersion != 0 ? impl.GetKLineDataCount(record->m_nPeriod) : 0;
        record->m_nFirstDate = static_cast<int>(head.m_nParam2);
        record->m_nLastDate = static_cast<int>(head.m_nParam3);
    });
}

// Picks the next step in a fixed order: an older date, then more bars, then the newest bars. It
// returns a request in every case, which CommitKLineAsk relies on, and clears the want it serves
// so that a failed request is not repeated endlessly.
CQuoteAskBase* CKLineDataManager::MakeOwnAsk(TKLineDataAsk* record)
{
    if (record->m_nWantedDate > 0) {
        const int date = record->m_nWantedDate;
        if (record->m_nStoredCount == 0) {
            record->m_nWantedDate = 0;
            return NewBackwardAsk(*record, date);
        }
        // A date later than the first stored one is already reached by the cache and falls through
        // to the steps below.
        if (date <= record->m_nFirstDate) {
            record->m_nWantedDate = 0;
            if (record->m_nPeriod != DAY) return NewBackwardAsk(*record, date);
            auto* ask = new CKLineAsk2();
            ask->m_Stock = record->m_Stock;
            ask->m_Period.SetKLinePeriod(DAY);
            // The range starts one day before the wanted date; going through CTimeSpan keeps this
            // right across month ends, such as from 1 March to the last day of February.
            ask->m_nFromDate = (CSmartTime(static_cast<uint32_t>(date), 0) - CTimeSpan(1, 0, 0, 0)).GetDatelong();
            ask->m_nToDate = record->m_nFirstDate;
            return ask;
        }
    }
    if (record->m_nStoredCount < record->m_nWantedCount) {
        auto* ask = new CKLineAsk();
        ask->m_Stock = record->m_Stock;
        ask->m_Period.SetKLinePeriod(static_cast<EKLinePeriod>(record->m_nPeriod));
        // With 300 bars stored and 500 wanted, this asks for 200 bars starting at 300; with an
        // empty cache it starts at 0.
        ask->m_nStart = record->m_nStoredCount;
        ask->m_nCount = record->m_nWantedCount - record->m_nStoredCount;
        record->m_nWantedCount = 0;
        return ask;
    }
    // Nothing further back is missing, so the last step asks from the last stored date onward.
    record->m_nWantedCount = 0;
    record->m_nWantedDate = 0;
    return NewBackwardAsk(*record, record->m_nLastDate);
}

void CKLineDataManager::CommitKLineAsk(int period, TKLineDataAsk* record)
{
    // A pending request blocks a second one; the wants stay in the record until FinishOwnAsk plans
    // again.
    if (record == nullptr || record->m_pAsk != nullptr || record->m_nPeriod != period) return;
    ReadCache(record);
    CQuoteAskBase* own = MakeOwnAsk(record);
    // Set before the commit, so a reply arriving inside it is recognised by OnReply.
    record->m_pAsk = own;
    AddDataAsk(record);
    // A reply during the commit may already have finished and released the request; the pointer
    // comparison keeps it from being finished twice.
    if (!CommitDataAsk(record) && record->m_pAsk == own) {
        // Nobody took it: the subscribers learn so now instead of waiting for the timer.
        own->OnResponse(nullptr, kKLineAskResultNotTaken, nullptr, 0);
        FinishOwnAsk(record, own, false);
    }
}

void CKLineDataManager::FinishOwnAsk(TKLineDataAsk* record, CQuoteAskBase* own, bool replan)
{
    RemoveAsk(own);
    CancelAsk(own);
    // Cleared before the pass: a host subscribing from its OnReply may then start a new request,
    // and the commit at the end of this method finds it pending and does nothing.
    record->m_pAsk = nullptr;
    record->m_bWaiting = false;
    record->m_dwTick = GetTickCount();
    ++record->m_nAnswers;
    // Read before the release, which may destroy the request; the pass below needs only the
    // number.
    const int result = own->GetResult();
    own->Release();

    record->m_Subs.Notify([result](CAsk* hostAsk) {
        if (auto* host = dynamic_cast<CQuoteAskBase*>(hostAsk))
            host->CQuoteAskBase::OnResponse(nullptr, result, nullptr, 0);
    });
    // The wants are checked as well, because hosts may have added some while the request was
    // pending or during the pass.
    if (replan || record->m_nWantedCount > 0 || record->m_nWantedDate > 0) CommitKLineAsk(record->m_nPeriod, record);
}

void CKLineDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    CStockBase stock;
    int period = 0;
    if (!GetKLineKey(ask, stock, period)) return;
    TKLineDataAsk* record = GetKLineDataAsk(stock, period);
    if (record == nullptr || record->m_pAsk != ask) return;
    // Fetching older bars is followed by another step for the newest ones. With 300 of 500 bars
    // stored, the request starting at 300 leads to a backward request, whose reply ends the chain
    // unless new wants came in. A first load from start 0 needs no such step.
    const bool replan = (ask->GetAskType() == eAskKLine && static_cast<CKLineAsk*>(ask)->m_nStart > 0) ||
                        ask->GetAskType() == eAskKLine2;
    FinishOwnAsk(record, static_cast<CQuoteAskBase*>(ask), replan);
}

void CKLineDataManager::OnTime(uint32_t now) { OnTimeBase(now, kWaitLimit, kTimerPeriod); }
