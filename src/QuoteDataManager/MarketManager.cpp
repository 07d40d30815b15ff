/*
 * Keeps the installed markets, the templates of the extended ones and a queue of freshly built
 * ones, all as counted references. Init reads the id lists, then the templates, then each listed
 * market, and starts the timer last. Pool jobs build markets away from the timer thread and hand
 * them to QueueBuiltMarket; each tick installs one of them or lets one market apply its parked
 * status. InstallMarket is the way into the installed table and decides whether a market may
 * replace the present one. A function that obtains a market from a getter or the factory owns a
 * reference and must release it.
 */
#include "MarketManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "mfc/mfc.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

#include "DataPaths.h"
#include "FileSaveJob.h"
#include "GbkText.h"
#include "MarketImpl.h"
#include "MarketVariants.h"
#include "QuoteDataManager.h"
#include "ReportBuf.h"
#include "StockImpl.h"
#include "StockNowRecord.h"

namespace {

const char* const kLogFile = "QuoteDataManager\\MarketManager";
// GetPrivateProfileString cuts a longer value to fit, so at most 254 characters of an id list are
// read, plus the terminator.
constexpr DWORD kIdListBufferSize = 255;

// The default market operations: the market object's own.
bool BuildFromInitFile(CMarketImpl* m) { return m->BuildMarketFromInitFile(); }
bool BuildFromBriefInitFile(CMarketImpl* m) { return m->BuildMarketFromBriefInitFile(); }
bool BuildFromExtInitFile(CMarketImpl* m, TiXmlDocument* doc) { return m->BuildMarketFromExtInitFile(doc); }
bool IsStatusFileChanged(CMarketImpl* m) { return m->IsMarketStatusFileChanged(); }
void UpdateStatus(CMarketImpl* m) { m->UpdateMarketStatus(); }
bool CheckStatus(CMarketImpl* m) { return m->CheckMarketStatus(); }
void OnInstall(CMarketImpl* m) { m->OnInstall(); }
void ClearClasses(CMarketImpl* m) { m->ClearMarketClasses(); }

// The entries are matched to the fields of TMarketBuildOps by position. Several fields share a
// signature, so the compiler would accept two of them swapped.
const TMarketBuildOps kDefaultOps = {
    &BuildFromInitFile, &BuildFromBriefInitFile, &BuildFromExtInitFile, &IsStatusFileChanged,
    &UpdateStatus,      &CheckStatus,            &OnInstall,            &ClearClasses,
};
std::atomic<const TMarketBuildOps*> g_pOps{&kDefaultOps};

// The pointer is loaded afresh at each use, so a table set in the middle of a sequence applies
// from the next operation on.
const TMarketBuildOps& Ops() { return *g_pOps.load(); }

// Reads a whole decimal number: optional blanks, an optional sign, digits,
// optional blanks and nothing else. False for anything else or out of range.
bool ParseNumber(const char* text, long long& value)
{
    // TinyXML returns null for an attribute that is absent, so a missing "ID", "Date" or "Count"
    // fails here like a malformed one.
    if (text == nullptr)
        return false;
    // strtoll sets errno on overflow but does not reset it on success; without this, an ERANGE
    // left by an earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    // "12 " gives 12, while "12a" and "1.5" are refused because something other than blanks
    // follows the digits.
    if (*end != '\0')
        return false;
    value = v;
    return true;
}

// A number that names a market slot (0..126).
bool ParseMarketID(const char* text, char& id)
{
    long long v = 0;
    // The range is checked on the wide value, before the cast to char could wrap it: "126" passes,
    // "127" and "300" do not.
    if (!ParseNumber(text, v) || v < 0 || v >= kMarketSlotCount)
        return false;
    id = static_cast<char>(v);
    return true;
}

// The ids of a "QuoteEx.dat" value: tokens split at commas and blanks, in file
// order, duplicates kept; a token that is not a market id is skipped.
void ParseIdList(const char* value, std::vector<char>& ids)
{
    const char* p = value;
    while (*p != '\0') {
        while (*p == ',' || *p == ' ' || *p == '\t')
            ++p;
        const char* start = p;
        while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t')
            ++p;
        // Reached with an empty token only when separators end the text, as in "1, "; the loop
        // condition then sees the terminator and stops.
        if (p == start)
            continue;
        std::string token(start, p);
        char id = 0;
        if (ParseMarketID(token.c_str(), id))
            ids.push_back(id);
        else
            QUOTE_LOG(3, kLogFile, "CMarketManager::LoadMarketIdList: skipped \"%s\"", token.c_str());
    }
}

bool InList(const std::vector<char>& list, char id)
{
    for (char c : list)
        if (c == id)
            return true;
    return false;
}

int CountChildElements(const TiXmlElement* parent)
{
    int n = 0;
    if (parent != nullptr)
        for (const TiXmlElement* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
            ++n;
    return n;
}

// A template-based market (source 2) replaces an installed market only when
// that one is older, or as old and template-based too; any other market
// replaces whatever is installed.
bool AcceptsInstall(const CMarketImpl* installed, const CMarketImpl* market)
{
    if (market->m_nSource != 2 || installed == nullptr)
        return true;
    // With an installed market of date 10 and source 1, a template-based one of date 10 is refused
    // and one of date 11 accepted. Were the installed one of source 2 as well, date 10 would be
    // enough.
    return installed->m_nDate < market->m_nDate ||
           (installed->m_nDate == market->m_nDate && installed->m_nSource == 2);
}

// A newly built market yields to the queued one of its id when it is not newer,
// not built from a server init document and of another source than the queued.
bool YieldsToQueued(const CMarketImpl* queued, const CMarketImpl* market)
{
    // With date 10 and source 2 queued, a new market of date 10 and source 0 yields. One of date
    // 10 and source 2 does not, nor does one of date 9 and source 1.
    return market->m_nDate <= queued->m_nDate && market->m_nSource != 1 && market->m_nSource != queued->m_nSource;
}

void SendMarketChanged(char cMarketID)
{
    CDataAlterAsk_Market notice(0, cMarketID);
    DataAlterNotify(&notice);
}

void ReleaseMarket(CMarketImpl* market)
{
    if (market != nullptr)
        market->Release();
}

// Destroys a market at once (shut-down): its deferred deletion is switched off.
void ReleaseNow(CMarketImpl* market)
{
    if (market == nullptr)
        return;
    // The flag has to be cleared first, because the market may no longer exist once Release
    // returns.
    market->m_bDeferredDelete = false;
    market->Release();
}

CMarketManager* Manager() { return CQuoteDataManager::GetMarketManager(); }

// The common body of the two init-document jobs.
void BuildMarketFromInitJob(void* arg, bool bBrief)
{
    const TFileSaveJob* job = static_cast<const TFileSaveJob*>(arg);
    if (job == nullptr || job->market >= kMarketSlotCount)
        return;
    CMarketImpl* market = CreateMarketImpl(static_cast<char>(job->market));
    if (market == nullptr)
        return;
    // The path comes from the market object, which is why the market is created before the
    // document is written.
    const CString path = bBrief ? market->GetBriefInitXmlPath() : market->GetInitXmlPath();
    // A document that could not be written is not built: the file on disk is an
    // older one.
    if (!CFileEx::WriteWholeFile(path, job->data.get(), job->size, nullptr)) {
        QUOTE_LOG(3, kLogFile, "BuildMarketFromInitXmlJob: Market(%d) cannot write %s", job->market,
                  path.GetString());
    } else if (bBrief ? Ops().BuildFromBriefInitFile(market) : Ops().BuildFromInitFile(market)) {
        // The status update and the save both come before queueing: once queued, the market can be
        // installed by the timer thread and read by others.
        Ops().UpdateStatus(market);
        market->SaveMarketToLocalFile();
        // Without a manager the built market is just dropped, but its saved local file remains.
        if (CMarketManager* manager = Manager())
            manager->QueueBuiltMarket(market);
    }
    // Gives back the factory's reference on every path; the queue holds one of its own if it kept
    // the market.
    market->Release();
}

}  // namespace

void SetMarketBuildOps(const TMarketBuildOps* ops) { g_pOps.store(ops != nullptr ? ops : &kDefaultOps); }

const TMarketBuildOps& GetDefaultMarketBuildOps() { return kDefaultOps; }

CMarketImpl* CreateMarketImpl(char cMarketID)
{
    return NewMarketVariant(cMarketID);  // the variant table of MarketVariants.h
}

void BuildMarketFromInitXmlJob(void* job) { BuildMarketFromInitJob(job, false); }

void BuildMarketFromBriefInitXmlJob(void* job) { BuildMarketFromInitJob(job, true); }

void SaveMarketAllXmlJob(void* arg)
{
    const TFileSaveJob* job = static_cast<const TFileSaveJob*>(arg);
    if (job == nullptr)
        return;
    if (!CFileEx::WriteWholeFile(job->path, job->data.get(), job->size, nullptr, job->lastWrite))
        return;
    CMarketManager* manager = Manager();
    if (manager == nullptr)
        return;
    // The document is parsed from the file just written, not from the job's buffer. The markets
    // are built and queued here on the job's thread, and the timer installs them later.
    if (TiXmlDocument* doc = manager->OpenMarketAllXml()) {
        manager->LoadExtendTmpMarket(doc, false);
        CMarketImpl::DeleteOnPool(doc);
    }
}

std::atomic<int> CMarketManager::s_nFreeCalls{0};
std::atomic<int> CMarketManager::s_nFreeWork{0};

CMarketManager::CMarketManager()
{
    // Every id starts switched on. The array has no initialiser of its own, so the bits must be
    // stored before anything reads them.
    for (auto& bit : m_bValid)
        bit.store(true);
}

CMarketManager::~CMarketManager() { Free(); }

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------
CMarketImpl* CMarketManager::ReadSlot(CMarketImpl* const* slots, std::shared_mutex& lock, char cMarketID)
{
    // The test is made on the unsigned value, so a negative char such as -1 becomes 255 and is
    // refused instead of indexing before the table.
    if (!IsSlot(cMarketID))
        return nullptr;
    std::shared_lock<std::shared_mutex> guard(lock);
    CMarketImpl* market = slots[static_cast<unsigned char>(cMarketID)];
    // The reference is added while the shared lock still keeps SwapSlot out. After the unlock a
    // writer could swap the market out and release the last reference to it.
    if (market != nullptr)
        market->AddReference();
    return market;
}

CMarketImpl* CMarketManager::SwapSlot(CMarketImpl** slots, int nIndex, CMarketImpl* market)
{
    // The table's reference to the old market passes to the caller, who must release it after this
    // lock is gone, since the release may destroy the market.
    std::unique_lock<std::shared_mutex> guard(m_TableLock);
    CMarketImpl* old = slots[nIndex];
    slots[nIndex] = market;
    return old;
}

CMarketImpl* CMarketManager::GetMarket(char cMarketID) { return ReadSlot(m_pMarket, m_TableLock, cMarketID); }

CMarketImpl* CMarketManager::GetExtendTmpMarket(char cMarketID)
{
    return ReadSlot(m_pExtendTmpMarket, m_TableLock, cMarketID);
}

// The list is read without a lock, so it must not change while other threads can ask.
bool CMarketManager::IsExtendMarket(char cMarketID) const { return InList(m_ExtendMarketID, cMarketID); }

bool CMarketManager::IsMarketValid(char cMarketID) const
{
    return IsSlot(cMarketID) && m_bValid[static_cast<unsigned char>(cMarketID)].load();
}

bool CMarketManager::InstallMarket(CMarketImpl* market)
{
    if (market == nullptr || !IsSlot(market->m_cMarketID))
        return false;
    const int index = static_cast<unsigned char>(market->m_cMarketID);
    CMarketImpl* old = nullptr;
    {
        std::lock_guard<std::mutex> writer(m_WriteLock);
        // The installed market cannot leave the table while the writer lock is held.
        if (!AcceptsInstall(m_pMarket[index], market))
            return false;
        // Runs after the rule has accepted the market, so a refused one does no install work, and
        // before the store, so readers never get a market still lacking it.
        Ops().OnInstall(market);
        // The table's reference is added before the old one is released. When the market is
        // already the installed one, as a reused template can be, the two cancel out and the
        // object survives.
        market->AddReference();
        old = SwapSlot(m_pMarket, index, market);
    }
    // Released outside both locks. A reader that fetched the old market earlier keeps it alive
    // through its own reference.
    ReleaseMarket(old);
    if (market->m_nSource != 0)
        SendMarketChanged(market->m_cMarketID);
    return true;
}

void CMarketManager::SetExtendTmpMarket(CMarketImpl* market)
{
    if (market == nullptr || !IsSlot(market->m_cMarketID) || market->m_nSource != 2)
        return;
    CMarketImpl* old = nullptr;
    {
        // Unlike InstallMarket there is no date rule here: the market replaces whatever template
        // the id had, even a newer one.
        std::lock_guard<std::mutex> writer(m_WriteLock);
        market->AddReference();
        old = SwapSlot(m_pExtendTmpMarket, static_cast<unsigned char>(market->m_cMarketID), market);
    }
    ReleaseMarket(old);
}

// ---------------------------------------------------------------------------
// The install queue and the timer
// ---------------------------------------------------------------------------
void CMarketManager::QueueBuiltMarket(CMarketImpl* market)
{
    if (market == nullptr)
        return;
    // Taken before the decision, so exactly one reference is surplus whenever something is
    // dropped: this one if the new market yields, the queue's if the queued one is replaced.
    market->AddReference();
    CMarketImpl* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        // At most one entry per id can be queued, because a push always removes the match first;
        // the search may therefore stop at the first hit.
        auto it = m_InstallQueue.begin();
        while (it != m_InstallQueue.end() && (*it)->m_cMarketID != market->m_cMarketID)
            ++it;
        if (it != m_InstallQueue.end() && YieldsToQueued(*it, market)) {
            dropped = market;
        } else {
            if (it != m_InstallQueue.end()) {
                dropped = *it;
                m_InstallQueue.erase(it);
            }
            // A replacement goes to the back: with A and B waiting, a new A leaves B, A.
            m_InstallQueue.push_back(market);
        }
    }
    ReleaseMarket(dropped);
}

