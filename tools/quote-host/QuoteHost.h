// The example host: a console program that brings the library up as a
// terminal does and shows what a person checking a terminal looks at.
//
//   quote-host --site ADDRESS:PORT [--site ...] [--seconds N] [--data-root DIR] [--brief]
//              [--kline CODE[:PERIOD]] [--find INITIALS] [--finance CODE] [--classes]
//              [--data-site ADDRESS:PORT ...]
//
// Start-up, on a thread of its own that then runs the message loop (the
// library's timers fire there): InitQuoteData, SetQuoteMarketInitUseBriefXML,
// InitQuoteDataChannel, InitDataCommitManager. The host then commits, through
// its own requester, a CDataAlterAsk_Market (the market-changed notice), a
// CQuoteConnectStatusAsk and a CQuoteConnectAsk for the main channel with the
// sites of the command line.
//
// It waits until every main market (Config\QuoteEx.dat of the data root) is
// installed and initialised, prints the markets with their dates and security
// counts, subscribes the first securities of each market the way a terminal's
// quote list does: one CStockNowAsk, which the report manager merges into its
// own real-time subscription (and resubscribes after a reconnect or a rebuilt
// market), and one CStockCapitalFlowAsk for the capital-flow manager. It prints
// a table (code, name, last price, change, volume, P/E, turnover and the net
// capital flow of QuoteHostCapitalFlow.h) at most once a second while pushes
// arrive. Names are GBK in the library and converted to
// UTF-8 for the console with iconv.
//
// With --kline CODE[:PERIOD] (PERIOD an English period code such as DAY, WEEK
// or MIN5; DAY by default) the host also commits one CKLineAsk for the last
// bars of that security (the first main market holding the code) and, on each
// answer, prints them forward-adjusted as a table and as a small text chart of
// the closes, read through CStock::GetKLineData.
//
// With --find INITIALS the host lists, once the markets are installed, the
// securities of the main markets whose pinyin initials (CStock::GetPyjc) begin
// with INITIALS, letters compared without case (at most 20 rows).
//
// With --finance CODE the host prints, once the markets are installed and
// again whenever it changes, the finance line of that security (the first main
// market holding the code; the price ratios do not count as a change): report date, share capital, earnings and net
// assets per share, P/E, P/B and turnover, and the USD and HKD rates.
//
// With --classes the host lists, once the markets are installed, every
// category with its classes and their member counts (HostClasses.h).
//
// With --data-site ADDRESS:PORT (repeatable) the host also brings the
// data-server side up beside the quote side and shows the security master
// (QuoteHostDataSite.h); with --finance too, the data-server finance figures
// and the stock-connect holdings of that security (QuoteHostDsFinance.h).
//
// Errors, each with one clear line and its exit code: a data root that is not
// a writable folder or has no market list (2), a server that cannot be
// reached (3), a server that accepts the connection but does not log the host
// in (4), no markets within the time given (5). When the channel reports a
// failed connect, the host tells 3 from 4 by trying a plain TCP connection to
// each site. A lost connection is reported and the library reconnects.
//
// The host ends after --seconds (20 by default) or a key press (a line on
// stdin, exit code 0; an end of input is not a key press), then cancels its
// requests, closes the connection (CQuoteForceDisConnectAsk: the channels live
// on until process exit), stops the loop thread and calls FreeQuoteData there.
// The log file <data root>/quote-host.log is closed at process exit, because the
// session library keeps its handle for as long as the channels live.
//
// Time: deadlines and the table's pace read the platform clock (GetTickCount),
// so a test with the manual clock drives them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KLinePeriod.h"

struct QuoteHostSite {
    std::string address;
    int port = 0;
};

