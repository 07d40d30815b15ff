// The ten per-market stock variants.
//
// A variant adds no behaviour beyond reading the fields of its market's record
// layout: CStockImplT<Layout> overrides every virtual getter of CStockImpl
// whose field the layout has (VariantRecords.h) and leaves the others to the
// base. Each override first fetches the static record through the market;
// without a market or a record it answers the base default.
//
// Texts are handed out as pointers into the record: the loaders and builders
// keep every name and initials field terminated within its size. The two
// 10-byte GZ codes (base stock, tender-offer stock) are not terminated when
// 10 characters long, so their getters hand out a terminated copy kept per
// thread (valid until the same getter runs again on that thread).
#pragma once

#include <cstdint>
#include <cstring>

#include "StockImpl.h"
#include "VariantRecords.h"

// The header handles this type through pointers alone; the methods that look inside it are defined
// in the .cpp.
struct TStockCapitalFlow;

// Field reads at a byte offset of a record (records are byte-aligned).
template <class T>
inline T RecordField(const TStockDataRecord* pRecord, int nOffset)
{
    // Copying the bytes keeps the read defined at offsets where a T would be misaligned. The
    // caller supplies a non-null record and keeps nOffset + sizeof(T) within it.
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(pRecord) + nOffset, sizeof(T));
    return value;
}
// T decides how many bytes are overwritten, so it has to be the field's exact type: an int32_t
// written to a one-byte field would also change the three bytes after it.
template <class T>
inline void SetRecordField(TStockDataRecord* pRecord, int nOffset, T value)
{
    std::memcpy(reinterpret_cast<uint8_t*>(pRecord) + nOffset, &value, sizeof(T));
}
inline const char* RecordText(const TStockDataRecord* pRecord, int nOffset)
{
    // The result points into the record itself and is valid no longer than the record.
    return reinterpret_cast<const char*>(pRecord) + nOffset;
}
inline char* RecordText(TStockDataRecord* pRecord, int nOffset)
{
    return reinterpret_cast<char*>(pRecord) + nOffset;
}

// A terminated per-thread copy of a 10-byte code field (slot 0 or 1).
const char* BoundedCode10(const TStockDataRecord* pRecord, int nOffset, int nSlot);

// SH and SZ registration rule on the registration byte.
bool RegistrationRule(uint8_t cRegistration, uint16_t wType, char cMarketID);

// Futures contract unit of an upper-cased code in a market (1 when no row
// of the futures unit table matches).
int32_t FuturesVolumeMultiple(char cMarketID, const CString& strUpperCode);

// Each getter chooses between field and base at compile time: a layout constant of 0 or more is
// the field's byte offset, a negative one means the layout lacks the field. Since the conditions
// name the constants directly, every layout has to declare all of them, absent fields included. A
// new getter needs its constant in all ten layouts.
template <class L>
class CStockImplT : public CStockImpl {
public:
    using Layout = L;
    CStockImplT() = default;
    ~CStockImplT() override = default;

    // Keeps the bare pointer without taking ownership, so the object has to outlive this stock or
    // be detached first by passing null.
    void SetCapitalFlowData(TStockCapitalFlow* pData) override
    {
        if constexpr (L::kCapitalFlow)
            m_pCapitalFlow = pData;
        else
            CStockImpl::SetCapitalFlowData(pData);
    }
    // Stays null in layouts without capital flow, because the setter there hands the pointer to
    // the base instead of storing it here.
    TStockCapitalFlow* GetCapitalFlowData() const { return m_pCapitalFlow; }

    const char* GetName() const override
    {
        // The record is fetched once and used for both the type test and the text, so the two
        // cannot come from different records.
        const TStockDataRecord* r = GetStockRecord();
        if (r == nullptr)
            return nullptr;
        // In layouts with a long name, funds are shown by it: a type word of 0x501 AND 0xFF00
        // gives 0x500 and selects the long field. Other kinds, and all stocks of layouts without
        // that field, use the plain name.
        if constexpr (L::kLongName >= 0) {
            if ((r->m_wType & 0xFF00) == 0x500)
                return RecordText(r, L::kLongName);
        }
        return RecordText(r, L::kName);
    }
    const char* GetStockShortName() const override
    {
        // The plain name field counts as the short name just where a long one exists beside it.
        // For a fund this therefore differs from GetName, which returns the long field.
        if constexpr (L::kLongName >= 0)
            return Text(L::kName);
        else
            return CStockImpl::GetStockShortName();
    }
    const char* GetStockLongName() const override
    {
        if constexpr (L::kLongName >= 0)
            return Text(L::kLongName);
        else
            return CStockImpl::GetStockLongName();
    }
    // There is no fallback to the base here, so kPyjc, like kName, has to be a real offset in
    // every layout.
    const char* GetPyjc() const override { return Text(L::kPyjc); }

