/*
 * Runs a console client of the quote library. RunQuoteHost starts a CQuoteHost, calls Poll about
 * ten times a second and stops it on a key press, an error or the time limit. Start brings the
 * library up on a loop thread of its own and commits the first requests. Answers reach CRequester
 * on the framework thread, which just notes them under a lock; Poll picks the notes up on the
 * host's thread and does the printing. Once the markets are ready, Poll shows them and commits the
 * quote requests that drive the later tables. Stop undoes this in a fixed order.
 */
#include "QuoteHost.h"
#include "QuoteHostDataSite.h"
#include "QuoteHostDsFinance.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "HostClasses.h"
#include "HistoryAsk.h"
#include "KLinePeriod.h"
#include "Market.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataExport.h"
#include "Stock.h"
#include "StockNowAsk.h"
#include "QuoteHostCapitalFlow.h"
#include "StockListAsk.h"
#include "StockNowEx.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

namespace {

// The shortest time between two quote tables, however fast replies come in.
constexpr uint32_t kTableEveryMs = 1000;
constexpr int kProbeTimeoutMs = 1000;

// Splits at the last colon, so the address may contain colons itself: "::1:9000" gives address
// "::1" and port 9000. The site is left untouched when the text is refused.
bool ParseSite(const std::string& text, QuoteHostSite* site)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535 || colon + 1 == text.size()) return false;
    site->address = text.substr(0, colon);
    site->port = int(port);
    return true;
}

// Creating a file in a folder takes both write and search permission, hence W_OK and X_OK
// together.
bool IsWritableFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// A plain TCP connection to the site (any of its addresses) within kProbeTimeoutMs each.
bool CanConnect(const QuoteHostSite& site)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(site.address.c_str(), std::to_string(site.port).c_str(), &hints, &found) != 0) return false;
    bool ok = false;
    for (const addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
        // Non-blocking, so that connect returns at once with EINPROGRESS and the poll below bounds
        // the wait; a blocking connect could hang far longer.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t len = sizeof(soError);
            // A socket also becomes writable when its connect has failed, so SO_ERROR has to tell
            // success from failure.
            ok = ::poll(&p, 1, kProbeTimeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 &&
                 soError == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

// Text padded with blanks to a display width; a GBK character takes two
// columns, which is also its length in bytes.
std::string Cell(const std::string& gbk, size_t width, bool right = false)
{
    // The padding is worked out on the GBK bytes, before conversion, because the same character
    // takes three bytes in UTF-8. Two Chinese characters are 4 bytes, so a width of 10 adds 6
    // blanks. Longer text is not cut and pushes the row to the right.
    const std::string pad(gbk.size() < width ? width - gbk.size() : 0, ' ');
    return right ? pad + GbkToUtf8(gbk) : GbkToUtf8(gbk) + pad;
}

// The format must take exactly one double; results beyond 63 characters are cut.
std::string Format(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

// "CODE[:PERIOD]" of --kline; PERIOD an English period code, DAY when left out.
bool ParseKLineView(const std::string& text, std::string* code, EKLinePeriod* period)
{
    // Without a colon substr gets npos as its length and takes the whole text as the code.
    const size_t colon = text.find(':');
    *code = text.substr(0, colon);
    if (code->empty() || code->size() > size_t(CStockBase::kMaxCodeLength)) return false;
    *period = DAY;
    if (colon == std::string::npos) return true;
    std::string name = text.substr(colon + 1);
    // Upper case before the lookup, so "600000:min5" is read like "600000:MIN5".
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    CKLinePeriod found;
    if (!CKlinePeriodList::GetPeriodFromEng(CString(name.c_str()), found)) return false;
    *period = found.GetKLinePeriod();
    return true;
}

}  // namespace

// A prefix test that ignores case: "pa" matches "PAYH", while "payhx" runs into the closing zero
// and fails. Null initials and an empty search text match nothing.
bool InitialsMatch(const char* initials, const std::string& wanted)
{
    if (initials == nullptr || wanted.empty()) return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const unsigned char a = static_cast<unsigned char>(initials[i]);
        if (a == 0 || std::toupper(a) != std::toupper(static_cast<unsigned char>(wanted[i]))) return false;
    }
    return true;
}

namespace {

// A bar's date, and its time of day for the intraday periods.
std::string BarTime(const CSmartTime& t, bool withTime)
{
    char buf[32];
    if (withTime)
        std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                      t.GetMinute());
    else
        std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d", t.GetYear(), t.GetMonth(), t.GetDay());
    return buf;
}

// Log files of the host. The session library keeps the log handle for as long
// as the quote channels live, and the request framework releases them only at
// process exit, so a handle is closed at exit, never earlier.
std::mutex g_LogLock;
// Guarded by g_LogLock. A handle stays here after its host has stopped, until CloseHostLogs runs.
std::vector<void*> g_Logs;

void CloseHostLogs()
{
    std::lock_guard<std::mutex> lock(g_LogLock);
    for (void* h : g_Logs) Util_CloseLOG(h);
    g_Logs.clear();
}

void* OpenHostLog(const std::string& path)
{
    // Registered before the library's first use, so it runs after its exit routines.
    static const bool registered = std::atexit(CloseHostLogs) == 0;
    (void)registered;
    // A log that can't be opened gives null, which is handed back as it is and not kept for
    // closing.
    void* h = Util_OpenLOG(path.c_str(), 2);
    std::lock_guard<std::mutex> lock(g_LogLock);
    if (h != nullptr) g_Logs.push_back(h);
    return h;
}

}  // namespace

