// The finance reply parsers: result set 0 of a reply, one CFinanceData per
// row under the row's security key, and the md5 of the data from column "md5"
// of result set 1 (see FinanceTypes.h for the record layouts).
#include <cstring>
#include <iterator>
#include <string_view>

#include "DataServerExchangeCode.h"
#include "FinanceDataManager.h"
#include "MatrixCellRead.h"

namespace {

enum class ECellKind { Int, Double, FloatWidened, Text };

// One column of a layout and where it goes in the record.
struct TFinanceColumn {
    const char* name;
    int offset;
    ECellKind kind;
    int field;  // bytes of a text field
};

using K = ECellKind;
using F = CFinanceData;

constexpr TFinanceColumn kFundColumns[] = {
    {"listeddate", F::kFundListedDate, K::Int, 0},
    {"publdate", F::kFundPublDate, K::Int, 0},
    {"sc_startdate", F::kFundStartDate, K::Int, 0},
    {"sc_enddate", F::kFundEndDate, K::Int, 0},
    {"sc_endshares", F::kFundEndShares, K::Double, 0},
    {"sc_endshares", F::kFundEndShares2, K::Double, 0},
    {"nv_unitnetvalue", F::kFundUnitNetValue, K::FloatWidened, 0},
};

constexpr TFinanceColumn kBondColumns[] = {
    {"listeddate", F::kBondListedDate, K::Int, 0},
    {"bi_interesttype", F::kBondInterestType, K::Text, F::kBondInterestTypeField},
    {"ci_convtermstartdate", F::kBondConvStartDate, K::Int, 0},
    {"ci_convtermenddate", F::kBondConvEndDate, K::Int, 0},
    {"ci_callpriceend", F::kBondCallPriceEnd, K::Double, 0},
    {"icr_creditrating", F::kBondIssuerRating, K::Text, F::kBondRatingField},
    {"cr_creditrating", F::kBondRating, K::Text, F::kBondRatingField},
    {"ccp_convertprice", F::kBondConvertPrice, K::Double, 0},
    {"cra_issueamount", F::kBondIssueAmount, K::Double, 0},
    {"cra_remainingamount", F::kBondRemainingAmount, K::Double, 0},
    {"cra_lastconbdrate", F::kBondLastConvRate, K::Double, 0},
    {"ir_interestrate", F::kBondInterestRate, K::Double, 0},
    {"ir_currinterest", F::kBondCurrInterest, K::Double, 0},
    {"remain_years", F::kBondRemainYears, K::Double, 0},
    {"remain_interest", F::kBondRemainInterest, K::Double, 0},
    {"crepurpr_startdate", F::kBondPutStartDate, K::Int, 0},
    {"crepurpr_enddate", F::kBondPutEndDate, K::Int, 0},
    {"crepurpr_triggerprice", F::kBondPutTriggerPrice, K::Double, 0},
    {"credempr_triggerprice", F::kBondCallTriggerPrice, K::Double, 0},
    {"cv_pdmaturityvalue", F::kBondPdMaturityValue, K::Double, 0},
    {"cv_pdpremiumrate", F::kBondPdPremiumRate, K::Double, 0},
    {"cv_tradingday", F::kBondTradingDay, K::Int, 0},
    {"ccpi_ifoption", F::kBondIfOption, K::Int, 0},
};

constexpr TFinanceColumn kStockColumns[] = {
    {"enddate", F::kStockEndDate, K::Int, 0},
    {"roe", F::kStockRoe, K::Double, 0},
    {"operatingprofit", F::kStockOperatingProfit, K::Double, 0},
    {"npparentcompanyowners", F::kStockParentNetProfit, K::Double, 0},
    {"operatingrevenue", F::kStockOperatingRevenue, K::Double, 0},
    {"totalassets", F::kStockTotalAssets, K::Double, 0},
    {"sewithoutmi", F::kStockEquity, K::Double, 0},
    {"totalprofit", F::kStockTotalProfit, K::Double, 0},
    {"npparentcompanyownersyoy", F::kStockParentNetProfitYoy, K::Double, 0},
    {"operatingrevenueyoy", F::kStockOperatingRevenueYoy, K::Double, 0},
};

constexpr int kMaxColumns = static_cast<int>(std::size(kBondColumns));

// The column indexes of set 0 for a layout (-1 for a missing one) and of
// "tradingcode"; false when one is missing.
bool ResolveColumns(CMatrixData& set, const TFinanceColumn* columns, int count, int* indexes, int& codeIndex)
{
    bool all = true;
    codeIndex = set.GetColIndex("tradingcode");
    all = codeIndex >= 0;
    for (int i = 0; i < count; ++i) {
        indexes[i] = set.GetColIndex(columns[i].name);
        all = all && indexes[i] >= 0;
    }
    return all;
}

// Builds the record of each row and stores it under the row's key, a later row
// replacing an earlier one. A row whose code does not fit the record is skipped.
void ParseRows(CMatrixData& set, const TFinanceColumn* columns, int count, const int* indexes, int codeIndex,
               TFinanceTable& table)
{
    auto keyOf = [&](int row, CStockBase& key) {
        ReadSymbolKey(set, codeIndex, static_cast<unsigned>(row), key);
        return std::strlen(key.GetCode()) < static_cast<size_t>(CFinanceData::kCodeField);
    };
    // The cells of a row by index; a missing column (index -1) reads as 0,
    // as the getters read it.
    auto fill = [&](int row, CFinanceData& rec) {
        const unsigned r = static_cast<unsigned>(row);
        const TResponseCell* cells = TMatrixDataAccess::Row(set, r);
        for (int i = 0; i < count; ++i) {
            const TFinanceColumn& c = columns[i];
            const int col = indexes[i];
            switch (c.kind) {
            case K::Int: rec.SetInt(c.offset, col < 0 ? 0 : MatrixCell::ReadInt(cells[col])); break;
            case K::Double: rec.SetDouble(c.offset, col < 0 ? 0.0 : MatrixCell::ReadDouble(cells[col])); break;
            case K::FloatWidened:
                rec.SetDouble(c.offset, col < 0 ? 0.0 : static_cast<double>(MatrixCell::ReadFloat(cells[col])));
                break;
            case K::Text: {
                const CString& text = set.GetCellDataString(indexes[i], r);
                rec.SetText(c.offset, c.field, text.GetString(), text.GetLength());
                break;
            }
            }
        }
    };
    table.Build(set.GetRowCount(), keyOf, fill);
}

// The text of column "md5" in row 0 of set 1, when there is one.
void ReadMd5(CMatrixResponseData& reply, CString& md5)
{
    if (reply.GetMatrixDataSize() < 2) return;
    CMatrixData& set = reply.GetMatrixData(1);
    const int col = set.GetColIndex("md5");
    if (col >= 0 && set.GetRowCount() > 0) md5 = set.GetCellDataString(col, 0);
}

enum class EParseRule {
    AllColumnsRowsFirst,  // fund: stop on an empty set 0, then on a missing column
    AllColumns,           // bond: stop on a missing column; an empty set 0 still gives the md5
    AnyColumns,           // stock: stop on an empty set 0; a missing column reads as 0
};

void Parse(CString& md5, CMatrixResponseData& reply, TFinanceTable& table, const TFinanceColumn* columns,
           int count, EParseRule rule)
{
    md5.Empty();
    if (reply.GetMatrixDataSize() == 0) return;
    CMatrixData& set = reply.GetMatrixData(0);
    if (rule != EParseRule::AllColumns && set.GetRowCount() == 0) return;
    int indexes[kMaxColumns];
    int codeIndex = -1;
    const bool all = ResolveColumns(set, columns, count, indexes, codeIndex);
    if (!all && rule != EParseRule::AnyColumns) return;
    ParseRows(set, columns, count, indexes, codeIndex, table);
    ReadMd5(reply, md5);
}

}  // namespace

