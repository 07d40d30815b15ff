// The example host's data-server side (--data-site ADDRESS:PORT).
//
// On the host's loop thread, beside the quote side: InitDataServerDataChannel,
// InitDataServerData, InitDataServerDataCommitManager, then a
// CDataServerConnectStatusAsk and a CDataServerConnectAsk with the sites. The
// request configuration is <data root>/Config/DataServer/DataServerAsk.xml
// (data-sim --write-config writes one for the loopback data server).
//
// Poll prints when the data server connects or the connection is lost and,
// once the security master holds its table and the markets are there, the
// master records of the first securities of each main market (code, security
// id, company id, listing date). Stop cancels the requests and closes the
// connection (on the host's thread); Free runs FreeDataServerData on the loop
// thread after its loop ended.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct QuoteHostSite;

class CQuoteHostDataSite {
public:
    explicit CQuoteHostDataSite(const std::vector<QuoteHostSite>& sites, size_t rowsPerMarket = 3);
    ~CQuoteHostDataSite();
    CQuoteHostDataSite(const CQuoteHostDataSite&) = delete;
    CQuoteHostDataSite& operator=(const CQuoteHostDataSite&) = delete;

    void Start();  // loop thread
    void Poll(std::FILE* out, const std::vector<char>& markets, bool marketsShown);
    void Stop();   // host's thread, before the loop ends
    void Free();   // loop thread, after its loop ended

    bool MasterShown() const { return m_bMasterShown; }
    int Status() const;

    class CRequester;

private:
    std::vector<std::pair<std::string, int>> m_Sites;
    size_t m_nRows;
    std::unique_ptr<CRequester> m_pRequester;
    bool m_bConnectedShown = false;
    bool m_bMasterShown = false;
    bool m_bStarted = false;
};
