/*
 * Builds eight sample configuration files from a list of markets and writes them in two
 * generations, so that a set and its changed successor exist side by side. Shares are picked by
 * type and dealt to blocks by their position in the list, with no random numbers, so the same
 * markets give the same bytes. Text is composed in UTF-8 and becomes GBK in one place, ConfigSet.
 * WriteConfigSets runs that for generation 1 into Config, then for generation 0 into HostConfig,
 * and stops at the first failure.
 */
#include "ConfigSet.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sampledata {

namespace {

struct Key {
    int market;
    std::string code;
};

std::string Text(const Key& k) { return std::to_string(k.market) + "," + k.code; }

// The format must take exactly one int. The result is cut at 15 characters; "%05d" with 386 gives
// "00386".
std::string Code(const char* format, int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// The A shares of the markets (type 0x201), market by market in code order.
std::vector<Key> Shares(const std::vector<Market>& markets, int marketId = -1)
{
    // A negative marketId takes every market. The input order is kept, and since the builders
    // below place shares by position, reordering the input moves shares between blocks.
    std::vector<Key> out;
    for (const Market& m : markets)
        if (marketId < 0 || m.id == marketId)
            for (const Security& s : m.securities)
                if (s.type == 0x201) out.push_back({m.id, s.code});
    return out;
}

struct Block {
    std::string name;  // UTF-8
    std::string code;  // index code, may be empty
    std::vector<Key> members;
};

// Industry, concept, region and style blocks of a generation.
std::vector<Block> Industries(const std::vector<Key>& shares, int generation)
{
    std::vector<std::string> names = {"银行", "证券", "保险", "煤炭", "钢铁", "有色金属", "医药", "食品饮料", "电子", "汽车"};
    if (generation > 0) {
        // Later names move down one place and their index codes with them: 钢铁 has 880475 in
        // generation 0 and 880474 in generation 1. The name appended next brings the count back to
        // ten.
        names.erase(names.begin() + 3);  // 煤炭 goes
        names.push_back("新能源");
    }
    std::vector<Block> blocks;
    for (size_t i = 0; i < names.size(); ++i) blocks.push_back({names[i], Code("%d", 880471 + int(i)), {}});
    // Generation 1 shifts every security to the next block.
    for (size_t i = 0; i < shares.size(); ++i) blocks[(i + size_t(generation)) % blocks.size()].members.push_back(shares[i]);
    return blocks;
}

std::vector<Block> Concepts(const std::vector<Key>& shares, int generation)
{
    std::vector<std::string> names = {"芯片", "锂电池", "人工智能", "光伏", "军工", "白酒", "数字货币", "5G"};
    // The ninth block also changes the modulus below, so existing shares move too: position 2 goes
    // from block 14 % 8 = 6 to 14 % 9 = 5.
    if (generation > 0) names.push_back("机器人");
    std::vector<Block> blocks;
    for (size_t i = 0; i < names.size(); ++i) blocks.push_back({names[i], Code("%d", 885001 + int(i)), {}});
    for (size_t i = 0; i < shares.size(); ++i) {
        blocks[(i * 7) % blocks.size()].members.push_back(shares[i]);
        // Every third share is in two blocks. The two formulas never pick the same block for such
        // a share, with eight or nine blocks: position 3 of eight gets 21 % 8 = 5 and 10 % 8 = 2.
        // Check this again when the number of names changes.
        if (i % 3 == 0) blocks[(i * 3 + 1) % blocks.size()].members.push_back(shares[i]);
    }
    return blocks;
}

std::vector<Block> Areas(const std::vector<Market>& markets)
{
    std::vector<Block> blocks = {{"上海", "880201", {}}, {"北京", "880202", {}}, {"广东", "880203", {}},
                                 {"浙江", "880204", {}}, {"江苏", "880205", {}}};
    const std::vector<Key> sh = Shares(markets, 0), sz = Shares(markets, 1);
    // Even positions go to block 0, odd ones take blocks 1 to 4 in turn: 1, 3, 5, 7 give 1, 2, 3,
    // 4, and 9 gives 1 again.
    for (size_t i = 0; i < sh.size(); ++i) blocks[i % 2 == 0 ? 0 : 1 + (i / 2) % 4].members.push_back(sh[i]);
    for (size_t i = 0; i < sz.size(); ++i) blocks[2 + i % 3].members.push_back(sz[i]);
    return blocks;
}

std::vector<Block> Styles(const std::vector<Key>& shares, int generation)
{
    std::vector<Block> blocks = {{"大盘", "880901", {}}, {"中盘", "880902", {}}, {"小盘", "880903", {}}};
    // The added 1 keeps the quotient at 2 or below without a shift. Of 30 shares, third is 11, so
    // generation 0 splits them 11, 11 and 8. Generation 1 adds 7 to the position, and the last
    // share reaches 36 / 11 = 3, which the minimum brings back to 2.
    const size_t third = shares.size() / 3 + 1;
    for (size_t i = 0; i < shares.size(); ++i) blocks[std::min<size_t>(2, (i + size_t(generation) * 7) / third)].members.push_back(shares[i]);
    return blocks;
}

// A block file: "[name_code]" then the members, one per line, or (concepts)
// ten "key=market,code" items per line separated by ';'.
std::string BlockFile(const std::vector<Block>& blocks, bool itemsPerLine)
{
    std::ostringstream out;
    for (const Block& b : blocks) {
        out << '[' << b.name << '_' << b.code << "]\r\n";
        for (size_t i = 0; i < b.members.size(); ++i) {
            if (!itemsPerLine) {
                out << Text(b.members[i]) << "\r\n";
                continue;
            }
            // Numbering restarts at 0 in each block. The test for the last member ends a short
            // line, as otherwise the next heading would follow on it.
            out << i << '=' << Text(b.members[i]) << (i % 10 == 9 || i + 1 == b.members.size() ? "\r\n" : ";");
        }
    }
    return out.str();
}

std::string SysMarketXml()
{
    // The declaration names GBK, which becomes true only after ConfigSet converts the text. The
    // bracketed MarketClass values match section headings written by ReferenceIni, so rename them
    // together.
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
           "<SysMarket>\n"
           "  <沪深>\n"
           "    <上证A股 MarketClass=\"0-201\" SortKey=\"60\" SumKey=\"SHA\" Key=\"SHAG\" ClassType=\"1\"/>\n"
           "    <深证A股 MarketClass=\"1-201\" SortKey=\"00\" SumKey=\"SZA\" Key=\"SZAG\" ClassType=\"1\"/>\n"
           "    <沪深A股 MarketClass=\"0-201,1-201\" Key=\"HSAG\" SumSort=\"1\" MainName=\"沪深\"/>\n"
           "    <沪深指数 MarketClass=\"0-100,1-100\" Key=\"HSZS\"/>\n"
           "  </沪深>\n"
           "  <港股通>\n"
           "    <沪股通 MarketClass=\"[沪股通]\" RefFileName=\"沪股通\" Key=\"HGT\"/>\n"
           "    <深股通 MarketClass=\"[深股通]\" RefFileName=\"深股通\" Key=\"SGT\"/>\n"
           "  </港股通>\n"
           "  <对照>\n"
           "    <AH股 MarketClass=\"[AH股对照]\" Key=\"AH\"/>\n"
           "    <AB股 MarketClass=\"[AB股对照]\" Key=\"AB\"/>\n"
           "  </对照>\n"
           "  <指数>\n"
           "    <主要指数 MarketClass=\"[主要指数]\" RefFileName=\"主要指数\" Key=\"ZYZS\"/>\n"
           "    <风险警示板 MarketClass=\"[风险警示板]\" RefFileName=\"风险警示板\" Key=\"FXJS\"/>\n"
           "  </指数>\n"
           "</SysMarket>\n";
}

std::string ReferenceIni(const std::vector<Market>& markets, const std::vector<Block>& industries)
{
    const std::vector<Key> sh = Shares(markets, 0), sz = Shares(markets, 1);
    std::ostringstream out;
    out << "[AH股对照]\r\n";
    // Takes every third share, wrapping round in a short list; the codes run from 00386 in steps
    // of 7.
    for (size_t i = 0; i < sh.size() && i < 12; ++i) out << Text(sh[i * 3 % sh.size()]) << "=72," << Code("%05d", 386 + int(i) * 7) << "\r\n";
    out << "[AB股对照]\r\n";
    // Positions 1, 6, 11 and so on are used while they exist, else position i itself, so a short
    // list still gives valid entries.
    for (size_t i = 0; i < sh.size() && i < 5; ++i) out << Text(sh[i * 5 + 1 < sh.size() ? i * 5 + 1 : i]) << "=0," << 900940 + i << "\r\n";
    for (size_t i = 0; i < sz.size() && i < 3; ++i) out << Text(sz[i]) << "=1," << 200010 + i << "\r\n";
    out << "[关联申购代码]\r\n";
    for (size_t i = 0; i < sh.size() && i < 5; ++i) out << Text(sh[i + 20 < sh.size() ? i + 20 : i]) << "=0," << 730010 + i << "\r\n";
    out << "[可转债对照]\r\n";
    // Each share gets two codes in a row, 110040 and 110041 for the first, so the left side of a
    // line is not unique here.
    for (size_t i = 0; i < sh.size() && i < 6; ++i) out << Text(sh[i / 2]) << "=0," << 110040 + i << "\r\n";
    out << "[指数板块]\r\n";
    // Takes the blocks of the same generation, so these codes agree with the industry block file.
    for (const Block& b : industries) out << "76," << b.code << "=\r\n";
    out << "[主要指数]\r\n0,000001=\r\n1,399001=\r\n";
    out << "[沪股通]\r\n";
    for (size_t i = 0; i < sh.size(); i += 2) out << Text(sh[i]) << "=\r\n";
    out << "[深股通]\r\n";
    for (size_t i = 0; i < sz.size(); i += 2) out << Text(sz[i]) << "=\r\n";
    out << "[风险警示板]\r\n";
    for (size_t i = 7; i < sh.size(); i += 61) out << Text(sh[i]) << "=\r\n";
    return out.str();
}

std::string MarginIni(const std::vector<Key>& shares, int generation)
{
    std::string out;
    // Starting at the generation number makes the two sets disjoint: positions 0, 3, 6 against 1,
    // 4, 7.
    for (size_t i = size_t(generation); i < shares.size(); i += 3) out += Text(shares[i]) + "\r\n";
    return out;
}

std::string IndexLabelIni(const std::vector<Market>& markets, int generation)
{
    const size_t n = generation > 0 ? 60 : 50;
    std::ostringstream out;
    const std::vector<Key> sh = Shares(markets, 0), sz = Shares(markets, 1);
    out << "[上证指数_0,000001]\r\n";
    for (size_t i = 0; i < sh.size() && i < n; ++i) out << Text(sh[i]) << (i % 10 == 9 ? "\r\n" : ";");
    // The leading line break closes a list that stopped in mid-line, after a ';'. When the list
    // ended on a tenth item it leaves a blank line instead.
    out << "\r\n[深证成指_1,399001]\r\n";
    for (size_t i = 0; i < sz.size() && i < n; ++i) out << Text(sz[i]) << "\r\n";
    return out.str();
}

}  // namespace

bool ConfigSet(const std::vector<Market>& markets, int generation, std::vector<ConfigFile>* out)
{
    const std::vector<Key> shares = Shares(markets);
    const std::vector<Block> industries = Industries(shares, generation);
    const std::vector<std::pair<const char*, std::string>> utf8 = {
        {"SYSMarket.XML", SysMarketXml()},
        {"MarketREFENTCE.ini", ReferenceIni(markets, industries)},
        {"Margin.ini", MarginIni(shares, generation)},
        {"BLOCKIndustryPlus.INI", BlockFile(industries, false)},
        {"BLOCKHotSpotPlus.INI", BlockFile(Concepts(shares, generation), true)},
        {"BLOCKAreaPlus.INI", BlockFile(Areas(markets), false)},
        {"BlockFengGePlus.INI", BlockFile(Styles(shares, generation), false)},
        {"BlockIndexLabel.ini", IndexLabelIni(markets, generation)},
    };
    out->clear();
    for (const auto& [name, text] : utf8) {
        std::string gbk;
        // On failure the files converted so far stay in *out, so the caller must not use it after
        // false.
        if (!ToGbk(text, &gbk)) return false;
        out->emplace_back(name, std::move(gbk));
    }
    return true;
}

bool WriteConfigSets(const std::string& dir, const std::vector<Market>& markets, std::string* error)
{
    namespace fs = std::filesystem;
    for (const auto& [generation, folder] : {std::pair{1, "Config"}, std::pair{0, "HostConfig"}}) {
        std::vector<ConfigFile> files;
        if (!ConfigSet(markets, generation, &files)) {
            if (error) *error = "a configuration text has no GBK form";
            return false;
        }
        const fs::path path = fs::path(dir) / folder;
        std::error_code ec;
        // An existing folder is no error. A failure here is not tested at once; it surfaces as a
        // failed write of the first file.
        fs::create_directories(path, ec);
        for (const auto& [name, bytes] : files) {
            // Binary mode keeps the CRLF line ends and GBK bytes as they were built.
            std::ofstream f(path / name, std::ios::binary | std::ios::trunc);
            f.write(bytes.data(), std::streamsize(bytes.size()));
            // Closing first flushes the data, so a late write error shows in f, and no later write
            // can replace the time set below.
            f.close();
            // The served set is dated a day ahead, so it is newer than any
            // copy of the host's set and the server delivers it.
            if (generation == 1 && f)
                fs::last_write_time(path / name, fs::file_time_type::clock::now() + std::chrono::hours(24), ec);
            if (ec || !f) {
                // Files written before the failure are left in place.
                if (error) *error = "cannot write " + (path / name).string();
                return false;
            }
        }
    }
    return true;
}

}  // namespace sampledata
