/*
 * Runs the data-server connection beside the quote side and prints its state and security records.
 * Start commits a status request and a connect request through one requester; status replies land
 * in a field guarded by a mutex, which Poll reads to print changes. The record table is printed
 * once, when both the markets and the base data are ready. Stop has to come before Free, because
 * Free clears the flag that Stop tests.
 */
#include "QuoteHostDataSite.h"

#include <mutex>

#include "DataServerAsk.h"
#include "DataServerData.h"
#include "Market.h"
#include "QuoteHost.h"
#include "SecurityBaseData.h"
#include "Stock.h"
#include "vekdatabase/vekdatabase.h"

// Answers arrive on the framework thread; the host reads the status on its own.
class CQuoteHostDataSite::CRequester : public CAskInterface {
public:
    CRequester() : m_pConnect(new CDataServerConnectAsk), m_pStatus(new CDataServerConnectStatusAsk) {}
    ~CRequester() override
    {
        m_pConnect->Release();
        m_pStatus->Release();
    }
    void OnReply(CAsk* ask) override
    {
        // Replies to the connect request are ignored; the state that Poll prints comes from the
        // status request alone.
        if (ask != m_pStatus) return;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nStatus = m_pStatus->GetConnectStatus();
    }
    int Status()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nStatus;
    }

    CDataServerConnectAsk* m_pConnect;
    CDataServerConnectStatusAsk* m_pStatus;

private:
    std::mutex m_Lock;
    int m_nStatus = 0;
};

CQuoteHostDataSite::CQuoteHostDataSite(const std::vector<QuoteHostSite>& sites, size_t rowsPerMarket)
    : m_nRows(rowsPerMarket), m_pRequester(std::make_unique<CRequester>())
{
    for (const QuoteHostSite& s : sites) m_Sites.emplace_back(s.address, s.port);
}

CQuoteHostDataSite::~CQuoteHostDataSite() = default;

int CQuoteHostDataSite::Status() const { return m_pRequester ? m_pRequester->Status() : 0; }

void CQuoteHostDataSite::Start()
{
    InitDataServerDataChannel();
    InitDataServerData();
    InitDataServerDataCommitManager();
    std::vector<CServerSite> sites;
    for (const auto& [address, port] : m_Sites) {
        CServerSite site;
        site.SetServerSite(CString(address.c_str()), CString(address.c_str()), port);
        sites.push_back(site);
    }
    m_pRequester->m_pConnect->SetServerSite(sites);
    // The status request goes in first, so it is already committed when the connect request
    // follows.
    m_pRequester->CommitAsk(m_pRequester->m_pStatus);
    m_pRequester->CommitAsk(m_pRequester->m_pConnect);
    m_bStarted = true;
}

void CQuoteHostDataSite::Poll(std::FILE* out, const std::vector<char>& markets, bool marketsShown)
{
    if (!m_bStarted) return;
    const int status = Status();
    // The flag limits printing to changes: polled statuses 1, 1, 3, 3, 1 give connected, lost,
    // connected, and a 3 before the first 1 prints nothing.
    if (status == 1 && !m_bConnectedShown) {
        m_bConnectedShown = true;
        std::fprintf(out, "quote-host: data server connected\n");
    } else if (status == 3 && m_bConnectedShown) {
        m_bConnectedShown = false;
        std::fprintf(out, "quote-host: the data server connection was lost; reconnecting\n");
    }
    if (!m_bMasterShown && marketsShown && DataServerIsSecurityBaseDataInit()) {
        m_bMasterShown = true;
        std::fprintf(out, "Security master:\n  %-10s %-12s %-12s %s\n", "code", "security id", "company id", "listed");
        for (char id : markets) {
            CScrollCodeSet set;
            if (!CMarket(id).GetMarketStockList(set)) continue;
            size_t shown = 0;
            for (const CStockBase& key : set.GetStockBaseList()) {
                CSecurityBaseData record;
                // Securities without a record are skipped and do not use up the market's row
                // limit.
                if (!DataServerGetSecurityBaseData(key, record)) continue;
                char code[32];
                // The cast keeps the market number positive where char is signed: an id of -56
                // prints as 200.
                std::snprintf(code, sizeof code, "%d,%s", int(uint8_t(key.GetMarketID())), key.GetCode());
                std::fprintf(out, "  %-10s %-12s %-12s %d\n", code, record.GetSecurityID(), record.GetCompanyID(),
                             record.GetListDate().GetDatelong());
                if (++shown == m_nRows) break;
            }
        }
    }
    std::fflush(out);
}

void CQuoteHostDataSite::Stop()
{
    if (!m_bStarted) return;
    m_pRequester->CancelAsk(m_pRequester->m_pStatus);
    m_pRequester->CancelAsk(m_pRequester->m_pConnect);
    CAsk* close = new CAsk(kDataServerDisConnectAskType);
    m_pRequester->CommitAsk(close);
    close->Release();
}

void CQuoteHostDataSite::Free()
{
    if (!m_bStarted) return;
    // With the flag cleared, a second Free and any later Poll or Stop return at once.
    m_bStarted = false;
    FreeDataServerData();
}
