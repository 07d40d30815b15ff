// The numbered figures of the compact finance record.
#include <cmath>
#include <cstdint>

#include "FinanceTypes.h"

namespace {

// How a selector reads the record.
enum class EFigure : uint8_t {
    eNone,       // answers 0
    eField,      // the f32 field
    ePerShare,   // the f32 field over the total share capital (field 9)
    eIntField,   // the i32 field as a float (dates)
    eMonthDay,   // (i32 field modulo 10000) / 100: 12.31 for a date of 31 December
};

// A default-constructed entry has kind eNone, so the tables below list only the selectors that
// carry a figure.
struct TFigure {
    EFigure kind = EFigure::eNone;
    uint8_t field = 0;
};

constexpr int kTotalCapitalField = 9;

// The selector is the index itself, so the array needs N + 1 slots for selector N to be valid;
// slot 0 is never filled by the rows below.
template <int N>
struct TFigureTable {
    TFigure at[N + 1] = {};  // by selector; 0 and unlisted selectors stay eNone
    constexpr void Set(int selector, EFigure kind, int field)
    {
        at[selector] = TFigure{kind, static_cast<uint8_t>(field)};
    }
};

// The lambda runs at compile time because the result is constexpr, so a row with a selector beyond
// 42 stops the build instead of writing past the array. Selector 18, for example, becomes field 20
// divided by field 9.
constexpr auto kFinance = [] {
    TFigureTable<42> t;
    constexpr struct { int selector; EFigure kind; int field; } rows[] = {
        {1, EFigure::eField, 9},      {7, EFigure::eField, 2},      {10, EFigure::eField, 12},
        {11, EFigure::eField, 16},    {12, EFigure::eField, 17},    {13, EFigure::eField, 18},
        {15, EFigure::eField, 19},    {17, EFigure::eField, 20},    {18, EFigure::ePerShare, 20},
        {19, EFigure::eField, 13},    {23, EFigure::eField, 25},    {24, EFigure::eField, 26},
        {25, EFigure::eField, 31},    {26, EFigure::eField, 32},    {27, EFigure::eField, 21},
        {28, EFigure::eField, 27},    {29, EFigure::eField, 28},    {30, EFigure::eField, 29},
        {31, EFigure::eField, 30},    {32, EFigure::ePerShare, 30}, {33, EFigure::ePerShare, 6},
        {34, EFigure::eField, 42},    {36, EFigure::eField, 46},    {37, EFigure::eMonthDay, 8},
        {40, EFigure::eField, 3},     {42, EFigure::eIntField, 0},
    };
    for (const auto& r : rows) t.Set(r.selector, r.kind, r.field);
    return t;
}();

// The numbering is independent of kFinance: selector 7 is plain field 2 there but field 20 per
// share here, so a row cannot be moved between the tables by number alone.
constexpr auto kFinance2 = [] {
    TFigureTable<35> t;
    constexpr struct { int selector; EFigure kind; int field; } rows[] = {
        {1, EFigure::eIntField, 8},   {2, EFigure::eIntField, 0},   {3, EFigure::ePerShare, 29},
        {4, EFigure::eField, 42},     {5, EFigure::eField, 47},     {6, EFigure::ePerShare, 31},
        {7, EFigure::ePerShare, 20},  {8, EFigure::ePerShare, 30},  {9, EFigure::eField, 46},
        {12, EFigure::eField, 48},    {13, EFigure::eField, 43},    {14, EFigure::eField, 12},
        {15, EFigure::eField, 16},    {16, EFigure::eField, 17},    {17, EFigure::eField, 18},
        {18, EFigure::eField, 19},    {21, EFigure::eField, 13},    {22, EFigure::eField, 20},
        {23, EFigure::eField, 31},    {29, EFigure::eField, 25},    {30, EFigure::eField, 26},
        {32, EFigure::eField, 27},    {33, EFigure::eField, 29},    {34, EFigure::eField, 30},
        {35, EFigure::eField, 9},
    };
    for (const auto& r : rows) t.Set(r.selector, r.kind, r.field);
    return t;
}();

float ReadFigure(const CCwsj3& r, const TFigure& f)
{
    switch (f.kind) {
    case EFigure::eField:
        return r.GetFloat(f.field);
    case EFigure::ePerShare: {
        const float capital = r.GetFloat(kTotalCapitalField);
        // A freshly reset record has zero capital; without this test the division would give
        // infinity or NaN. The test is on the magnitude, so a negative capital beyond the limit
        // still divides.
        if (std::fabs(capital) <= 1e-5f)
            return 0.0f;
        return static_cast<float>(static_cast<double>(r.GetFloat(f.field)) / static_cast<double>(capital));
    }
    case EFigure::eIntField:
        return static_cast<float>(r.GetInt(f.field));
    case EFigure::eMonthDay:
        // A date of 20240630 leaves 630 and answers 6.3, and an unset date of 0 answers 0.
        return static_cast<float>(r.GetInt(f.field) % 10000) / 100.0f;
    case EFigure::eNone:
        break;
    }
    return 0.0f;
}

template <int N>
float Select(const CCwsj3& r, const TFigureTable<N>& table, int nSelector)
{
    // This must come before the lookup, since the array access below has no check of its own. N is
    // deduced from the table passed in, so each table brings its own upper limit.
    if (nSelector < 1 || nSelector > N)
        return 0.0f;
    return ReadFigure(r, table.at[nSelector]);
}

}  // namespace

float CCwsj3::GetFinance(int nSelector) const { return Select(*this, kFinance, nSelector); }

float CCwsj3::GetFinance2(int nSelector) const { return Select(*this, kFinance2, nSelector); }