bool CMarketManager::InstallQueuedMarket()
{
    CMarketImpl* market = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        if (m_InstallQueue.empty())
            return false;
        // The queue's reference moves to this function, which gives it back at the end.
        market = m_InstallQueue.front();
        m_InstallQueue.pop_front();
    }
    // The result is not looked at. A market the rule refuses is still used up, and the function
    // returns true, so the tick counts as spent.
    InstallMarket(market);
    // Done even if the install was refused, so the template follows the latest built market
    // independently of the installed table.
    if (market->m_nSource == 2)
        SetExtendTmpMarket(market);
    market->Release();
    return true;
}

int CMarketManager::GetQueuedMarketCount()
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return static_cast<int>(m_InstallQueue.size());
}

void CMarketManager::OnTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    CMarketManager* manager = Manager();
    // Free sets the stored id to 0 before it kills the timer, so a timer message still waiting in
    // the thread's queue is ignored here.
    if (manager == nullptr || id == 0 || id != manager->m_TimerID.load())
        return;
    manager->OnTimerTick();
}

void CMarketManager::OnTimerTick()
{
    // Queued markets go first, one per tick, which spreads the work on the timer's thread. With
    // three waiting, the status checks start on the fourth tick.
    if (InstallQueuedMarket())
        return;
    for (int id = 0; id < kMarketSlotCount; ++id) {
        CMarketImpl* market = GetMarket(static_cast<char>(id));
        if (market == nullptr)
            continue;
        const bool applied = Ops().CheckStatus(market);
        market->Release();
        // Stops at the first market that applied something; higher ids wait for a later tick.
        if (applied)
            return;
    }
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------
void CMarketManager::LoadMarketIdList()
{
    // A repeated call must not append the ids again, so it does nothing once either list has an
    // entry.
    if (!m_MainMarketID.empty() || !m_ExtendMarketID.empty())
        return;
    const CString path = GetConfigXmlFileName(DataPath::kQuoteExFile);
    char value[kIdListBufferSize];
    GetPrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyMainMarket, "", value, kIdListBufferSize,
                            path);
    // The ids are copied out as numbers, so the same buffer can take the second key.
    ParseIdList(value, m_MainMarketID);
    GetPrivateProfileString(kGbkQuoteExSectionMarket, kGbkQuoteExKeyExtendMarket, "", value, kIdListBufferSize,
                            path);
    ParseIdList(value, m_ExtendMarketID);
}

