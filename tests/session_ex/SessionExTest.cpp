// One quote session: the login exchange, the measured round trip and the tie-break of the election.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SessionExKit.h"

using namespace sessionex;

namespace {

// Checks a single quote session from the connect to its login reply, and the comparison that picks
// the better of two sessions. Make connects a fake, LoggedIn takes it through an accepted login,
// and the tests feed packets and transport statuses in by hand. Time moves only through the manual
// clock, so a round trip is exactly what a test advanced between Connected and Receive. The fakes
// register themselves in the fixture's shared state, which must outlive them.
class QuoteSessionTest : public ::testing::Test {
protected:
    QuoteSessionTest() : m_clock(1000) {}
    // The login word is kept outside the sessions and would carry over into the next test, so it
    // is reset after each one.
    ~QuoteSessionTest() override { ResetQuoteLoginWord(); }

    std::unique_ptr<FakeQuoteSession> Make(const char* name = "A") {
        auto s = std::make_unique<FakeQuoteSession>(&shared);
        CProxyInfo proxy;
        // StartTransport enters the fake in shared.live under the site's name, so two sessions
        // made with the same name share one entry and the later one holds it.
        EXPECT_TRUE(s->Connect(nullptr, "host-user", "host-secret", proxy, Site(name, 1)));
        return s;
    }
    // Connected, then the reply after `roundTrip` ms.
    std::unique_ptr<FakeQuoteSession> LoggedIn(int roundTrip, int32_t onLine, int32_t maxLine) {
        auto s = Make();
        s->Connected();
        ManualClock::Advance(static_cast<DWORD>(roundTrip));
        s->Receive(LoginReply(0, 0x20001, onLine, maxLine));
        EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginOk);
        return s;
    }

    ScopedManualClock m_clock;
    FakeQuoteSession::Shared shared;
};

bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST_F(QuoteSessionTest, ConnectedSendsTheLoginWithTheLoginWordNeverTheHostCredentials) {
    auto s = Make();
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginNone);
    s->Connected();
    ASSERT_EQ(s->sent.size(), 1u);
    EXPECT_EQ(s->sent[0], BuildLoginAsk("Tovel"));
    EXPECT_FALSE(Contains(s->sent[0], "host-user"));
    EXPECT_FALSE(Contains(s->sent[0], "host-secret"));
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginNone);  // not logged in before the reply

    ASSERT_TRUE(SetQuoteLoginWord("Other9"));
    auto t = Make("B");
    t->Connected();
    ASSERT_EQ(t->sent.size(), 1u);
    // The word is expected twice, at offsets 39 and 55. Each std::string reads up to the first
    // zero byte, so the comparison also requires a terminator right after the word.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t->sent[0][39])), "Other9");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t->sent[0][55])), "Other9");
}

TEST_F(QuoteSessionTest, AcceptedReplyStoresRoundTripVersionAndLoad) {
    auto s = Make();
    EXPECT_EQ(s->GetRoundTrip(), -1);
    s->Connected();
    ManualClock::Advance(123);
    s->Receive(LoginReply(0, 0x20005, 321, 1000));
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginOk);
    EXPECT_TRUE(s->IsLoggedIn());
    EXPECT_EQ(s->GetRoundTrip(), 123);
    EXPECT_EQ(s->GetServerVersion(), 0x20005);
    EXPECT_EQ(s->GetOnLine(), 321);
    EXPECT_EQ(s->GetMaxLine(), 1000);

    // Only the first accepted reply counts.
    ManualClock::Advance(500);
    // Were this reply taken, the round trip would read 623 and the version 7.
    s->Receive(LoginReply(0, 7, 1, 2));
    EXPECT_EQ(s->GetRoundTrip(), 123);
    EXPECT_EQ(s->GetServerVersion(), 0x20005);
    EXPECT_EQ(s->GetOnLine(), 321);
}

TEST_F(QuoteSessionTest, RefusedLoginIsFinal) {
    auto s = Make();
    s->Connected();
    s->Receive(LoginReply(5, 0x20001, 1, 10));
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginFailed);
    EXPECT_FALSE(s->IsLoggedIn());
    // A later acceptance on the same session must not revive it. The version stays 0 because
    // neither the refusal nor this reply is stored, though both carry 0x20001.
    s->Receive(LoginReply(0, 0x20001, 1, 10));
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginFailed);
    EXPECT_FALSE(s->IsLoggedIn());
    EXPECT_EQ(s->GetServerVersion(), 0);
}

TEST_F(QuoteSessionTest, ShortLoginReplyIsDroppedAndChangesNothing) {
    auto s = Make();
    s->Connected();
    // Each length in a buffer of exactly that size (the copy Receive makes), so that a read past
    // the end shows under the address sanitizer; 0 is an empty packet.
    for (size_t length = 0; length < 16; ++length) {
        const Bytes full = LoginReply(0, 0x20001, 1, 10);
        // At 15 bytes only the last byte of maxLine is missing, and even that reply is dropped
        // whole. The lengths all go to one session, so the full reply afterwards also shows that
        // it was still waiting for its login.
        const Bytes reply(full.begin(), full.begin() + static_cast<long>(length));
        s->Receive(reply);
        EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginNone) << length;
        EXPECT_EQ(s->GetRoundTrip(), -1) << length;
    }
    s->Receive(LoginReply(0, 0x20001, 1, 10));
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginOk);
}