    uint16_t GetFactor() const override
    {
        // Without a record the factor is 1, which leaves an amount multiplied by it unchanged, as
        // the futures amounts of today's date bars are.
        if constexpr (L::kFactor >= 0)
            return Field<uint16_t>(L::kFactor, 1);
        else
            return CStockImpl::GetFactor();
    }
    int32_t GetVolumeMultiple() const override
    {
        // The presence of the factor field merely selects the layouts that use the futures unit
        // table. The field's value is not read; the unit comes from the market id and the
        // upper-cased code.
        if constexpr (L::kFactor >= 0)
            return FuturesVolumeMultiple(GetMarketID(), GetUpperCode());
        else
            return CStockImpl::GetVolumeMultiple();
    }
    float GetPreSettlePrice() const override
    {
        if constexpr (L::kPreSettlePrice >= 0)
            return Field<float>(L::kPreSettlePrice, 0.0f);
        else
            return CStockImpl::GetPreSettlePrice();
    }
    bool IsSupportHGT() const override
    {
        // Any character other than '0' counts as support, a zero byte included, while a missing
        // record counts as no support.
        if constexpr (L::kHGT >= 0)
            return NotChar(L::kHGT, '0');
        else
            return CStockImpl::IsSupportHGT();
    }
    bool IsSupportSGT() const override
    {
        if constexpr (L::kSGT >= 0)
            return NotChar(L::kSGT, '0');
        else
            return CStockImpl::IsSupportSGT();
    }
    int32_t GetSGTTradingStatus() const override
    {
        if constexpr (L::kSGTTradingStatus >= 0)
            return Field<int32_t>(L::kSGTTradingStatus, 0);
        else
            return CStockImpl::GetSGTTradingStatus();
    }
    int32_t GetHGTTradingStatus() const override
    {
        if constexpr (L::kHGTTradingStatus >= 0)
            return Field<int32_t>(L::kHGTTradingStatus, 0);
        else
            return CStockImpl::GetHGTTradingStatus();
    }
    int32_t GetGZMultiLevel() const override
    {
        // The field is a single byte and is widened without sign, giving 0 to 255.
        if constexpr (L::kMultiLevel >= 0)
            return Field<uint8_t>(L::kMultiLevel, 0);
        else
            return CStockImpl::GetGZMultiLevel();
    }
    int32_t GetGZValuedate() const override
    {
        if constexpr (L::kValuedate >= 0)
            return Field<int32_t>(L::kValuedate, 0);
        else
            return CStockImpl::GetGZValuedate();
    }
    float GetGZDividendRate() const override
    {
        if constexpr (L::kDividendRate >= 0)
            return Field<float>(L::kDividendRate, 0.0f);
        else
            return CStockImpl::GetGZDividendRate();
    }
    char GetGZTransferStatus() const override
    {
        // A missing record answers the character 'N', not a zero byte, so callers can compare with
        // letters without a separate null case.
        if constexpr (L::kTransferStatus >= 0)
            return Field<char>(L::kTransferStatus, 'N');
        else
            return CStockImpl::GetGZTransferStatus();
    }
    char GetGZDividendStatus() const override
    {
        if constexpr (L::kDividendStatus >= 0)
            return Field<char>(L::kDividendStatus, 'N');
        else
            return CStockImpl::GetGZDividendStatus();
    }
    char GetGZStockLevel() const override
    {
        if constexpr (L::kStockLevel >= 0)
            return Field<char>(L::kStockLevel, 0);
        else
            return CStockImpl::GetGZStockLevel();
    }
    const char* GetGZBaseStock() const override
    {
        if constexpr (L::kBaseStock >= 0) {
            // Slot 0 is used here and slot 1 in GetGZYYStock, so a caller can hold both codes of a
            // stock at once. Asking another stock for the same code on the same thread replaces
            // the text, so copy it before comparing two stocks.
            const TStockDataRecord* r = GetStockRecord();
            return r ? BoundedCode10(r, L::kBaseStock, 0) : nullptr;
        } else {
            return CStockImpl::GetGZBaseStock();
        }
    }
    const char* GetGZYYStock() const override
    {
        if constexpr (L::kOfferStock >= 0) {
            const TStockDataRecord* r = GetStockRecord();
            return r ? BoundedCode10(r, L::kOfferStock, 1) : nullptr;
        } else {
            return CStockImpl::GetGZYYStock();
        }
    }
    char GetGZSellback() const override
    {
        if constexpr (L::kSellback >= 0)
            return Field<char>(L::kSellback, 0);
        else
            return CStockImpl::GetGZSellback();
    }
    char GetGZTransferShares() const override
    {
        if constexpr (L::kTransferShares >= 0)
            return Field<char>(L::kTransferShares, 0);
        else
            return CStockImpl::GetGZTransferShares();
    }
    int64_t GetGZYYZGB() const override
    {
        if constexpr (L::kYYZGB >= 0)
            return Field<int64_t>(L::kYYZGB, 0);
        else
            return CStockImpl::GetGZYYZGB();
    }
    int32_t GetGZYYBeginDate() const override
    {
        if constexpr (L::kYYBeginDate >= 0)
            return Field<int32_t>(L::kYYBeginDate, 0);
        else
            return CStockImpl::GetGZYYBeginDate();
    }
    int32_t GetGZYYEndDate() const override
    {
        if constexpr (L::kYYEndDate >= 0)
            return Field<int32_t>(L::kYYEndDate, 0);
        else
            return CStockImpl::GetGZYYEndDate();
    }
    uint8_t GetGZYYOfferStatus() const override
    {
        if constexpr (L::kOfferStatus >= 0)
            return Field<uint8_t>(L::kOfferStatus, 0);
        else
            return CStockImpl::GetGZYYOfferStatus();
    }
    EBondParam GetBondParam() const override
    {
        // The stored byte becomes the enumerator of the same number; a missing record gives the
        // enumerator numbered 0.
        if constexpr (L::kBondParam >= 0)
            return static_cast<EBondParam>(Field<uint8_t>(L::kBondParam, 0));
        else
            return CStockImpl::GetBondParam();
    }
    int32_t GetSupportRZRQ() const override
    {
        if constexpr (L::kSupportRZRQ >= 0)
            return Field<int32_t>(L::kSupportRZRQ, 0);
        else
            return CStockImpl::GetSupportRZRQ();
    }
    bool IsVotingDiff() const override
    {
        if constexpr (L::kVotingDiff >= 0)
            return IsOne(L::kVotingDiff);
        else
            return CStockImpl::IsVotingDiff();
    }
    bool IsNoPrifit() const override
    {
        if constexpr (L::kNoProfit >= 0)
            return IsOne(L::kNoProfit);
        else
            return CStockImpl::IsNoPrifit();
    }
    bool IsRegistration() const override
    {
        if constexpr (L::kRegistration >= 0) {
            // The rule needs the registration byte and the type word together, so the record is
            // fetched here once instead of through Field.
            const TStockDataRecord* r = GetStockRecord();
            if (r == nullptr)
                return false;
            return RegistrationRule(RecordField<uint8_t>(r, L::kRegistration), r->m_wType, GetMarketID());
        } else {
            return CStockImpl::IsRegistration();
        }
    }
    bool IsVIE() const override
    {
        if constexpr (L::kVIE >= 0)
            return IsOne(L::kVIE);
        else
            return CStockImpl::IsVIE();
    }
    bool IsFundHigherRise() const override
    {
        if constexpr (L::kFundHigherRise >= 0)
            return IsOne(L::kFundHigherRise);
        else
            return CStockImpl::IsFundHigherRise();
    }
    int32_t GetGZMaxReportNum() const override
    {
        if constexpr (L::kMaxReportNum >= 0)
            return Field<int32_t>(L::kMaxReportNum, 0);
        else
            return CStockImpl::GetGZMaxReportNum();
    }
    int32_t GetGZMinReportNum() const override
    {
        if constexpr (L::kMinReportNum >= 0)
            return Field<int32_t>(L::kMinReportNum, 0);
        else
            return CStockImpl::GetGZMinReportNum();
    }
    // This method, GetCapitalFlow, SaveCapitalFlow and UpdateCapitalFlowField are defined in the
    // .cpp, because they call into the capital-flow object.
    uint16_t GetStockCapitalSerialNo() const override;
    bool GetCapitalFlow(short nIndex, CCapitalFlow& out) const override;
    int32_t GetGZIssueMode() const override
    {
        // The default is -1 and not 0, so a missing record can be told from a stored 0.
        if constexpr (L::kIssueMode >= 0)
            return Field<int32_t>(L::kIssueMode, -1);
        else
            return CStockImpl::GetGZIssueMode();
    }
    int32_t GetDayTrading() const override
    {
        // Layouts store this value in one of two widths. The 32-bit field is tried first and would
        // win if a layout declared both; the one-byte field is widened without sign.
        if constexpr (L::kDayTrading32 >= 0)
            return Field<int32_t>(L::kDayTrading32, 0);
        else if constexpr (L::kDayTrading8 >= 0)
            return Field<uint8_t>(L::kDayTrading8, 0);
        else
            return CStockImpl::GetDayTrading();
    }
    bool SaveCapitalFlow(const uint8_t* pEntry, int nEntrySize, int nHeadSize, int nItemSize) override;
    bool UpdateCapitalFlowField(uint8_t cFieldID, float fValue) override;

private:
    // Common path of the fixed-size getters: fetch the record, then read or answer the default. T
    // has to match the width of the stored field, not the getter's return type; the widening
    // happens in the getter, as in GetGZMultiLevel.
    template <class T>
    T Field(int nOffset, T defaultValue) const
    {
        const TStockDataRecord* r = GetStockRecord();
        return r ? RecordField<T>(r, nOffset) : defaultValue;
    }
    const char* Text(int nOffset) const
    {
        const TStockDataRecord* r = GetStockRecord();
        return r ? RecordText(r, nOffset) : nullptr;
    }
    // Compares with the number 1, so the character '1' (49) is false. The default of 0 makes a
    // missing record false too.
    bool IsOne(int nOffset) const { return Field<uint8_t>(nOffset, 0) == 1; }
    // The null test is explicit because a missing record has to answer false, not "different from
    // c".
    bool NotChar(int nOffset, char c) const
    {
        const TStockDataRecord* r = GetStockRecord();
        return r != nullptr && RecordField<char>(r, nOffset) != c;
    }

