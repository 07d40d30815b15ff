// A fixture for tests that run the main quote channel over TCP against a
// loopback quote server: a fresh root (TestRoot), the request framework on
// the test thread (manual mode), a main channel for market 1 whose replies go
// to the root's SaveQuoteData, and ConnectTo(server) that logs in and waits
// for the session. FileLinkTest adds the file data manager. TearDown cancels the connect request, drops the channel
// and resets the framework and the login word.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileAsk.h"
#include "FileDataManager.h"

#include "Market.h"
#include "QuoteChannel.h"
#include "QuoteConnectAsk.h"
#include "QuoteDataManager.h"
#include "QuotePacket.h"
#include "quote_e2e/E2eKit.h"
#include "support/FakeRequester.h"
#include "support/QuoteSimHarness.h"
#include "support/Ref.h"
#include "support/TestRoot.h"

class QuoteLinkTest : public TestRoot {
protected:
    void SetUp() override
    {
        TestRoot::SetUp();
        ManualClock::Advance(0x20000);
        UseManualFramework();
        CMarket::GetMainMarketID() = {1};
        channel.reset(new CQuoteMainChannel(LogHandle(), {1}));
        channel->SetSaveQuoteData([](void* packet, int length, void* request) {
            CQuoteDataManager::GetInstance()->SaveQuoteData(packet, length, request);
        });
        channel->SetLocalMarketState([](char) { return CQuoteChannel::TLocalMarketState{}; });
        CAskDispatcher::Instance()->AddChannel(channel.get());
    }
    void TearDown() override
    {
        if (connect) host.CancelAsk(connect.get());
        connect.reset();
        CAskDispatcher::ResetForTest();
        channel.reset();
        PumpMessages();
        ResetQuoteLoginWord();
        TestRoot::TearDown();
    }
    void ConnectTo(QuoteSimHarness& server)
    {
        connect.reset(new CQuoteConnectAsk());
        CServerSite site;
        site.SetServerSite("sim", "127.0.0.1", server.Port(), 0, 0, 0, 1);
        connect->SetServerSite({site});
        connect->SetServerSiteUser("host-user", "host-secret");
        ASSERT_TRUE(host.CommitAsk(connect.get()));
        ASSERT_TRUE(e2e::PumpUntil([&] {
            AdvanceAndPump(kFrameworkTimerMs);
            return channel->GetSessionGroup().GetCurrentSession() != nullptr;
        }));
    }

    Ref<CQuoteMainChannel> channel;
    FakeRequester host;
    Ref<CQuoteConnectAsk> connect;
};

// With the file data manager.
class FileLinkTest : public QuoteLinkTest {
protected:
    // Registered once the connection is up, so that only the test's requests go out before.
    void AddManager()
    {
        manager = new CFileDataManager();
        CDataAskDispatcher::GetSingleInstance()->AddDataManager(manager);
        manager->Release();
    }
    // The file requests the server received for the name: the local-copy time each carried.
    static std::vector<uint64_t> FileAsksFor(QuoteSimHarness& server, const char* name)
    {
        std::vector<uint64_t> times;
        for (const auto& packet : server->ReceivedPackets()) {
            if (packet.size() != CFileAsk::kPacketSize || packet[0] != quotesim::kFileAsk) continue;
            if (std::string(reinterpret_cast<const char*>(&packet[5])) != name) continue;
            uint64_t t = 0;
            std::memcpy(&t, &packet[37], sizeof(t));
            times.push_back(t);
        }
        return times;
    }

    CFileDataManager* manager = nullptr;
};
