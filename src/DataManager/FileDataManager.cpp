/*
 * Answers host file requests from shared items, one per market and file name, each with a single
 * request of its own. AddDataSub subscribes the host, answers it at once if the item can serve it,
 * and otherwise leaves it to the reply. CommitFileAsk sends the item's request, OnReply decides
 * whether the reply brought anything to pass on, and NotifyItem copies the outcome into the hosts'
 * requests. OnTime drives refreshes and retries from the item's tick, waiting flag and data flag,
 * so these must change together.
 */
#include "FileDataManager.h"

#include "FileAsk.h"
#include "Market.h"
#include "win/win.h"

namespace {

// One row of the table of configuration files; the interval is in milliseconds and the last flag
// lets a host be answered from the copy on disk.
struct TFileRegistration {
    const char* m_pszName;
    uint32_t m_dwInterval;
    bool m_bLocalAnswer;
};

// Intervals run from 300000 (five minutes) to 3600000 (one hour). With the flag false, a host
// waits for the server's reply even if a local copy exists.
constexpr TFileRegistration s_ConfigFiles[] = {
    {"AfficheInfo.xml", 600000, false},     {"SCROLLX2.htm", 600000, true},
    {"MultiPinyin.xml", 3600000, true},     {"SYSServer.xml", 1800000, true},
    {"SYSServer.bin", 1800000, true},       {"Margin.ini", 1800000, true},
    {"BlockIndexLabel.ini", 1800000, true}, {"BLOCKIndustryPlus.INI", 300000, true},
    {"BLOCKAreaPlus.INI", 300000, true},    {"BLOCKHotSpotPlus.INI", 300000, true},
    {"BlockFengGePlus.INI", 300000, true},  {"BranchList.xml", 1800000, true},
    {"SysEvent.xml", 3600000, true},        {"MarketAllXML.xml", 600000, true},
    {"Forex.xml", 3600000, true},           {"InformationReqParam.xml", 300000, true},
};

const char kStatusFile[] = "Status\\MarketStatus.xml";
const char kFinanceFile[] = "Finance\\Finance3.dat";

// The per-market registrations of a market id (interval 0: none).
uint32_t StatusInterval(char market)
{
    switch (market) {
    case 0:
    case 1:
    case 72: return 300000;
    case 6:
    case 7:
    case 70: return 600000;
    default: return 0;
    }
}

bool HasFinanceFile(char market)
{
    switch (market) {
    case 0:
    case 1:
    case 6:
    case 7:
    case 16:
    case 17:
    case 72: return true;
    default: return false;
    }
}

// Yields null for a null request or one of another kind, so callers need only one test.
CFileAsk* AsFileAsk(CAsk* ask)
{
    return ask != nullptr && ask->GetAskType() == eAskFile ? dynamic_cast<CFileAsk*>(ask) : nullptr;
}

}  // namespace

CFileDataManager::CFileDataManager() : m_vecMarketFiles(kMarketCount) { InitFileItems(); }

CFileDataManager::~CFileDataManager()
{
    // All requests are cancelled before the first one is released, so no item is deleted while
    // another item's request is still active.
    for (auto& files : m_vecMarketFiles) {
        for (auto& [name, item] : files) {
            if (item->m_pAsk != nullptr) CancelAsk(item->m_pAsk);
        }
    }
    for (auto& files : m_vecMarketFiles) {
        for (auto& [name, item] : files) {
            if (item->m_pAsk != nullptr) item->m_pAsk->Release();
            delete item;
        }
    }
}

