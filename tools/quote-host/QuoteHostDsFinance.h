// The data-server figures of the --finance security, with --data-site: its
// finance record (CStock::GetFinance, figures by its kind: stock, fund or
// bond) and its stock-connect holdings (CStock::GetNorthSouthFundHsgt,
// GetNorthSouthFundGgtH, GetNorthSouthFundGgtS).
//
// The finance data manager asks for its tables by itself. The holdings lists
// are asked for only while someone subscribes them: once the data server is
// connected, the host commits one CLgtDataAsk of each of the three lists (the
// manager asks again on its timer). Poll prints the two lines once the markets
// are installed and again whenever one of them changes; Stop cancels the
// subscriptions (host's thread, before the loop ends).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CQuoteHostDsFinance {
public:
    explicit CQuoteHostDsFinance(std::string code);
    ~CQuoteHostDsFinance();
    CQuoteHostDsFinance(const CQuoteHostDsFinance&) = delete;
    CQuoteHostDsFinance& operator=(const CQuoteHostDsFinance&) = delete;

    void Poll(std::FILE* out, const std::vector<char>& markets, bool marketsShown, bool dataServerConnected);
    void Stop();

    int LinesShown() const { return m_nLines; }

    class CRequester;

private:
    std::string m_strCode;
    std::unique_ptr<CRequester> m_pRequester;
    bool m_bCommitted = false;
    std::string m_strFinance;   // the lines last printed
    std::string m_strHoldings;
    int m_nLines = 0;
};

// The data-server finance line and the holdings line of the security of the
// first of the markets holding the code (UTF-8, each ending in a line feed).
std::string DataServerFinanceLine(const std::vector<char>& markets, const std::string& code);
std::string HoldingsLine(const std::vector<char>& markets, const std::string& code);
