/*
 * Builds invented daily series for five message types and registers a handler for each on the
 * server. A request goes from its handler, which takes the symbol out of the request text, to
 * FormuSeriesBody, which encodes columns and rows from type, symbol and date. The numbers derive
 * from a hash of the symbol, so the handlers keep only the set of sample symbols and the date.
 */
#include "FormuSeries.h"

#include <memory>
#include <set>

#include "SecurityMap.h"
#include "respparser/ResultSetEncoder.h"
#include "vekutil/vekutil.h"

namespace datasim {

namespace {

// The dates of the series, newest first.
std::vector<int> Days(int32_t date)
{
    // Steps back over calendar days, so weekends count and month ends are crossed: 20240301 is
    // followed by 20240229, then 20240228.
    std::vector<int> days;
    CSmartTime t(static_cast<uint32_t>(date), 0);
    for (int i = 0; i < kSeriesDays; ++i) {
        days.push_back(t.GetDatelong());
        t -= CTimeSpan(1, 0, 0, 0);
    }
    return days;
}

uint32_t Seed(const std::string& symbol)
{
    // Unsigned arithmetic wraps modulo 2^32, which the hash relies on. Reading the bytes as
    // unsigned char keeps values above 127 from being sign-extended before the xor.
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : symbol) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

std::string FormuSeriesBody(uint16_t type, const std::string& symbol, bool known, int32_t date)
{
    const std::vector<int> days = known ? Days(date) : std::vector<int>();
    const double base = 1000.0 + Seed(symbol) % 9000;
    CResultSetEncoder enc;
    enc.BeginSet();
    switch (type) {
    case kLgtType:
    case kGgtType:
        enc.AddColumn("tradingday", CELL_INT32);
        for (const char* c : {"holdingshare", "negotiableshare", "freeshare"}) enc.AddColumn(c, CELL_DOUBLE);
        for (size_t i = 0; i < days.size(); ++i) {
            enc.BeginRow();
            enc.AddInt(days[i]);
            // With base 1000 the newest day gets 100000, the day before 99950 and the last of the
            // 20 days 99050, so the value stays positive.
            enc.AddReal(base * 100 - double(i) * 50);
            enc.AddReal(base * 2000);
            enc.AddReal(base * 1000);
        }
        break;
    case kRzrqType:
        enc.AddColumn("tradingday", CELL_INT32);
        for (const char* c : {"financevalue", "financebuyvalue", "financerefundvalue"}) enc.AddColumn(c, CELL_DOUBLE);
        for (size_t i = 0; i < days.size(); ++i) {
            enc.BeginRow();
            enc.AddInt(days[i]);
            enc.AddReal(base * 10000 + double(i) * 100);
            enc.AddReal(base * 300);
            enc.AddReal(base * 250);
        }
        break;
    case kGqzyzbType:
        enc.AddColumn("enddate", CELL_INT32);
        enc.AddColumn("pledgenum", CELL_INT32);
        for (const char* c : {"nonpledvolume", "respledvolume", "totalsharea", "pledgeratio"})
            enc.AddColumn(c, CELL_DOUBLE);
        for (size_t i = 0; i < days.size(); ++i) {
            enc.BeginRow();
            enc.AddInt(days[i]);
            enc.AddInt(int64_t(Seed(symbol) % 20 + i));
            enc.AddReal(base * 500);
            enc.AddReal(base * 20);
            enc.AddReal(base * 10000);
            enc.AddReal(double(Seed(symbol) % 3000) / 100.0);
        }
        break;
    case kRpsType:
        enc.AddColumn("tradingday", CELL_INT32);
        enc.AddColumn("oneilindicator20", CELL_DOUBLE);
        enc.AddColumn("oneilindicator60", CELL_DOUBLE);
        for (size_t i = 0; i < days.size(); ++i) {
            enc.BeginRow();
            enc.AddInt(days[i]);
            enc.AddReal(double((Seed(symbol) + i) % 100));
            enc.AddReal(double((Seed(symbol) / 7 + i) % 100));
        }
        break;
    default:
        // Leaves before Finish, so an unserved type yields an empty string, not an encoded set
        // without rows.
        return {};
    }
    if (type == kGqzyzbType) {
        enc.BeginSet();
        enc.AddColumn("md5", CELL_TEXT);
        enc.BeginRow();
        // The md5 covers symbol and date, not the encoded rows, and is sent for unknown symbols
        // too.
        enc.AddText(SecurityMapMd5({{symbol, std::to_string(date), "", ""}}));
    }
    const std::vector<uint8_t> bytes = enc.Finish();
    return std::string(bytes.begin(), bytes.end());
}

void ServeFormuSeries(DataSimServer& server, const std::vector<sampledata::Market>& markets, int32_t date)
{
    // The five handlers share this set. It is filled before the first handler is registered and
    // only read afterwards, so it needs no lock. A request without a tradingcode gives an empty
    // symbol, which is not in the set.
    auto known = std::make_shared<std::set<std::string>>();
    for (const SecurityRow& r : SampleSecurityRows(markets)) known->insert(r.symbol);
    for (uint16_t type : {kLgtType, kGgtType, kRzrqType, kGqzyzbType, kRpsType}) {
        server.SetHandler(type, [type, known, date](const Received& r) {
            const std::string symbol = RequestValue(r.body, "tradingcode=");
            Reply reply;
            reply.body = FormuSeriesBody(type, symbol, known->count(symbol) != 0, date);
            return reply;
        });
    }
}

}  // namespace datasim