void ReadSymbolKey(CMatrixData& set, int col, unsigned row, CStockBase& key)
{
    // ASCII text reads the same converted or not: the received bytes serve
    // without a conversion.
    int length = -1;
    const char* bytes = set.GetCellDataStringQuick(col, row, &length);
    bool ascii = length > 0;
    for (int i = 0; ascii && i < length; ++i) ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii)
        DataServerSymbleToStockBase(std::string_view(bytes, static_cast<size_t>(length)), key);
    else
        DataServerSymbleToStockBase(set.GetCellDataString(col, row), key);
}

void CFinanceDataManager::ParseFundFinance(CString& md5, CMatrixResponseData& reply, TFinanceTable& table)
{
    Parse(md5, reply, table, kFundColumns, static_cast<int>(std::size(kFundColumns)), EParseRule::AllColumnsRowsFirst);
}

void CFinanceDataManager::ParseBondFinance(CString& md5, CMatrixResponseData& reply, TFinanceTable& table)
{
    Parse(md5, reply, table, kBondColumns, static_cast<int>(std::size(kBondColumns)), EParseRule::AllColumns);
}

void CFinanceDataManager::ParseStockFinance(CString& md5, CMatrixResponseData& reply, TFinanceTable& table)
{
    Parse(md5, reply, table, kStockColumns, static_cast<int>(std::size(kStockColumns)), EParseRule::AnyColumns);
}
