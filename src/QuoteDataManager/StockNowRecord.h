// TStockNowRecord: one security's real-time quote record, 235 bytes, packed.
//
// The market keeps one per security, zeroed at allocation, in an array
// parallel to its static records. The positions mirror the wire blocks that
// fill it (StockNow.cpp parses them). Offsets 41..128 and the kind block
// 129..195 are read by the kind of the security (its main type, the type word
// AND 0xFF00, together with its market id), so those areas are unions of the
// layouts below. Every field is addressed either by name or, through m_Bytes
// and Get/Set, by its offset; the two always agree (static_asserts below).
//
// Values the library hands on without interpreting them (the three quote
// values, the two price-part values, the byte at 234 and the kind-block values
// not named here) are carried exactly as the server sends them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#pragma pack(push, 1)

// Order book of every kind but indexes (offsets 41..128).
struct TNowOrderBook {
    float m_fBidPrice[5];  //  41, 45, 49, 53, 57
    float m_fBidVol[5];    //  61 ... 77
    float m_fAskPrice[5];  //  81 ... 97
    float m_fAskVol[5];    // 101 ... 117
    float m_fWeibi;        // 121 order imbalance ratio
    float m_fWeicha;       // 125 order imbalance difference
};

// Index values (main type 0x100, offsets 41..124).
struct TNowIndexValues {
    uint32_t m_dwCount[3];   // 41, 45, 49: integer counts
    float m_fValue[4];       // 53, 57, 61, 65
    float m_fValue2[2];      // 69, 73
    uint32_t m_dwValue3[2];  // 77, 81
    float m_fValue4;         // 85
    uint32_t m_dwValue5;     // 89
    float m_fValue6[8];      // 93 ... 121
};

// Kind blocks (offsets 129..195).
struct TNowStockBlock {      // stock, 0x200
    float m_fValue[9];       // 129 ... 161; 129 and 133 stored multiplied by 10000
};
struct TNowBondBlock {       // bond, 0x300
    float m_fValue[13];      // 129 ... 177; [0] the accrued interest
};
struct TNowFundBlock {       // fund, 0x500
    float m_fValue[8];       // 129 ... 157
    uint8_t m_Gap[23];       // 161 ... 183
    float m_fValue9;         // 184
};
struct TNowOptionBlock {     // option, 0x400
    float m_fValue[4];       // 129 ... 141
};
struct TNowFuturesBlock {    // futures, 0x600
    float m_fValue[6];       // 129 ... 149; [2] (137) the pre-settlement price
};
struct TNowLofBlock {        // listed-fund market (70) and main type 0xA00
    uint32_t m_dwValue1;     // 129
    float m_fValue2[10];     // 133 ... 169
    uint8_t m_cValue3;       // 173
    float m_fValue4[2];      // 174, 178
};
struct TNowTransferBlock {   // transfer system (markets 6, 7)
    uint8_t m_cValue[4];     // 129 ... 132
    uint16_t m_wValue;       // 133
};
struct TNowHKBlock {         // Hong Kong (markets 72, 16, 17)
    float m_f1[4];           // 129, 133, 137, 141
    uint8_t m_c2;            // 145
    float m_f3[5];           // 146 ... 162
    uint8_t m_c4;            // 166
    float m_f5[3];           // 167, 171, 175
    uint8_t m_c6;            // 179
    float m_f7[4];           // 180, 184, 188, 192
};
struct TNowIndexKey {        // index, 0x100: the related security
    uint8_t m_cMarket;       // 129
    char m_szCode[10];       // 130: at most 9 characters, NUL-terminated
};

struct TStockNowRecord {
    static constexpr int kSize = 235;
    static constexpr int kPrevCloseOffset = 8;     // f32 previous close
    static constexpr int kPreSettleOffset = 137;   // f32 pre-settlement price (futures)
    static constexpr int kOrderBookOffset = 41;
    static constexpr int kKindBlockOffset = 129;
    static constexpr int kKindBlockSize = 67;