// Converts in pieces of up to 256 bytes. E2BIG just means the piece is full, so the loop goes on
// from where iconv stopped; other errors skip one input byte, which guarantees progress. A lone
// lead byte at the end comes out as "?". If no converter can be opened, the input is returned
// unchanged.
std::string GbkToUtf8(const std::string& gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    std::string out;
    char buf[256];
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    while (inLeft > 0) {
        char* to = buf;
        size_t toLeft = sizeof(buf);
        const size_t rc = iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buf, sizeof(buf) - toLeft);
        if (rc == size_t(-1) && errno != E2BIG) {  // a byte without a form: '?' and on
            out += '?';
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

bool ParseQuoteHostArgs(int argc, char** argv, QuoteHostOptions* options, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null for the last argument, so an option that lacks its value matches no branch with a
        // value and is reported as unknown.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--site" && value) {
            QuoteHostSite site;
            if (!ParseSite(value, &site)) {
                *error = std::string("bad --site ") + value + " (ADDRESS:PORT)";
                return false;
            }
            // The option may be repeated; the sites are kept in the order given.
            options->sites.push_back(site);
            ++i;
        } else if (arg == "--seconds" && value) {
            char* end = nullptr;
            const long n = std::strtol(value, &end, 10);
            // The upper bound is one day, which also keeps the milliseconds computed in
            // RunQuoteHost (86,400,000) well within 32 bits.
            if (*end != '\0' || n < 1 || n > 86400) {
                *error = std::string("bad --seconds ") + value;
                return false;
            }
            options->seconds = int(n);
            ++i;
        } else if (arg == "--data-root" && value) {
            options->dataRoot = value;
            ++i;
        } else if (arg == "--kline" && value) {
            if (!ParseKLineView(value, &options->klineCode, &options->klinePeriod)) {
                *error = std::string("bad --kline ") + value + " (CODE[:PERIOD], PERIOD e.g. DAY, WEEK, MIN5)";
                return false;
            }
            ++i;
        } else if (arg == "--find" && value) {
            options->findInitials = value;
            ++i;
        } else if (arg == "--finance" && value) {
            options->financeCode = value;
            ++i;
        } else if (arg == "--data-site" && value) {
            QuoteHostSite site;
            if (!ParseSite(value, &site)) {
                *error = std::string("bad --data-site ") + value + " (ADDRESS:PORT)";
                return false;
            }
            options->dataSites.push_back(site);
            ++i;
        } else if (arg == "--brief") {
            options->brief = true;
        } else if (arg == "--classes") {
            options->showClasses = true;
        } else {
            *error = "unknown argument " + arg;
            return false;
        }
    }
    // Data sites don't count here: a quote site is required even when --data-site is given.
    if (options->sites.empty()) {
        *error = "no --site given";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The requester: answers arrive on the framework thread; the host reads them on its own.
// ---------------------------------------------------------------------------------------------
class CQuoteHost::CRequester : public CAskInterface {
public:
    // The asks are created once and live as long as the requester. OnReply recognises an answer by
    // comparing its pointer with these, so they must not be replaced while requests are running.
    CRequester()
    {
        m_pConnect = new CQuoteConnectAsk();
        m_pStatus = new CQuoteConnectStatusAsk();
        m_pNotice = new CDataAlterAsk_Market();
        m_pStockNow = new CStockNowAsk();
        m_pKLine = new CKLineAsk();
        m_pCapitalFlow = new CStockCapitalFlowAsk();
    }
    ~CRequester() override
    {
        // The pointers have different types, and a braced list needs one element type, hence the
        // casts to the common base.
        for (CAsk* ask : {static_cast<CAsk*>(m_pConnect), static_cast<CAsk*>(m_pStatus), static_cast<CAsk*>(m_pNotice),
                          static_cast<CAsk*>(m_pStockNow), static_cast<CAsk*>(m_pKLine),
                          static_cast<CAsk*>(m_pCapitalFlow)})
            ask->Release();
    }

    // Runs on the framework thread, so it records what came and leaves printing and further
    // requests to Poll. Each member it changes is read through an accessor that takes the same
    // lock.
    void OnReply(CAsk* ask) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (ask == m_pStatus) {
            m_nStatus = m_pStatus->GetConnectStatus();
            // Stays true once set, even after the connection drops. Poll uses it to tell a failed
            // first connect from a later loss.
            if (m_nStatus == 1) m_bConnected = true;
        } else if (ask == m_pNotice) {
            m_Notices.push_back(m_pNotice->GetMarketID());
        } else if (ask == m_pStockNow || ask == m_pCapitalFlow) {
            ++m_nReplies;  // either refreshes the table
        } else if (ask == m_pKLine) {
            ++m_nKLineReplies;
        }
    }

    int Status()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nStatus;
    }
    bool EverConnected()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_bConnected;
    }
    uint64_t Replies()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nReplies;
    }
    uint64_t KLineReplies()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nKLineReplies;
    }
    // Swapping under the lock empties the list in the same step, so each notice is handed out once
    // and none arriving meanwhile is lost.
    std::vector<char> TakeNotices()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<char> out;
        out.swap(m_Notices);
        return out;
    }

    CQuoteConnectAsk* m_pConnect;
    CQuoteConnectStatusAsk* m_pStatus;
    CDataAlterAsk_Market* m_pNotice;
    CStockNowAsk* m_pStockNow;
    CKLineAsk* m_pKLine;
    CStockCapitalFlowAsk* m_pCapitalFlow;
    // These three flags are set where the ask is committed and read in Stop, both on the host's
    // side, so they need no lock. Stop cancels these asks just when they were really committed.
    bool m_bStockNowCommitted = false;
    bool m_bCapitalFlowCommitted = false;
    bool m_bKLineCommitted = false;

