/*
 * Builds two synthetic markets from one seeded generator and turns them into the files of a data
 * folder. Generate draws the securities, the XML, CSV and INI functions render them as text, and
 * WriteDataDir writes those texts and calls the history, finance and configuration writers. Names
 * stay UTF-8 in memory and become GBK when a document is rendered. The draws come from one mt19937
 * in a fixed sequence, so adding, dropping or reordering a draw changes the values drawn after it.
 */
#include "SampleData.h"
#include "SampleHistory.h"

#include "ConfigSet.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace sampledata {

namespace {

struct Word {
    const char* text;   // UTF-8, two characters
    const char* spell;  // their initials
};

constexpr Word kPrefixes[] = {
    {"浦发", "PF"}, {"华能", "HN"}, {"中信", "ZX"}, {"东方", "DF"}, {"长江", "CJ"}, {"招商", "ZS"}, {"万科", "WK"},
    {"平安", "PA"}, {"国泰", "GT"}, {"宝钢", "BG"}, {"海通", "HT"}, {"南方", "NF"}, {"北方", "BF"}, {"新华", "XH"},
    {"金山", "JS"}, {"天成", "TC"}, {"恒瑞", "HR"}, {"光明", "GM"}, {"永安", "YA"}, {"华夏", "HX"}, {"大唐", "DT"},
    {"远洋", "YY"}, {"联合", "LH"}, {"同方", "TF"}, {"龙江", "LJ"},
};
constexpr Word kSuffixes[] = {
    {"银行", "YH"}, {"电力", "DL"}, {"证券", "ZQ"}, {"科技", "KJ"}, {"股份", "GF"}, {"实业", "SY"},
    {"能源", "NY"}, {"医药", "YY"}, {"地产", "DC"}, {"汽车", "QC"}, {"电子", "DZ"}, {"化工", "HG"},
    {"机械", "JX"}, {"食品", "SP"}, {"传媒", "CM"}, {"航空", "HK"},
};
// 25 prefixes times 16 suffixes give 400 distinct names, which also caps the drawn securities of a
// market at 400.
constexpr size_t kNameCount = std::size(kPrefixes) * std::size(kSuffixes);
constexpr const char* kCompany = "股份有限公司";

// Both ends belong to the range.
struct CodeRange {
    int first;
    int last;
};

double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// The zero padding (1 becomes "000001") makes string order equal numeric order, which the binary
// search in MakeMarket relies on.
std::string Code6(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%06d", n);
    return buf;
}

// count distinct codes drawn from the ranges, ascending.
std::vector<std::string> DrawCodes(std::mt19937& rng, const std::vector<CodeRange>& ranges, int count)
{
    // The ranges are expanded in full, shuffled and cut, so codes are distinct as long as the
    // ranges do not overlap. The shuffle works on the whole pool whatever count is, so from the
    // same generator state a smaller count yields a subset of a larger one.
    std::vector<int> pool;
    for (const CodeRange& r : ranges)
        for (int n = r.first; n <= r.last; ++n) pool.push_back(n);
    std::shuffle(pool.begin(), pool.end(), rng);
    // A negative count yields no codes, and one above the pool size yields the whole pool.
    pool.resize(std::min<size_t>(pool.size(), size_t(std::max(count, 0))));
    std::sort(pool.begin(), pool.end());
    std::vector<std::string> out;
    for (int n : pool) out.push_back(Code6(n));
    return out;
}

Market MakeMarket(std::mt19937& rng, uint8_t id, const char* name, const Options& o, const Security& index,
                  const std::vector<CodeRange>& ranges, int count)
{
    Market m;
    m.id = id;
    m.name = name;
    m.date = o.date;
    m.time = o.time;
    // A shuffled permutation of all name numbers: security i takes names[i], so no two drawn
    // securities of a market share a name.
    std::vector<size_t> names(kNameCount);
    for (size_t i = 0; i < kNameCount; ++i) names[i] = i;
    std::shuffle(names.begin(), names.end(), rng);
    const std::vector<std::string> codes = DrawCodes(rng, ranges, std::min<int>(count, int(kNameCount)));
    // Uniform in the logarithm, so the step from 2 to 4 is as likely as the one from 50 to 100 and
    // low prices outnumber high ones.
    std::uniform_real_distribution<double> logPrice(std::log(2.0), std::log(150.0));
    std::uniform_real_distribution<double> openMove(-0.02, 0.02);
    std::uniform_int_distribution<int> lots(20000, 2000000);
    for (size_t i = 0; i < codes.size(); ++i) {
        // A name number holds both word indexes: 37 gives prefix 37 / 16 = 2 and suffix 37 % 16 =
        // 5.
        const Word& p = kPrefixes[names[i] / std::size(kSuffixes)];
        const Word& s = kSuffixes[names[i] % std::size(kSuffixes)];
        Security sec;
        sec.code = codes[i];
        sec.type = 0x201;
        sec.name = std::string(p.text) + s.text;
        sec.longName = sec.name + kCompany;
        sec.spell = std::string(p.spell) + s.spell;
        sec.prevClose = Round2(std::exp(logPrice(rng)));
        sec.open = Round2(sec.prevClose * (1.0 + openMove(rng)));
        // Two separate draws: the five-day volume lies between 100000 and 10000000, the first
        // volume between 400 and 40000 (integer division by 50).
        sec.vol5 = double(lots(rng)) * 5.0;
        sec.volume = double(lots(rng) / 50);
        m.securities.push_back(sec);
    }
    // The index joins the list at its place in code order.
    auto at = std::lower_bound(m.securities.begin(), m.securities.end(), index.code,
                               [](const Security& a, const std::string& code) { return a.code < code; });
    // A drawn security with the index's own code gives way to it, which keeps the codes strictly
    // ascending.
    if (at != m.securities.end() && at->code == index.code) at = m.securities.erase(at);
    // Taken before the insert, which may reallocate the vector and invalidate the iterator. Code
    // 000001 lands at position 0 in market 0; 399001 lies above both ranges of market 1 and lands
    // at the end.
    m.indexPosition = int(at - m.securities.begin());
    m.securities.insert(at, index);

    // The checksum names this content: FNV-1a over codes, names and prices.
    uint32_t h = 2166136261u;
    auto mix = [&h](const std::string& text) {
        for (unsigned char c : text) h = (h ^ c) * 16777619u;
    };
    // The date is mixed in first, so the same securities on another day normally get another
    // checksum. Long names, opening prices and volumes do not take part.
    mix(std::to_string(m.date));
    for (const Security& sec : m.securities) {
        mix(sec.code);
        mix(sec.name);
        // Hashed as whole cents, 12.34 as "1234", so the text does not depend on how a double
        // prints.
        mix(std::to_string(int64_t(std::llround(sec.prevClose * 100))));
    }
    m.checksum = h;
    return m;
}

Security Index(const char* code, const char* name, const char* spell, double prevClose, std::mt19937& rng)
{
    Security s;
    s.code = code;
    s.type = 0x100;
    s.name = name;
    s.longName = name;
    s.spell = spell;
    s.prevClose = Round2(prevClose);
    // One draw moves the open by at most half a percent; the volumes below are constants and use
    // no draw.
    s.open = Round2(prevClose * (1.0 + std::uniform_real_distribution<double>(-0.005, 0.005)(rng)));
    s.vol5 = 5.0e9;
    s.volume = 1.0e7;
    return s;
}

// Text for an attribute value: the XML escapes of the five special characters.
std::string Escape(const std::string& text)
{
    std::string out;
    // Working byte by byte is fine for GBK text: the second byte of a GBK pair is 0x40 or higher,
    // above all five special characters, so no half of a character is mistaken for markup.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.2f", v);
    return buf;
}

// ' NAME="value"' with the value converted to GBK.
bool Attr(std::ostringstream& out, const char* name, const std::string& utf8)
{
    std::string gbk;
    // The conversion comes first, so a failure leaves the stream untouched.
    if (!ToGbk(utf8, &gbk)) return false;
    out << ' ' << name << "=\"" << Escape(gbk) << '"';
    return true;
}

std::string AttributeElement(const Market& m)
{
    std::ostringstream out;
    // Without the cast the stream would print the uint8_t as a raw character instead of a number.
    out << "<Attribute ID=\"" << int(m.id) << '"';
    Attr(out, "Name", m.name);
    out << " Date=\"" << m.date << "\" Time=\"" << m.time << "\" Checksum=\"" << m.checksum
        << "\" Level2=\"0\" Gear=\"5\" Index=\"" << m.indexPosition << "\"/>\n";
    return out.str();
}

// Times are HHMM without a leading zero, so 915 is 09:15. Both init documents share this text, and
// the two Trade spans are the sessions that HistoryBars fills with intraday bars.
constexpr const char* kSessions =
    "<Match Start=\"915\" End=\"925\"/>"
    "<Trade Start=\"930\" End=\"1130\"/>"
    "<Trade Start=\"1300\" End=\"1500\"/>";

}  // namespace