TEST_F(QuoteSessionTest, OtherPacketsDoNotLogIn) {
    auto s = Make();
    s->Connected();
    Bytes plus = LoginReply(0, 0x20001, 1, 10);
    plus[0] = 0x03;
    s->Receive(plus);
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginNone);
}

TEST_F(QuoteSessionTest, TransportStatusSetsTheLoginState) {
    auto s = LoggedIn(10, 1, 10);
    s->Closed();
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginFailed);
    // Status 7 puts the state back to none even after a failure, whereas an accepted reply after a
    // refusal leaves it failed.
    s->OnSessionStatus(7);
    EXPECT_EQ(s->GetLoginState(), CQuoteSessionEx::eLoginNone);
}

// ---------------------------------------------------------------------------------------------
// IsBetterThan
// ---------------------------------------------------------------------------------------------
struct BetterCase {
    const char* label;
    int roundTripA, onLineA, maxLineA;
    int roundTripB, onLineB, maxLineB;
    bool aBetter;
};

// Speed decides only when the round trips differ by more than 50 ms and the slower one also
// exceeds 1.1 times the faster, truncated: 160 against 100 passes both (60 > 50, 160 > 110), 1060
// against 1000 fails the second (1060 <= 1100). Otherwise the smaller onLine/maxLine wins, or the
// smaller onLine if either limit is 0. A tie answers false, so b is kept.
const BetterCase kBetterCases[] = {
    {"40 apart: the lower load wins", 100, 10, 100, 140, 50, 100, true},
    {"40 apart: the higher load loses", 100, 50, 100, 140, 10, 100, false},
    {"60 apart and 160 > 110: the faster wins whatever the load", 100, 90, 100, 160, 10, 100, true},
    {"60 apart and 160 > 110: the slower loses whatever the load", 160, 10, 100, 100, 90, 100, false},
    {"exactly 50 apart: the load decides", 150, 10, 100, 100, 50, 100, true},
    {"60 apart but within 10%: the load decides (a slower, lighter)", 1060, 10, 100, 1000, 50, 100, true},
    {"60 apart but within 10%: the load decides (a faster, heavier)", 1000, 50, 100, 1060, 10, 100, false},
    {"1100 is not above trunc(1000*1.1): the load decides", 1100, 10, 100, 1000, 50, 100, true},
    {"1101 is above trunc(1000*1.1): the slower loses", 1101, 10, 100, 1000, 50, 100, false},
    {"b 1101 against a 1000: the faster wins", 1000, 50, 100, 1101, 10, 100, true},
    {"b 1100 against a 1000: the load decides", 1000, 50, 100, 1100, 10, 100, false},
    {"MaxLine 0 on one site: fewer users on line wins", 100, 5, 0, 105, 10, 100, true},
    {"MaxLine 0 on one site: more users on line loses", 100, 10, 0, 105, 5, 100, false},
    {"MaxLine 0 on one site: equal users keep b", 100, 5, 0, 105, 5, 100, false},
    {"MaxLine 0 on b: compared by users on line, not by ratio", 100, 5, 1000, 105, 10, 0, true},
    {"equal ratios keep b", 100, 10, 100, 100, 20, 200, false},
    {"equal ratios keep b (reversed)", 100, 20, 200, 100, 10, 100, false},
    {"users on line compare unsigned: -1 is the most", 100, -1, 0, 100, 5, 0, false},
    {"users on line compare unsigned: b -1 is the most", 100, 5, 0, 100, -1, 0, true},
    {"user limits are unsigned in the ratio", 100, 1, -1, 100, 1, 100, true},
};

TEST_F(QuoteSessionTest, IsBetterThanMatrix) {
    for (const BetterCase& c : kBetterCases) {
        auto a = LoggedIn(c.roundTripA, c.onLineA, c.maxLineA);
        auto b = LoggedIn(c.roundTripB, c.onLineB, c.maxLineB);
        ASSERT_EQ(a->GetRoundTrip(), c.roundTripA) << c.label;
        EXPECT_EQ(a->IsBetterThan(b.get()), c.aBetter) << c.label;
    }
}

TEST_F(QuoteSessionTest, IsBetterThanNeedsThisSessionLoggedIn) {
    // Slow and nearly full on purpose: a's 10 ms would win against 500 if its login state did not
    // count.
    auto b = LoggedIn(500, 90, 100);
    auto a = Make();
    a->Connected();
    ManualClock::Advance(10);
    EXPECT_FALSE(a->IsBetterThan(b.get()));  // state 0
    a->Receive(LoginReply(3, 0, 0, 100));
    EXPECT_FALSE(a->IsBetterThan(b.get()));  // refused
    // c has a measured round trip of 10 ms and no load, so only the closed transport can make it
    // lose.
    auto c = LoggedIn(10, 0, 100);
    c->Closed();
    EXPECT_FALSE(c->IsBetterThan(b.get()));  // transport lost
    EXPECT_FALSE(LoggedIn(10, 0, 100)->IsBetterThan(nullptr));
}

}  // namespace