private:
    std::mutex m_Lock;
    // Starts as 3, which Poll reports as a loss only after a connection has been seen, so nothing
    // is printed while the first connect is under way.
    int m_nStatus = 3;
    bool m_bConnected = false;
    uint64_t m_nReplies = 0;
    uint64_t m_nKLineReplies = 0;
    std::vector<char> m_Notices;
};

// ---------------------------------------------------------------------------------------------
// The loop thread: the library is brought up and taken down on it.
// ---------------------------------------------------------------------------------------------
namespace {
// The id is written by the loop thread itself before it signals that it is ready, so Stop can read
// it without a lock.
struct TLoopThread {
    std::thread thread;
    DWORD id = 0;
};
// One per process, so a second host must not be started while the first one runs: assigning to a
// std::thread that is still joinable ends the program.
TLoopThread g_Loop;
}  // namespace

CQuoteHost::CQuoteHost(QuoteHostOptions options, std::FILE* out)
    : m_Options(std::move(options)), m_pOut(out), m_pRequester(std::make_unique<CRequester>())
{
}

// Covers the paths that never reach an explicit Stop; after one, the m_bStarted test makes this
// call do nothing.
CQuoteHost::~CQuoteHost() { Stop(); }

int CQuoteHost::ConnectStatus() const { return m_pRequester->Status(); }

