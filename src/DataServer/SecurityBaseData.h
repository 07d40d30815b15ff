// The security master: for every security the data server knows, its security
// id, company id and listing date, fetched with the configured request
// "SecurityMap" (the data-server manager table's slot 0), cached in the
// request's "FileName" below the data-server folder, and looked up by the
// host through the free functions below.
//
// The lookups copy the whole record out; they answer false before
// InitDataServerData has made the manager, when "SecurityMap" is not
// configured, or when the table holds no such security.
#pragma once

#include <cstdint>

#include "DataServerAsk.h"
#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"
#include "vekutil/vekutil.h"

class CStock;

// One security's master record; its CStockBase part is the security's key.
class QUOTEDATA_API CSecurityBaseData : public CStockBase {
public:
    static constexpr int kIdField = 20;  // 19 bytes and the NUL

    CSecurityBaseData() = default;
    CSecurityBaseData(const CSecurityBaseData&) = default;
    CSecurityBaseData& operator=(const CSecurityBaseData&) = default;

    void SetStockBase(const CStockBase& key) { static_cast<CStockBase&>(*this) = key; }
    const CStockBase& GetStockBase() const { return *this; }
    // A null text, or one of kIdField bytes or more, is stored empty (a cut id
    // could name another security).
    void SetSecurityID(const char* id) { SetId(m_szSecurityID, id); }
    void SetCompanyID(const char* id) { SetId(m_szCompanyID, id); }
    const char* GetSecurityID() const { return m_szSecurityID; }
    const char* GetCompanyID() const { return m_szCompanyID; }
    void SetListDate(const CSmartTime& date) { m_ListDate = date; }
    const CSmartTime& GetListDate() const { return m_ListDate; }

    // The same, from a text of a given length (no NUL needed).
    void SetSecurityID(const char* id, size_t length) { SetId(m_szSecurityID, id, length); }
    void SetCompanyID(const char* id, size_t length) { SetId(m_szCompanyID, id, length); }

private:
    static void SetId(char (&field)[kIdField], const char* id);
    static void SetId(char (&field)[kIdField], const char* id, size_t length);

    char m_szSecurityID[kIdField] = {};
    char m_szCompanyID[kIdField] = {};
    CSmartTime m_ListDate;
};

// The security master's own request: a configured "SecurityMap" request whose
// reply is parsed on the data-client callback thread by the manager of slot 0.
class QUOTEDATA_API CSecurityBaseDataAsk : public CDataServerDataBaseAsk {
public:
    CSecurityBaseDataAsk() = default;
    CSecurityBaseDataAsk(const CSecurityBaseDataAsk&) = default;
    CSecurityBaseDataAsk& operator=(const CSecurityBaseDataAsk&) = default;
    ~CSecurityBaseDataAsk() override = default;

    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    // Keeps the result code only.
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
};

// True once the security master holds a table (from its cache or a reply).
QUOTEDATA_API bool DataServerIsSecurityBaseDataInit();
QUOTEDATA_API bool DataServerGetSecurityBaseData(const CStockBase& stock, CSecurityBaseData& out);
QUOTEDATA_API bool DataServerGetSecurityBaseData(const CStock& stock, CSecurityBaseData& out);
// By the data server's security id.
QUOTEDATA_API bool DataServerGetSecurityBaseData(const CString& secuid, CSecurityBaseData& out);
