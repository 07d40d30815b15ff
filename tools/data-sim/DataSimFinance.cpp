// Finance and holdings replies of the loopback data server (see DataSimFinance.h).
#include "DataSimFinance.h"

// Must stand before md5.h: Crypto++ declares CryptoPP::Weak, through which Md5Hex names MD5, just
// when this macro is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <cstdio>
#include <memory>

#include "DataServerExchangeCode.h"
#include "SecurityMap.h"  // RequestValue
#include "respparser/ResultSetEncoder.h"

namespace datasim {
namespace {

// A trading code with its seed. Every generated cell of a row is computed from the seed, so the
// same code gives the same row in each reply.
struct TCode {
    std::string symbol;
    uint32_t seed;
};

// Folds v into h in wrapping 32-bit arithmetic. The order of the arguments matters, and two zeros
// still give a nonzero result. A change here alters the generated figures and with them the md5 of
// each category.
uint32_t Mix(uint32_t h, uint32_t v)
{
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
    return h;
}

uint32_t SeedOf(const std::string& symbol)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
    return h;
}

std::string Symbol(const std::string& code, char market)
{
    return code + "." + MarketIDToDataServerExchangeCode(market);
}

// Pads the number with zeros to the width: Code("510", 7, 3) gives "510007".
std::string Code(const char* prefix, int i, int width)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*d", prefix, width, i);
    return buf;
}

// The order in which codes are added here is the row order of the tables. The finance md5 covers
// it, so a reordering counts as changed data. An unknown kind gives an empty list.
std::vector<TCode> Codes(const std::vector<sampledata::Market>& markets, const std::string& kind)
{
    std::vector<TCode> out;
    auto add = [&](const std::string& symbol) { out.push_back({symbol, SeedOf(symbol)}); };
    if (kind == "stock" || kind == "hsgt") {
        for (const sampledata::Market& m : markets) {
            int n = 0;
            for (const sampledata::Security& s : m.securities) {
                if ((s.type & 0xFF00) != 0x200) continue;
                // n counts just the securities that passed the type test and restarts with each
                // market. For "hsgt" the even positions are taken: five shares give the first,
                // third and fifth.
                if (kind == "stock" || n % 2 == 0) add(Symbol(s.code, static_cast<char>(m.id)));
                ++n;
            }
        }
    } else if (kind == "fund") {
        for (int i = 1; i <= 20; ++i) add(Symbol(Code("510", i, 3), 0));
        for (int i = 1; i <= 20; ++i) add(Symbol(Code("159", i, 3), 1));
    } else if (kind == "bond") {
        for (int i = 1; i <= 10; ++i) add(Symbol(Code("113", i, 3), 0));
        for (int i = 1; i <= 10; ++i) add(Symbol(Code("123", i, 3), 1));
    } else if (kind == "ggth" || kind == "ggts") {
        // Multiples of 7 from 7 to 84 give five-digit codes, "00007" to "00084" for "ggth" and
        // "01007" to "01084" for "ggts", under market 72.
        for (int i = 1; i <= 12; ++i) add(Symbol(Code(kind == "ggth" ? "00" : "01", i * 7, 3), 72));
    }
    return out;
}

// A figure in [0, range) with two decimals, made from the security and the column.
double Figure(uint32_t seed, int column, double range)
{
    const uint32_t h = Mix(seed, static_cast<uint32_t>(column) * 2654435761u);
    return static_cast<double>(h % static_cast<uint32_t>(range * 100)) / 100.0;
}

// Makes a yyyymmdd number within the given year. The day ends at 28 so that it exists in every
// month. A hash of 100 and the year 2025 give month 100 % 12 + 1 = 5 and day 100 % 28 + 1 = 17, so
// 20250517.
int32_t Date(uint32_t seed, int column, int year)
{
    const uint32_t h = Mix(seed, static_cast<uint32_t>(column));
    return year * 10000 + static_cast<int32_t>(h % 12 + 1) * 100 + static_cast<int32_t>(h % 28 + 1);
}

enum class EKind { Int, Double, Text };
struct TColumn {
    const char* name;
    EKind kind;
    double range;  // doubles: the range; ints: the year of a date, 0 a small count
};

