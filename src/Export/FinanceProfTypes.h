// Per-security finance profiles handed to the host (CStock::GetCWSJProf and
// its three sisters), and the exported 48-byte CMgsy record.
//
// Each profile is a list of rows: size, clear, resize (new rows default-made),
// operator[], AddProfData (append a copy), copy and assignment. An index
// outside 0..size-1 reads a shared default row; through the non-const
// operator[] it gives a default row of the calling thread that is made anew on
// every such call, so a write into it is lost and never reaches another reader.
//
// The meaning of the profile words and blocks belongs to the producer of the
// profile files; the library stores and hands them on unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"

template <class TRow>
class TFinanceProfList {
public:
    int size() const { return static_cast<int>(m_Rows.size()); }
    void clear() { m_Rows.clear(); }
    void resize(int n) { m_Rows.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    void AddProfData(const TRow& row) { m_Rows.push_back(row); }

    const TRow& operator[](int i) const { return InRange(i) ? m_Rows[static_cast<size_t>(i)] : DefaultRow(); }
    TRow& operator[](int i)
    {
        if (InRange(i))
            return m_Rows[static_cast<size_t>(i)];
        thread_local TRow scratch;
        scratch = TRow();
        return scratch;
    }

    static const TRow& DefaultRow()
    {
        static const TRow row;
        return row;
    }

private:
    bool InRange(int i) const { return i >= 0 && static_cast<size_t>(i) < m_Rows.size(); }
    std::vector<TRow> m_Rows;
};

// ---- the finance profile -----------------------------------------------------------------------
// One 996-byte record of the stock's profile file: a header {a, b, c, d}, then
// 8 words and nine blocks of 67, 24, 61, 19, 15, 11, 18, 9 and 11 values.
struct TCwsjProfRow {
    uint32_t m_dwA = 0;
    uint32_t m_dwB = 0;
    uint32_t m_dwC = 0;
    uint16_t m_wD = 0;
    uint32_t m_dwWords[8] = {};
    uint32_t m_Block1[67] = {};
    uint32_t m_Block2[24] = {};
    uint32_t m_Block3[61] = {};
    uint32_t m_Block4[19] = {};
    uint32_t m_Block5[15] = {};
    uint32_t m_Block6[11] = {};
    uint32_t m_Block7[18] = {};
    uint32_t m_Block8[9] = {};
    uint32_t m_Block9[11] = {};

    static constexpr int kValueBytes = 972;  // the words and blocks, packed
    // Copies the packed words and blocks in row order from 972 bytes.
    void SetValues(const uint8_t* p)
    {
        p = Take(p, m_dwWords);
        p = Take(p, m_Block1);
        p = Take(p, m_Block2);
        p = Take(p, m_Block3);
        p = Take(p, m_Block4);
        p = Take(p, m_Block5);
        p = Take(p, m_Block6);
        p = Take(p, m_Block7);
        p = Take(p, m_Block8);
        Take(p, m_Block9);
    }

private:
    template <size_t N>
    static const uint8_t* Take(const uint8_t* p, uint32_t (&values)[N])
    {
        std::memcpy(values, p, N * 4);
        return p + N * 4;
    }
};
static_assert(8 + 67 + 24 + 61 + 19 + 15 + 11 + 18 + 9 + 11 == TCwsjProfRow::kValueBytes / 4);

class QUOTEDATA_API CCwsjProf : public TFinanceProfList<TCwsjProfRow> {
public:
    using TCwsjProfData = TCwsjProfRow;
};

// ---- the dividend profile ----------------------------------------------------------------------
class TFhspProfRow {
public:
    uint32_t m_dwValue1 = 0;
    uint32_t m_dwValue2 = 0;
    uint32_t m_dwWords[30] = {};
    uint32_t m_dwTail = 0;

    const CString& GetFhdx() const { return m_strFhdx; }
    void SetFhdx(const CString& s) { m_strFhdx = s; }
    const CString& GetFhjd() const { return m_strFhjd; }
    void SetFhjd(const CString& s) { m_strFhjd = s; }
    const CString& GetFhfz() const { return m_strFhfz; }
    void SetFhfz(const CString& s) { m_strFhfz = s; }

private:
    CString m_strFhdx;
    CString m_strFhjd;
    CString m_strFhfz;
};

class QUOTEDATA_API CFhspProf : public TFinanceProfList<TFhspProfRow> {
public:
    using TFhspProfData = TFhspProfRow;
};

// ---- the share-structure profile ---------------------------------------------------------------
class TGbjgProfRow {
public:
    uint32_t m_dwValue = 0;
    uint32_t m_dwWords[17] = {};

    const CString& GetText() const { return m_strText; }
    void SetText(const CString& s) { m_strText = s; }

private:
    CString m_strText;
};

class QUOTEDATA_API CGbjgProf : public TFinanceProfList<TGbjgProfRow> {
public:
    using TGbjgProfData = TGbjgProfRow;
};

// ---- the top-holder profile --------------------------------------------------------------------
// Ten holders; a text index outside 0..9 reads the entry of index 0 and
// writes nothing.
class TSdgdProfRow {
public:
    static constexpr int kHolders = 10;

    uint32_t m_dwValues[4] = {};
    float m_fValue5 = 0.0f;
    float m_fValue6 = 0.0f;
    uint32_t m_dwWords[20] = {};

    const CString& GetGdmc(int i) const { return m_strGdmc[Read(i)]; }  // holder name
    void SetGdmc(int i, const CString& s) { Write(m_strGdmc, i, s); }
    const CString& GetCgbh(int i) const { return m_strCgbh[Read(i)]; }  // holding change
    void SetCgbh(int i, const CString& s) { Write(m_strCgbh, i, s); }
    const CString& GetGbxz(int i) const { return m_strGbxz[Read(i)]; }  // share nature
    void SetGbxz(int i, const CString& s) { Write(m_strGbxz, i, s); }

private:
    static bool InRange(int i) { return i >= 0 && i < kHolders; }
    static int Read(int i) { return InRange(i) ? i : 0; }
    static void Write(CString (&texts)[kHolders], int i, const CString& s)
    {
        if (InRange(i))
            texts[i] = s;
    }

    CString m_strGdmc[kHolders];
    CString m_strCgbh[kHolders];
    CString m_strGbxz[kHolders];
};

class QUOTEDATA_API CSdgdProf : public TFinanceProfList<TSdgdProfRow> {
public:
    using TSdgdProfData = TSdgdProfRow;
};

// ---- CMgsy -------------------------------------------------------------------------------------
// A 48-byte record, zero after construction; assignment copies it. The
// library itself does not read it.
class QUOTEDATA_API CMgsy {
public:
    CMgsy() { std::memset(m_Bytes, 0, sizeof(m_Bytes)); }
    uint8_t* GetBytes() { return m_Bytes; }
    const uint8_t* GetBytes() const { return m_Bytes; }

private:
    uint8_t m_Bytes[48];
};
static_assert(sizeof(CMgsy) == 48, "the 48-byte CMgsy record");