    // Null until SetCapitalFlowData attaches an object; up to then the capital-flow methods answer
    // 0 or false.
    TStockCapitalFlow* m_pCapitalFlow = nullptr;  // SH, SZ: not owned
};

// The variants add no members of their own, so all state and behaviour sit in the template and the
// base.
class CStockImplSH final : public CStockImplT<TLayoutSH> {};
class CStockImplSZ final : public CStockImplT<TLayoutSZ> {};
class CStockImplBJ final : public CStockImplT<TLayoutBJ> {};
class CStockImplGZ final : public CStockImplT<TLayoutGZ> {};
class CStockImplHK final : public CStockImplT<TLayoutHK> {};
class CStockImplFutures final : public CStockImplT<TLayoutFutures> {};
class CStockImplLOF final : public CStockImplT<TLayoutLOF> {};
class CStockImplHY final : public CStockImplT<TLayoutHY> {};
class CStockImplZZINDEX final : public CStockImplT<TLayoutZZINDEX> {};
class CStockImplForex final : public CStockImplT<TLayoutForex> {};

// Keeps other source files from instantiating these classes themselves. A new variant needs a line
// here, a matching instantiation in the .cpp and a final class above.
extern template class CStockImplT<TLayoutSH>;
extern template class CStockImplT<TLayoutSZ>;
extern template class CStockImplT<TLayoutBJ>;
extern template class CStockImplT<TLayoutGZ>;
extern template class CStockImplT<TLayoutHK>;
extern template class CStockImplT<TLayoutFutures>;
extern template class CStockImplT<TLayoutLOF>;
extern template class CStockImplT<TLayoutHY>;
extern template class CStockImplT<TLayoutZZINDEX>;
extern template class CStockImplT<TLayoutForex>;