TiXmlDocument* CMarketManager::OpenMarketAllXml()
{
    const CString path = GetConfigXmlFileName(DataPath::kMarketAllXmlFile);
    // Mode 0 tests existence only: a missing document is a normal case and gives null without a
    // log line, unlike one that fails to load. The caller owns the returned document and disposes
    // of it with DeleteOnPool.
    if (_access(path, 0) != 0)
        return nullptr;
    TiXmlDocument* doc = new TiXmlDocument();
    if (!LoadXmlDocument(*doc, path)) {
        QUOTE_LOG(3, kLogFile, "CMarketManager::OpenMarketAllXml: cannot load %s", path.GetString());
        CMarketImpl::DeleteOnPool(doc);
        return nullptr;
    }
    return doc;
}

void CMarketManager::LoadExtendTmpMarket(TiXmlDocument* doc, bool bAsTemplates)
{
    // Init passes the result of OpenMarketAllXml unchecked, so null is an expected argument.
    if (doc == nullptr)
        return;
    const DWORD start = GetTickCount();
    const TiXmlElement* root = doc->FirstChildElement();
    const TiXmlElement* list = root != nullptr ? root->FirstChildElement("MarketList") : nullptr;
    long long count = 0;
    if (list == nullptr || !ParseNumber(list->Attribute("count"), count) || count <= 0)
        return;
    // A market cannot announce more stocks than the document lists.
    const int nStockElements = CountChildElements(root->FirstChildElement("StockList"));

    long long walked = 0;
    // The counter advances for every child, also for those skipped with continue. With a count of
    // 2, a foreign element followed by two "Market" elements lets only the first "Market" be
    // handled.
    for (const TiXmlElement* e = list->FirstChildElement(); e != nullptr && walked < count;
         e = e->NextSiblingElement(), ++walked) {
        if (std::strcmp(e->Value(), "Market") != 0)
            continue;
        char id = 0;
        long long date = 0;
        long long stocks = 0;
        if (!ParseMarketID(e->Attribute("ID"), id) || !ParseNumber(e->Attribute("Date"), date) ||
            !ParseNumber(e->Attribute("Count"), stocks))
            continue;
        // The date is checked before it is narrowed to int, and the count against the elements
        // under "StockList": with 10 listed, a "Count" of 11 is refused.
        if (date < INT32_MIN || date > INT32_MAX || stocks < 0 || stocks > nStockElements) {
            QUOTE_LOG(3, kLogFile, "CMarketManager::LoadExtendTmpMarket: Market(%d) count %lld refused", id, stocks);
            continue;
        }
        if (!IsExtendMarket(id))
            continue;
        CMarketImpl* market = CreateMarketImpl(id);
        if (market == nullptr)
            continue;
        // Date and count come from the list entry, not from a build. As a template the market
        // holds just these until LoadMarket or SetMarketValid needs its stocks; the date is also
        // what the queue and install rules compare.
        market->SetDate(static_cast<int>(date));
        market->m_nStockCount = static_cast<int>(stocks);
        if (bAsTemplates) {
            SetExtendTmpMarket(market);
        } else if (!IsMarketValid(id) || Ops().BuildFromExtInitFile(market, doc)) {
            QueueBuiltMarket(market);  // a market switched off is queued unbuilt
        } else {
            // A failed build never replaces an installed market.
            QUOTE_LOG(3, kLogFile, "CMarketManager::LoadExtendTmpMarket: Market(%d) not built", id);
        }
        // The template table or the queue has taken its own reference by now, so this drops only
        // the factory's.
        market->Release();
    }
    WriteCon(6, "CMarketManager::LoadExtendTmpMarket: total time: %d\n", static_cast<int>(GetTimeInterval(start)));
}

