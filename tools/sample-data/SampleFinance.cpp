// The sample data set's finance files and exchange rates (see SampleData.h).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "SampleData.h"

namespace sampledata {

namespace {

// 10 + 61 * 4 = 254; the last field, 60, starts at 250.
constexpr size_t kFinanceRecord = 254;  // code[10], then the 61 fields in file order
constexpr uint32_t kFinanceVersion = 1001;

// Overwrites four existing bytes, lowest first on any host, so out must already reach at + 4. The
// version 1001 becomes E9 03 00 00.
void PutU32(std::string& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Copies the bit pattern so that floats get the same byte order as integers.
void PutF32(std::string& out, size_t at, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(out, at, bits);
}

// The file offset of finance field k: the fields are stored as 0, 1, 54, 2..53, 55..60.
size_t FieldOffset(int k)
{
    if (k == 0) return 10;
    if (k == 1) return 14;
    // Field 54 needs its own case: the last formula would wrap round to 226, the place of field
    // 53.
    if (k == 54) return 18;
    if (k <= 53) return 22 + 4 * size_t(k - 2);
    return 230 + 4 * size_t(k - 55);
}

int32_t ReportDate(int32_t date)
{
    // The last quarter end before the month of date.
    const int32_t year = date / 10000, month = date / 100 % 100;
    // The running quarter never counts, not even on its last day: 20260105 and 20260331 both give
    // 20251231, while 20260715 gives 20260630.
    if (month <= 3) return (year - 1) * 10000 + 1231;
    if (month <= 6) return year * 10000 + 331;
    if (month <= 9) return year * 10000 + 630;
    return year * 10000 + 930;
}

}  // namespace

std::string FinanceFile(const Market& m, uint32_t seed)
{
    // The market id sets the markets apart under one seed; the unsigned product wraps, which is
    // well defined. This generator is independent of the one in Generate, so changes there do not
    // shift the draws here.
    std::mt19937 rng(seed * 2654435761u + m.id);
    std::uniform_real_distribution<double> shares(2e8, 5e9);   // total share capital
    std::uniform_real_distribution<double> floatPart(0.3, 1.0);
    std::uniform_real_distribution<double> eps(-0.2, 2.5);     // yearly earnings per share
    std::uniform_real_distribution<double> bookPerShare(1.0, 12.0);
    std::uniform_int_distribution<int> listedYear(1991, 2020);
    const int32_t report = ReportDate(m.date);
    // The share of the year covered by the report: 1231 / 100 / 3 is 4, giving 1.0, and 331 gives
    // 0.25. The integer divisions must come before the float one.
    const float quarter = float((report % 10000) / 100 / 3) / 4.0f;  // 0.25 .. 1
    // The head is 16 bytes, with zeros after the version.
    std::string out(16, '\0');
    PutU32(out, 0, kFinanceVersion);
    for (const Security& s : m.securities) {
        if (s.type == 0x100) continue;  // indexes carry no finance record
        // Fields that are not set below stay zero.
        std::string r(kFinanceRecord, '\0');
        // A six-digit code leaves four zero bytes in the ten-byte slot; a longer code would be cut
        // at ten.
        std::memcpy(r.data(), s.code.data(), std::min<size_t>(s.code.size(), 10));
        const double total = std::round(shares(rng) / 1e4) * 1e4;
        // Rounded to 10000 shares like the total, and never above it because the drawn part stays
        // below 1.
        const double floating = std::round(total * floatPart(rng) / 1e4) * 1e4;
        const double yearly = eps(rng) * total;
        const double book = bookPerShare(rng);
        // The day is fixed at 1 January: 1991 becomes 19910101.
        PutU32(r, FieldOffset(0), uint32_t(listedYear(rng) * 10000 + 101));  // listing date
        PutF32(r, FieldOffset(2), float(floating));                         // A-share float capital
        PutF32(r, FieldOffset(6), float(yearly));                           // net profit
        PutU32(r, FieldOffset(8), uint32_t(report));                        // report date
        PutF32(r, FieldOffset(9), float(total));                            // total share capital
        // The yearly profit scaled to the part of the year reported: a quarter of it for a March
        // report, all of it for a December one.
        PutF32(r, FieldOffset(29), float(yearly * quarter));                // report-period profit
        PutF32(r, FieldOffset(42), float(book));                            // net assets per share
        PutU32(r, FieldOffset(49), uint32_t(report));
        PutF32(r, FieldOffset(55), float(yearly * quarter * 1.05));
        PutF32(r, FieldOffset(56), float(book * total));                    // net assets
        out += r;
    }
    return out;
}

bool ForexXml(const Options& o, std::string* xml)
{
    // The constant separates this sequence from the one Generate starts with the same seed.
    std::mt19937 rng(o.seed ^ 0x464F5258u);
    std::uniform_real_distribution<double> move(-0.01, 0.01);
    struct Rate {
        const char* code;
        const char* name;  // UTF-8
        double base;
    } rates[] = {{"HKDCNY", "港币", 0.91}, {"USDCNY", "美元", 7.12}};
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<StockList count=\"" << std::size(rates) << "\">\n";
    for (const Rate& r : rates) {
        std::string name;
        if (!ToGbk(r.name, &name)) return false;
        char price[32];
        // Each rate stays within one percent of its base, so 0.91 ends between 0.9009 and 0.9191.
        std::snprintf(price, sizeof price, "%.4f", r.base * (1.0 + move(rng)));
        out << "<Stock Code=\"" << r.code << "\" Name=\"" << name << "\" Date=\"" << o.date << "\" NewPrice=\""
            << price << "\"/>\n";
    }
    out << "</StockList>\n";
    *xml = out.str();
    return true;
}

bool WriteFinanceFiles(const std::string& dir, const Options& options, const std::vector<Market>& markets,
                       std::string* error)
{
    namespace fs = std::filesystem;
    // Creates the parent folder itself, so the Finance and Config folders need not exist
    // beforehand. A folder error counts as a failed write.
    auto write = [error](const fs::path& path, const std::string& bytes) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), std::streamsize(bytes.size()));
        f.close();
        if (!ec && f) return true;
        if (error) *error = "cannot write " + path.string();
        return false;
    };
    for (const Market& m : markets)
        if (!write(fs::path(dir) / std::to_string(int(m.id)) / "Finance" / "Finance3.dat",
                   FinanceFile(m, options.seed)))
            return false;
    // Made after the market files, so a failure here leaves those on disk.
    std::string forex;
    if (!ForexXml(options, &forex)) {
        if (error) *error = "a rate name has no GBK form";
        return false;
    }
    return write(fs::path(dir) / "Config" / "Forex.xml", forex);
}

}  // namespace sampledata
