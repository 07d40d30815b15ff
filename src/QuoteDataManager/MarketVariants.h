// The ten per-market market variants.
//
// CMarketImplT<TStock> is written once over the stock variant and its record
// layout (VariantRecords.h): the record size, the stock class, the new-record
// defaults, the XML attribute readers, the status fields and the market
// classes all follow from the layout's traits. Each named variant below only
// picks its stock class.
//
//   CMarketImplSH       0, 17               CMarketImplFutures  65, 66, 67, 71, 78, 82
//   CMarketImplSZ       1                   CMarketImplLOF      70
//   CMarketImplGZ       6                   CMarketImplHY       76
//   CMarketImplBJ       7                   CMarketImplZZINDEX  77
//   CMarketImplHK       18, 19, 20, 21, 72  CMarketImplForex    79, 80, 81
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "MarketImpl.h"
#include "StockVariants.h"

class TiXmlElement;

// ---- what the market classes need of the class store ----
// The market-specific classes are rebuilt aside and swapped in whole, so a
// reader of a class never sees its list half emptied.
class CMarketClassStore {
public:
    virtual ~CMarketClassStore() = default;
    // False when the class does not exist; otherwise its current own list.
    virtual bool GetClassStocks(const char* pszClass, std::vector<CStockBase>& stocks) = 0;
    // Replaces the class's own list (the class exists).
    virtual void SetClassStocks(const char* pszClass, std::vector<CStockBase>&& stocks) = 0;
};
// The class store the markets use: the root's class manager, unless a test
// installed another one (null restores the default). The default swaps the
// new list into the class record; the class store itself takes no lock on
// its records.
CMarketClassStore* GetMarketClassStore();
void SetMarketClassStore(CMarketClassStore* pStore);

// ---- variant helpers shared by every layout (MarketVariants.cpp) ----
namespace market_variant {

// One status attribute of a layout: where it lands, how it is read, when it
// applies and its reset value.
enum class EAttrKind : uint8_t {
    U8,        // atoi, low byte
    Char,      // first character
    I32,       // atoi
    I32Low8,   // atoi, low byte sign-extended
    I64,       // 64-bit
    F32,       // atof
    Code10,    // up to 10 bytes, zero-padded; reset clears the first byte
    Hex32,     // hexadecimal
    GgtType,   // two characters: [0] into the Shenzhen, [1] into the Shanghai field
};
enum class EAttrWhen : uint8_t { Always, Bond, Fund, DividendTypes };
struct TStatusAttr {
    const char* pszName;
    int nOffset;
    EAttrKind kind;
    EAttrWhen when;
    int64_t nReset;
    int nOffset2 = -1;  // GgtType: the Shanghai-connect field
};

// The status attributes of a layout, in reading order.
template <class L>
const std::vector<TStatusAttr>& StatusAttrs();

void ResetStatus(TStockDataRecord* pRecord, const std::vector<TStatusAttr>& attrs);
void ReadStatus(const TiXmlElement* pElem, TStockDataRecord* pRecord, const std::vector<TStatusAttr>& attrs);
// New-record defaults of the status fields (every field the status resets).
void ApplyNewRecordDefaults(TStockDataRecord* pRecord, const std::vector<TStatusAttr>& attrs);

// The SH/SZ (two names) and BJ (one name) init and brief readers.
void ReadShSzNames(const TiXmlElement* pElem, TStockDataRecord* pRecord, bool bBrief, int nShort, int nShortSize,
                   int nLong, int nLongSize, int nPyjc, int nPyjcSize);
void ReadSingleNameWithFlag(const TiXmlElement* pElem, TStockDataRecord* pRecord, bool bBrief, int nName,
                            int nNameSize, int nPyjc, int nPyjcSize);
// Futures: "Factor"/"PreSettlePrice" (init) or "FC"/"PST" with the defaults.
void ReadFuturesInit(const TiXmlElement* pElem, TStockDataRecord* pRecord, int nFactor, int nPreSettle);
void ReadFuturesBrief(const TiXmlElement* pElem, TStockDataRecord* pRecord, int nFactor, int nPreSettle,
                      const TBriefDefaultProperty* pDefault);
void SyncPreSettle(TStockNowRecord* pNow, TStockDataRecord* pRecord, int nPreSettle);

// Fills item i of a stock list (the SH/SZ and BJ forms).
void FillStockListItem(TStockKeyItem& item, CStockImpl* pStock, const TStockDataRecord* pRecord, int nLongName,
                       bool bMultiPyjc);

// Market classes of the SH/SZ, GZ, HK and LOF markets.
void UpdateClassesShSz(CMarketImpl* pMarket, const char* pszFunc, const char* pszFile);
void UpdateClassesGZ(CMarketImpl* pMarket);
void UpdateClassesHK(CMarketImpl* pMarket);
void UpdateClassesLOF(CMarketImpl* pMarket);

// Cuts every text field of a loaded record to its size (never splitting a
// GBK character) so that the getters can hand out pointers into the record.
void TerminateText(TStockDataRecord* pRecord, int nOffset, int nSize);

}  // namespace market_variant

template <class TStock>
class CMarketImplT : public CMarketImpl {
public:
    using L = typename TStock::Layout;
    explicit CMarketImplT(char cMarketID) : CMarketImpl(cMarketID) {}
    ~CMarketImplT() override
    {
        DeleteStockArray();
        DestroyBase();
    }

