// Value types of the class store handed to the host: the market selectors of
// a class, a hot key of the system market file, a class handle by name, a list
// of classes and the delisting record of a security. The category handles are
// in Category.h.
#pragma once

#include <cstdint>
#include <vector>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "MarketTable.h"
#include "QuoteDataType.h"

// What a hot key matches: a token of a class's "Key" attribute, a token of its
// "SortKey" attribute, its whole "SumKey" attribute, or the class element's tag.
enum EHotKeyType : int32_t {
    eHotKeySpiritKey = 0,
    eHotKeySortKey = 1,
    eHotKeySumKey = 2,
    eHotKeyTag = 3,
};

// One hot key: type, key text, position of its category (main index) and of
// the class element within that category (class index); -1 when unset.
class QUOTEDATA_API CXMLHotKey {
public:
    CXMLHotKey() = default;
    CXMLHotKey(EHotKeyType type, const CString& key, int32_t mainIndex, int32_t classIndex)
        : m_eType(type), m_strKey(key), m_nMainIndex(mainIndex), m_nClassIndex(classIndex)
    {}

    void SetKey(EHotKeyType type, const CString& key)
    {
        m_eType = type;
        m_strKey = key;
    }
    void SetClassIndex(int32_t mainIndex, int32_t classIndex)
    {
        m_nMainIndex = mainIndex;
        m_nClassIndex = classIndex;
    }
    EHotKeyType GetHotKeyType() const { return m_eType; }
    const CString& GetKey() const { return m_strKey; }
    int32_t GetMainIndex() const { return m_nMainIndex; }
    int32_t GetClassIndex() const { return m_nClassIndex; }

private:
    EHotKeyType m_eType = eHotKeySpiritKey;
    CString m_strKey;
    int32_t m_nMainIndex = -1;
    int32_t m_nClassIndex = -1;
};

// The market selectors of a class.
class QUOTEDATA_API CMarketTypeList {
public:
    void AddMarketType(const TMarketType& type) { m_vecType.push_back(type); }
    int size() const { return static_cast<int>(m_vecType.size()); }
    bool empty() const { return m_vecType.empty(); }
    void clear() { m_vecType.clear(); }
    const std::vector<TMarketType>& GetMarketType() const { return m_vecType; }
    // Out of range: a default selector (see OutOfRangeElement).
    const TMarketType& operator[](int i) const
    {
        return i >= 0 && i < size() ? m_vecType[static_cast<size_t>(i)] : OutOfRangeElement<TMarketType>();
    }

private:
    std::vector<TMarketType> m_vecType;
};

// A class of the class store, held by name. Every getter looks the name up
// again in the root's class store (created when missing) and copies out under
// its lock; a class that does not exist answers false, 0 or an empty text.
class QUOTEDATA_API CStockClass {
public:
    CStockClass() = default;
    explicit CStockClass(const CString& name) : m_strName(name) {}
    // The first class of the category "板块", in list order, whose index
    // security is `index`; an empty name when none.
    explicit CStockClass(const CStockBase& index);

    void SetClassName(const CString& name) { m_strName = name; }
    const CString& GetClassNameA() const { return m_strName; }
    bool operator<(const CStockClass& other) const { return m_strName.Compare(other.m_strName) < 0; }

    bool IsAvailable() const;    // the class exists
    bool IsSysClass() const;     // it has at least one market selector
    bool IsSysSubClass() const;  // one of its selectors has a non-zero sub-type
    CString GetClassBriefName() const;
    CString GetSpiritKey() const;
    CString GetSortKey() const;
    CString GetSumKey() const;
    CString GetMainName() const;
    bool IsSumSortFlag() const;
    int GetClassType() const;
    // Own securities, or those of its market-type classes when it has none.
    int GetStockCount() const;
    bool GetStockList(CCodeSet& out) const;        // appends
    bool GetStockList(CScrollCodeSet& out) const;  // appends
    // True, and the index security copied out, when the class has one.
    bool GetIndexStock(CStockBase& out) const;
    bool InClass(const CStockBase& stock) const;
    bool IsIndexStock(const CStockBase& stock) const;
    // Appends the market selectors; false without them or when one has a
    // sub-type.
    bool GetMarketType(CMarketTypeList& out) const;

private:
    CString m_strName;
};

// A list of classes.
class QUOTEDATA_API CClassList {
public:
    void AddClass(const CStockClass& c) { m_vecClass.push_back(c); }
    int size() const { return static_cast<int>(m_vecClass.size()); }
    bool empty() const { return m_vecClass.empty(); }
    void clear() { m_vecClass.clear(); }
    const std::vector<CStockClass>& GetClass() const { return m_vecClass; }
    // Out of range: an empty class (see OutOfRangeElement).
    CStockClass& operator[](int i)
    {
        return i >= 0 && i < size() ? m_vecClass[static_cast<size_t>(i)] : OutOfRangeElement<CStockClass>();
    }
    const CStockClass& operator[](int i) const
    {
        return i >= 0 && i < size() ? m_vecClass[static_cast<size_t>(i)] : OutOfRangeElement<CStockClass>();
    }

private:
    std::vector<CStockClass> m_vecClass;
};

// One security in its delisting period.
struct QUOTEDATA_API TDelistingStk {
    CStockBase m_Stock;         // "tradingcode"
    CString m_strExplain;       // "tradeexplain"
    CString m_strTradeType;     // "tradetype"
    CString m_strStart;         // "tradetime": first day of the delisting period
    CString m_strLastDay;       // "removetime": expected last trading day
    CString m_strPublDate;      // "publdate"
    CString m_strCategoryCode;  // "secucategorycode"
    CString m_strName;          // display name when the security is not in the stock model

    // The delisting notice shown with the quote (empty when the start or the
    // last day is missing); lineBreak puts CR LF inside the trading-day count.
    CString GetTips(bool lineBreak) const;
};