// An empty list marks an unknown category, which FinanceMd5 and FinanceBody test for. The position
// of a column goes into the hash of its numbers, so inserting one in the middle changes the
// figures of the numeric columns after it as well as the category's md5.
const std::vector<TColumn>& Columns(const std::string& category)
{
    static const std::vector<TColumn> kFund = {
        {"listeddate", EKind::Int, 2015},   {"publdate", EKind::Int, 2025},    {"sc_startdate", EKind::Int, 2025},
        {"sc_enddate", EKind::Int, 2025},   {"sc_endshares", EKind::Double, 1e9}, {"nv_unitnetvalue", EKind::Double, 5},
    };
    static const std::vector<TColumn> kBond = {
        {"listeddate", EKind::Int, 2020},          {"bi_interesttype", EKind::Text, 0},
        {"ci_convtermstartdate", EKind::Int, 2021}, {"ci_convtermenddate", EKind::Int, 2027},
        {"ci_callpriceend", EKind::Double, 120},    {"icr_creditrating", EKind::Text, 0},
        {"cr_creditrating", EKind::Text, 0},        {"ccp_convertprice", EKind::Double, 50},
        {"cra_issueamount", EKind::Double, 5e9},    {"cra_remainingamount", EKind::Double, 5e9},
        {"cra_lastconbdrate", EKind::Double, 1},    {"ir_interestrate", EKind::Double, 3},
        {"ir_currinterest", EKind::Double, 2},      {"remain_years", EKind::Double, 6},
        {"remain_interest", EKind::Double, 10},     {"crepurpr_startdate", EKind::Int, 2025},
        {"crepurpr_enddate", EKind::Int, 2026},     {"crepurpr_triggerprice", EKind::Double, 30},
        {"credempr_triggerprice", EKind::Double, 60}, {"cv_pdmaturityvalue", EKind::Double, 110},
        {"cv_pdpremiumrate", EKind::Double, 40},    {"cv_tradingday", EKind::Int, 0},
        {"ccpi_ifoption", EKind::Int, 0},
    };
    static const std::vector<TColumn> kStock = {
        {"enddate", EKind::Int, 2025},           {"roe", EKind::Double, 30},
        {"operatingprofit", EKind::Double, 1e9}, {"npparentcompanyowners", EKind::Double, 1e9},
        {"operatingrevenue", EKind::Double, 1e10}, {"totalassets", EKind::Double, 1e11},
        {"sewithoutmi", EKind::Double, 5e10},    {"totalprofit", EKind::Double, 1e9},
        {"npparentcompanyownersyoy", EKind::Double, 60}, {"operatingrevenueyoy", EKind::Double, 60},
    };
    static const std::vector<TColumn> kNone;
    return category == "fund" ? kFund : category == "bond" ? kBond : category == "stock" ? kStock : kNone;
}

// A rating is picked from the seed and the first letter of the column name, so "icr_creditrating"
// and "cr_creditrating" draw separately and can differ for one bond. Any text column other than
// "bi_interesttype" gets a rating.
const char* BondText(const char* column, uint32_t seed)
{
    static const char* const kTypes[] = {"Fixed", "Progressive", "Floating"};
    static const char* const kRatings[] = {"AAA", "AA+", "AA", "AA-", "A+"};
    if (std::string(column) == "bi_interesttype") return kTypes[seed % 3];
    return kRatings[Mix(seed, column[0]) % 5];
}

// Set 0 of a category: every column, and the rows unless withRows is false.
void EncodeFinanceSet(CResultSetEncoder& enc, const std::vector<sampledata::Market>& markets,
                      const std::string& category, bool withRows)
{
    const std::vector<TColumn>& columns = Columns(category);
    enc.BeginSet();
    enc.AddColumn("tradingcode", CELL_TEXT);
    for (const TColumn& c : columns)
        enc.AddColumn(c.name, c.kind == EKind::Int ? CELL_INT32 : c.kind == EKind::Double ? CELL_DOUBLE : CELL_TEXT);
    if (!withRows) return;
    for (const TCode& code : Codes(markets, category)) {
        enc.BeginRow();
        enc.AddText(code.symbol);
        int i = 0;
        for (const TColumn& c : columns) {
            ++i;
            // Cells must follow in the order the columns were declared. For an integer column the
            // range decides: 2025 gives a date in that year, 0 a count from 0 to 499.
            if (c.kind == EKind::Text)
                enc.AddText(BondText(c.name, code.seed));
            else if (c.kind == EKind::Double)
                enc.AddReal(Figure(code.seed, i, c.range));
            else if (c.range > 0)
                enc.AddInt(Date(code.seed, i, static_cast<int>(c.range)));
            else
                enc.AddInt(static_cast<int64_t>(Mix(code.seed, i) % 500));
        }
    }
}

// Gives 32 lower-case digits. FinanceBody compares them as text, so an md5 held in upper case
// counts as different.
std::string Md5Hex(const std::vector<uint8_t>& bytes)
{
    CryptoPP::Weak::MD5 md5;
    uint8_t digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    md5.CalculateDigest(digest, bytes.data(), bytes.size());
    std::string hex;
    CryptoPP::HexEncoder encoder(new CryptoPP::StringSink(hex), false);
    encoder.Put(digest, sizeof digest);
    encoder.MessageEnd();
    return hex;
}

std::string ToString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Encodes the full table on its own, with the rows and without the md5 set, so the value depends
// on the data alone. It is computed anew on each call.
std::string FinanceMd5(const std::vector<sampledata::Market>& markets, const std::string& category)
{
    if (Columns(category).empty()) return "";
    CResultSetEncoder enc;
    EncodeFinanceSet(enc, markets, category, true);
    return Md5Hex(enc.Finish());
}

