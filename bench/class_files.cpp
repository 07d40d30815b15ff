// The class files, each load beside a baseline over the same bytes in the
// same run:
//   - CClassManager::LoadAll on a system market document of 300 classes (20
//     categories; 11 bracket classes bound to class sections, the two pair
//     classes, the rest market-type classes) and a reference file of 15
//     sections of 5,000 entries each (4 pair sections, 11 class lists), with
//     the margin list and the block files below in the same folder, beside
//     reading every one of these files whole, splitting the text files into
//     lines and parsing the document with TinyXML;
//   - CClassManager::BuildBlockClasses(true) on four block files of 1,000
//     blocks and 60,000 member lines in all (the rebuild a delivered block file
//     runs on the framework thread), beside reading the four files whole and
//     splitting them into lines.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "ClassManager.h"
#include "DataPaths.h"
#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

namespace {

constexpr int kSectionEntries = 5000;
constexpr int kBlocks = 1000;
constexpr int kMemberLines = 60000;
constexpr const char* kBlockFiles[] = {DataPath::kBlockIndustryFile, DataPath::kBlockHotSpotFile,
                                       DataPath::kBlockAreaFile, DataPath::kBlockStyleFile};

std::string Gbk(const std::string& utf8)
{
    int n = -1;
    const char* converted = CCodeConversion::UTF8ToGB2312(utf8.c_str(), static_cast<int>(utf8.size()), &n);
    return converted != nullptr && n > 0 ? std::string(converted, static_cast<size_t>(n)) : std::string();
}

void Write(const char* name, const std::string& bytes)
{
    if (!CFileEx::WriteWholeFile(GetConfigXmlFileName(name), bytes.data(), static_cast<int>(bytes.size()))) std::abort();
}

std::string Code(int market, int n)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d,%06d", market, n);
    return buf;
}

const std::vector<std::string>& ClassSections()
{
    static const std::vector<std::string> names = {"沪股通", "深股通", "主要指数", "香港重要指数", "T+0基金", "风险警示板",
                                                   "重点指数", "风险警示", "退市整理", "科创板", "创业板"};
    return names;
}

// A data root of its own with the configuration files, made once.
void MakeConfiguration()
{
    static bool made = false;
    if (made) return;
    made = true;
    char dir[] = "/tmp/qd-bench-classfiles-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    setenv("QUOTEDATA_HOME", dir, 1);
    if (!g_CreateDirectory(g_GetConfigDirName())) std::abort();

    std::string ini;
    for (const char* pair : {"AH股对照", "AB股对照", "关联申购代码", "可转债对照"}) {
        ini += std::string("[") + pair + "]\r\n";
        for (int i = 0; i < kSectionEntries; ++i) ini += Code(0, 600000 + i) + "=" + Code(72, 10000 + i) + "\r\n";
    }
    for (size_t s = 0; s < ClassSections().size(); ++s) {
        ini += "[" + ClassSections()[s] + "]\r\n";
        for (int i = 0; i < kSectionEntries; ++i) ini += Code(int(s % 2), 300000 + int(s) * 7 + i * 13) + "=\r\n";
    }
    Write(DataPath::kMarketReferenceFile, Gbk(ini));

    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<SysMarket>\n";
    int classes = 0;
    for (int c = 0; c < 20; ++c) {
        xml += "<Cat" + std::to_string(c) + ">\n";
        for (int k = 0; k < 15; ++k, ++classes) {
            std::string e = "<C" + std::to_string(classes);
            if (classes < int(ClassSections().size()))
                e += " MarketClass=\"[" + ClassSections()[size_t(classes)] + "]\" RefFileName=\"" +
                     ClassSections()[size_t(classes)] + "\"";
            else if (classes == 11)
                e += " MarketClass=\"[AH股对照]\"";
            else if (classes == 12)
                e += " MarketClass=\"[AB股对照]\"";
            else
                e += " MarketClass=\"" + std::to_string(classes % 2) + "-20" + std::to_string(classes % 9) + ",1-100\"";
            e += " SortKey=\"S" + std::to_string(classes) + " T" + std::to_string(classes) + "\" SumKey=\"U" +
                 std::to_string(classes) + "\" Key=\"K" + std::to_string(classes) + "\" ClassType=\"1\"/>\n";
            xml += e;
        }
        xml += "</Cat" + std::to_string(c) + ">\n";
    }
    xml += "</SysMarket>\n";
    Write(DataPath::kSysMarketXmlFile, Gbk(xml));

    std::string margin;
    for (int i = 0; i < 2000; ++i) margin += Code(i % 2, 600000 + i) + "\r\n";
    Write(DataPath::kMarginFile, margin);

    // 1,000 blocks over the four files, 60 member lines each; the concept
    // file writes its members ten "key=market,code" items to a line.
    constexpr int kPerBlock = kMemberLines / kBlocks;
    for (int f = 0; f < 4; ++f) {
        std::string text;
        for (int b = f; b < kBlocks; b += 4) {
            text += "[Block" + std::to_string(b) + "_" + std::to_string(880000 + b) + "]\r\n";
            for (int m = 0; m < kPerBlock; ++m) {
                const std::string item = Code((b + m) % 2, 600000 + (b * 37 + m * 101) % 5000);
                if (f == 1)
                    text += std::to_string(m) + "=" + item + (m % 10 == 9 ? "\r\n" : ";");
                else
                    text += item + "\r\n";
            }
        }
        Write(kBlockFiles[f], text);
    }
}