bool ToGbk(const std::string& utf8, std::string* out)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // GBK needs at most two bytes per character, so twice the UTF-8 length cannot run out of room.
    std::string result(utf8.size() * 2 + 4, '\0');
    // iconv takes a non-const pointer but only reads the input.
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = result.data();
    size_t toLeft = result.size();
    const size_t rc = iconv(cd, &in, &inLeft, &to, &toLeft);
    // Closed before the result is checked, so the failure path releases the descriptor too.
    iconv_close(cd);
    if (rc == size_t(-1) || inLeft != 0) return false;
    // iconv lowers toLeft by what it wrote: 6 input bytes make a 16-byte buffer, and two
    // characters use 4, leaving 12 and a result of 4 bytes.
    result.resize(result.size() - toLeft);
    *out = std::move(result);
    return true;
}

std::vector<Market> Generate(const Options& o)
{
    // Market 1 continues the sequence where market 0 stopped, so changing shCount also changes the
    // content of market 1. The date affects no draw.
    std::mt19937 rng(o.seed);
    std::vector<Market> out;
    // The level is drawn while the argument is evaluated, before Index makes its own draw for the
    // open.
    Security sh = Index("000001", "上证指数", "SZZS", 3000.0 + std::uniform_real_distribution<double>(0, 400)(rng), rng);
    out.push_back(MakeMarket(rng, 0, "上海", o, sh, {{600000, 605999}, {688000, 688999}}, o.shCount));
    Security sz = Index("399001", "深证成指", "SZCZ", 9500.0 + std::uniform_real_distribution<double>(0, 1500)(rng), rng);
    out.push_back(MakeMarket(rng, 1, "深圳", o, sz, {{1, 2999}, {300001, 301999}}, o.szCount));
    return out;
}