// Returns 0, or eHostBadDataRoot with the reason already printed. The folder and the market list
// are checked before anything is started, so those two failures leave nothing to take down.
int CQuoteHost::Start()
{
    // Done before the loop thread exists, because changing the environment while another thread
    // reads it is a data race.
    if (!m_Options.dataRoot.empty()) setenv("QUOTEDATA_HOME", m_Options.dataRoot.c_str(), 1);
    const char* home = std::getenv("QUOTEDATA_HOME");
    // The root is the --data-root option if given, then the variable already in the environment,
    // then ./QuoteData; an empty variable counts as unset.
    const std::string root = home != nullptr && *home ? home : "./QuoteData";
    if (!IsWritableFolder(root)) {
        std::fprintf(m_pOut, "quote-host: the data root %s is not a writable folder\n", root.c_str());
        return eHostBadDataRoot;
    }
    const std::string marketList = root + "/Config/QuoteEx.dat";
    if (::access(marketList.c_str(), R_OK) != 0) {
        std::fprintf(m_pOut, "quote-host: the data root %s has no market list (%s)\n", root.c_str(), marketList.c_str());
        return eHostBadDataRoot;
    }
    m_hLog = OpenHostLog(root + "/quote-host.log");

    std::promise<void> ready;
    void* log = m_hLog;
    const bool brief = m_Options.brief;
    if (!m_Options.dataSites.empty()) m_pDataSite = std::make_unique<CQuoteHostDataSite>(m_Options.dataSites);
    // Exists only together with m_pDataSite, which lets Poll use the data site's status without a
    // further check.
    if (m_pDataSite && !m_Options.financeCode.empty())
        m_pDsFinance = std::make_unique<CQuoteHostDsFinance>(m_Options.financeCode);
    CQuoteHostDataSite* dataSite = m_pDataSite.get();
    // Capturing ready by reference works because Start waits on its future below before leaving
    // the scope. The other values are copied, as the thread outlives this call.
    g_Loop.thread = std::thread([&ready, log, brief, dataSite] {
        g_Loop.id = GetCurrentThreadId();
        InitQuoteData(log, nullptr);
        SetQuoteMarketInitUseBriefXML(brief);
        InitQuoteDataChannel();
        InitDataCommitManager();
        if (dataSite) dataSite->Start();
        // Start goes on from here, so the setup above is complete before the host's thread makes
        // its first library call.
        ready.set_value();
        // Blocks until Stop posts the quit to this thread. The data site is then freed first,
        // while the library is still up.
        RunMessageLoop();
        if (dataSite) dataSite->Free();
        FreeQuoteData();
    });
    ready.get_future().wait();
    // Set before the market check below, so that on that failure the destructor's Stop still ends
    // and joins the loop thread.
    m_bStarted = true;

    if (CMarket::GetMainMarketID().empty()) {
        std::fprintf(m_pOut, "quote-host: the market list %s names no main market\n", marketList.c_str());
        return eHostBadDataRoot;
    }
    CQuoteConnectAsk* connect = m_pRequester->m_pConnect;
    connect->SetChannelType(eQuoteMainChannel);
    for (const QuoteHostSite& s : m_Options.sites) {
        CServerSite site;
        site.SetServerSite(CString(s.address.c_str()), CString(s.address.c_str()), s.port);
        connect->SetServerSite(site);
    }
    m_pRequester->m_pStatus->SetChannelType(eQuoteMainChannel);
    // Notices and status are committed ahead of the connect ask, so they are in place when its
    // first results come.
    m_pRequester->CommitAsk(m_pRequester->m_pNotice);
    m_pRequester->CommitAsk(m_pRequester->m_pStatus);
    m_pRequester->CommitAsk(connect);
    for (const QuoteHostSite& s : m_Options.sites)
        std::fprintf(m_pOut, "quote-host: connecting to %s:%d\n", s.address.c_str(), s.port);
    std::fflush(m_pOut);
    return 0;
}

// Turns a failed first connect into an exit code by trying each site with a plain TCP connection.
// The first site that accepts decides for a refused login; if none does, every site is listed as
// unreachable.
int CQuoteHost::Diagnose()
{
    for (const QuoteHostSite& s : m_Options.sites) {
        if (CanConnect(s)) {
            std::fprintf(m_pOut, "quote-host: the quote server at %s:%d accepted the connection but refused the login\n",
                         s.address.c_str(), s.port);
            return eHostLoginRefused;
        }
    }
    for (const QuoteHostSite& s : m_Options.sites)
        std::fprintf(m_pOut, "quote-host: cannot reach the quote server at %s:%d\n", s.address.c_str(), s.port);
    return eHostUnreachable;
}

// True once every main market is initialised and has securities. An empty list would pass as well,
// but Start has already refused a market list without main markets.
bool CQuoteHost::MarketsReady(std::vector<char>* markets) const
{
    *markets = CMarket::GetMainMarketID();
    return std::all_of(markets->begin(), markets->end(), [](char id) {
        CMarket m(id);
        return m.IsInit() && m.GetMarketStockCount() > 0;
    });
}

