/*
 * Builds two text lines about one security, its finance figures and its stock-connect holdings,
 * and prints a line only when it differs from the one last printed. Both line builders look the
 * security up afresh on each call and keep nothing; the object holds the last lines, the count of
 * printed lines and the commit flag. Its requester owns the three list requests, which the first
 * Poll that finds the data server connected commits. Stop cancels them and clears the flag, so a
 * connected Poll after Stop would commit them again.
 */
#include "QuoteHostDsFinance.h"

#include <cinttypes>
#include <cstdarg>
#include <iterator>
#include <utility>

#include "FinanceDataAsk.h"
#include "QuoteHost.h"
#include "Stock.h"
#include "vekdatabase/vekdatabase.h"

namespace {

constexpr ELGTDataType kLists[] = {eLgtHsgt, eLgtGgtH, eLgtGgtS};

// The separate declaration carries the attribute, which lets the compiler check the arguments
// against the format; GCC does not accept it in this place on a definition.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    // Longer text is cut to 255 bytes and still terminated, so the formats used here have to stay
    // short.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Date(int32_t yyyymmdd)
{
    // Zero and negative dates print as "-". 20240131 splits into 2024, 202401 % 100 = 1 and 31,
    // giving "2024-01-31".
    if (yyyymmdd <= 0) return "-";
    return Printf("%04d-%02d-%02d", yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100);
}

// The security of the first market holding the code, with its "market,code name" title.
bool FindStock(const std::vector<char>& markets, const std::string& code, CStock* found, std::string* title)
{
    // The order of the markets decides when several hold the same code: the first available one
    // wins.
    for (char id : markets) {
        CStock stock(id, CString(code.c_str()));
        if (!stock.IsAvailable()) continue;
        *found = stock;
        *title = std::to_string(int(uint8_t(id))) + "," + code + " " + GbkToUtf8(stock.GetName().GetString());
        return true;
    }
    // The outputs are left untouched here, so callers must not use them after false.
    return false;
}

// The record's fields are read by kind, so the type has to belong to the same security as the
// record.
std::string Figures(const CFinanceData& r, uint16_t stockType)
{
    using F = CFinanceData;
    // The high byte of the type word picks the kind: 0x0201 >> 8 is 0x02.
    switch (stockType >> 8) {
    case 0x02:
        return "report " + Date(r.GetInt(F::kStockEndDate)) +
               Printf(", revenue %.2f (yoy %.2f%%), net profit %.2f (yoy %.2f%%), ROE %.2f%%, assets %.2f, equity %.2f",
                      r.GetDouble(F::kStockOperatingRevenue), r.GetDouble(F::kStockOperatingRevenueYoy),
                      r.GetDouble(F::kStockParentNetProfit), r.GetDouble(F::kStockParentNetProfitYoy),
                      r.GetDouble(F::kStockRoe), r.GetDouble(F::kStockTotalAssets), r.GetDouble(F::kStockEquity));
    case 0x05:
        return "listed " + Date(r.GetInt(F::kFundListedDate)) + ", period end " + Date(r.GetInt(F::kFundEndDate)) +
               Printf(", shares %.2f, unit net value %.4f", r.GetDouble(F::kFundEndShares),
                      r.GetDouble(F::kFundUnitNetValue));
    case 0x03: {
        // One byte more than the field's width, to leave room for a terminator, as the text is
        // printed with %s.
        char rating[F::kBondRatingField + 1];
        r.GetText(F::kBondRating, F::kBondRatingField, rating);
        return "listed " + Date(r.GetInt(F::kBondListedDate)) +
               Printf(", conversion price %.2f, remaining %.2f, rating %s", r.GetDouble(F::kBondConvertPrice),
                      r.GetDouble(F::kBondRemainingAmount), *rating ? rating : "-");
    }
    default:
        return "figures of another kind";
    }
}

}  // namespace

std::string DataServerFinanceLine(const std::vector<char>& markets, const std::string& code)
{
    CStock stock;
    std::string title;
    if (!FindStock(markets, code, &stock, &title)) return "Data-server finance " + code + ": no main market holds it\n";
    CFinanceData r;
    // The security is known but its record is not there yet; a later call can give the figures,
    // and Poll then prints the changed line.
    if (!stock.GetFinance(r)) return "Data-server finance " + title + ": no figures yet\n";
    return "Data-server finance " + title + ": " + Figures(r, stock.GetStockType()) + "\n";
}

