// Helpers of the host tests: a raw session client of the loopback server (small markets come from
// support/MarketFixture.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarketImpl.h"
#include "MarketVariants.h"
#include "session/ClientSession.h"
#include "support/MarketFixture.h"
#include "session/SessionTestKit.h"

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