// Prints the market list and then commits the requests behind the quote table. Poll calls it once,
// when MarketsReady first succeeds.
void CQuoteHost::ShowMarkets(const std::vector<char>& markets)
{
    std::fprintf(m_pOut, "Markets:\n  %-4s %-10s %-10s %s\n", "id", "name", "date", "securities");
    std::vector<CStockBase> stocks;
    for (char id : markets) {
        CMarket m(id);
        std::fprintf(m_pOut, "  %-4d %s %-10d %d\n", int(uint8_t(id)), Cell(m.GetMarketName().GetString(), 10).c_str(),
                     int(m.GetDate()), int(m.GetMarketStockCount()));
        CScrollCodeSet set;
        // A market without a stock list keeps its line above but adds no rows to the quote table.
        if (!m.GetMarketStockList(set)) continue;
        const std::vector<CStockBase>& all = set.GetStockBaseList();
        // The smaller of the two keeps the end iterator in range: with 3 securities and a limit of
        // 5, 3 are taken.
        stocks.insert(stocks.end(), all.begin(), all.begin() + long(std::min(all.size(), m_Options.rowsPerMarket)));
    }
    std::fflush(m_pOut);
    CStockNowAsk* ask = m_pRequester->m_pStockNow;
    ask->SetStockList(stocks);
    m_pRequester->CommitAsk(ask);
    m_pRequester->m_bStockNowCommitted = true;
    // The same securities as the quote request, so the capital flow column covers the same rows.
    SetCapitalFlowList(*m_pRequester->m_pCapitalFlow, stocks);
    m_pRequester->CommitAsk(m_pRequester->m_pCapitalFlow);
    m_pRequester->m_bCapitalFlowCommitted = true;
}

// Builds the rows from what the library holds now, not from a particular reply, and takes the row
// order from the stock list ShowMarkets set. A security without a quote still gets its row, with
// "-" in the price cells.
void CQuoteHost::ShowTable()
{
    const std::vector<CStockBase>& stocks = m_pRequester->m_pStockNow->GetStockList();
    uint32_t latest = 0;
    std::string rows;
    for (const CStockBase& key : stocks) {
        CStock stock(key);
        CStockNowEx now;
        const bool has = stock.GetStockNow(now);
        // The heading shows the newest quote time among the rows.
        latest = has ? std::max(latest, now.m_dwTime) : latest;
        const double last = has ? now.m_fNewPrice : 0.0;
        const double prev = has ? now.m_fPreClose : stock.GetPrevClose();
        const double change = last > 0 && prev > 0 ? last - prev : 0.0;
        // Both prices must be above zero, which also keeps the division valid. With last 10.50 and
        // previous close 10.00, the change is +0.50 and the percentage +5.00%.
        const double pct = last > 0 && prev > 0 ? change / prev * 100.0 : 0.0;
        // Price to earnings and turnover from the public ratio getters, on the
        // quote just read and the finance record the library holds ("-" without one).
        float pe = 0.0f, turnover = 0.0f;
        const bool hasPe = has && stock.GetShiyl(&now, nullptr, pe);
        const bool hasTurnover = has && stock.GetHuanshoulv(&now, nullptr, turnover);
        char code[32];
        std::snprintf(code, sizeof(code), "%d,%s", int(uint8_t(key.GetMarketID())), key.GetCode());
        rows += "  " + Cell(code, 10) + Cell(stock.GetName().GetString(), 10) +
                Cell(last > 0 ? Format("%.2f", last) : "-", 10, true) +
                Cell(last > 0 ? Format("%+.2f", change) : "-", 10, true) +
                Cell(last > 0 ? Format("%+.2f%%", pct) : "-", 9, true) +
                Cell(has ? Format("%.0f", double(now.m_fVolume)) : "-", 14, true) +
                Cell(hasPe ? Format("%.2f", pe) : "-", 9, true) +
                Cell(hasTurnover ? Format("%.2f%%", turnover) : "-", 10, true) +
                Cell(CapitalFlowCell(key), 10, true) + "\n";
    }
    // The time is one decimal number HHMMSS: 93005 splits into 9, 30 and 5 and prints as 09:30:05.
    std::fprintf(m_pOut, "Quotes at %02u:%02u:%02u (update %llu):\n  %-10s%-10s%10s%10s%9s%14s%9s%10s%10s\n%s",
                 latest / 10000, latest / 100 % 100, latest % 100, static_cast<unsigned long long>(m_nShownReplies),
                 "code", "name", "last", "change", "change%", "volume", "P/E", "turnover", CapitalFlowHeading(),
                 rows.c_str());
    std::fflush(m_pOut);
    ++m_nTables;
}