    union {
        uint8_t m_Bytes[kSize];
        struct {
            float m_fLimitUp;     //   0
            float m_fLimitDown;   //   4
            float m_fPrevClose;   //   8
            float m_fOpen;        //  12
            float m_fHigh;        //  16
            float m_fLow;         //  20
            float m_fLast;        //  24
            float m_fVolume;      //  28
            float m_fAmount;      //  32
            uint32_t m_dwCount;   //  36 count of the day
            char m_cStatus;       //  40 trading status character
            union {               //  41 ... 128
                TNowOrderBook m_Book;
                TNowIndexValues m_Index;
            };
            union {               // 129 ... 195
                uint8_t m_Kind[kKindBlockSize];
                TNowStockBlock m_Stock;
                TNowBondBlock m_Bond;
                TNowFundBlock m_Fund;
                TNowOptionBlock m_Option;
                TNowFuturesBlock m_Futures;
                TNowLofBlock m_Lof;
                TNowTransferBlock m_Transfer;
                TNowHKBlock m_HK;
                TNowIndexKey m_IndexKey;
            };
            float m_fInnerVol;    // 196 volume traded at the bid
            float m_fLastVol;     // 200 volume of the latest trade
            float m_fQuote[3];    // 204, 208, 212
            float m_fPriceValue[2]; // 216, 220 (from the price part)
            float m_fJunjia;      // 224 average price
            uint16_t m_wSerial;   // 228 quote serial
            uint32_t m_dwTime;    // 230 quote time HHMMSS
            uint8_t m_cQuoteByte; // 234 handed to the host unchanged
        };
    };

    // The value of type T at a byte offset (the caller keeps offset + sizeof(T)
    // within the record; tables of offsets are checked by the tests).
    template <class T>
    T Get(int nOffset) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v;
        std::memcpy(&v, m_Bytes + nOffset, sizeof(T));
        return v;
    }
    template <class T>
    void Set(int nOffset, T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(m_Bytes + nOffset, &v, sizeof(T));
    }
};

#pragma pack(pop)

static_assert(sizeof(TNowOrderBook) == 88);
static_assert(sizeof(TNowIndexValues) == 84);
static_assert(sizeof(TNowHKBlock) == 67);
static_assert(sizeof(TNowFundBlock) == 59);
static_assert(sizeof(TNowLofBlock) == 53);
static_assert(sizeof(TNowIndexKey) == 11);
static_assert(sizeof(TStockNowRecord) == 235, "the real-time record is 235 bytes");
static_assert(std::is_trivially_copyable_v<TStockNowRecord>);

static_assert(offsetof(TStockNowRecord, m_fLimitUp) == 0);
static_assert(offsetof(TStockNowRecord, m_fLimitDown) == 4);
static_assert(offsetof(TStockNowRecord, m_fPrevClose) == TStockNowRecord::kPrevCloseOffset);
static_assert(offsetof(TStockNowRecord, m_fOpen) == 12);
static_assert(offsetof(TStockNowRecord, m_fHigh) == 16);
static_assert(offsetof(TStockNowRecord, m_fLow) == 20);
static_assert(offsetof(TStockNowRecord, m_fLast) == 24);
static_assert(offsetof(TStockNowRecord, m_fVolume) == 28);
static_assert(offsetof(TStockNowRecord, m_fAmount) == 32);
static_assert(offsetof(TStockNowRecord, m_dwCount) == 36);
static_assert(offsetof(TStockNowRecord, m_cStatus) == 40);
static_assert(offsetof(TStockNowRecord, m_Book) == TStockNowRecord::kOrderBookOffset);
static_assert(offsetof(TStockNowRecord, m_Book.m_fBidVol) == 61);
static_assert(offsetof(TStockNowRecord, m_Book.m_fAskPrice) == 81);
static_assert(offsetof(TStockNowRecord, m_Book.m_fAskVol) == 101);
static_assert(offsetof(TStockNowRecord, m_Book.m_fWeibi) == 121);
static_assert(offsetof(TStockNowRecord, m_Book.m_fWeicha) == 125);
static_assert(offsetof(TStockNowRecord, m_Index.m_fValue) == 53);
static_assert(offsetof(TStockNowRecord, m_Index.m_fValue2) == 69);
static_assert(offsetof(TStockNowRecord, m_Index.m_dwValue3) == 77);
static_assert(offsetof(TStockNowRecord, m_Index.m_fValue4) == 85);
static_assert(offsetof(TStockNowRecord, m_Index.m_dwValue5) == 89);
static_assert(offsetof(TStockNowRecord, m_Index.m_fValue6) == 93);
static_assert(offsetof(TStockNowRecord, m_Kind) == TStockNowRecord::kKindBlockOffset);
static_assert(offsetof(TStockNowRecord, m_Futures.m_fValue) + 2 * sizeof(float) == TStockNowRecord::kPreSettleOffset);
static_assert(offsetof(TStockNowRecord, m_Fund.m_fValue9) == 184);
static_assert(offsetof(TStockNowRecord, m_Lof.m_fValue2) == 133);
static_assert(offsetof(TStockNowRecord, m_Lof.m_cValue3) == 173);
static_assert(offsetof(TStockNowRecord, m_Lof.m_fValue4) == 174);
static_assert(offsetof(TStockNowRecord, m_Transfer.m_wValue) == 133);
static_assert(offsetof(TStockNowRecord, m_HK.m_c2) == 145);
static_assert(offsetof(TStockNowRecord, m_HK.m_f3) == 146);
static_assert(offsetof(TStockNowRecord, m_HK.m_c4) == 166);
static_assert(offsetof(TStockNowRecord, m_HK.m_f5) == 167);
static_assert(offsetof(TStockNowRecord, m_HK.m_c6) == 179);
static_assert(offsetof(TStockNowRecord, m_HK.m_f7) == 180);
static_assert(offsetof(TStockNowRecord, m_IndexKey.m_szCode) == 130);
static_assert(offsetof(TStockNowRecord, m_fInnerVol) == 196);
static_assert(offsetof(TStockNowRecord, m_fLastVol) == 200);
static_assert(offsetof(TStockNowRecord, m_fQuote) == 204);
static_assert(offsetof(TStockNowRecord, m_fPriceValue) == 216);
static_assert(offsetof(TStockNowRecord, m_fJunjia) == 224);
static_assert(offsetof(TStockNowRecord, m_wSerial) == 228);
static_assert(offsetof(TStockNowRecord, m_dwTime) == 230);
static_assert(offsetof(TStockNowRecord, m_cQuoteByte) == 234);