void CMarketManager::LoadMarket(char cMarketID, TiXmlDocument* doc)
{
    if (!IsSlot(cMarketID))
        return;
    CMarketImpl* local = CreateMarketImpl(cMarketID);
    if (local == nullptr)
        return;
    if (!local->LoadMarketFromLocalFile()) {
        local->Release();
        local = nullptr;
    }
    CMarketImpl* tmpl = GetExtendTmpMarket(cMarketID);
    CMarketImpl* chosen = nullptr;
    // The order of the tests matters: the local data is loaded only if the local market is at
    // least as new as the template. With both dated 10 the local one is used; against a template
    // dated 11, or if its data fails to load, the template gets its turn.
    if (local != nullptr && (tmpl == nullptr || local->m_nDate >= tmpl->m_nDate) &&
        local->LoadMarketDataFromLocalFile()) {
        if (Ops().IsStatusFileChanged(local))
            Ops().UpdateStatus(local);
        // Clearing the pointer hands the reference over to the chosen one, so the ReleaseMarket
        // below does nothing for it. The template is handled the same way.
        chosen = local;
        local = nullptr;
    }
    ReleaseMarket(local);
    // During Init a null document also means that no template was read from it. The template is
    // built in place, so the same object then sits in both tables, each with its own reference.
    if (chosen == nullptr && tmpl != nullptr && Ops().BuildFromExtInitFile(tmpl, doc)) {
        chosen = tmpl;  // the reference GetExtendTmpMarket took
        tmpl = nullptr;
    }
    ReleaseMarket(tmpl);
    if (chosen != nullptr) {
        InstallMarket(chosen);
        chosen->Release();
    }
}