// Reads the file whole and splits it into lines.
size_t ReadAndSplit(const char* name)
{
    int size = 0;
    char* data = CFileEx::ReadWholeFile(GetConfigXmlFileName(name), size);
    if (data == nullptr) std::abort();
    std::vector<std::string_view> lines;
    std::string_view rest(data, static_cast<size_t>(size));
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const size_t n = lines.size();
    benchmark::DoNotOptimize(lines.data());
    CFileEx::FreeReadData(data);
    return n;
}

void BM_LoadAllBaseline_ReadSplitAndParse(benchmark::State& state)
{
    MakeConfiguration();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAndSplit(DataPath::kMarketReferenceFile));
        benchmark::DoNotOptimize(ReadAndSplit(DataPath::kMarginFile));
        for (const char* name : kBlockFiles) benchmark::DoNotOptimize(ReadAndSplit(name));
        TiXmlDocument doc;
        if (!LoadXmlDocument(doc, GetConfigXmlFileName(DataPath::kSysMarketXmlFile))) std::abort();
        benchmark::DoNotOptimize(doc.FirstChildElement());
    }
}
BENCHMARK(BM_LoadAllBaseline_ReadSplitAndParse)->Unit(benchmark::kMillisecond);

void BM_LoadAll(benchmark::State& state)
{
    MakeConfiguration();
    for (auto _ : state) {
        CClassManager cm;
        cm.LoadAll();
        benchmark::DoNotOptimize(cm.GetHKStock(CStockBase(0, "600001")));
    }
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond);

void BM_BuildBlockClassesBaseline_ReadAndSplit(benchmark::State& state)
{
    MakeConfiguration();
    for (auto _ : state)
        for (const char* name : kBlockFiles) benchmark::DoNotOptimize(ReadAndSplit(name));
}
BENCHMARK(BM_BuildBlockClassesBaseline_ReadAndSplit)->Unit(benchmark::kMillisecond);

void BM_BuildBlockClassesReload(benchmark::State& state)
{
    MakeConfiguration();
    CClassManager cm;
    cm.BuildBlockClasses(false);
    for (auto _ : state) cm.BuildBlockClasses(true);
    std::vector<CStockBase> members;
    if (!cm.GetClassStocks("Block0", members) && !cm.GetClassStocks(Gbk("行业-Block0").c_str(), members)) std::abort();
}
BENCHMARK(BM_BuildBlockClassesReload)->Unit(benchmark::kMillisecond);

}  // namespace
