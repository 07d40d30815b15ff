// The example host with --data-site: the data-server side comes up beside the quote side against
// the in-process loopback data server serving the sample securities, and the host shows their
// security master. Time is the manual clock; the real-time bound only ends a failing test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "DataSimServer.h"
#include "HostDataSiteFixture.h"
#include "QuoteHost.h"
#include "QuoteHostDataSite.h"
#include "QuoteSimServer.h"
#include "SampleAskConfig.h"
#include "SampleData.h"
#include "SecurityMap.h"
#include "support/QuoteSimHarness.h"
#include "support/TestRoot.h"
#include "win/win.h"

namespace {

using HostDataSite = HostDataSiteFixture;

TEST_F(HostDataSite, ShowsTheSecurityMasterOfTheSampleSecurities)
{
    quotesim::Options qo;
    qo.dataDir = PathIn("sim");
    QuoteSimHarness quotes(qo);
    datasim::DataSimServer data;
    const std::vector<sampledata::Market> markets = sampledata::Generate(sample);
    datasim::ServeSecurityMap(data, datasim::SampleSecurityRows(markets));

    QuoteHostOptions o;
    o.sites.push_back({"127.0.0.1", quotes.Port()});
    o.dataSites.push_back({"127.0.0.1", data.Port()});
    o.dataRoot = DataRoot();
    o.rowsPerMarket = 3;
    CQuoteHost host(o, out);
    ASSERT_EQ(host.Start(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string firstRow = "1" + markets[0].securities[0].code;
    while (Output().find(firstRow) == std::string::npos && std::chrono::steady_clock::now() < end) {
        ManualClock::Advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // lets the I/O threads run
        ASSERT_LT(host.Poll(), 0) << Output();
    }
    const std::string shown = Output();
    EXPECT_NE(shown.find("quote-host: data server connected"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Security master:"), std::string::npos) << shown;
    // code, security id, company id and listing date of the first Shanghai security
    const std::string& code = markets[0].securities[0].code;
    EXPECT_NE(shown.find("0," + code), std::string::npos) << shown;
    EXPECT_NE(shown.find("C" + code), std::string::npos) << shown;
    host.Stop();
    EXPECT_EQ(data.RequestCount(datasim::kSecurityMapType), 1u);
}

TEST(HostDataSiteArgs, DataSitesAreAddressAndPort)
{
    const struct {
        const char* value;
        bool ok;
    } cases[] = {{"127.0.0.1:9100", true}, {"127.0.0.1", false}, {"127.0.0.1:0", false}, {":9100", false}};
    for (const auto& c : cases) {
        QuoteHostOptions o;
        std::string error;
        const char* args[] = {"quote-host", "--site", "127.0.0.1:9000", "--data-site", c.value};
        EXPECT_EQ(ParseQuoteHostArgs(5, const_cast<char**>(args), &o, &error), c.ok) << c.value << " " << error;
        if (c.ok) {
            ASSERT_EQ(o.dataSites.size(), 1u);
            EXPECT_EQ(o.dataSites[0].port, 9100);
        }
    }
}

}  // namespace