void CMarketManager::Init()
{
    // The lists must be filled first, since LoadExtendTmpMarket keeps only ids found in the
    // extended one; the templates must exist before LoadMarket compares dates with them.
    LoadMarketIdList();
    TiXmlDocument* doc = OpenMarketAllXml();
    LoadExtendTmpMarket(doc, true);
    for (char id : m_MainMarketID)
        LoadMarket(id, doc);
    for (char id : m_ExtendMarketID)
        LoadMarket(id, doc);
    // With a null window SetTimer picks the id itself, so the returned value is stored for OnTimer
    // to compare. Ticks arrive through this thread's message loop.
    m_TimerID.store(SetTimer(nullptr, 0, kMarketTimerMs, &CMarketManager::OnTimer));
    if (doc != nullptr)
        CMarketImpl::DeleteOnPool(doc);
}

// ---------------------------------------------------------------------------
// Host operations
// ---------------------------------------------------------------------------
void CMarketManager::SetMarketValid(char cMarketID, bool bValid)
{
    if (!IsSlot(cMarketID))
        return;
    // The exchange succeeds only from the opposite value. Switching on a market that is already on
    // expects false, finds true and returns.
    bool expected = !bValid;
    if (!m_bValid[static_cast<unsigned char>(cMarketID)].compare_exchange_strong(expected, bValid))
        return;

    if (!bValid) {
        if (CMarketImpl* market = GetMarket(cMarketID)) {
            Ops().ClearClasses(market);
            market->Release();
        }
        SendMarketChanged(cMarketID);
        return;
    }

    CMarketImpl* built = CreateMarketImpl(cMarketID);
    if (built != nullptr && !Ops().BuildFromInitFile(built)) {
        built->Release();
        built = nullptr;
    }
    CMarketImpl* tmpl = GetExtendTmpMarket(cMarketID);
    CMarketImpl* used = nullptr;
    // On equal dates the market built from the init document wins over the template.
    if (built != nullptr && (tmpl == nullptr || tmpl->m_nDate <= built->m_nDate)) {
        Ops().UpdateStatus(built);
        built->SaveMarketToLocalFile();
        used = built;
        built = nullptr;
    }
    ReleaseMarket(built);
    if (used == nullptr && tmpl != nullptr) {
        // No first stock but a count above zero marks a template that was listed and never built,
        // as LoadExtendTmpMarket leaves it. One with a count of 0 takes neither branch and nothing
        // is installed.
        if (tmpl->GetStock(0) == nullptr && tmpl->m_nStockCount != 0) {
            // The template may be the installed market that host threads
            // read: a new object is built from it and installed in its place.
            if (TiXmlDocument* doc = OpenMarketAllXml()) {
                CMarketImpl* fresh = CreateMarketImpl(cMarketID);
                if (fresh != nullptr) {
                    // The new object gets the date and count just as LoadExtendTmpMarket sets them
                    // before a build.
                    fresh->SetDate(tmpl->m_nDate);
                    fresh->m_nStockCount = tmpl->m_nStockCount;
                    if (Ops().BuildFromExtInitFile(fresh, doc)) {
                        used = fresh;
                        fresh = nullptr;
                    }
                    ReleaseMarket(fresh);
                }
                CMarketImpl::DeleteOnPool(doc);
            }
        } else if (tmpl->GetStock(0) != nullptr) {
            // A template that already has its stocks is used as it is, without parsing the
            // document again.
            used = tmpl;
            tmpl = nullptr;
        }
    }
    ReleaseMarket(tmpl);
    if (used != nullptr) {
        InstallMarket(used);
        // Puts the built object in place of the template without stocks, so that the next
        // switch-on finds them and need not build again.
        if (used->m_nSource == 2)
            SetExtendTmpMarket(used);
        used->Release();
    }
}

