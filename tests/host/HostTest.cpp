// The example host against an in-process loopback server with the generated sample data: the
// markets and the quote table appear, pushes change the table, and each error gives its line and
// exit code. Time is the manual clock; the real-time bound only ends a failing test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <regex>

#include <gtest/gtest.h>

#include "QuoteHost.h"
#include "SampleHistory.h"
#include "QuoteSimServer.h"
#include "SampleData.h"
#include "support/QuoteSimHarness.h"
#include "support/TestRoot.h"
#include "win/win.h"

namespace {

// Host output captured in memory.
class Captured {
public:
    Captured() : m_file(open_memstream(&m_data, &m_size)) {}
    ~Captured()
    {
        std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* File() { return m_file; }
    std::string Text()
    {
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    std::FILE* m_file;
};

class HostTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        std::string error;
        ASSERT_TRUE(sampledata::WriteDataDir(PathIn("sim"), Data(), &error)) << error;
        std::filesystem::create_directories(PathIn("Config"));
        std::filesystem::copy_file(PathIn("sim/QuoteEx.dat"), PathIn("Config/QuoteEx.dat"));
    }

    // The sample data set of the server's folder.
    static sampledata::Options Data()
    {
        sampledata::Options o;
        o.shCount = 30;
        o.szCount = 20;
        o.date = 20240105;
        return o;
    }

    QuoteHostOptions Options(uint16_t port) const
    {
        QuoteHostOptions o;
        o.sites.push_back({"127.0.0.1", port});
        o.dataRoot = DataRoot();
        o.rowsPerMarket = 3;
        return o;
    }

    // Advances the clock in 50 ms steps and polls the host until done() or the host ends;
    // returns the host's exit code, or -1 while it runs.
    static int Drive(CQuoteHost& host, const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            ManualClock::Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the I/O threads run
            const int rc = host.Poll();
            if (rc >= 0) return rc;
            if (done()) return -1;
        }
        ADD_FAILURE() << "the host did not get there";
        return -1;
    }

    static quotesim::Options SimOptions(const std::string& dir)
    {
        quotesim::Options o;
        o.dataDir = dir;
        return o;
    }
};

std::string Price(float v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

}  // namespace

TEST_F(HostTest, ShowsTheMarketsAndTheQuotesAsPushesArrive)
{
    QuoteSimHarness sim(SimOptions(PathIn("sim")));
    Captured out;
    CQuoteHost host(Options(sim.Port()), out.File());
    ASSERT_EQ(host.Start(), 0);
    EXPECT_EQ(Drive(host, [&] { return host.TablesShown() >= 1; }), -1);

    const std::string first = out.Text();
    EXPECT_NE(first.find("quote-host: connected"), std::string::npos) << first;
    // The markets with their names (UTF-8), dates and counts (the index joins each list).
    EXPECT_NE(first.find("上海       20240105   31"), std::string::npos) << first;
    EXPECT_NE(first.find("深圳       20240105   21"), std::string::npos) << first;
    EXPECT_NE(first.find("上证指数"), std::string::npos) << first;

    // A push moves the quotes; the next table shows the server's new last price.
    ASSERT_EQ(sim->SubscriptionCount(), 1u);
    // Both subscriptions of the table are pushed: the real-time one and the capital-flow one.
    ASSERT_EQ(sim->PushRealTimeNow(), 2u);
    quotesim::StockQuote index;
    ASSERT_TRUE(sim->GetStockQuote(0, "000001", &index));
    ASSERT_EQ(index.serial, 2);
    EXPECT_EQ(Drive(host, [&] { return out.Text().find("09:30:01") != std::string::npos; }), -1);
    const std::string second = out.Text().substr(first.size());
    EXPECT_NE(second.find(Price(index.last)), std::string::npos) << second;
    // The last column is the net capital flow: a figure for the A-shares, "-" for an index.
    EXPECT_NE(second.find("net flow"), std::string::npos) << second;
    EXPECT_TRUE(std::regex_search(second, std::regex("[+-][0-9]+\\.[0-9]{2}\n"))) << second;
    host.Stop();
    EXPECT_EQ(host.Finish(), eHostOk);
}

