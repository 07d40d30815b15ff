/*
 * Compares and prints two record types for GoogleTest. For TStockNowRecord a single table of name,
 * offset, kind and count drives both operator== and PrintTo, and a compile-time check holds that
 * table to the record's layout. TReportBufItem has no table: its fields are listed by hand in
 * operator== and again in PrintTo, so a new field has to be added in both places.
 */
#include "support/RecordPrinters.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <utility>

namespace {

// The kind sets both the width and the printed form. U8, Char and Bytes are all one byte wide and
// differ only in how PrintValue shows them.
enum class EKind { F32, U32, U16, U8, Char, Bytes };

// One named field of the real-time record: `count` values of the kind at `offset`.
struct TField {
    const char* name;
    size_t offset;
    EKind kind;
    size_t count;
};

// The default covers the one-byte kinds, so for Bytes the field's count is its length in bytes.
constexpr size_t Width(EKind kind)
{
    switch (kind) {
    case EKind::F32:
    case EKind::U32: return 4;
    case EKind::U16: return 2;
    default: return 1;
    }
}

// Entries must stay in offset order, which is also the print order. The first ten take 4 bytes
// each, so status lies at 40 and bidPrice starts at 41.
constexpr TField kNowFields[] = {
    {"limitUp", offsetof(TStockNowRecord, m_fLimitUp), EKind::F32, 1},
    {"limitDown", offsetof(TStockNowRecord, m_fLimitDown), EKind::F32, 1},
    {"prevClose", offsetof(TStockNowRecord, m_fPrevClose), EKind::F32, 1},
    {"open", offsetof(TStockNowRecord, m_fOpen), EKind::F32, 1},
    {"high", offsetof(TStockNowRecord, m_fHigh), EKind::F32, 1},
    {"low", offsetof(TStockNowRecord, m_fLow), EKind::F32, 1},
    {"last", offsetof(TStockNowRecord, m_fLast), EKind::F32, 1},
    {"volume", offsetof(TStockNowRecord, m_fVolume), EKind::F32, 1},
    {"amount", offsetof(TStockNowRecord, m_fAmount), EKind::F32, 1},
    {"count", offsetof(TStockNowRecord, m_dwCount), EKind::U32, 1},
    {"status", offsetof(TStockNowRecord, m_cStatus), EKind::Char, 1},
    {"bidPrice", offsetof(TStockNowRecord, m_Book.m_fBidPrice), EKind::F32, 5},
    {"bidVol", offsetof(TStockNowRecord, m_Book.m_fBidVol), EKind::F32, 5},
    {"askPrice", offsetof(TStockNowRecord, m_Book.m_fAskPrice), EKind::F32, 5},
    {"askVol", offsetof(TStockNowRecord, m_Book.m_fAskVol), EKind::F32, 5},
    {"weibi", offsetof(TStockNowRecord, m_Book.m_fWeibi), EKind::F32, 1},
    {"weicha", offsetof(TStockNowRecord, m_Book.m_fWeicha), EKind::F32, 1},
    {"kind", offsetof(TStockNowRecord, m_Kind), EKind::Bytes, TStockNowRecord::kKindBlockSize},
    {"innerVol", offsetof(TStockNowRecord, m_fInnerVol), EKind::F32, 1},
    {"lastVol", offsetof(TStockNowRecord, m_fLastVol), EKind::F32, 1},
    {"quote", offsetof(TStockNowRecord, m_fQuote), EKind::F32, 3},
    {"priceValue", offsetof(TStockNowRecord, m_fPriceValue), EKind::F32, 2},
    {"junjia", offsetof(TStockNowRecord, m_fJunjia), EKind::F32, 1},
    {"serial", offsetof(TStockNowRecord, m_wSerial), EKind::U16, 1},
    {"time", offsetof(TStockNowRecord, m_dwTime), EKind::U32, 1},
    {"quoteByte", offsetof(TStockNowRecord, m_cQuoteByte), EKind::U8, 1},
};

// The fields follow one another and cover the whole record, so comparing them is comparing it.
constexpr bool CoversRecord()
{
    // The offset where the next field has to start; a gap, an overlap or a swapped pair makes some
    // field miss it, and a missing tail fails the final size test.
    size_t at = 0;
    for (const TField& f : kNowFields) {
        if (f.offset != at) return false;
        at += Width(f.kind) * f.count;
    }
    return at == sizeof(TStockNowRecord);
}
static_assert(CoversRecord(), "the printer's fields must cover the real-time record in order");

// Enough digits that two floats that differ never print the same.
void PrintFloat(float v, std::ostream& os)
{
    // Nine significant digits tell any two different finite 32-bit floats apart: 9.9f prints as
    // 9.89999962, while 10.5f stays 10.5. The caller's precision is put back afterwards.
    const auto precision = os.precision(9);
    os << v;
    os.precision(precision);
}

void PrintValue(const uint8_t* p, EKind kind, std::ostream& os)
{
    switch (kind) {
    case EKind::F32: {
        float v;
        // Copied rather than read through a cast pointer, because fields can be unaligned, as
        // bidPrice at offset 41 is.
        std::memcpy(&v, p, sizeof(v));
        PrintFloat(v, os);
        break;
    }
    case EKind::U32: {
        uint32_t v;
        std::memcpy(&v, p, sizeof(v));
        os << v;
        break;
    }
    case EKind::U16: {
        uint16_t v;
        std::memcpy(&v, p, sizeof(v));
        os << v;
        break;
    }
    case EKind::Char:
        // Printable ASCII appears in quotes, so the character '0' differs from a zero byte, which
        // prints as a bare 0.
        if (*p >= 0x20 && *p < 0x7F)
            os << '\'' << static_cast<char>(*p) << '\'';
        else
            os << static_cast<int>(*p);
        break;
    case EKind::U8: os << static_cast<int>(*p); break;
    case EKind::Bytes: {
        // Saved because std::hex sticks to the stream: without the restore, integers printed
        // later, such as serial and time, would come out in hex. Each byte takes two digits, so
        // 0x0A prints as 0a.
        const auto flags = os.flags();
        os << std::hex << std::setfill('0') << std::setw(2) << static_cast<int>(*p);
        os.flags(flags);
        break;
    }
    }
}

// Between two fields: an escaped line break. GoogleTest splits a printed value there, so a failing
// EXPECT_EQ of two records adds a line diff ("With diff:") that names just the fields that differ.
constexpr const char* kFieldBreak = " \\n";

bool SameBits(const float& a, const float& b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

}  // namespace

bool operator==(const TReportBufItem& a, const TReportBufItem& b)
{
    // The time and the carried flag are compared by value, the floats by their bits.
    return a.m_dwTime == b.m_dwTime && SameBits(a.m_fHigh, b.m_fHigh) && SameBits(a.m_fLow, b.m_fLow) &&
           SameBits(a.m_fLast, b.m_fLast) && SameBits(a.m_fVolume, b.m_fVolume) && SameBits(a.m_fAmount, b.m_fAmount) &&
           SameBits(a.m_fInnerVol, b.m_fInnerVol) && SameBits(a.m_fLastVol, b.m_fLastVol) &&
           a.m_cCarried == b.m_cCarried;
}

void PrintTo(const TReportBufItem& item, std::ostream* os)
{
    *os << "{time=" << item.m_dwTime;
    const std::pair<const char*, float> values[] = {
        {"high", item.m_fHigh},       {"low", item.m_fLow},       {"last", item.m_fLast},
        {"volume", item.m_fVolume},   {"amount", item.m_fAmount}, {"innerVol", item.m_fInnerVol},
        {"lastVol", item.m_fLastVol},
    };
    for (const auto& [name, value] : values) {
        *os << kFieldBreak << name << '=';
        PrintFloat(value, *os);
    }
    *os << kFieldBreak << "carried=" << static_cast<int>(item.m_cCarried) << '}';
}

bool operator==(const TStockNowRecord& a, const TStockNowRecord& b)
{
    for (const TField& f : kNowFields)
        if (std::memcmp(a.m_Bytes + f.offset, b.m_Bytes + f.offset, Width(f.kind) * f.count) != 0) return false;
    return true;
}

void PrintTo(const TStockNowRecord& rec, std::ostream* os)
{
    *os << '{';
    for (const TField& f : kNowFields) {
        // f refers to the table entry itself, so its address tells the first field, which gets no
        // break before it.
        if (&f != kNowFields) *os << kFieldBreak;
        *os << f.name << '=';
        // Arrays print as a list, such as quote=[1.25,2.5,3.75]; the kind block is left out of
        // this and prints as one unbroken run of hex digits.
        if (f.count > 1 && f.kind != EKind::Bytes) *os << '[';
        for (size_t i = 0; i < f.count; ++i) {
            if (i > 0 && f.kind != EKind::Bytes) *os << ',';
            // Value i starts i widths past the field's offset: bidPrice[2] is read at 41 + 2 x 4 =
            // 49.
            PrintValue(rec.m_Bytes + f.offset + i * Width(f.kind), f.kind, *os);
        }
        if (f.count > 1 && f.kind != EKind::Bytes) *os << ']';
    }
    *os << '}';
}