// Sequence counters of a market's real-time records, one per record, so that
// host threads get a consistent copy of a record that the framework thread
// writes in place, without slowing the writer.
//
// The one writer (the framework thread) brackets every change of record i by
// BeginWrite(i) and EndWrite(i): the counter is odd while the record changes.
// A reader copies the record between two reads of the counter and retries
// while the counter was odd or moved. The writer does plain stores (no
// read-modify-write, no lock); a reader never blocks it.
//
// A market without counters (Reset not called, as markets that tests assemble
// by hand) has no concurrent readers: writes and copies are then plain.
class CNowRecordSeq {
public:
    // n counters at 0 (none for n below 1).
    void Reset(int n)
    {
        m_pSeq.reset(n > 0 ? new std::atomic<uint32_t>[static_cast<size_t>(n)] : nullptr);
        for (int i = 0; i < n; ++i)
            m_pSeq[static_cast<size_t>(i)].store(0, std::memory_order_relaxed);
        m_nCount = n > 0 ? n : 0;
    }
    void Clear() { Reset(0); }
    bool Has(int i) const { return i >= 0 && i < m_nCount; }

    void BeginWrite(int i)
    {
        if (!Has(i))
            return;
        std::atomic<uint32_t>& seq = m_pSeq[static_cast<size_t>(i)];
        const uint32_t s = seq.load(std::memory_order_relaxed);
#if defined(__SANITIZE_THREAD__)
        seq.exchange(s + 1, std::memory_order_acq_rel);  // the sanitizer has no fences
#else
        seq.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
#endif
    }
    void EndWrite(int i)
    {
        if (!Has(i))
            return;
        std::atomic<uint32_t>& seq = m_pSeq[static_cast<size_t>(i)];
        seq.store(seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Fetches counter i ahead of a write (the writer's pipeline).
    void Prefetch(int i) const
    {
        if (Has(i))
            __builtin_prefetch(&m_pSeq[static_cast<size_t>(i)], 1);
    }

    // A consistent copy of live (record i) into out.
    void Read(int i, const TStockNowRecord& live, TStockNowRecord& out) const;
    // A consistent copy of n bytes of live from offset on (offset + n within the record).
    void ReadBytes(int i, const TStockNowRecord& live, size_t offset, size_t n, uint8_t* out) const;

private:
    std::unique_ptr<std::atomic<uint32_t>[]> m_pSeq;
    int m_nCount = 0;
};

class CStockImpl;

// The real-time path's lookup of a market's stock by code: the packed keys of
// the market's sorted index in one flat array beside the stocks, so that a
// search reads keys and not the stock object behind each step. Built with the
// real-time records at install (the index no longer changes then) in a market
// of packed keys; empty otherwise, and the market's own lookup serves.
class CNowRecordIndex {
public:
    void Build(bool bPackedKeys, const std::vector<CStockImpl*>& index);
    void Clear()
    {
        m_vecKeys.clear();
        m_vecStocks.clear();
    }
    bool Empty() const { return m_vecKeys.empty(); }
    // The stock of the packed key, or null.
    CStockImpl* Find(int64_t key) const;

private:
    std::vector<int64_t> m_vecKeys;
    std::vector<CStockImpl*> m_vecStocks;
};
