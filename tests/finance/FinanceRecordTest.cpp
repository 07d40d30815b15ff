// The compact finance record's numbered figures, and the profile containers.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "FinanceProfTypes.h"
#include "FinanceTypes.h"

namespace {

// Every float field k holds 100 + k (distinct), the dates fields 0, 8 and 49
// hold dates, field 9 (the total share capital) 4.
CCwsj3 Patterned()
{
    CCwsj3 r;
    for (int k = 0; k < CCwsj3::kFieldCount; ++k)
        r.SetFloat(k, 100.0f + static_cast<float>(k));
    // The loop has already put floats in these fields, so the dates and the share capital must be
    // set after it.
    r.SetInt(0, 20240105);
    r.SetInt(8, 20231231);
    r.SetInt(49, 20230930);
    // A capital of 4 keeps the per-share division exact: field 20 holds 120 and gives 30.
    r.SetFloat(9, 4.0f);
    return r;
}

// Mirrors what Patterned stores, except for the date fields 0, 8 and 49: Field(0) would give 100
// where the record holds 20240105. The tables therefore write figures taken from dates as
// literals.
float Field(int k) { return k == 9 ? 4.0f : 100.0f + static_cast<float>(k); }
float PerShare(int k) { return static_cast<float>(static_cast<double>(Field(k)) / 4.0); }

struct SelectorCase {
    int selector;
    float expected;
};

// Every listed selector answers its figure; every other one from -1 to one
// past the last answers 0.
template <size_t N>
void CheckSelectors(const CCwsj3& r, float (CCwsj3::*get)(int) const, const SelectorCase (&cases)[N], int last)
{
    // Indexes run from 0 to last + 1, so a last of 42 needs 44 slots. The -1 probe has no slot and
    // is caught by the s < 0 test before the lookup below.
    std::vector<bool> listed(static_cast<size_t>(last) + 2, false);
    for (const SelectorCase& c : cases) {
        SCOPED_TRACE(c.selector);
        EXPECT_FLOAT_EQ((r.*get)(c.selector), c.expected);
        // Nothing checks the index here, so a table's selectors must lie between 0 and last + 1.
        listed[static_cast<size_t>(c.selector)] = true;
    }
    for (int s = -1; s <= last + 1; ++s)
        if (s < 0 || !listed[static_cast<size_t>(s)]) {
            EXPECT_EQ((r.*get)(s), 0.0f) << "selector " << s;
        }
}

TEST(CCwsj3Figures, GetFinanceSelectorTable)
{
    const CCwsj3 r = Patterned();
    // Selector 37 is month and day of field 8: 20231231 gives 12.31. Selector 42 gives the date as
    // a float, which cannot hold every integer of this size: 20240105 becomes 20240104, in the
    // literal as well.
    const SelectorCase cases[] = {
        {1, Field(9)},      {7, Field(2)},      {10, Field(12)},    {11, Field(16)},    {12, Field(17)},
        {13, Field(18)},    {15, Field(19)},    {17, Field(20)},    {18, PerShare(20)}, {19, Field(13)},
        {23, Field(25)},    {24, Field(26)},    {25, Field(31)},    {26, Field(32)},    {27, Field(21)},
        {28, Field(27)},    {29, Field(28)},    {30, Field(29)},    {31, Field(30)},    {32, PerShare(30)},
        {33, PerShare(6)},  {34, Field(42)},    {36, Field(46)},    {37, 12.31f},       {40, Field(3)},
        {42, 20240105.0f},
    };
    CheckSelectors(r, &CCwsj3::GetFinance, cases, 42);
}

TEST(CCwsj3Figures, GetFinance2SelectorTable)
{
    const CCwsj3 r = Patterned();
    // The same figures answer to other numbers here: the share capital is selector 35 instead of
    // 1, and PerShare(30) is 8 instead of 32.
    const SelectorCase cases[] = {
        {1, 20231231.0f},   {2, 20240105.0f},   {3, PerShare(29)},  {4, Field(42)},     {5, Field(47)},
        {6, PerShare(31)},  {7, PerShare(20)},  {8, PerShare(30)},  {9, Field(46)},     {12, Field(48)},
        {13, Field(43)},    {14, Field(12)},    {15, Field(16)},    {16, Field(17)},    {17, Field(18)},
        {18, Field(19)},    {21, Field(13)},    {22, Field(20)},    {23, Field(31)},    {29, Field(25)},
        {30, Field(26)},    {32, Field(27)},    {33, Field(29)},    {34, Field(30)},    {35, Field(9)},
    };
    CheckSelectors(r, &CCwsj3::GetFinance2, cases, 35);
}

TEST(CCwsj3Figures, PerShareFiguresNeedAShareCapital)
{
    // A capital of 0.000001 of either sign counts as none; dividing by it would give about
    // 3000000. A larger negative capital does divide and keeps its sign: 3 / -2 = -1.5.
    struct Case {
        float capital;
        float expected;
    } cases[] = {{0.0f, 0.0f}, {0.000001f, 0.0f}, {-0.000001f, 0.0f}, {2.0f, 1.5f}, {-2.0f, -1.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capital);
        CCwsj3 r;
        r.SetFloat(9, c.capital);
        // GetFinance(18) divides field 20 and GetFinance2(8) divides field 30, so equal values let
        // one expected figure serve both.
        r.SetFloat(20, 3.0f);
        r.SetFloat(30, 3.0f);
        EXPECT_FLOAT_EQ(r.GetFinance(18), c.expected);
        EXPECT_FLOAT_EQ(r.GetFinance2(8), c.expected);
    }
}

TEST(CCwsj3Figures, ReportMonthAndDay)
{
    CCwsj3 r;
    r.SetInt(8, 20240630);
    // Month 6 plus day 30 as hundredths: 6 + 0.30.
    EXPECT_FLOAT_EQ(r.GetFinance(37), 6.3f);
    r.SetInt(8, 19991231);
    EXPECT_FLOAT_EQ(r.GetFinance(37), 12.31f);
    r.SetInt(8, 0);
    EXPECT_EQ(r.GetFinance(37), 0.0f);
}

TEST(CCwsj3Figures, ResetAndCopyCoverEveryField)
{
    CCwsj3 r = Patterned();
    CCwsj3 copy;
    copy = r;
    for (int k = 0; k < CCwsj3::kFieldCount; ++k) EXPECT_EQ(copy.GetInt(k), r.GetInt(k)) << k;
    r.Reset();
    for (int k = 0; k < CCwsj3::kFieldCount; ++k) EXPECT_EQ(r.GetInt(k), 0) << k;

    CFinanceData f;
    // No byte starts as zero, so one that Reset skips shows up.
    std::memset(f.GetBytes(), 0xA5, CFinanceData::kSize);
    f.Reset();
    for (int i = 0; i < CFinanceData::kSize; ++i) ASSERT_EQ(f.GetBytes()[i], 0) << i;
}

// ---------------------------------------------------------------------------
// Profile containers
// ---------------------------------------------------------------------------
TEST(FinanceProfiles, IndexesOutsideTheListReadTheDefaultRow)
{
    CCwsjProf prof;
    CCwsjProf::TCwsjProfData row;
    row.m_dwA = 7;
    row.m_Block9[10] = 9;
    prof.AddProfData(row);
    ASSERT_EQ(prof.size(), 1);
    // Reading through a const reference picks the const operator[], whose answer outside the list
    // is the shared default row itself, as the address comparison checks.
    const CCwsjProf& view = prof;
    EXPECT_EQ(view[0].m_Block9[10], 9u);
    for (int i : {1, -1, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(&view[i], &CCwsjProf::DefaultRow());
        EXPECT_EQ(view[i].m_dwA, 0u);
        EXPECT_EQ(view[i].m_Block9[10], 0u);
    }
    // A write through an index outside the list reaches nobody.
    prof[5].m_dwA = 42;
    // The 42 written just before must not survive in whatever row index 5 handed out, nor in the
    // default row that const readers get.
    EXPECT_EQ(prof[5].m_dwA, 0u);
    EXPECT_EQ(CCwsjProf::DefaultRow().m_dwA, 0u);
    EXPECT_EQ(prof.size(), 1);

    // The copy owns its rows: growing it keeps row 0 and adds zeroed ones, while prof stays at one
    // row.
    CCwsjProf copy = prof;
    copy.resize(3);
    EXPECT_EQ(copy.size(), 3);
    EXPECT_EQ(copy[0].m_dwA, 7u);
    EXPECT_EQ(copy[2].m_dwA, 0u);
    EXPECT_EQ(prof.size(), 1);
    copy.clear();
    EXPECT_EQ(copy.size(), 0);
}

TEST(FinanceProfiles, TopHolderTextsOutsideTheTenReadTheFirstAndWriteNothing)
{
    CSdgdProf::TSdgdProfData row;
    // The first and last slots are filled so that a write clamped or wrapped onto either would
    // change a checked text.
    row.SetGdmc(0, "first");
    row.SetGdmc(9, "tenth");
    row.SetCgbh(0, "+1");
    row.SetGbxz(0, "A");
    for (int i : {10, 12, -1, -100}) {
        SCOPED_TRACE(i);
        row.SetGdmc(i, "x");
        row.SetCgbh(i, "x");
        row.SetGbxz(i, "x");
        EXPECT_STREQ(row.GetGdmc(i).GetString(), "first");
        EXPECT_STREQ(row.GetCgbh(i).GetString(), "+1");
        EXPECT_STREQ(row.GetGbxz(i).GetString(), "A");
    }
    EXPECT_STREQ(row.GetGdmc(9).GetString(), "tenth");
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(row.GetGdmc(i).IsEmpty()) << i;
}

}  // namespace