void CFileDataManager::InitFileItems()
{
    // Registration sends nothing: the items start with tick 0, which makes the first OnTime call
    // commit them.
    for (const TFileRegistration& reg : s_ConfigFiles)
        FindFileItem(kConfigMarket, CString(reg.m_pszName), 1, reg.m_dwInterval, reg.m_bLocalAnswer);
    // The loop stops at 126 because 127 is the configuration pseudo-market, filled just above.
    for (int id = 0; id < 127; ++id) {
        const char market = static_cast<char>(id);
        if (!CMarket(market).IsAvailable()) continue;
        if (const uint32_t interval = StatusInterval(market))
            FindFileItem(market, CString(kStatusFile), 1, interval, true);
        if (HasFinanceFile(market)) FindFileItem(market, CString(kFinanceFile), 1, 1800000, true);
    }
}

TFileItem* CFileDataManager::GetFileItem(char market, const CString& name) const
{
    // The check comes before the cast: a negative char turned into size_t would index far outside
    // the vector.
    if (!IsMarketIndex(market)) return nullptr;
    const auto& files = m_vecMarketFiles[static_cast<size_t>(market)];
    auto it = files.find(name);
    return it == files.end() ? nullptr : it->second;
}

TFileItem* CFileDataManager::FindFileItem(char market, const CString& name, uint8_t mode, uint32_t interval,
                                          bool localAnswer)
{
    if (!IsMarketIndex(market)) return nullptr;
    // An existing item keeps its own mode, interval and flag; the arguments count only when the
    // item is made. A host asking for a registered file therefore does not turn it into an
    // on-demand item.
    if (TFileItem* item = GetFileItem(market, name)) return item;
    auto* item = new TFileItem();
    item->m_nMode = mode;
    item->m_cMarket = market;
    item->m_strFileName = name;
    item->m_bLocalAnswer = localAnswer;
    item->m_dwInterval = interval;
    m_vecMarketFiles[static_cast<size_t>(market)].emplace(name, item);
    return item;
}

bool CFileDataManager::CommitFileAsk(TFileItem* item)
{
    if (item == nullptr) return false;
    if (item->m_pAsk == nullptr) {
        auto* ask = new CFileAsk();
        const bool named = item->m_cMarket == kConfigMarket
                               ? ask->SetConfigFileName(item->m_strFileName)
                               : ask->SetMarketFileName(item->m_cMarket, item->m_strFileName);
        if (!named) {
            // The item stays without a request, so a later commit tries to name a new one.
            ask->Release();
            return false;
        }
        item->m_pAsk = ask;
    }
    // Waiting and tick are set before the commit, so a reply delivered inside CommitAsk would not
    // be overwritten. They also stay set when nobody takes the request, and OnTime then retries
    // after the wait limit.
    item->m_bWaiting = true;
    item->m_dwTick = GetTickCount();
    return CommitAsk(item->m_pAsk);
}

bool CFileDataManager::IsDataAsk(CAsk* ask)
{
    const CFileAsk* file = AsFileAsk(ask);
    // A request naming no file has nothing the manager could ask for; it goes to a channel.
    if (file == nullptr || file->GetFileName().IsEmpty()) return false;
    const char market = file->GetMarketID();
    return market == kConfigMarket || (IsMarketIndex(market) && CMarket(market).IsAvailable());
}

bool CFileDataManager::LocalFileExists(const CFileAsk* ask)
{
    // Mode 0 of _access tests only that the file exists, not that it can be read.
    return ask != nullptr && !ask->GetLocalPath().IsEmpty() && _access(ask->GetLocalPath().GetString(), 0) == 0;
}

bool CFileDataManager::AddDataSub(CAskInterface* requester, CAsk* ask)
{
    CFileAsk* file = AsFileAsk(ask);
    if (file == nullptr) return false;
    TFileItem* item = FindFileItem(file->GetMarketID(), file->GetFileName(), 0, 0, false);
    if (item == nullptr) return false;
    // Subscribed before the commit, so that even a reply arriving during it reaches this host.
    item->m_Subs.Add(requester, ask);
    bool answerNow = item->m_bHasData;
    if (!item->m_bHasData) {
        if (!item->m_bWaiting) CommitFileAsk(item);
        // An early answer from disk does not end the subscription: if the server then delivers a
        // newer file, the same host gets a second OnReply.
        answerNow = item->m_bLocalAnswer && LocalFileExists(file);
    }
    if (answerNow && requester != nullptr) requester->OnReply(ask);
    return true;
}

