// Host-facing records and requests of the shareholder holding changes and of
// the house margin and collateral lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "DataServerAsk.h"
#include "QuoteDataExport.h"

class CMatrixResponseData;

// ---- Shareholder holding changes ("AddHolding") ---------------------------

// One change record. Reference-counted: the creator holds the first
// reference; free it only through Release.
class QUOTEDATA_API CAddHolder {
public:
    CAddHolder();
    // Copies every field but the reference count, which stays this record's.
    CAddHolder& operator=(const CAddHolder& other);
    CAddHolder(const CAddHolder&) = delete;

    int AddRef();
    int Release();  // deletes the record at 0

    char m_szCode[8];        // NUL-terminated, at most 7 characters
    uint8_t m_cMarket;       // market id
    int32_t m_nDate;         // column "date" as YYYYMMDD
    char m_sz80005[256];     // NUL-padded (no NUL when the text fills the field)
    char m_sz80006[8];
    char m_sz80007[8];
    float m_f80008;
    float m_f80009;
    float m_f80010;
    float m_f80011;
    float m_f80012;
    float m_f80013;
    float m_f80014;
    bool m_b80015;           // column "80015" read as an integer equals 1

protected:
    ~CAddHolder() = default;

private:
    std::atomic<int32_t> m_nRef;
};

// A list of change records, each element holding one reference.
class QUOTEDATA_API CAddHolderArray {
public:
    CAddHolderArray() = default;
    CAddHolderArray(const CAddHolderArray& other);
    CAddHolderArray& operator=(const CAddHolderArray& other);
    ~CAddHolderArray();

    void AddHolder(CAddHolder* holder);  // takes a reference and appends (null ignored)
    void Release();                      // releases every element and empties
    void Reserve(int n);                 // releases every element, then reserves room
    int size() const { return static_cast<int>(m_vec.size()); }
    // The stored pointer; the index must be below size().
    CAddHolder* operator[](unsigned index) { return m_vec[index]; }
    const CAddHolder* operator[](unsigned index) const { return m_vec[index]; }
    const std::vector<CAddHolder*>& GetAddHolderArray() const { return m_vec; }

private:
    std::vector<CAddHolder*> m_vec;
};

// The request for the holding changes of one security (the empty key: all).
class QUOTEDATA_API CSpecialAddHolderAsk : public CDataServerDataBaseAsk {
public:
    CSpecialAddHolderAsk() = default;
    CSpecialAddHolderAsk(const CSpecialAddHolderAsk& other) = default;
    CSpecialAddHolderAsk& operator=(const CSpecialAddHolderAsk& other) = default;
    ~CSpecialAddHolderAsk() override = default;

    // Configures "AddHolding" and fills "[tradingcode]", "[now]" and
    // "[begindate]" (730 days before now).
    void SetAddHolderAsk(const CStockBase& stock);
    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    bool IsAsyncReplyAsker() override { return false; }
};

// The holding changes held for a security (appended to out, each with a new
// reference), or for the empty key the records of the last all-securities
// reply (replacing out's content). Nothing without the manager.
QUOTEDATA_API void GetAddHolder(const CStockBase& stock, CAddHolderArray& out);

// ---- House margin and collateral lists ------------------------------------

class QUOTEDATA_API CQFRZRQData {
public:
    int32_t m_nAllowRz = 0;  // "allow_rz": financing allowed
    int32_t m_nAllowRq = 0;  // "allow_rq": short selling allowed
};

class QUOTEDATA_API CQFRZRQDataStock {
public:
    CQFRZRQDataStock() { Reset(); }
    void Reset();
    char m_szCode[16];
    int32_t m_nMarket;
    CQFRZRQData m_data;
};

class QUOTEDATA_API CQFCollateralData {
public:
    CQFCollateralData() { Reset(); }
    void Reset();
    char m_szCode[16];
    int32_t m_nMarket;
};

// The request of one house list ("QFRZRQList" or "QFCollateralList").
class QUOTEDATA_API CQFDataAsk : public CDataServerDataBaseAsk {
public:
    CQFDataAsk() = default;
    CQFDataAsk(const CQFDataAsk& other) = default;
    CQFDataAsk& operator=(const CQFDataAsk& other) = default;
    ~CQFDataAsk() override = default;

    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
};
