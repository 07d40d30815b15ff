// The example host's finance line (--finance CODE): the finance record of one
// security as CStock and CCwsj3 give it to a host, with the exchange rates.
#include <cstdio>
#include <string>
#include <vector>

#include "MarketTable.h"
#include "QuoteHost.h"
#include "Stock.h"
#include "StockNowEx.h"

namespace {

// Formats with fewer than three places are fine: printf evaluates surplus arguments and ignores
// them. The text is cut at 127 bytes.
std::string Format(const char* format, double a, double b = 0, double c = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string Ratio(bool ok, float value) { return ok ? Format("%.2f", value) : std::string("-"); }

}  // namespace

// Returns the whole line for the first market that holds the code. With a record, *figures gets
// the line up to the exchange rates, without the ratios and the line feed; in the other two cases
// it equals the returned text. It must not be null, as each path writes to it.
std::string FinanceLine(const std::vector<char>& markets, const std::string& code, std::string* figures)
{
    for (char id : markets) {
        CStock stock(id, CString(code.c_str()));
        if (!stock.IsAvailable()) continue;
        std::string line = "Finance " + std::to_string(int(uint8_t(id))) + "," + code + " " +
                           GbkToUtf8(stock.GetName().GetString()) + ": ";
        CCwsj3 r;
        if (!stock.GetCwsj(r)) {
            line += "no finance record yet\n";
            *figures = line;
            return line;
        }
        const int report = r.GetInt(8);  // the report date (GetFinance2(1) gives it as a float, which rounds it)
        float pe = 0, pb = 0, turnover = 0;
        // The results are kept beside the values, so a ratio that could not be had prints as "-"
        // and not as 0.00.
        const bool hasPe = stock.GetShiyl(nullptr, &r, pe);
        const bool hasPb = stock.GetShijl(nullptr, &r, pb);
        const bool hasTurnover = stock.GetHuanshoulv(nullptr, &r, turnover);
        // The divisions are done on integers before the change to double: 20240131 gives 2024, 1
        // and 31, printed as 2024-01-31.
        line += Format("report %04.0f-%02.0f-%02.0f", report / 10000, report / 100 % 100, report % 100);
        line += Format(", shares %.3f bn (float %.3f bn)", r.GetFinance(1) / 1e9, r.GetFinance(7) / 1e9);
        line += Format(", EPS %.3f (period %.3f), net assets/share %.2f", r.GetFinance(33), r.GetFinance2(3),
                       r.GetFinance(34));
        line += Format("; USD/CNY %.4f, HKD/CNY %.4f", GetUSDCNY(), GetHKDCNY());
        *figures = line;
        line += "; P/E " + Ratio(hasPe, pe) + ", P/B " + Ratio(hasPb, pb) + ", turnover " +
                (hasTurnover ? Format("%.2f%%", turnover) : std::string("-")) + "\n";
        return line;
    }
    *figures = "Finance " + code + ": no main market holds it\n";
    // Also reached when the list of markets is empty.
    return *figures;
}