bool FullInitXml(const Market& m, std::string* xml)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<MarketInit>\n" << AttributeElement(m);
    out << "<ExchangeTime>" << kSessions << "</ExchangeTime>\n";
    out << "<StockList count=\"" << m.securities.size() << "\">\n";
    for (const Security& s : m.securities) {
        out << "<Stock Code=\"" << s.code << "\" Type=\"" << s.type << "\" SubType=\"0\" Precision=\"2\" PrevClose=\""
            << Num(s.prevClose) << "\" Vol5day=\"" << Num(s.vol5) << '"';
        // Index rows carry neither currency nor lot size.
        if (s.type != 0x100) out << " Currency=\"0\" Hand=\"100\"";
        // A name that cannot be converted abandons the document; the caller's string is assigned
        // only at the end.
        if (!Attr(out, "Name", s.name) || !Attr(out, "LongName", s.longName)) return false;
        out << " Spell=\"" << s.spell << "\"/>\n";
    }
    out << "</StockList>\n</MarketInit>\n";
    *xml = out.str();
    return true;
}

bool BriefInitXml(const Market& m, std::string* xml)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<MarketBriefInit>\n" << AttributeElement(m);
    out << "<TradeTime TimeIndex=\"0\" Default=\"1\">" << kSessions << "</TradeTime>\n";
    // Types are decimal here: 256 is 0x100 and 513 is 0x201. The HD and CR values that the full
    // document repeats on each share as Hand and Currency are given once per type, so the SK rows
    // below leave them out.
    out << "<DefaultPropertys>\n<DP TY=\"256\" PS=\"2\" TM=\"0\"/>\n"
           "<DP TY=\"513\" HD=\"100\" CR=\"0\" PS=\"2\" TM=\"0\"/>\n</DefaultPropertys>\n";
    out << "<StockList Count=\"" << m.securities.size() << "\">\n";
    for (const Security& s : m.securities) {
        out << "<SK CO=\"" << s.code << "\" TY=\"" << s.type << '"';
        if (!Attr(out, "NM", s.name) || !Attr(out, "LNM", s.longName)) return false;
        out << " SP=\"" << s.spell << "\" PV=\"" << Num(s.prevClose) << "\" V5=\"" << Num(s.vol5) << "\"/>\n";
    }
    out << "</StockList>\n</MarketBriefInit>\n";
    *xml = out.str();
    return true;
}