std::string HoldingsLine(const std::vector<char>& markets, const std::string& code)
{
    CStock stock;
    std::string title;
    if (!FindStock(markets, code, &stock, &title)) return "Holdings " + code + ": no main market holds it\n";
    // The line has its three parts in a fixed order; a getter that returns false leaves "-" in its
    // part only.
    std::string line = "Holdings " + title + ": northbound ";
    TNorthSouthFundHsgt north{};
    if (stock.GetNorthSouthFundHsgt(north))
        line += Printf("shares %" PRId64 ", value %" PRId64 ", pct %" PRId64 ", net prev %" PRId64
                       ", change prev %" PRId64,
                       north.m_nHoldingShares, north.m_nHoldValue, north.m_nPctHoldingShares, north.m_nNetAmountPrev,
                       north.m_nHoldChgPrev);
    else
        line += "-";
    // Pairs a label with a pointer to the CStock getter, so both southbound lists share one call
    // and one format.
    const struct {
        const char* name;
        bool (CStock::*get)(TNorthSouthFundGgtHS&);
    } south[] = {{"GgtH", &CStock::GetNorthSouthFundGgtH}, {"GgtS", &CStock::GetNorthSouthFundGgtS}};
    for (const auto& s : south) {
        TNorthSouthFundGgtHS h{};
        line += std::string("; southbound ") + s.name + " ";
        if ((stock.*s.get)(h))
            line += Printf("shares %" PRId64 ", value %" PRId64 ", pct float %" PRId64 ", net prev %" PRId64,
                           h.m_nHoldingShares, h.m_nHoldValue, h.m_nPctFloatShares, h.m_nNetAmountPrev);
        else
            line += "-";
    }
    return line + "\n";
}

// Holds the three holdings subscriptions; their answers need nothing more (Poll reads the lists).
class CQuoteHostDsFinance::CRequester : public CAskInterface {
public:
    CRequester()
    {
        // Both arrays run in step: the request at index i asks for the list type at index i.
        for (size_t i = 0; i < std::size(kLists); ++i) {
            m_pLists[i] = new CLgtDataAsk();
            m_pLists[i]->PrepareReqParam(kLists[i]);
        }
    }
    ~CRequester() override
    {
        // The requests made in the constructor are given up through Release and not deleted
        // directly.
        for (CLgtDataAsk* ask : m_pLists) ask->Release();
    }
    void OnReply(CAsk*) override {}

    CLgtDataAsk* m_pLists[std::size(kLists)];
};

CQuoteHostDsFinance::CQuoteHostDsFinance(std::string code)
    : m_strCode(std::move(code)), m_pRequester(std::make_unique<CRequester>())
{
}

// Defaulted here and not in the header, because unique_ptr needs the complete CRequester to
// destroy it.
CQuoteHostDsFinance::~CQuoteHostDsFinance() = default;

void CQuoteHostDsFinance::Poll(std::FILE* out, const std::vector<char>& markets, bool marketsShown,
                               bool dataServerConnected)
{
    // Stands before the markets check, so the subscriptions start even while the markets are not
    // installed. The flag keeps later polls from committing again.
    if (!m_bCommitted && dataServerConnected) {
        m_bCommitted = true;
        for (CLgtDataAsk* ask : m_pRequester->m_pLists) m_pRequester->CommitAsk(ask);
    }
    if (!marketsShown) return;
    // Both lines are rebuilt on each poll and paired with the stored text to compare with. The
    // stored texts start empty and the builders return at least a message, so the first pass
    // prints both. The loop variable is a copy of the pair, which makes moving the line out of it
    // valid.
    for (auto [line, shown] : {std::pair{DataServerFinanceLine(markets, m_strCode), &m_strFinance},
                               std::pair{HoldingsLine(markets, m_strCode), &m_strHoldings}}) {
        if (line == *shown) continue;
        std::fputs(line.c_str(), out);
        *shown = std::move(line);
        ++m_nLines;
    }
    // Pushes the lines out at once even when the output is a pipe or file, which stdio buffers in
    // blocks.
    std::fflush(out);
}

void CQuoteHostDsFinance::Stop()
{
    // Without a commit there is nothing to cancel, so a second Stop does nothing.
    if (!m_bCommitted) return;
    m_bCommitted = false;
    for (CLgtDataAsk* ask : m_pRequester->m_pLists) m_pRequester->CancelAsk(ask);
}
