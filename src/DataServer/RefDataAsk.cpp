/*
 * Builds the requests for reference data and takes in their replies. A Set method loads the
 * configured request and fills its placeholders, among them the md5 of the data already held.
 * OnThreadResponse then parses the reply into stock pairs, or keeps its raw bytes, and takes the
 * new md5 from the second result set, while OnResponse only records the result code. Raw replies
 * are turned into delisting or vote records separately, by the ParseRspData methods, which fill a
 * map the caller passes in.
 */
#include "RefDataAsk.h"

#include "ClassManager.h"
#include "GbkText.h"
#include "DataServerExchangeCode.h"
#include "MatrixResponseData.h"
#include "RefDataLinks.h"
#include "Stock.h"

namespace {

// md5 of a reference reply: column "md5" of row 0 of set 1 (unchanged when
// there is none).
void TakeMd5(CMatrixResponseData& reply, CString& md5)
{
    if (reply.GetMatrixDataSize() < 2)
        return;
    CMatrixData& set = reply.GetMatrixData(1);
    if (set.GetRowCount() > 0 && set.GetColIndex("md5") >= 0)
        md5 = set.GetCellDataString("md5", 0);
}

CStockBase KeyOf(CMatrixData& set, int exchangeCol, int codeCol, unsigned row)
{
    // The exchange is converted before the code is read, because both reads return the set's one
    // text field and the second overwrites the first.
    const char market = DataServerExchangeCodeToMarketID(set.GetCellDataString(exchangeCol, row));
    CStockBase key;
    // A pair that SetStock refuses gives a cleared key. The vote parser skips rows whose key has
    // no market; the pair parser stores the key as it is.
    if (!key.SetStock(market, set.GetCellDataString(codeCol, row)))
        key.Clear();
    return key;
}

// Column indexes by name; false when any one is missing.
template <size_t N>
bool FindColumns(CMatrixData& set, const char* const (&names)[N], int (&cols)[N])
{
    // Stops at the first missing name and leaves the later entries of cols unset, so callers must
    // not use cols after false.
    for (size_t i = 0; i < N; ++i)
        if ((cols[i] = set.GetColIndex(names[i])) < 0)
            return false;
    return true;
}

}  // namespace

// ---- CMarketRefAsk ----------------------------------------------------------

CMarketRefAsk::CMarketRefAsk() = default;
CMarketRefAsk::~CMarketRefAsk() = default;

bool CMarketRefAsk::SetMarketRefAsk(ERefTypeId type, const CString& md5)
{
    m_eType = type;
    InitFromAskConfig("MarketRef");
    CString text;
    text.Format("%d", static_cast<int>(type));
    SetAskDataValue("[typeid]", text);
    SetAskDataValue("[md5]", md5);
    return true;
}

// Replaces the pairs and the md5 together. Each early return comes before the clear, so a reply
// that does not qualify leaves both as they were. With related set, the second security of a pair
// is read as well; with needRows, a list without rows does not qualify, while otherwise it empties
// the pairs.
void CMarketRefAsk::ParsePairReply(const void* data, unsigned length, const char* exchangeColumn, bool related,
                                   bool needRows)
{
    if (length == 0 || data == nullptr)
        return;
    CMatrixResponseData reply;
    reply.ParseData(static_cast<const char*>(data), static_cast<int>(length), IsGB2312Switch());
    // Exactly two sets are expected: the list in set 0 and its md5 in set 1.
    if (reply.GetMatrixDataSize() != 2)
        return;
    CMatrixData& set = reply.GetMatrixData(0);
    // A pair needs the code and the exchange of its first security.
    const char* const names[] = {"tradingcode", exchangeColumn};
    // Filled in the order of names: cols[0] is the code and cols[1] the exchange, hence the
    // swapped arguments to KeyOf below.
    int cols[2];
    if ((needRows && set.GetRowCount() < 1) || !FindColumns(set, names, cols))
        return;
    const int refCode = related ? set.GetColIndex("ref_tradingcode") : -1;
    const int refExchange = related ? set.GetColIndex("ref_exchange") : -1;
    // The second security needs both columns; if either is missing, m_RefStock keeps its default
    // in every pair.
    const bool twoSided = refCode >= 0 && refExchange >= 0;
    m_vecPairs.clear();
    const int rows = set.GetRowCount();
    m_vecPairs.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        TStockRef pair;
        pair.m_Stock = KeyOf(set, cols[1], cols[0], row);
        if (twoSided)
            pair.m_RefStock = KeyOf(set, refExchange, refCode, row);
        m_vecPairs.push_back(pair);
    }
    // Taken last, so the md5 never moves on for a list that was turned down above.
    TakeMd5(reply, m_strMd5);
}

void CMarketRefAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    if (result == 0)
        ParsePairReply(data, length, "exchange", true, false);
}

// The data is left alone here; parsing it is the job of OnThreadResponse.
void CMarketRefAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

// ---- HSGTRefAsk -------------------------------------------------------------

bool HSGTRefAsk::SetHSGTRefAsk(ERefTypeId type, const CString& md5)
{
    m_eType = type;
    InitFromAskConfig("HSGTRef");
    if (type == eRefHuGuTong) {
        SetAskDataValue("[marketcode]", "HGT");
        SetAskDataValue("[exchangecode]", "SSE");
    } else if (type == eRefShenGuTong) {
        SetAskDataValue("[marketcode]", "SGT");
        SetAskDataValue("[exchangecode]", "SZSE");
    } else {
        // The type is already stored by now, but the market, exchange and md5 placeholders are not
        // filled, so the caller has to drop the request on false.
        return false;
    }
    SetAskDataValue("[md5]", md5);
    return true;
}

void HSGTRefAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    // An empty list leaves the pairs and the md5 as they were.
    if (result == 0)
        ParsePairReply(data, length, "exchangecode", false, true);
}

// ---- raw-reply requests -----------------------------------------------------

void CRefRawDataAsk::OnThreadResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    if (result != 0 || length == 0 || data == nullptr)
        return;
    const char* bytes = static_cast<const char*>(data);
    // The reply is copied whole, whether or not it decodes, because the bytes themselves are what
    // later parsing works on.
    m_vecRaw.assign(bytes, bytes + length);
    CMatrixResponseData reply;
    reply.ParseData(bytes, static_cast<int>(length), IsGB2312Switch());
    TakeMd5(reply, m_strMd5);
}

void CRefRawDataAsk::OnResponse(int result, void*, uint16_t, void*, unsigned) { SetResultCode(result); }

bool CDelistingStockAsk::SetDelistingStockAsk(const CString& md5)
{
    InitFromAskConfig("DelistingStock");
    SetAskDataValue("[tradingcode]", "");
    SetAskDataValue("[md5]", md5);
    return true;
}

// Fills out with one record per stock. If the reply does not decode or lacks one of the seven
// columns, out keeps its content; a reply with the columns but no rows empties it.
void CDelistingStockAsk::ParseRspData(const char* data, int length, std::map<CStockBase, TDelistingStk>& out)
{
    CMatrixResponseData reply;
    reply.ParseData(data, length, IsGB2312Switch());
    // Needs no test of the set count: without sets this is the shared empty set, and FindColumns
    // fails on it.
    CMatrixData& set = reply.GetMatrixData(0);
    static constexpr const char* kNames[] = {"tradingcode", "tradeexplain", "tradetype", "tradetime",
                                             "removetime",  "publdate",     "secucategorycode"};
    int cols[7];
    if (!FindColumns(set, kNames, cols))
        return;
    out.clear();
    const int rows = set.GetRowCount();
    for (int row = 0; row < rows; ++row) {
        TDelistingStk record;
        DataServerSymbleToStockBase(set.GetCellDataString(cols[0], row), record.m_Stock);
        record.m_strExplain = set.GetCellDataString(cols[1], row);
        record.m_strTradeType = set.GetCellDataString(cols[2], row);
        record.m_strStart = set.GetCellDataString(cols[3], row);
        record.m_strLastDay = set.GetCellDataString(cols[4], row);
        record.m_strPublDate = set.GetCellDataString(cols[5], row);
        record.m_strCategoryCode = set.GetCellDataString(cols[6], row);
        // A later row for the same stock replaces the earlier one.
        out[record.m_Stock] = record;
    }
}

bool CStockVoteInfoAsk::SetStockVoteInfoAsk(const CString& md5)
{
    InitFromAskConfig("StockVoteInfo");
    SetAskDataValue("[md5]", md5);
    return true;
}

// Works like the delisting parser, with out untouched unless all six columns exist, but keeps only
// rows that have a valid key and pass IsHqNeedTip.
void CStockVoteInfoAsk::ParseRspData(const char* data, int length, std::map<CStockBase, TStockVoteInfo>& out)
{
    CMatrixResponseData reply;
    reply.ParseData(data, length, IsGB2312Switch());
    CMatrixData& set = reply.GetMatrixData(0);
    static constexpr const char* kNames[] = {"market", "stkcode", "ann_date", "meeting_date", "smtgrec_date", "date"};
    int cols[6];
    if (!FindColumns(set, kNames, cols))
        return;
    out.clear();
    const int rows = set.GetRowCount();
    for (int row = 0; row < rows; ++row) {
        const CStockBase key = KeyOf(set, cols[0], cols[1], row);
        // Without this, rows with an unusable code would all fall on the same cleared key.
        if (key.GetMarketID() == CStockBase::kNoMarket)
            continue;
        TStockVoteInfo record;
        record.m_Stock = key;
        record.m_AnnDate = CSmartTime::StringToSmtime(set.GetCellDataString(cols[2], row));
        record.m_MeetingDate = CSmartTime::StringToSmtime(set.GetCellDataString(cols[3], row));
        record.m_RegDate = CSmartTime::StringToSmtime(set.GetCellDataString(cols[4], row));
        record.m_DataDate = CSmartTime::StringToSmtime(set.GetCellDataString(cols[5], row));
        // Asked only once the four dates are filled in. A later row that fails the test does not
        // remove an earlier record of the same stock.
        if (record.IsHqNeedTip())
            out[key] = record;
    }
}

// ---- TDelistingStk ----------------------------------------------------------

CString TDelistingStk::GetTips(bool lineBreak) const
{
    // The text names both dates, so with either one missing there is no tip at all.
    if (m_strStart.IsEmpty() || m_strLastDay.IsEmpty())
        return CString();
    const CSmartTime start = CSmartTime::StringToSmtime(m_strStart);
    const CSmartTime last = CSmartTime::StringToSmtime(m_strLastDay);
    CStock stock(m_Stock);
    CString name = stock.GetName(true);
    // The record's own name is only the fallback for a stock whose name CStock does not give.
    if (name.IsEmpty())
        name = m_strName;
    CString tips;
    // The arguments must match the format constant in number and order: name, code, three numbers
    // for the start date, the optional line break, three for the last day, and the name again.
    tips.Format(kGbkDelistingTipsFormat, name.GetString(), m_Stock.GetCode(), start.GetYear(), start.GetMonth(),
                start.GetDay(), lineBreak ? "\r\n" : "", last.GetYear(), last.GetMonth(), last.GetDay(),
                name.GetString());
    return tips;
}