void CQuoteHost::ShowFind(const std::vector<char>& markets)
{
    constexpr int kMaxRows = 20;
    std::string rows;
    int found = 0;
    for (char id : markets) {
        CScrollCodeSet set;
        if (!CMarket(id).GetMarketStockList(set)) continue;
        for (const CStockBase& base : set.GetStockBaseList()) {
            CStock stock(base);
            const char* initials = stock.GetPyjc();
            if (!InitialsMatch(initials, m_Options.findInitials)) continue;
            // The 21st match is counted but not printed; it ends this loop, and the test after it
            // ends the loop over the markets.
            if (++found > kMaxRows) break;
            rows += "  " + Cell(std::to_string(int(uint8_t(base.GetMarketID()))) + "," + base.GetCode(), 10) +
                    Cell(stock.GetName().GetString(), 10) + "  " + initials + "\n";
        }
        if (found > kMaxRows) break;
    }
    std::fprintf(m_pOut, "Securities with initials %s:\n%s", m_Options.findInitials.c_str(),
                 found == 0 ? "  none\n" : rows.c_str());
    std::fflush(m_pOut);
}

// The first market in the list that holds the code is used, so a code found in two markets shows
// just the earlier one. When none holds it, the run goes on without the view.
void CQuoteHost::CommitKLine(const std::vector<char>& markets)
{
    const CString code(m_Options.klineCode.c_str());
    const auto market =
        std::find_if(markets.begin(), markets.end(), [&](char id) { return CStock(id, code).IsAvailable(); });
    if (market == markets.end()) {
        std::fprintf(m_pOut, "quote-host: no market holds %s; no K-line view\n", m_Options.klineCode.c_str());
        std::fflush(m_pOut);
        return;
    }
    CKLineAsk* ask = m_pRequester->m_pKLine;
    ask->m_Stock = CStockBase(*market, code);
    ask->m_Period.SetKLinePeriod(m_Options.klinePeriod);
    ask->m_nStart = 0;
    ask->m_nCount = m_Options.klineBars;
    m_pRequester->CommitAsk(ask);
    m_pRequester->m_bKLineCommitted = true;
}

// The reply serves as a signal; the bars themselves are read back from the library with
// GetKLineData, for the security stored in the ask.
void CQuoteHost::ShowKLine()
{
    constexpr int kChartRows = 8;
    const CKLineAsk* ask = m_pRequester->m_pKLine;
    CStock stock(ask->m_Stock);
    CKLinePeriod period(m_Options.klinePeriod);
    CKLine kline;
    const EKLineCq cq = CQ_FORWARD;
    CString periodCode;
    CKlinePeriodList::GetPeriodEngName(period, periodCode);
    char key[32];
    std::snprintf(key, sizeof(key), "%d,%s", int(uint8_t(ask->m_Stock.GetMarketID())), ask->m_Stock.GetCode());
    std::string head = std::string("K-line ") + key + " " + GbkToUtf8(stock.GetName().GetString()) + " " +
                       periodCode.GetString() + ", " + GbkToUtf8(g_GetCQStateString(cq).GetString());
    // Counted before the bars are read, so a view that says "no bars" counts too.
    ++m_nKLines;
    if (!stock.GetKLineData(period, cq, 0, uint16_t(m_Options.klineBars), kline) || kline.empty()) {
        std::fprintf(m_pOut, "%s: no bars\n", head.c_str());
        std::fflush(m_pOut);
        return;
    }
    const std::vector<CKLine::TKLineData>& bars = kline.GetKLineData();
    // Zero marks an intraday period, whose bars need the time of day and a wider first column.
    const bool withTime = period.IsDatePeriod() == 0;
    std::string text = head + Format(" (%.0f bars):\n", double(bars.size()));
    text += std::string("  ") + Cell(withTime ? "time" : "date", withTime ? 18 : 12) + Cell("open", 10, true) +
            Cell("high", 10, true) + Cell("low", 10, true) + Cell("close", 10, true) + Cell("volume", 14, true) + "\n";
    // The range comes from the closes alone, because the chart draws nothing else; highs and lows
    // would leave rows empty.
    float lo = bars.front().m_fClose, hi = lo;
    for (const CKLine::TKLineData& b : bars) {
        text += "  " + Cell(BarTime(b.m_Time, withTime), withTime ? 18 : 12) +
                Cell(Format("%.2f", b.m_fOpen), 10, true) + Cell(Format("%.2f", b.m_fHigh), 10, true) +
                Cell(Format("%.2f", b.m_fLow), 10, true) + Cell(Format("%.2f", b.m_fClose), 10, true) +
                Cell(Format("%.0f", b.m_fVolume), 14, true) + "\n";
        lo = std::min(lo, b.m_fClose);
        hi = std::max(hi, b.m_fClose);
    }
    // The closes, oldest on the left: one column per bar, the highest close on the top row.
    std::vector<int> level(bars.size(), 0);
    // Scales each close to a row from 0 to 7. With lo 10 and hi 17, a close of 13.5 gives 3.5,
    // which rounds to row 4. Equal closes would divide by zero, so they go to row 0.
    for (size_t i = 0; i < bars.size(); ++i)
        level[i] = hi > lo ? int(std::lround((bars[i].m_fClose - lo) / (hi - lo) * (kChartRows - 1))) : 0;
    text += "  closes:\n";
    // Counts down because the top row is printed first. The highest and lowest close label the
    // outer rows, and the rows between get a blank label of the same width.
    for (int row = kChartRows - 1; row >= 0; --row) {
        std::string line(bars.size(), ' ');
        for (size_t i = 0; i < bars.size(); ++i)
            if (level[i] == row) line[i] = '*';
        const std::string label = row == kChartRows - 1 ? Format("%.2f", hi) : row == 0 ? Format("%.2f", lo) : "";
        text += "  " + Cell(label, 10, true) + " |" + line + "\n";
    }
    std::fprintf(m_pOut, "%s", text.c_str());
    std::fflush(m_pOut);
}

