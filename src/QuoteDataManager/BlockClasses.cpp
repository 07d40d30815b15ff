// The block classes of the four block files, the summary classes of
// "板块指数", the index-block and margin classes, the index membership of
// "BlockIndexLabel.ini", and the arrival of these files from the quote server.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"

#include "ClassLoadKit.h"
#include "ClassManager.h"
#include "DataPaths.h"
#include "FileSaveJob.h"
#include "GbkText.h"
#include "QuoteDataManager.h"

namespace {

constexpr char kLogSource[] = "QuoteDataManager\\ClassManager";

struct TBlockKind {
    const char* kind;
    const char* file;     // null: the kind has no file
    const char* summary;  // its summary class
};

constexpr TBlockKind kBlockKinds[] = {
    {kGbkBlockKindIndustry, DataPath::kBlockIndustryFile, kGbkClassIndustryBlocks},
    {kGbkBlockKindConcept, DataPath::kBlockHotSpotFile, kGbkClassConceptBlocks},
    {kGbkBlockKindCsrcIndustry, nullptr, nullptr},
    {kGbkBlockKindArea, DataPath::kBlockAreaFile, kGbkClassAreaBlocks},
    {kGbkBlockKindStyle, DataPath::kBlockStyleFile, kGbkClassStyleBlocks},
};

constexpr const char* kSummaryClasses[] = {kGbkClassAllBlocks, kGbkClassIndustryBlocks, kGbkClassConceptBlocks,
                                           kGbkClassAreaBlocks, kGbkClassStyleBlocks};

// Reads a text file of the configuration directory whole (through the file
// seam); logs and answers false when it cannot be read. A file that is not there (a fresh configuration
// directory before the server delivered it) is an ordinary trace, level 2;
// any other failure a warning, level 3.
bool ReadConfigText(FileBytes& text, const CString& path, const char* function)
{
    std::string head;
    errno = 0;
    if (CurrentFileSystem()->ReadWhole(path, 0, INT_MAX, head, text)) return true;
    const int osError = errno;
    const int cause = CFileException::OsErrorToCause(osError);
    const int level = cause == CFileException::fileNotFound ? 2 : 3;
    Util_WriteLOG(QuoteLogHandle(), 0, level, kLogSource, function, __LINE__, "Open file(%s) failed(%d-%d)",
                  path.GetString(), osError, cause);
    return false;
}

std::string_view View(const FileBytes& bytes) { return std::string_view(bytes.data.get(), bytes.size); }

// The securities of a member line: items separated by ';' (of an item
// holding '=', the text after its first '='; bAfterEqual), or, without ';',
// the whole line when it holds ','. The whole line is used, however long.
template <class Fn>
void ForEachMember(std::string_view line, bool bAfterEqual, Fn&& fn)
{
    CStockBase stock;
    // One pass: is there a ';', else a ','?
    bool bSemicolon = false, bComma = false;
    for (const char c : line) {
        if (c == ';') {
            bSemicolon = true;
            break;
        }
        bComma = bComma || c == ',';
    }
    if (!bSemicolon) {
        if (bComma && ParseMarketCodeText(line, stock)) fn(stock);
        return;
    }
    ForEachToken(line, ";", [&](std::string_view item) {
        if (bAfterEqual) {
            const size_t nEqual = item.find('=');
            if (nEqual != std::string_view::npos) item = item.substr(nEqual + 1);
        }
        if (ParseMarketCodeText(item, stock)) fn(stock);
        return true;
    });
}

// A bare list of keys for the appender: no sub-classes.
struct TKeyList {
    std::vector<CStockBase> m_vecStock;
    std::vector<char> m_vecSubClass;
    bool AddStock(const CStockBase&) { return false; }
};

// Goes through the text line by line (the lines a text-mode line reader
// gives: without their "\n" or "\r\n", a last line without an ending
// included): a line holding '[' and, after it, ']' goes to onHeader(line,
// position of '[', position of ']'), any other line to onMember(line).
template <class Header, class Member>
void ForEachIniLine(std::string_view rest, Header&& onHeader, Member&& onMember)
{
    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p != end) {
        // One pass over the line: its end and its first '['.
        const char* open = nullptr;
        const char* q = p;
        for (; q != end && *q != '\n'; ++q)
            if (*q == '[' && open == nullptr) open = q;
        std::string_view text(p, static_cast<size_t>(q - p));
        const bool bEnded = q != end;
        p = bEnded ? q + 1 : end;
        if (bEnded && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        const size_t nOpen = open == nullptr ? std::string_view::npos : static_cast<size_t>(open - text.data());
        const size_t nClose =
            nOpen == std::string_view::npos || nOpen >= text.size() ? std::string_view::npos : text.find(']', nOpen + 1);
        if (nClose != std::string_view::npos)
            onHeader(text, nOpen, nClose);
        else
            onMember(text);
    }
}

// A block header: '[' name '_' code ']' with the last '_' of the line; the
// name 1 to 127 bytes, the code 0 to 63. False for any other header.
bool ParseBlockHeader(std::string_view line, size_t nOpen, size_t nClose, std::string_view& name, std::string_view& code)
{
    const size_t nUnder = line.rfind('_');
    if (nUnder == std::string_view::npos || nUnder <= nOpen || nUnder >= nClose) return false;
    name = line.substr(nOpen + 1, nUnder - nOpen - 1);
    code = line.substr(nUnder + 1, nClose - nUnder - 1);
    return !name.empty() && name.size() <= 127 && code.size() <= 63;
}

// An index header: '[' label '_' market ',' code ']' with the last '_' and
// the last ',' of the line; at least one byte of market, a code of 1 to 255
// bytes that fits the key. False for any other header.
bool ParseIndexHeader(std::string_view line, size_t nOpen, size_t nClose, CStockBase& index)
{
    const size_t nUnder = line.rfind('_');
    const size_t nComma = line.rfind(',');
    if (nUnder == std::string_view::npos || nComma == std::string_view::npos) return false;
    if (!(nOpen < nUnder && nUnder + 1 < nComma && nComma < nClose)) return false;
    const size_t nCode = nClose - nComma - 1;
    if (nCode < 1 || nCode > 255) return false;
    const std::string market(line.substr(nUnder + 1, nComma - nUnder - 1));
    const std::string code(line.substr(nComma + 1, nCode));
    return index.SetStock(static_cast<char>(std::atoi(market.c_str()) & 0xFF), code.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// Block, summary, index-block and margin classes
// ---------------------------------------------------------------------------
void CClassManager::BuildBlockClasses(bool bReload)
{
    CRefSections sections(ReferenceFilePath(), this);
    BuildBlockClassesFrom(bReload, sections);
}

void CClassManager::BuildBlockClassesFrom(bool bReload, CRefSections& sections)
{
    WithClassSetBuild(
        [&](TClassSetBuild& build) {
            if (bReload)
                for (const char* categoryName : {kGbkCategoryBlock, kGbkCategoryBlockIndex}) {
                    TCategoryRecord* pCategory = BuildCategory(build, categoryName);
                    for (const CString& name : pCategory->m_vecClass) build.deleted.push_back(name);
                    pCategory->m_vecClass.clear();
                }
            BuildSummaryClassesInto(build);
            for (const TBlockKind& k : kBlockKinds) ReadBlockFileInto(build, k.kind, kGbkCategoryBlock);
            BuildMarginClassInto(build, kGbkCategoryBlock);
        },
        &sections);
}

void CClassManager::BuildSummaryClassesInto(TClassSetBuild& build) const
{
    for (const char* name : kSummaryClasses) AddSummaryClassInto(build, kGbkCategoryBlockIndex, name);
    BuildIndexBlockClassInto(build);
}

void CClassManager::BuildSummaryClasses()
{
    WithClassSetBuild([&](TClassSetBuild& build) { BuildSummaryClassesInto(build); });
}

void CClassManager::AddSummaryClassInto(TClassSetBuild& build, const CString& category, const CString& className) const
{
    TCategoryRecord* pCategory = BuildCategory(build, category);
    BuildRegister(build, std::make_unique<TClassRecord>(className));
    pCategory->AddClass(className);
}

void CClassManager::AddSummaryClass(const CString& category, const CString& className)
{
    WithClassSetBuild([&](TClassSetBuild& build) { AddSummaryClassInto(build, category, className); });
}

void CClassManager::BuildIndexBlockClassInto(TClassSetBuild& build) const
{
    TCategoryRecord* pCategory = BuildCategory(build, kGbkCategoryBlockIndex);
    build.deleted.push_back(kGbkRefSectionIndexBlock);
    auto record = std::make_unique<TClassRecord>(kGbkRefSectionIndexBlock);
    record->m_strRefSection = kGbkRefSectionIndexBlock;
    FillFromSectionInto(build, *record);
    BuildRegister(build, std::move(record));
    pCategory->AddClass(kGbkRefSectionIndexBlock);
}

void CClassManager::BuildIndexBlockClass()
{
    WithClassSetBuild([&](TClassSetBuild& build) { BuildIndexBlockClassInto(build); });
}

void CClassManager::ReadBlockFileInto(TClassSetBuild& build, const CString& kind, const CString& category) const
{
    const bool bIndustry = kind == kGbkBlockKindIndustry;
    if (bIndustry) build.industry.emplace();
    TClassRecord* pAll = BuildFindClass(build, kGbkClassAllBlocks);
    if (category != kGbkCategoryBlock) return;
    const TBlockKind* pKind = nullptr;
    for (const TBlockKind& k : kBlockKinds)
        if (kind == k.kind && k.file != nullptr) pKind = &k;
    if (pKind == nullptr) return;
    TClassRecord* pSummary = BuildFindClass(build, pKind->summary);
    if (!kind.IsEmpty()) build.blockKinds.push_back(kind);
    TCategoryRecord* pCategory = BuildCategory(build, category);

    const CString path = GetConfigXmlFileName(pKind->file);
    FileBytes data;
    if (!ReadConfigText(data, path, "CClassManager::CreateClassFromIniFile")) return;

    // Blocks read so far from this file, by class name: a repeated header
    // goes on filling its block.
    using TAppender = CUniqueAppender<TClassRecord>;
    std::map<CString, TAppender> read;
    TClassRecord* pCurrent = nullptr;
    TAppender* pAppend = nullptr;
    std::optional<TAppender> summary, all;
    // The industry entries in file order, mapped at the end (the first block
    // that lists a security wins).
    std::vector<std::pair<CStockBase, const TClassRecord*>> industry;
    // The category's names, for adding many classes at once (the category is
    // "板块": no class of it moves to the end).
    std::set<CString> listed(pCategory->m_vecClass.begin(), pCategory->m_vecClass.end());
    if (pSummary != nullptr) summary.emplace(*pSummary);
    if (pAll != nullptr) all.emplace(*pAll);
    auto onHeader = [&](std::string_view text, size_t nOpen, size_t nClose) {
        pCurrent = nullptr;
        pAppend = nullptr;
        std::string_view name, code;
        if (!ParseBlockHeader(text, nOpen, nClose, name, code)) return;
        CString className(kind);
        if (!className.IsEmpty()) className += "-";
        className.Append(name.data(), static_cast<int>(name.size()));
        CStockBase index;
        const bool bIndex = !code.empty() && index.SetStock(76, std::string(code).c_str());
        auto seen = read.find(className);
        if (seen == read.end()) {
            TClassRecord* pMade = BuildRegister(build, std::make_unique<TClassRecord>(className, CString(name)));
            seen = read.emplace(className, TAppender(*pMade)).first;
            if (listed.insert(className).second) pCategory->m_vecClass.push_back(className);
            pCurrent = pMade;
        } else {
            pCurrent = build.classes[className].get();
        }
        pAppend = &seen->second;
        if (!bIndex || pCurrent->m_IndexStock.GetMarketID() != CStockBase::kNoMarket) return;
        pCurrent->m_IndexStock = index;
        if (summary) summary->Add(index);
        if (all) all->Add(index);
    };
    auto onMember = [&](std::string_view text) {
        if (pCurrent == nullptr) return;
        ForEachMember(text, true, [&](const CStockBase& stock) {
            if (stock.GetMarketID() == CStockBase::kNoMarket) return;
            pAppend->Add(stock);
            if (bIndustry) industry.emplace_back(stock, pCurrent);
        });
    };
    ForEachIniLine(View(data), onHeader, onMember);
    // The first entry of each security, then in key order.
    TKeyList firstSeen;
    CUniqueAppender<TKeyList> seen(firstSeen);
    size_t nKept = 0;
    for (const auto& entry : industry)
        if (seen.Add(entry.first)) industry[nKept++] = entry;
    industry.resize(nKept);
    std::sort(industry.begin(), industry.end(), [](const auto& a, const auto& b) { return KeyLess(a.first, b.first); });
    for (const auto& entry : industry)
        build.industry->emplace_hint(build.industry->end(), entry.first, entry.second->m_strName);
}

void CClassManager::CreateClassFromIniFile(const CString& kind, const CString& category)
{
    WithClassSetBuild([&](TClassSetBuild& build) { ReadBlockFileInto(build, kind, category); });
}

void CClassManager::BuildMarginClassInto(TClassSetBuild& build, const CString& category) const
{
    build.blockKinds.push_back(kGbkClassMargin);
    TCategoryRecord* pCategory = BuildCategory(build, category);
    auto record = std::make_unique<TClassRecord>(kGbkClassMargin);
    CUniqueAppender append(*record);
    if (build.margin) {
        for (const CStockBase& stock : *build.margin) append.Add(stock);
    } else {
        CReadLock lock(m_Lock);
        for (const CStockBase& stock : m_setMargin) append.Add(stock);
    }
    BuildRegister(build, std::move(record));
    pCategory->AddClass(kGbkClassMargin);
}

void CClassManager::BuildMarginClass(const CString& category)
{
    WithClassSetBuild([&](TClassSetBuild& build) { BuildMarginClassInto(build, category); });
}

// ---------------------------------------------------------------------------
// Index membership
// ---------------------------------------------------------------------------
void CClassManager::LoadIndexStocks()
{
    const CString path = GetConfigXmlFileName(DataPath::kBlockIndexLabelFile);
    FileBytes data;
    if (!ReadConfigText(data, path, "CClassManager::LoadIndexStocks")) return;  // the current map stays
    auto members = std::make_unique<TIndexConstituents>();
    CStockBase current;
    bool bCurrent = false;
    std::vector<CStockBase> list;
    auto store = [&] {
        if (bCurrent && !list.empty()) members->emplace(current, std::move(list));
        list.clear();
        bCurrent = false;
    };
    auto onHeader = [&](std::string_view text, size_t nOpen, size_t nClose) {
        store();
        CStockBase index;
        if (ParseIndexHeader(text, nOpen, nClose, index) && members->count(index) == 0) {
            current = index;
            bCurrent = true;
        }
    };
    auto onMember = [&](std::string_view text) {
        if (!bCurrent) return;
        ForEachMember(text, false, [&list](const CStockBase& stock) {
            if (std::find(list.begin(), list.end(), stock) == list.end()) list.push_back(stock);
        });
    };
    ForEachIniLine(View(data), onHeader, onMember);
    store();
    InstallIndexConstituents(std::move(members));
}

void CClassManager::IndexFileJob(void* pJob)
{
    if (const TFileSaveJob* job = static_cast<const TFileSaveJob*>(pJob))
        CFileEx::WriteWholeFile(job->path, job->data.get(), job->size, nullptr, job->lastWrite);
    if (CClassManager* classes = CQuoteDataManager::GetClassManager()) classes->LoadIndexStocks();
}

void CClassManager::LoadIndexStocksOnPool()
{
    if (CQuoteDataManager::PeekSlot(2) == this)
        RunOnPool(&CClassManager::IndexFileJob, nullptr, nullptr);
    else
        LoadIndexStocks();
}

bool CClassManager::SaveIndexFileAsync(const CString& path, const void* pData, int nSize, const FILETIME& lastWrite)
{
    TFileSaveJob* job = NewFileSaveJob(127, path, pData, nSize, lastWrite);
    if (job == nullptr) return true;
    if (CQuoteDataManager::PeekSlot(2) == this) {
        RunOnPool(&CClassManager::IndexFileJob, job, &DeleteFileSaveJobCallback);
        return true;
    }
    CFileEx::WriteWholeFile(job->path, job->data.get(), job->size, nullptr, job->lastWrite);
    LoadIndexStocks();
    DeleteFileSaveJob(job);
    return true;
}

// ---------------------------------------------------------------------------
// File arrival
// ---------------------------------------------------------------------------
void CClassManager::OnClassFileSaved(const char* pszFileName, const char* pszPath, const void* pData, int nSize,
                                     const FILETIME& lastWrite)
{
    if (pszFileName == nullptr || pszPath == nullptr || nSize < 0 || (nSize > 0 && pData == nullptr)) return;
    const std::string_view name(pszFileName);
    if (name == DataPath::kBlockIndexLabelFile) {
        if (nSize >= 1) SaveIndexFileAsync(pszPath, pData, nSize, lastWrite);
        return;
    }
    // The reload reads whatever the file then holds.
    CFileEx::WriteWholeFile(pszPath, pData, nSize, nullptr, lastWrite);
    if (name == DataPath::kBlockIndustryFile || name == DataPath::kBlockHotSpotFile ||
        name == DataPath::kBlockAreaFile || name == DataPath::kBlockStyleFile)
        BuildBlockClasses(true);
    else if (name == DataPath::kMarginFile)
        LoadMarginClass();
}