struct QuoteHostOptions {
    std::vector<QuoteHostSite> sites;
    int seconds = 20;
    std::string dataRoot;       // empty: QUOTEDATA_HOME, else ./QuoteData
    bool brief = false;
    size_t rowsPerMarket = 10;  // securities of each market in the table
    std::string klineCode;      // --kline: empty for no K-line view
    EKLinePeriod klinePeriod = DAY;
    int klineBars = 20;  // bars of the K-line view
    std::string findInitials;  // --find: empty for no look-up
    std::string financeCode;   // --finance: empty for no finance line
    bool showClasses = false;  // --classes
    std::vector<QuoteHostSite> dataSites;  // --data-site: empty for no data-server side
};

// Whether a security's pinyin initials begin with the wanted ones, ASCII
// letters compared without case (other bytes as they are); an empty want
// matches nothing.
bool InitialsMatch(const char* initials, const std::string& wanted);

enum EQuoteHostExit {
    eHostOk = 0,
    eHostUsage = 1,
    eHostBadDataRoot = 2,
    eHostUnreachable = 3,
    eHostLoginRefused = 4,
    eHostNoMarkets = 5,
};

// Parses the command line (argv[0] is the program); false with a message.
bool ParseQuoteHostArgs(int argc, char** argv, QuoteHostOptions* options, std::string* error);

// GBK to UTF-8 with iconv; bytes without a form become '?'.
std::string GbkToUtf8(const std::string& gbk);

// The finance line of the security of the first of the markets holding the
// code (UTF-8, one line ending in a line feed); figures receives the part
// that does not move with the price (the record and the rates).
std::string FinanceLine(const std::vector<char>& markets, const std::string& code, std::string* figures);
class CQuoteHostDataSite;
class CQuoteHostDsFinance;

class CQuoteHost {
public:
    CQuoteHost(QuoteHostOptions options, std::FILE* out);
    ~CQuoteHost();  // Stop()
    CQuoteHost(const CQuoteHost&) = delete;
    CQuoteHost& operator=(const CQuoteHost&) = delete;

    // Checks the data root, brings the library up and commits the requests.
    // 0, or an exit code after printing the error.
    int Start();
    // One look at what arrived: prints the markets once they are all there,
    // commits the quote request, prints the table when quotes changed. -1 while
    // running, else an exit code after printing the error.
    int Poll();
    // Called when the time is up: eHostNoMarkets (printed) when the markets
    // never arrived, else eHostOk.
    int Finish();
    // Cancels the requests, stops the loop thread (FreeQuoteData runs there).
    void Stop();

    bool MarketsShown() const { return m_bMarketsShown; }
    int TablesShown() const { return m_nTables; }
    int KLinesShown() const { return m_nKLines; }
    int FinanceLinesShown() const { return m_nFinanceLines; }
    int ConnectStatus() const;

    class CRequester;

private:
    int Diagnose();
    bool MarketsReady(std::vector<char>* markets) const;
    void ShowMarkets(const std::vector<char>& markets);
    void ShowTable();
    void CommitKLine(const std::vector<char>& markets);
    void ShowKLine();
    void ShowFind(const std::vector<char>& markets);

    QuoteHostOptions m_Options;
    std::FILE* m_pOut;
    std::unique_ptr<CRequester> m_pRequester;
    std::unique_ptr<CQuoteHostDataSite> m_pDataSite;  // with --data-site
    std::unique_ptr<CQuoteHostDsFinance> m_pDsFinance;  // with --data-site and --finance
    void* m_hLog = nullptr;
    bool m_bStarted = false;
    bool m_bMarketsShown = false;
    bool m_bConnectedOnce = false;
    bool m_bLostShown = false;
    int m_nTables = 0;
    int m_nKLines = 0;
    uint64_t m_nShownKLineReplies = 0;
    uint64_t m_nShownReplies = 0;
    uint32_t m_dwLastTable = 0;
    std::vector<char> m_Markets;
    std::string m_strFinanceFigures;  // the figures of the finance line last printed
    int m_nFinanceLines = 0;
};

// Runs the host until --seconds pass or a line arrives on keyFd (-1: none);
// returns the exit code.
int RunQuoteHost(const QuoteHostOptions& options, std::FILE* out, int keyFd);
