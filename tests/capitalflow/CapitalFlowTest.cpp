// The capital-flow store of one A-share: reply blocks, report fields, reads,
// and the stock objects' forwarders.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "CapitalFlow.h"
#include "CapitalFlowTypes.h"
#include "support/MarketFixture.h"

namespace {

// Checks the capital-flow store by feeding it hand-built reply blocks and single report fields,
// then reading the results back. Block lays out the bytes, Merge passes them to the store with the
// head and item sizes, and Read fetches by index, where 0 is the totals and n + 1 is the record
// with key n. A record reads as a sum of its own values and the totals, so the order in which
// items and totals arrive matters to many tests. The last part reaches the same store through the
// stock objects of a market.
struct Item {
    int16_t key;
    float v[10];
};

// Low byte first: a key of -3 is cast to 0xFFFD and goes out as FD FF.
void PutU16(std::vector<uint8_t>& b, uint16_t x)
{
    b.push_back(static_cast<uint8_t>(x));
    b.push_back(static_cast<uint8_t>(x >> 8));
}

// The parameter is a reference to an array of ten, so sizeof v is the full 40 bytes and not the
// size of a pointer. The floats are copied in the byte order of the machine.
void PutValues(std::vector<uint8_t>& b, const float (&v)[10])
{
    const auto* p = reinterpret_cast<const uint8_t*>(v);
    b.insert(b.end(), p, p + sizeof v);
}

// One reply block: index, serial, count, a head of H bytes (u16, 10 values, padding) and the items
// at a stride of I bytes (key, 10 values, padding; cut short when I is below 42).
std::vector<uint8_t> Block(uint16_t serial, const float* head, const std::vector<Item>& items, int H = 42, int I = 42)
{
    std::vector<uint8_t> b;
    PutU16(b, 0);
    PutU16(b, serial);
    PutU16(b, static_cast<uint16_t>(items.size()));
    std::vector<uint8_t> h;
    PutU16(h, 0);
    float hv[10] = {};
    if (head) std::memcpy(hv, head, sizeof hv);
    PutValues(h, hv);
    // The resize pads with zeros above 42 bytes and cuts below; with H = 0 the head vanishes and
    // the items follow the six leading bytes directly.
    h.resize(static_cast<size_t>(H));
    b.insert(b.end(), h.begin(), h.end());
    for (const Item& it : items) {
        std::vector<uint8_t> e;
        PutU16(e, static_cast<uint16_t>(it.key));
        PutValues(e, it.v);
        e.resize(static_cast<size_t>(I));
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

bool Merge(TStockCapitalFlow& s, const std::vector<uint8_t>& b, int H = 42, int I = 42)
{
    return s.MergeReply(b.data(), static_cast<int>(b.size()), H, I);
}

CCapitalFlow Read(const TStockCapitalFlow& s, short index)
{
    CCapitalFlow out;
    // A failed read is recorded but does not stop the test; the caller then gets a
    // default-constructed result.
    EXPECT_TRUE(s.GetCapitalFlow(index, out)) << "index " << index;
    return out;
}

// The derived totals follow from these values: [10] = 100 - 50 = 50 and [11] = (10 + 20 + 30 + 40)
// - (1 + 2 + 3 + 4) = 90.
const float kHead[10] = {100, 10, 20, 30, 40, 50, 1, 2, 3, 4};

TEST(CapitalFlowStore, ReplyBlockMergesItemsAndTotals)
{
    TStockCapitalFlow s;
    // The sign of a key is dropped, so this item is read as record 3, at index 4. Its first value
    // reads 5 + 100 = 105, and its value [10] reads (5 - 2) + 50 = 53.
    const Item a{-3, {5, 1, 1, 1, 1, 2, 0, 0, 0, 0}};
    const Item b{5, {7, 2, 2, 2, 2, 3, 1, 1, 1, 1}};
    EXPECT_TRUE(Merge(s, Block(9, kHead, {a, b})));
    EXPECT_EQ(s.GetCapitalSerialNo(), 9);

    const CCapitalFlow totals = Read(s, 0);
    EXPECT_FLOAT_EQ(totals.m_fValue[0], 100);
    EXPECT_FLOAT_EQ(totals.m_fValue[10], 100 - 50);
    EXPECT_FLOAT_EQ(totals.m_fValue[11], (10 + 20 + 30 + 40) - (1 + 2 + 3 + 4));

    for (const Item& it : {a, b}) {
        const int key = it.key < 0 ? -it.key : it.key;
        const CCapitalFlow r = Read(s, static_cast<short>(key + 1));
        for (int i = 0; i < 10; ++i)
            EXPECT_FLOAT_EQ(r.m_fValue[i], it.v[i] + totals.m_fValue[i]) << "key " << key << " value " << i;
        const float v10 = it.v[0] - it.v[5];
        const float v11 = (it.v[1] + it.v[2] + it.v[3] + it.v[4]) - (it.v[6] + it.v[7] + it.v[8] + it.v[9]);
        EXPECT_FLOAT_EQ(r.m_fValue[10], v10 + totals.m_fValue[10]);
        EXPECT_FLOAT_EQ(r.m_fValue[11], v11 + totals.m_fValue[11]);
    }
    CCapitalFlow none;
    EXPECT_FALSE(s.GetCapitalFlow(5, none));  // record 4
    EXPECT_FALSE(s.GetCapitalFlow(-1, none));
}

TEST(CapitalFlowStore, ItemsAloneGiveNoTotals)
{
    TStockCapitalFlow s;
    // With H = 0 the block has no head, so the item with key 2 is stored while the totals stay
    // unset.
    EXPECT_TRUE(Merge(s, Block(1, nullptr, {{2, {1}}}, 0), 0));
    CCapitalFlow out;
    EXPECT_FALSE(s.GetCapitalFlow(0, out));
    const CCapitalFlow r = Read(s, 3);
    EXPECT_FLOAT_EQ(r.m_fValue[0], 0);  // no totals yet: the sums stay 0
}

// Head and item sizes below 42 contribute nothing (the values would lie past them); larger ones
// are stepped over by their own size.
TEST(CapitalFlowStore, HeadAndItemSizes)
{
    // An entry needs 2 bytes of key plus 10 floats of 4 bytes, hence 42. Head and items are judged
    // apart: 42/40 gives totals without records, 40/50 records without totals. The serial number
    // is taken in every case.
    struct Case {
        int H, I;
        bool totals, record;
    } cases[] = {{0, 0, false, false}, {40, 40, false, false}, {42, 42, true, true},
                 {50, 50, true, true}, {42, 40, true, false},  {40, 50, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "H " << c.H << " I " << c.I);
        TStockCapitalFlow s;
        const Item it{1, {3, 0, 0, 0, 0, 1, 0, 0, 0, 0}};
        const Item it2{6, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
        EXPECT_TRUE(Merge(s, Block(4, kHead, {it, it2}, c.H, c.I), c.H, c.I));
        EXPECT_EQ(s.GetCapitalSerialNo(), 4);
        CCapitalFlow out;
        EXPECT_EQ(s.GetCapitalFlow(0, out), c.totals);
        EXPECT_EQ(s.GetCapitalFlow(2, out), c.record);
        EXPECT_EQ(s.GetCapitalFlow(7, out), c.record);
        if (c.record && c.totals) {
            EXPECT_FLOAT_EQ(out.m_fValue[0], 8 + 100);
        }
    }
}

// A block cut short: what lies inside is merged, nothing is read past its end.
TEST(CapitalFlowStore, TruncatedBlock)
{
    TStockCapitalFlow s;
    std::vector<uint8_t> b = Block(3, kHead, {{1, {1}}, {2, {2}}});
    // The block shrinks from 6 + 42 + 2 * 42 = 132 bytes to 131. The second item starts at 90 and
    // has 41 bytes left, so it is dropped whole.
    b.resize(b.size() - 1);  // the second item is short
    EXPECT_TRUE(Merge(s, b));
    CCapitalFlow out;
    EXPECT_TRUE(s.GetCapitalFlow(2, out));
    EXPECT_FALSE(s.GetCapitalFlow(3, out));
    EXPECT_TRUE(s.GetCapitalFlow(0, out));

    TStockCapitalFlow t;
    std::vector<uint8_t> headless = Block(3, kHead, {});
    // The six leading bytes are there and yield the serial number, but only 14 of the head's 42
    // bytes follow, so no totals are set.
    headless.resize(20);  // the head is short
    EXPECT_TRUE(Merge(t, headless));
    EXPECT_FALSE(t.GetCapitalFlow(0, out));
    EXPECT_EQ(t.GetCapitalSerialNo(), 3);
    EXPECT_TRUE(t.MergeReply(headless.data(), 5, 42, 42));  // not even the block's own head
    EXPECT_EQ(t.GetCapitalSerialNo(), 3);
}

TEST(CapitalFlowStore, TotalsFieldUpdatesRecordSums)
{
    TStockCapitalFlow s;
    // The record is stored before there are totals; setting one total afterwards must bring its
    // sum up to date, here 5 + 100 = 105.
    EXPECT_TRUE(Merge(s, Block(1, nullptr, {{3, {5}}}, 0), 0));
    EXPECT_TRUE(s.SetField(0x49, 100.0f));
    EXPECT_FLOAT_EQ(Read(s, 0).m_fValue[0], 100);
    EXPECT_FLOAT_EQ(Read(s, 4).m_fValue[0], 105);

    // The totals index of each pair field, and the derived fields.
    const int pair[10] = {0, 5, 1, 6, 2, 7, 3, 8, 4, 9};
    for (int k = 0; k < 10; ++k) {
        EXPECT_TRUE(s.SetField(static_cast<uint8_t>(0x49 + k), 10.0f + k));
        EXPECT_FLOAT_EQ(Read(s, 0).m_fValue[pair[k]], 10.0f + k);
    }
    EXPECT_TRUE(s.SetField(0x40, 7.0f));
    EXPECT_TRUE(s.SetField(0x41, 8.0f));
    EXPECT_FLOAT_EQ(Read(s, 0).m_fValue[10], 7);
    EXPECT_FLOAT_EQ(Read(s, 4).m_fValue[10], 5 + 7);  // record's v[10] = 5 - 0
    EXPECT_FLOAT_EQ(Read(s, 4).m_fValue[11], 8);
}

TEST(CapitalFlowStore, RecordFieldsAndTotalsFlag)
{
    TStockCapitalFlow s;
    // 0x53 is position 0 of key 2 and writes the sum [11] directly: nothing is added to it, and
    // the totals stay unset.
    EXPECT_TRUE(s.SetField(0x53, 7.0f));
    CCapitalFlow r = Read(s, 3);
    EXPECT_FLOAT_EQ(r.m_fValue[11], 7);
    for (int i = 0; i < 11; ++i) EXPECT_FLOAT_EQ(r.m_fValue[i], 0);
    CCapitalFlow out;
    EXPECT_FALSE(s.GetCapitalFlow(0, out));

    // Positions 1..10 of keys 2, 4 and 9 write the sums in pair order.
    EXPECT_TRUE(s.SetField(0x5E + 2, 3.0f));  // key 4, position 2 -> cum[5]
    EXPECT_FLOAT_EQ(Read(s, 5).m_fValue[5], 3);
    EXPECT_TRUE(s.SetField(0x73, 4.0f));  // key 9, position 10 -> cum[9]
    EXPECT_FLOAT_EQ(Read(s, 10).m_fValue[9], 4);

    EXPECT_TRUE(s.SetField(0x20, 1.0f));  // unknown: ignored
    // The fields of key 9 end at 0x73, so 0x74 is the first one past the records. An ignored field
    // still returns true.
    EXPECT_TRUE(s.SetField(0x74, 1.0f));
    EXPECT_FALSE(s.GetCapitalFlow(0, out));
    EXPECT_TRUE(s.SetField(0x45, 1.0f));  // 0x42..0x48 set only the flag
    EXPECT_TRUE(s.GetCapitalFlow(0, out));
    for (float v : out.m_fValue) EXPECT_FLOAT_EQ(v, 0);
}

// Host threads read while the receive thread merges: every read is one consistent copy.
TEST(CapitalFlowStore, ConcurrentReadsSeeWholeMerges)
{
    TStockCapitalFlow s;
    std::thread writer([&] {
        for (int n = 1; n <= 2000; ++n) {
            const float f = static_cast<float>(n);
            // All ten values are equal within a merge, so a read mixing two merges would show [0]
            // different from [9], or a derived [10] other than f - f = 0.
            const float head[10] = {f, f, f, f, f, f, f, f, f, f};
            Merge(s, Block(static_cast<uint16_t>(n), head, {{1, {f}}}));
        }
    });
    for (int k = 0; k < 2000; ++k) {
        CCapitalFlow out;
        // Reads that come before the first merge find no totals and are skipped.
        if (s.GetCapitalFlow(0, out)) {
            EXPECT_FLOAT_EQ(out.m_fValue[0], out.m_fValue[9]);
            EXPECT_FLOAT_EQ(out.m_fValue[10], 0);
        }
    }
    // The join must come before the serial check, which needs the last merge, and before s goes
    // out of scope, as the thread uses it by reference.
    writer.join();
    EXPECT_EQ(s.GetCapitalSerialNo(), 2000);
}

class CapitalFlowStock : public MarketFixture {};

TEST_F(CapitalFlowStock, OnlyShSzASharesHaveAStore)
{
    MarketPtr sh = BuildMarket(1, std::vector<StockSpec>{{"600000", 0x201}, {"600001", 0x202}, {"600002", 0x100}});
    ASSERT_TRUE(sh);
    // The stores are created for the whole market, yet only the A-share gets one. On the other
    // two, saving, reading and updating return false and the serial number stays 0.
    sh->CreateCapitalFlowData();
    struct Case {
        int index;
        bool support;
    } cases[] = {{0, true}, {1, false}, {2, false}};
    for (const Case& c : cases) {
        CStockImpl* p = sh->GetStock(c.index);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->IsSupportCapitalFlow(), c.support) << c.index;
        std::vector<uint8_t> b = Block(12, kHead, {{1, {1}}});
        EXPECT_EQ(p->SaveCapitalFlow(b.data(), static_cast<int>(b.size()), 42, 42), c.support);
        EXPECT_EQ(p->GetStockCapitalSerialNo(), c.support ? 12 : 0);
        CCapitalFlow out;
        EXPECT_EQ(p->GetCapitalFlow(0, out), c.support);
        EXPECT_EQ(p->UpdateCapitalFlowField(0x40, 1.0f), c.support);
    }
    MarketPtr hk = BuildMarket(2, std::vector<StockSpec>{{"00001", 0x201}});
    if (hk) {
        ASSERT_NE(hk->GetStock(0), nullptr);
        EXPECT_FALSE(hk->GetStock(0)->IsSupportCapitalFlow());
    }
}

}  // namespace
