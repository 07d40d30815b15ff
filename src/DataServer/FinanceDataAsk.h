// The data server's finance and holdings requests.
//
// CFinanceDataAsk asks for the finance figures of one category of securities.
// A stock type word (the u16 of the static record) or a category word names
// the category and the configured request (message type 0x120), tested in
// this order:
//
//   type word            category    request name
//   high byte 0x02       "stock"     "FinanceStockData"
//   high byte 0x05       "fund"      "FinanceFundData"
//   exactly 0x308        "hg"        "FinanceHGData"
//   other 0x03xx         "bond"      "FinanceBondData"
//   high byte 0x04       "option"    "FinanceOptionData"
//   high byte 0x06       "futures"   "FinanceFuturesData"
//   anything else        ""          "FinanceStockData"
//
// A category word maps to the request name of its row (exact comparison);
// any other or the empty word gives "FinanceStockData".
//
// CLgtDataAsk asks for one whole holdings list: ELGTDataType 0 northbound
// ("LgtNorthSouthFundHsgt", "[market]" := "0"), 1 southbound GgtH
// ("LgtNorthSouthFundGgtH", "4"), 2 southbound GgtS ("LgtNorthSouthFundGgtS",
// "3"); any other type has no request name and stays unconfigured.
//
// Replies are parsed on the data-client callback thread by the finance data
// manager (slot 1) and the holdings manager (slot 2) of the data-server
// manager table; OnResponse keeps the result code only.
#pragma once

#include "DataServerAsk.h"

inline constexpr uint16_t kFinanceDataMessageType = 0x120;

class QUOTEDATA_API CFinanceDataAsk : public CDataServerDataBaseAsk {
public:
    CFinanceDataAsk();
    CFinanceDataAsk(const CFinanceDataAsk& other);
    // Assigns the base part only; the category word stays as it was.
    CFinanceDataAsk& operator=(const CFinanceDataAsk& other);
    ~CFinanceDataAsk() override;

    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;

    // Configures the request of the type word's (or the category's) request
    // name, sets the category word and puts md5 into "[md5]" of the
    // configured text (configuring restores that text first). An md5 that is
    // not hexadecimal leaves "[md5]" in the text.
    void SetReqStockType(const int& stockType, const CString& md5);
    void SetReqStockType(const char* category, const CString& md5);

    const CString& GetSecurityReqData() const { return m_strCategory; }

    // The tables above.
    static const char* CategoryOfStockType(int stockType);
    static const char* RequestNameOfStockType(int stockType);
    static const char* RequestNameOfCategory(const char* category);
    // Whether name is one of the six request names (exact comparison).
    static bool IsFinanceReqName(const CString& name);

private:
    void Configure(const char* name, const CString& md5);

    CString m_strCategory;
};

enum ELGTDataType : int32_t {
    eLgtHsgt = 0,  // northbound
    eLgtGgtH = 1,  // southbound, "GgtH"
    eLgtGgtS = 2,  // southbound, "GgtS"
};

class QUOTEDATA_API CLgtDataAsk : public CDataServerDataBaseAsk {
public:
    CLgtDataAsk();
    CLgtDataAsk(const CLgtDataAsk& other);
    CLgtDataAsk& operator=(const CLgtDataAsk& other);
    ~CLgtDataAsk() override;

    void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length) override;
    // Sets the data type, configures the request of its name and fills
    // "[market]".
    virtual void PrepareReqParam(ELGTDataType type);

    ELGTDataType GetDataType() const { return m_eDataType; }

private:
    static const char* GetLgtAskConfig(ELGTDataType type);

    ELGTDataType m_eDataType = eLgtHsgt;
};