void CMarketManager::ClearReportBuf(const std::vector<CStockBase>& stocks)
{
    // The report manager hands its groups over already in order: sorting 12,000 keys again
    // would cost more than all the rest of a subscription change.
    std::vector<CStockBase> keep(stocks);
    // The binary search below needs sorted keys. The test costs one pass, and the sort runs only
    // for callers that hand over an unordered list.
    if (!std::is_sorted(keep.begin(), keep.end()))
        std::sort(keep.begin(), keep.end());
    for (int id = 0; id < kMarketSlotCount; ++id) {
        CMarketImpl* market = GetMarket(static_cast<char>(id));
        if (market == nullptr)
            continue;
        // Only the keys are kept while erasing: a buffer the market dropped
        // must not stay alive here, or the quote thread's cached buffer of the
        // stock would still take its snapshots.
        std::vector<CStockBase> drop;
        for (const auto& entry : market->GetReportBufs())
            if (!std::binary_search(keep.begin(), keep.end(), entry.first))
                drop.push_back(entry.first);
        for (const CStockBase& s : drop)
            market->EraseReportBuf(s);
        const TStockNowRecord* records = market->GetNowRecords();
        for (const CStockBase& s : stocks) {
            // The whole list is walked for each market, so securities of other markets are skipped
            // here, as are those whose buffer survived the erasing.
            if (s.GetMarketID() != market->m_cMarketID || records == nullptr || market->FindReportBufPtr(s))
                continue;
            CStockImpl* stock = market->FindStockByCode(s.GetCode());
            // The index must lie within the stock count before it is used to read a record.
            if (stock == nullptr || stock->GetIndex() < 0 || stock->GetIndex() >= market->GetStockCount())
                continue;
            TStockNowRecord record;
            // The record is copied out first and judged on the copy; a serial of 0 means it has
            // had no quote, so no buffer is started.
            if (!market->ReadNowRecord(stock->GetIndex(), record) || record.m_wSerial == 0)
                continue;
            // One entry as a real-time update makes it, at the quote's time and
            // with no last value.
            TReportBufItem item = MakeReportBufItem(record, record.m_dwTime);
            item.m_fLast = 0.0f;
            item.m_cCarried = 0;
            // A buffer the quote thread started meanwhile is kept.
            market->InsertReportBufIfAbsent(s, std::make_shared<TStockReportBuf>(s, item));
        }
        market->Release();
    }
}