// One pass of the host's work, without waiting. Returns -1 to go on, or an exit code, which comes
// only from Diagnose.
int CQuoteHost::Poll()
{
    const int status = m_pRequester->Status();
    if (status == 1 && !m_bConnectedOnce) {
        m_bConnectedOnce = true;
        m_bLostShown = false;
        std::fprintf(m_pOut, "quote-host: connected\n");
        std::fflush(m_pOut);
    }
    // Status 2 before any connection ends the run; after one it is handled below as a loss, and
    // the run goes on.
    if (status == 2 && !m_pRequester->EverConnected()) return Diagnose();
    // The two flags take turns: m_bLostShown keeps a loss from being printed on every pass, and
    // clearing m_bConnectedOnce lets the next connect print again and reset it.
    if ((status == 3 || status == 2) && m_bConnectedOnce && !m_bLostShown) {
        m_bLostShown = true;
        m_bConnectedOnce = false;
        std::fprintf(m_pOut, "quote-host: the connection was lost; reconnecting\n");
        std::fflush(m_pOut);
    }
    // Taken on every pass, even before the markets are shown, so notices from the first load are
    // dropped instead of being printed later as changes.
    const std::vector<char> notices = m_pRequester->TakeNotices();
    if (m_bMarketsShown) {
        for (char id : notices) {
            CMarket m(id);
            std::fprintf(m_pOut, "quote-host: market %d changed: date %d, %d securities\n", int(uint8_t(id)),
                         int(m.GetDate()), int(m.GetMarketStockCount()));
        }
    }
    // Passes once per run, since the flag is never cleared. The K-line request and the search need
    // the market list that MarketsReady fills here.
    if (!m_bMarketsShown && MarketsReady(&m_Markets)) {
        m_bMarketsShown = true;
        ShowMarkets(m_Markets);
        if (!m_Options.klineCode.empty()) CommitKLine(m_Markets);
        if (!m_Options.findInitials.empty()) ShowFind(m_Markets);
        if (m_Options.showClasses) PrintClasses(m_pOut);
    }
    if (m_bMarketsShown && !m_Options.financeCode.empty()) {
        std::string figures;
        const std::string line = FinanceLine(m_Markets, m_Options.financeCode, &figures);
        // The line is rebuilt on each pass but printed only when its figures differ from the last
        // ones shown.
        if (figures != m_strFinanceFigures) {
            m_strFinanceFigures = std::move(figures);
            std::fputs(line.c_str(), m_pOut);
            std::fflush(m_pOut);
            ++m_nFinanceLines;
        }
    }
    if (m_pDataSite) m_pDataSite->Poll(m_pOut, m_Markets, m_bMarketsShown);
    if (m_pDsFinance) m_pDsFinance->Poll(m_pOut, m_Markets, m_bMarketsShown, m_pDataSite->Status() == 1);
    const uint64_t klineReplies = m_pRequester->KLineReplies();
    // Compares counts, so several replies between two passes lead to one view.
    if (klineReplies != m_nShownKLineReplies) {
        m_nShownKLineReplies = klineReplies;
        ShowKLine();
    }
    const uint64_t replies = m_pRequester->Replies();
    // The first table goes out at once, later ones at least a second apart. A reply that comes too
    // soon leaves m_nShownReplies behind, so a later pass still shows it. The unsigned subtraction
    // stays right when the tick counter wraps.
    if (m_bMarketsShown && replies != m_nShownReplies &&
        (m_nTables == 0 || GetTickCount() - m_dwLastTable >= kTableEveryMs)) {
        m_nShownReplies = replies;
        m_dwLastTable = GetTickCount();
        ShowTable();
    }
    return -1;
}