TEST_F(HostTest, ABadDataRootIsRefusedBeforeAnythingStarts)
{
    struct Case {
        std::string root;
        const char* text;
    } cases[] = {
        {PathIn("missing"), "is not a writable folder"},
        {PathIn("sim"), "has no market list"},
    };
    for (const Case& c : cases) {
        Captured out;
        QuoteHostOptions o = Options(1);
        o.dataRoot = c.root;
        CQuoteHost host(o, out.File());
        EXPECT_EQ(host.Start(), eHostBadDataRoot) << c.root;
        EXPECT_NE(out.Text().find(c.text), std::string::npos) << out.Text();
    }
}

TEST_F(HostTest, AnUnreachableServer)
{
    uint16_t port = 0;
    {
        QuoteSimHarness gone(quotesim::Options{});
        port = gone.Port();
    }
    Captured out;
    CQuoteHost host(Options(port), out.File());
    ASSERT_EQ(host.Start(), 0);
    EXPECT_EQ(Drive(host, [] { return false; }), eHostUnreachable);
    EXPECT_NE(out.Text().find("cannot reach the quote server at 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << out.Text();
}

TEST_F(HostTest, ARefusedLogin)
{
    quotesim::Options o = SimOptions(PathIn("sim"));
    o.login.retCode = 1;
    QuoteSimHarness sim(o);
    Captured out;
    CQuoteHost host(Options(sim.Port()), out.File());
    ASSERT_EQ(host.Start(), 0);
    EXPECT_EQ(Drive(host, [] { return false; }), eHostLoginRefused);
    EXPECT_NE(out.Text().find("accepted the connection but refused the login"), std::string::npos) << out.Text();
    EXPECT_FALSE(host.MarketsShown());
    EXPECT_EQ(host.Finish(), eHostNoMarkets);
}

// --kline: one K-line request for a security of the sample data, answered by the server, shown as
// a table of the last day bars (the newest is the server's, which forward adjustment keeps) and a
// chart of eight rows with one mark per bar.
TEST_F(HostTest, ShowsTheLastDayBarsOfAKLineView)
{
    const sampledata::Options data = Data();
    const std::string code = sampledata::Generate(data)[0].securities[1].code;
    const std::vector<sampledata::HistoryBar> bars = sampledata::HistoryBars(code, 20240105, DAY);
    ASSERT_GE(bars.size(), 20u);

    QuoteSimHarness sim(SimOptions(PathIn("sim")));
    Captured out;
    QuoteHostOptions o = Options(sim.Port());
    o.klineCode = code;
    CQuoteHost host(o, out.File());
    ASSERT_EQ(host.Start(), 0);
    EXPECT_EQ(Drive(host, [&] { return host.KLinesShown() >= 1; }), -1);
    const std::string text = out.Text();
    const size_t view = text.find("K-line 0," + code);
    ASSERT_NE(view, std::string::npos) << text;
    EXPECT_NE(text.find("DAY, 前复权 (20 bars):", view), std::string::npos) << text;
    const size_t last = text.find("2024-01-05", view);
    ASSERT_NE(last, std::string::npos) << text;
    const std::string row = text.substr(last, text.find('\n', last) - last);
    for (float v : {bars.back().open, bars.back().high, bars.back().low, bars.back().close})
        EXPECT_NE(row.find(" " + Price(v)), std::string::npos) << row;
    const size_t chart = text.find("closes:\n", last);
    ASSERT_NE(chart, std::string::npos) << text;
    int rows = 0, marks = 0;
    for (size_t at = chart + 8; rows < 8 && at < text.size(); ++rows) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        ASSERT_NE(line.find(" |"), std::string::npos) << line;
        marks += int(std::count(line.begin(), line.end(), '*'));
        at = end + 1;
    }
    EXPECT_EQ(rows, 8);
    EXPECT_EQ(marks, 20);
    host.Stop();
    EXPECT_EQ(host.Finish(), eHostOk);
}

// --finance: the finance line of a security once its market's finance file and the rates have
// arrived from the server (the file data manager asks for both at start-up).
TEST_F(HostTest, ShowsTheFinanceLineOfASecurity)
{
    const sampledata::Options data = Data();
    const std::string code = sampledata::Generate(data)[0].securities[1].code;
    std::string forex;
    ASSERT_TRUE(sampledata::ForexXml(data, &forex));
    const size_t usd = forex.find("NewPrice=\"", forex.find("USDCNY")) + 10;
    const std::string usdRate = forex.substr(usd, forex.find('"', usd) - usd);

    QuoteSimHarness sim(SimOptions(PathIn("sim")));
    Captured out;
    QuoteHostOptions o = Options(sim.Port());
    o.financeCode = code;
    CQuoteHost host(o, out.File());
    ASSERT_EQ(host.Start(), 0);
    EXPECT_EQ(Drive(host, [&] {
                  const std::string text = out.Text();
                  return text.find("Finance 0," + code) != std::string::npos &&
                         text.find("report 2023-12-31") != std::string::npos &&
                         text.find("USD/CNY " + usdRate) != std::string::npos;
              }),
              -1);
    const std::string text = out.Text();
    const size_t line = text.rfind("Finance 0," + code);
    const std::string last = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(last.find("report 2023-12-31, shares "), std::string::npos) << last;
    EXPECT_NE(last.find("; P/E "), std::string::npos) << last;
    EXPECT_GE(host.FinanceLinesShown(), 1);
    host.Stop();
    EXPECT_EQ(host.Finish(), eHostOk);
}

TEST(HostArgs, KLineView)
{
    struct Case {
        const char* value;
        bool ok;
        const char* code;
        EKLinePeriod period;
    } cases[] = {
        {"600000", true, "600000", DAY},          {"600000:WEEK", true, "600000", WEEK},
        {"600000:min5", true, "600000", MIN5},    {"600000:", false, "", DAY},
        {"600000:FORTNIGHT", false, "", DAY},     {":DAY", false, "", DAY},
        {"12345678901234567890", false, "", DAY},
    };
    for (const Case& c : cases) {
        QuoteHostOptions o;
        std::string error;
        const char* args[] = {"quote-host", "--site", "127.0.0.1:9000", "--kline", c.value};
        EXPECT_EQ(ParseQuoteHostArgs(5, const_cast<char**>(args), &o, &error), c.ok) << c.value << " " << error;
        if (!c.ok) continue;
        EXPECT_EQ(o.klineCode, c.code);
        EXPECT_EQ(o.klinePeriod, c.period);
    }
}

// --find compares the wanted initials with the start of a security's, letters without case.
TEST(HostArgs, FindMatchesInitialsByPrefixWithoutCase)
{
    struct Case {
        const char* initials;
        const char* wanted;
        bool match;
    } cases[] = {
        {"ZGYH", "ZG", true},  {"ZGYH", "zgyh", true}, {"ZGYH", "ZGYHX", false}, {"ZGYH", "GY", false},
        {"ZGYH", "", false},   {nullptr, "Z", false},  {"", "Z", false},         {"*ST", "*st", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InitialsMatch(c.initials, c.wanted), c.match) << (c.initials ? c.initials : "null") << " " << c.wanted;

    QuoteHostOptions o;
    std::string error;
    const char* args[] = {"quote-host", "--site", "127.0.0.1:9000", "--find", "pfyh"};
    ASSERT_TRUE(ParseQuoteHostArgs(5, const_cast<char**>(args), &o, &error)) << error;
    EXPECT_EQ(o.findInitials, "pfyh");
}

TEST(HostArgs, CommandLine)
{
    struct Case {
        std::vector<const char*> args;
        bool ok;
    } cases[] = {
        {{"quote-host", "--site", "127.0.0.1:9000", "--site", "10.0.0.1:1", "--seconds", "5", "--brief"}, true},
        {{"quote-host"}, false},
        {{"quote-host", "--site", "127.0.0.1"}, false},
        {{"quote-host", "--site", "127.0.0.1:70000"}, false},
        {{"quote-host", "--site", "127.0.0.1:9000", "--seconds", "0"}, false},
        {{"quote-host", "--site", "127.0.0.1:9000", "--colour"}, false},
    };
    for (const Case& c : cases) {
        QuoteHostOptions o;
        std::string error;
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(ParseQuoteHostArgs(int(argv.size()), argv.data(), &o, &error), c.ok) << c.args.size() << error;
        if (c.ok) {
            ASSERT_EQ(o.sites.size(), 2u);
            EXPECT_EQ(o.sites[1].address, "10.0.0.1");
            EXPECT_EQ(o.sites[1].port, 1);
            EXPECT_EQ(o.seconds, 5);
            EXPECT_TRUE(o.brief);
        }
    }
}

TEST(HostText, GbkToUtf8)
{
    EXPECT_EQ(GbkToUtf8("\xC9\xCF\xBA\xA3"), "上海");
    EXPECT_EQ(GbkToUtf8("600000"), "600000");
    EXPECT_EQ(GbkToUtf8(std::string("A\xFF") + "B"), "A?B");
}