    CStockImpl* GetStock(int nIndex) final
    {
        if (nIndex < 0 || nIndex >= m_nStockCount || nIndex >= m_nStocksBuilt)
            return nullptr;
        return &m_pStocks[nIndex];
    }
    bool GetMarketStockList(CStockKeyItemList& list) override;
    TStockDataRecord* GetStockRecord(int nIndex) final
    {
        if (m_pRecords == nullptr || nIndex < 0 || nIndex >= m_nStockCount)
            return nullptr;
        return reinterpret_cast<TStockDataRecord*>(m_pRecords + static_cast<size_t>(nIndex) * L::kSize);
    }
    void ResetStockStatus() override;
    void CreateCapitalFlowData() override
    {
        if constexpr (L::kCapitalFlow)
            CMarketImpl::CreateCapitalFlowData();
    }
    void UpdateStockToClass() override;
    CStockImpl* NewStockArray(int nCount) override
    {
        if (!AllocStockStorage(nCount))
            return nullptr;
        for (int i = 0; i < nCount; ++i)
            BuildStockAt(i);
        return &m_pStocks[0];
    }
    void DeleteStockArray() override
    {
        for (int i = m_nStocksBuilt; i-- > 0;)
            m_pStocks[i].~TStock();
        if (m_pStocks != nullptr)
            ::operator delete(m_pStocks, std::align_val_t{alignof(TStock)});
        m_pStocks = nullptr;
        m_nStocksBuilt = 0;
    }
    // Storage for nCount stock objects with none of them built yet: the walk
    // over loaded records builds each one (BuildStockAt, in index order) as
    // it sets it up, so every object is written once, while its record is in
    // cache. False for a count below 1 or when there is no memory.
    bool AllocStockStorage(int nCount)
    {
        DeleteStockArray();
        if (nCount < 1)
            return false;
        m_pStocks = static_cast<TStock*>(::operator new(static_cast<size_t>(nCount) * sizeof(TStock),
                                                        std::align_val_t{alignof(TStock)}, std::nothrow));
        return m_pStocks != nullptr;
    }
    // Builds stock object i of the storage; objects 0 to i - 1 are built.
    // Default-initialised: every member has its initialiser, and "TStock()"
    // would first zero the whole object (a second write of every byte).
    TStock* BuildStockAt(int i)
    {
        static_assert(!std::is_trivially_default_constructible_v<TStock>);
        TStock* p = ::new (static_cast<void*>(m_pStocks + i)) TStock;
        m_nStocksBuilt = i + 1;
        return p;
    }
    TStockDataRecord* NewRecordArray(int nCount) override;
    int GetStockFileVersion() override { return kStockFileVersion; }
    int GetRecordSize() final { return L::kSize; }
    bool ReadExtStockXml(const TiXmlElement* pElem, int nIndex, TStockDataRecord* pRecord) override;
    bool ReadInitStockXml(const TiXmlElement* pElem, int nIndex, TStockDataRecord* pRecord) override;
    void ReadBriefInitStockXml(const TiXmlElement* pElem, int nIndex, TStockDataRecord* pRecord,
                               const TBriefDefaultProperty* pDefault) override;
    bool ReadStockStatusXml(const TiXmlElement* pElem, CStockImpl* pStock, TStockDataRecord* pRecord) override;
    void SyncPrevClose(TStockNowRecord* pNow, TStockDataRecord* pRecord) override;

    // Terminates the text fields of every record (after a file load).
    void TerminateRecordTexts() override;

private:
    void ReadNames(const TiXmlElement* pElem, TStockDataRecord* pRecord, bool bBrief,
                   const TBriefDefaultProperty* pDefault);

    TStock* m_pStocks = nullptr;  // storage for the stock array
    int m_nStocksBuilt = 0;       // objects 0 .. m_nStocksBuilt - 1 are built
};

class CMarketImplSH final : public CMarketImplT<CStockImplSH> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplSZ final : public CMarketImplT<CStockImplSZ> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplBJ final : public CMarketImplT<CStockImplBJ> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplGZ final : public CMarketImplT<CStockImplGZ> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplHK final : public CMarketImplT<CStockImplHK> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplFutures final : public CMarketImplT<CStockImplFutures> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplLOF final : public CMarketImplT<CStockImplLOF> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplHY final : public CMarketImplT<CStockImplHY> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplZZINDEX final : public CMarketImplT<CStockImplZZINDEX> {
public:
    using CMarketImplT::CMarketImplT;
};
class CMarketImplForex final : public CMarketImplT<CStockImplForex> {
public:
    using CMarketImplT::CMarketImplT;
};

extern template class CMarketImplT<CStockImplSH>;
extern template class CMarketImplT<CStockImplSZ>;
extern template class CMarketImplT<CStockImplBJ>;
extern template class CMarketImplT<CStockImplGZ>;
extern template class CMarketImplT<CStockImplHK>;
extern template class CMarketImplT<CStockImplFutures>;
extern template class CMarketImplT<CStockImplLOF>;
extern template class CMarketImplT<CStockImplHY>;
extern template class CMarketImplT<CStockImplZZINDEX>;
extern template class CMarketImplT<CStockImplForex>;

// The variant of a market id, constructed with the id (its folders are
// created), holding one reference for the caller; null for an id without one.
CMarketImpl* NewMarketVariant(char cMarketID);