// Reaching the time limit is a normal end once markets have been shown, and an error otherwise.
int CQuoteHost::Finish()
{
    if (m_bMarketsShown) return eHostOk;
    std::fprintf(m_pOut, "quote-host: no markets arrived within %d s\n", m_Options.seconds);
    return eHostNoMarkets;
}

// May be called again without effect. Afterwards m_pRequester is null, so Poll and ConnectStatus
// must not be used on a stopped host.
void CQuoteHost::Stop()
{
    if (!m_bStarted) return;
    m_bStarted = false;
    if (m_pRequester->m_bStockNowCommitted) m_pRequester->CancelAsk(m_pRequester->m_pStockNow);
    if (m_pRequester->m_bKLineCommitted) m_pRequester->CancelAsk(m_pRequester->m_pKLine);
    if (m_pRequester->m_bCapitalFlowCommitted) m_pRequester->CancelAsk(m_pRequester->m_pCapitalFlow);
    m_pRequester->CancelAsk(m_pRequester->m_pStatus);
    m_pRequester->CancelAsk(m_pRequester->m_pConnect);
    m_pRequester->CancelAsk(m_pRequester->m_pNotice);
    if (m_pDsFinance) m_pDsFinance->Stop();
    if (m_pDataSite) m_pDataSite->Stop();
    // The channels outlive FreeQuoteData: close the connection and forbid reconnecting first, so
    // that no session of the host stays open (the framework runs this before it stops).
    CQuoteForceDisConnectAsk* close = new CQuoteForceDisConnectAsk();
    close->SetChannelType(eQuoteMainChannel);
    m_pRequester->CommitAsk(close);
    close->Release();
    // Ends RunMessageLoop on the loop thread, which then frees the data site and the library
    // itself.
    QuitMessageLoop(g_Loop.id);
    // The join has to come before the resets below: until it returns, the loop thread still uses
    // the data site through a raw pointer.
    g_Loop.thread.join();
    m_pRequester.reset();  // the framework has stopped: nothing answers it any more
    m_pDsFinance.reset();
    m_pDataSite.reset();
    m_hLog = nullptr;      // closed at process exit
}

// Runs a host to its end and returns its exit code. A negative keyFd means there is no key to
// watch, and then only Poll or the time limit ends the run.
int RunQuoteHost(const QuoteHostOptions& options, std::FILE* out, int keyFd)
{
    CQuoteHost host(options, out);
    int rc = host.Start();
    // No explicit Stop is needed here; the host's destructor takes down whatever Start had begun.
    if (rc != 0) return rc;
    std::fprintf(out, "quote-host: running for %d s; press Enter to stop\n", options.seconds);
    std::fflush(out);
    const uint32_t begin = GetTickCount();
    const uint32_t limit = uint32_t(options.seconds) * 1000u;
    rc = -1;
    while (rc < 0) {
        pollfd p{keyFd, POLLIN, 0};
        // Both forms wait up to 100 ms, which sets the pace of Poll. The sleep yields 0, the same
        // as a poll that timed out.
        const int ready = keyFd >= 0 ? ::poll(&p, 1, 100) : (std::this_thread::sleep_for(std::chrono::milliseconds(100)), 0);
        if (ready == 1) {
            char c[64];
            const ssize_t n = ::read(keyFd, c, sizeof(c));
            if (n > 0) {
                std::fprintf(out, "quote-host: key pressed, stopping\n");
                rc = eHostOk;
                break;
            }
            // A descriptor at its end stays readable, so watching it further would make every wait
            // return at once and the loop spin.
            keyFd = -1;  // end of input: only the time ends the run
        }
        rc = host.Poll();
        // Poll comes first, so a failure it finds on the last pass takes precedence over the time
        // limit.
        if (rc < 0 && GetTickCount() - begin >= limit) rc = host.Finish();
    }
    host.Stop();
    return rc;
}
