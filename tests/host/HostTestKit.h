// Helpers of the host tests: a small installed-style market, and a raw session client of the
// loopback server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "session/ClientSession.h"
#include "session/SessionTestKit.h"

struct HostMarketReleaser {
    void operator()(CMarketImpl* p) const
    {
        if (p != nullptr) p->Release();
    }
};
using HostMarketPtr = std::unique_ptr<CMarketImpl, HostMarketReleaser>;

struct HostStockSpec {
    std::string code;
    uint16_t type;
};

// A market of the id's variant with the stocks (codes ascending) and real-time records.
inline HostMarketPtr MakeHostMarket(char id, const std::vector<HostStockSpec>& stocks)
{
    HostMarketPtr m(NewMarketVariant(id));
    if (!m) return m;
    m->m_bDeferredDelete = false;
    m->m_nSource = 1;
    m->m_nDate = 20240105;
    m->m_nStockCount = int(stocks.size());
    if (!m->AllocRecordsAndStocks(m->m_nStockCount)) return nullptr;
    for (size_t i = 0; i < stocks.size(); ++i) {
        TStockDataRecord* r = m->GetStockRecord(int(i));
        r->m_cMarketID = uint8_t(id);
        r->SetCode(stocks[i].code.c_str());
        r->m_wType = stocks[i].type;
        m->SetupStock(int(i));
    }
    m->BuildStockIndex();
    m->AllocNowRecords();
    return m;
}

// A connected session to the loopback server that records what it receives.
class HostSimClient {
public:
    explicit HostSimClient(uint16_t port) : m_session(veksession::SESSION_TYPE_QUOTE, "", &m_rec)
    {
        EXPECT_TRUE(m_session.Connect("127.0.0.1", port, "sim"));
        EXPECT_TRUE(m_rec.WaitStatus(veksession::SESSION_STATUS_CONNECTED));
    }
    void Send(const sessiontest::Bytes& p)
    {
        EXPECT_EQ(m_session.AsyncSendData(p.data(), int(p.size())), veksession::SESSION_SEND_OK);
    }
    size_t Count() { return m_rec.PacketCount(); }
    // The packet received after the first `before` ones (empty when none comes).
    sessiontest::Bytes WaitPacket(size_t before)
    {
        if (!m_rec.WaitPacketCount(before + 1)) return {};
        return m_rec.Packets()[before];
    }
    sessiontest::Bytes Ask(const sessiontest::Bytes& p)
    {
        const size_t before = Count();
        Send(p);
        return WaitPacket(before);
    }

private:
    sessiontest::Recorder m_rec;
    CClientSession m_session;
};