bool CFileDataManager::RemoveDataSub(CAskInterface* /*requester*/, CAsk* ask)
{
    const CFileAsk* file = AsFileAsk(ask);
    if (file == nullptr) return false;
    TFileItem* item = GetFileItem(file->GetMarketID(), file->GetFileName());
    return item != nullptr && item->m_Subs.Remove(ask);
}

void CFileDataManager::NotifyItem(TFileItem* item)
{
    CFileAsk* own = item->m_pAsk;
    item->m_Subs.Notify([own](CAsk* hostAsk) {
        CFileAsk* host = AsFileAsk(hostAsk);
        if (host == nullptr || own == nullptr || host == own) return;
        // The qualified call bypasses any override in CFileAsk, so the host's request takes over
        // the result code without a response body being processed.
        host->CQuoteAskBase::OnResponse(nullptr, own->GetResult(), nullptr, 0);
        host->SetFileUpdate(own->GetFileUpdate());
    });
}

void CFileDataManager::OnReply(CAsk* ask)
{
    CDataManagerBase::OnReply(ask);
    CFileAsk* file = AsFileAsk(ask);
    if (file == nullptr) return;
    TFileItem* item = GetFileItem(file->GetMarketID(), file->GetFileName());
    // Only the item's own request may change its state; a host's request for the same file is
    // ignored here.
    if (item == nullptr || item->m_pAsk != file) return;

    // An on-demand request is finished after one reply, while a registered item's request stays in
    // place for the next refresh.
    if (item->m_nMode == 0) CancelAsk(file);
    item->m_bWaiting = false;
    item->m_dwTick = GetTickCount();

    if (!file->GetFileUpdate()) {
        // The file was confirmed unchanged and the subscribers were served earlier, so nobody is
        // called.
        if (item->m_bHasData) return;
        if (!LocalFileExists(file)) {
            if (item->m_nMode == 1) {
                // Kept waiting so that OnTime applies the wait limit before retrying; otherwise
                // the missing data would make it commit again on its very next call.
                item->m_bWaiting = true;
            } else {
                // Nothing to serve: the subscribers learn the failure instead of waiting for a
                // request nobody will send again.
                NotifyItem(item);
            }
            return;
        }
        item->m_bHasData = true;
        // Hosts of such an item were already answered from the local copy when they subscribed.
        if (item->m_bLocalAnswer) return;
    }
    item->m_bHasData = true;
    NotifyItem(item);
    // Cleared only after the pass, because NotifyItem copies the flag into each host's request.
    file->SetFileUpdate(false);
}

void CFileDataManager::OnTime(uint32_t now)
{
    for (auto& files : m_vecMarketFiles) {
        for (auto& [name, item] : files) {
            // Unsigned subtraction stays right when the tick counter wraps: now 5 and tick
            // 0xFFFFFFFB give 10.
            const uint32_t since = now - item->m_dwTick;
            if (item->m_bWaiting) {
                uint32_t limit = item->m_bHasData ? kWaitLimitHasData : kWaitLimitNoData;
                // A shorter interval lowers the limit. An item with interval 1800000 retries after
                // 60000 ms without data and after 300000 ms with data.
                if (item->m_dwInterval != 0 && item->m_dwInterval < limit) limit = item->m_dwInterval;
                if (item->m_dwTick == 0 || since >= limit) CommitFileAsk(item);
            } else if (item->m_dwInterval != 0 && (item->m_nMode == 1 || !item->m_Subs.Empty())) {
                if (item->m_dwTick == 0 || !item->m_bHasData || since >= item->m_dwInterval) CommitFileAsk(item);
            }
        }
    }
}
