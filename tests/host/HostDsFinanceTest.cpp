// The example host with --data-site and --finance: once the loopback data server has answered,
// the host shows the data-server finance figures and the stock-connect holdings of the security,
// the figures being those of the server's reply rows. Time is the manual clock; the real-time
// bound only ends a failing test.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DataSimFinance.h"
#include "DataSimServer.h"
#include "HostDataSiteFixture.h"
#include "FinanceDataManager.h"
#include "LgtDataManager.h"
#include "QuoteHost.h"
#include "QuoteHostDsFinance.h"
#include "QuoteSimServer.h"
#include "SampleAskConfig.h"
#include "SampleData.h"
#include "RefDataSim.h"
#include "SecurityMap.h"
#include "SharedFinanceType.h"
#include "support/QuoteSimHarness.h"
#include "support/TestRoot.h"
#include "win/win.h"

namespace {

class HostDsFinance : public HostDataSiteFixture {
protected:
    void SetUp() override
    {
        HostDataSiteFixture::SetUp();
        markets = sampledata::Generate(sample);
    }
    // The n-th A share of Shanghai (the northbound list holds every second one, from the first).
    std::string AShare(int n) const
    {
        for (const sampledata::Security& s : markets[0].securities)
            if ((s.type & 0xFF00) == 0x200 && n-- == 0) return s.code;
        return "";
    }

    std::vector<sampledata::Market> markets;
};

TEST_F(HostDsFinance, ShowsTheFiguresAndHoldingsTheDataServerSent)
{
    quotesim::Options qo;
    qo.dataDir = PathIn("sim");
    QuoteSimHarness quotes(qo);
    datasim::DataSimServer data;
    datasim::ServeSecurityMap(data, datasim::SampleSecurityRows(markets));
    // As data-sim --sample serves them: the holding changes share the finance requests' type.
    datasim::RefDataSim refs(markets, datasim::SampleSecuidOf(markets));
    refs.Serve(data);
    datasim::ServeFinanceBesideOthers(data, markets);
    const std::string code = AShare(0);
    ASSERT_FALSE(code.empty());

    // What the server's rows say for the security.
    const CStockBase key(0, code.c_str());
    const std::string financeBody = datasim::FinanceBody(markets, "stock");
    CMatrixResponseData financeReply;
    financeReply.ParseData(financeBody.data(), static_cast<int>(financeBody.size()), true);
    CString md5;
    TFinanceTable finance;
    CFinanceDataManager::ParseStockFinance(md5, financeReply, finance);
    ASSERT_NE(finance.find(key), finance.end());
    const CFinanceData& record = finance.at(key);
    const std::string northBody = datasim::HoldingsBody(markets, "0");
    CMatrixResponseData northReply;
    northReply.ParseData(northBody.data(), static_cast<int>(northBody.size()), true);
    THsgtTable north;
    CLgtDataManager::ParseHsgtData(northReply, north);
    ASSERT_EQ(north.count(key), 1u);
    char roe[64], shares[64];
    std::snprintf(roe, sizeof roe, "ROE %.2f%%", record.GetDouble(CFinanceData::kStockRoe));
    std::snprintf(shares, sizeof shares, "northbound shares %" PRId64 ",", north.at(key).m_nHoldingShares);

    QuoteHostOptions o;
    o.sites.push_back({"127.0.0.1", quotes.Port()});
    o.dataSites.push_back({"127.0.0.1", data.Port()});
    o.dataRoot = DataRoot();
    o.rowsPerMarket = 3;
    o.financeCode = code;
    CQuoteHost host(o, out);
    ASSERT_EQ(host.Start(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto arrived = [&] {
        const std::string shown = Output();
        return shown.find(roe) != std::string::npos && shown.find(shares) != std::string::npos;
    };
    while (!arrived() && std::chrono::steady_clock::now() < end) {
        ManualClock::Advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the I/O threads run
        ASSERT_LT(host.Poll(), 0) << Output();
    }
    const std::string shown = Output();
    EXPECT_TRUE(arrived()) << shown;
    const std::string title = "0," + code + " ";
    EXPECT_NE(shown.find("Data-server finance " + title), std::string::npos) << shown;
    const int endDate = record.GetInt(CFinanceData::kStockEndDate);
    char report[32];
    std::snprintf(report, sizeof report, "report %04d-%02d-%02d", endDate / 10000, endDate / 100 % 100, endDate % 100);
    EXPECT_NE(shown.find(report), std::string::npos) << shown;
    // An A share is on no southbound list.
    EXPECT_NE(shown.find("; southbound GgtH -; southbound GgtS -\n"), std::string::npos) << shown;

    // The next A share is not on the northbound list; a code no market holds is said so.
    const std::vector<char> ids = {0, 1};
    const std::string other = HoldingsLine(ids, AShare(1));
    EXPECT_NE(other.find(": northbound -;"), std::string::npos) << other;
    EXPECT_EQ(HoldingsLine(ids, "NOSUCH"), "Holdings NOSUCH: no main market holds it\n");
    EXPECT_EQ(DataServerFinanceLine(ids, "NOSUCH"), "Data-server finance NOSUCH: no main market holds it\n");
    host.Stop();
    // Each of the three lists was asked for.
    size_t northAsks = 0, southAsks = 0;
    for (const datasim::Received& r : data.Requests()) {
        if (r.type != datasim::kHoldingsType) continue;
        const std::string market = datasim::RequestValue(r.body, "market=");
        (market == "0" ? northAsks : southAsks) += 1;
    }
    EXPECT_GE(northAsks, 1u);
    EXPECT_GE(southAsks, 2u);
}

// The finance requests and the holding changes of one message type each reach their own handler.
TEST_F(HostDsFinance, FinanceAndHoldingChangesShareTheirMessageType)
{
    datasim::DataSimServer data;
    datasim::RefDataSim refs(markets, datasim::SampleSecuidOf(markets));
    refs.Serve(data);
    const datasim::DataSimServer::Handler holdingChanges = data.GetHandler(datasim::kFinanceType);
    ASSERT_TRUE(holdingChanges);
    datasim::ServeFinanceBesideOthers(data, markets);
    const datasim::DataSimServer::Handler served = data.GetHandler(datasim::kFinanceType);
    datasim::Received finance, changes;
    finance.type = changes.type = datasim::kFinanceType;
    finance.body = "category=stock;md5=;";
    changes.body = "tradingcode=;begindate=20240101;enddate=20240105;";
    EXPECT_EQ(served(finance).body, datasim::FinanceBody(markets, "stock"));
    const std::string expected = holdingChanges(changes).body;
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(served(changes).body, expected);
}

}  // namespace