std::string FinanceBody(const std::vector<sampledata::Market>& markets, const std::string& category,
                        const std::string& heldMd5)
{
    if (Columns(category).empty()) return "";
    const std::string md5 = FinanceMd5(markets, category);
    CResultSetEncoder enc;
    // An empty or outdated heldMd5 differs from the md5 and brings the rows along.
    EncodeFinanceSet(enc, markets, category, heldMd5 != md5);
    enc.BeginSet();
    enc.AddColumn("md5", CELL_TEXT);
    enc.BeginRow();
    enc.AddText(md5);
    return ToString(enc.Finish());
}

std::string HoldingsBody(const std::vector<sampledata::Market>& markets, const std::string& market)
{
    static const char* const kHsgt[] = {
        "hold_count",    "holding_shares", "hold_value",    "pct_holding_shares", "hold_cost",    "continuous_hold",
        "net_amount_prev", "hold_chg_prev", "net_amount_3d", "hold_chg_3d",       "net_amount_5d", "hold_chg_5d",
        "net_amount_20d", "hold_chg_20d",  "net_amount_60d", "hold_chg_60d",      "freeshare"};
    static const char* const kGgt[] = {"holding_shares",  "hold_value",         "pct_float_shares", "pct_tot_shares",
                                       "hold_shares_chg", "hold_shares_chg_ratio", "hold_chg_float_pct",
                                       "net_amount_prev", "hold_chg_prev",      "freeshare"};
    const bool north = market == "0";
    if (!north && market != "4" && market != "3") return "";
    const std::vector<TCode> codes = Codes(markets, north ? "hsgt" : market == "4" ? "ggth" : "ggts");
    const char* const* names = north ? kHsgt : kGgt;
    // Must equal the lengths of kHsgt and kGgt, as the pointer in names carries no length.
    const int count = north ? 17 : 10;
    CResultSetEncoder enc;
    enc.BeginSet();
    enc.AddColumn("tradingcode", CELL_TEXT);
    for (int i = 0; i < count; ++i) enc.AddColumn(names[i], CELL_INT64);
    for (const TCode& code : codes) {
        enc.BeginRow();
        enc.AddText(code.symbol);
        // The hash gives 0 to 99999999, and every third column (index 2, 5, 8 and so on) is
        // lowered by 50000000 so that negative values occur: a remainder of 12345678 at index 2
        // becomes -37654322. The cast to 64 bits comes before the subtraction, which would wrap in
        // unsigned arithmetic.
        for (int i = 0; i < count; ++i)
            enc.AddInt(static_cast<int64_t>(Mix(code.seed, static_cast<uint32_t>(i)) % 100000000u) - (i % 3 == 2 ? 50000000 : 0));
    }
    return ToString(enc.Finish());
}

std::string FinanceAskEntries(uint16_t financeType, uint16_t holdingsType)
{
    // The finance tables asked again every 10 minutes, the holdings lists every minute.
    static const struct {
        const char* name;
        const char* text;
        bool holdings;
    } kEntries[] = {
        {"FinanceFundData", "category=fund;md5=[md5];", false},
        {"FinanceBondData", "category=bond;md5=[md5];", false},
        {"FinanceStockData", "category=stock;md5=[md5];", false},
        {"LgtNorthSouthFundHsgt", "market=[market];", true},
        {"LgtNorthSouthFundGgtH", "market=[market];", true},
        {"LgtNorthSouthFundGgtS", "market=[market];", true},
    };
    std::string out;
    for (const auto& e : kEntries) {
        // The longest entry stays under 150 characters even with a four-digit type, so it fits.
        // The type is printed in upper-case hexadecimal without a prefix: 0x120 becomes "120".
        char line[256];
        std::snprintf(line, sizeof line,
                      "    <%s ReqType=\"%X\" TimeOut=\"15000\" StrData=\"%s\" NeedUser=\"0\" NeedVersion=\"0\" "
                      "AskInterval=\"%d\"/>\n",
                      e.name, e.holdings ? holdingsType : financeType, e.text, e.holdings ? 60 : 600);
        out += line;
    }
    return out;
}

void ServeFinance(DataSimServer& server, std::vector<sampledata::Market> markets, uint16_t financeType,
                  uint16_t holdingsType)
{
    // Both handlers share one constant copy, which lives until the last handler holding it is
    // gone. As nobody changes it, they read it without a lock.
    auto shared = std::make_shared<const std::vector<sampledata::Market>>(std::move(markets));
    server.SetHandler(financeType, [shared](const Received& r) {
        Reply reply;
        reply.body = FinanceBody(*shared, RequestValue(r.body, "category="), RequestValue(r.body, "md5="));
        return reply;
    });
    // The two types must differ, as SetHandler keeps one handler per type and this one would
    // replace the first.
    server.SetHandler(holdingsType, [shared](const Received& r) {
        Reply reply;
        reply.body = HoldingsBody(*shared, RequestValue(r.body, "market="));
        return reply;
    });
}

}  // namespace datasim