// ---------------------------------------------------------------------------
// Shut-down
// ---------------------------------------------------------------------------
void CMarketManager::Free()
{
    ++s_nFreeCalls;
    bool work = false;
    // Killed before any lock is taken: KillTimer waits for a running tick.
    const UINT_PTR timer = m_TimerID.exchange(0);
    if (timer != 0) {
        KillTimer(nullptr, timer);
        work = true;
    }

    // The markets are only collected under the writer lock; saving and releasing follow after it,
    // so no file is written while writers wait. From the swap on, GetMarket returns null for the
    // slot.
    std::vector<CMarketImpl*> markets;
    std::vector<CMarketImpl*> templates;
    {
        std::lock_guard<std::mutex> writer(m_WriteLock);
        for (int i = 0; i < kMarketSlotCount; ++i) {
            if (CMarketImpl* m = SwapSlot(m_pMarket, i, nullptr))
                markets.push_back(m);
            if (CMarketImpl* t = SwapSlot(m_pExtendTmpMarket, i, nullptr))
                templates.push_back(t);
        }
    }
    std::deque<CMarketImpl*> queued;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        queued.swap(m_InstallQueue);
    }
    work = work || !markets.empty() || !templates.empty() || !queued.empty();

    // A queued market not built from a template was saved by its build job
    // and is newer than the installed one of its id: that one is not saved
    // over it.
    auto savedByQueued = [&queued](const CMarketImpl* m) {
        // With id 3 queued from source 1, the installed market 3 is not saved; with id 3 queued
        // from source 2 it is. The test reads the queued markets, so they must be released after
        // this loop.
        return std::any_of(queued.begin(), queued.end(), [m](const CMarketImpl* q) {
            return q->m_cMarketID == m->m_cMarketID && q->m_nSource != 2;
        });
    };
    for (CMarketImpl* m : markets) {
        if (!savedByQueued(m))
            m->SaveMarketToLocalFile();
        // A market that is also its id's template or still held by a reader lives on until the
        // last reference goes; the cleared flag stays with it.
        ReleaseNow(m);
    }
    for (CMarketImpl* t : templates)
        ReleaseNow(t);
    for (CMarketImpl* q : queued)
        ReleaseNow(q);
    // A second call finds no timer and empty containers, so it raises the call counter but not
    // this one.
    if (work)
        ++s_nFreeWork;
}

int CMarketManager::GetFreeCallCount() { return s_nFreeCalls.load(); }

int CMarketManager::GetFreeWorkCount() { return s_nFreeWork.load(); }