// Carries the open and the first volume, which neither init document contains.
std::string RealTimeCsv(const Market& m)
{
    std::ostringstream out;
    out << "# code,type,prevclose,open,volume\n";
    for (const Security& s : m.securities)
        out << s.code << ',' << s.type << ',' << Num(s.prevClose) << ',' << Num(s.open) << ',' << Num(s.volume) << '\n';
    return out.str();
}

std::string StreamIni(const Options& o)
{
    std::ostringstream out;
    out << "[Stream]\nSeed=" << o.seed << "\nIntervalMs=" << o.intervalMs << "\nChangesPerPush=" << o.changesPerPush
        << "\n";
    return out.str();
}

bool QuoteExDat(const std::vector<Market>& markets, std::string* out)
{
    std::string ids;
    // Gives "0,1" for two markets: the comma is added only once ids holds something.
    for (const Market& m : markets) ids += (ids.empty() ? "" : ",") + std::to_string(int(m.id));
    return ToGbk("[市场]\n普通市场=" + ids + "\n扩展市场=\n", out);
}

bool WriteDataDir(const std::string& dir, const Options& options, std::string* error)
{
    namespace fs = std::filesystem;
    // Returns false so that callers can report and leave in one statement; error may be null.
    auto fail = [error](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    // Expects the parent folder to exist.
    auto write = [&](const fs::path& path, const std::string& bytes) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes the buffer, so a late write error shows in the stream state tested next.
        f.close();
        return bool(f) ? true : fail("cannot write " + path.string());
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir + ": " + ec.message());
    const std::vector<Market> markets = Generate(options);
    for (const Market& m : markets) {
        const fs::path folder = fs::path(dir) / std::to_string(int(m.id));
        fs::create_directories(folder, ec);
        if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());
        std::string full, brief;
        if (!FullInitXml(m, &full) || !BriefInitXml(m, &brief)) return fail("a name has no GBK form");
        if (!write(folder / "MarketInitXML.xml", full) || !write(folder / "MarketBriefInitXML.xml", brief) ||
            !write(folder / "RealTime.csv", RealTimeCsv(m)))
            return false;
        // Counted in list order with the index included: with the default of 3, market 0 gets its
        // index and two shares. Negative counts become 0.
        const size_t withHistory = std::min(m.securities.size(), size_t(std::max(options.historyCount, 0)));
        for (size_t i = 0; i < withHistory; ++i)
            if (!WriteHistory(dir, m.id, m.securities[i].code, m.date, error)) return false;
    }
    if (!WriteFinanceFiles(dir, options, markets, error)) return false;
    std::string quoteEx;
    if (!QuoteExDat(markets, &quoteEx)) return fail("the market list has no GBK form");
    // The chain stops at the first failure, whose message is then in error. Files already written
    // stay in place.
    return write(fs::path(dir) / "RealTime.ini", StreamIni(options)) && write(fs::path(dir) / "QuoteEx.dat", quoteEx) &&
           WriteConfigSets(dir, markets, error);
}

}  // namespace sampledata
