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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <emmintrin.h>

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

// The positions of the bytes A, B, C and D of a text, in order: sixteen
// bytes are classified at a time (SSE2, part of every x86-64).
template <char A, char B, char C, char D>
class CStopBytes {
public:
    CStopBytes(const char* begin, const char* end) : m_pBase(begin), m_pEnd(end) { Load(); }
    // The next stop byte from the last one on; the end of the text after the last.
    const char* Next()
    {
        while (m_nMask == 0) {
            m_pBase += 16;
            if (m_pBase >= m_pEnd) {
                m_pBase = m_pEnd;
                return m_pEnd;
            }
            Load();
        }
        const char* p = m_pBase + __builtin_ctz(m_nMask);
        m_nMask &= m_nMask - 1;
        return p;
    }

private:
    static_assert(A != '\0' && B != '\0' && C != '\0' && D != '\0', "the tail is padded with NUL");
    void Load()
    {
        const size_t nLeft = static_cast<size_t>(m_pEnd - m_pBase);
        if (nLeft >= 16) {
            m_nMask = Classify(m_pBase);
        } else if (nLeft == 0) {
            m_nMask = 0;
        } else {
            char tail[16] = {};
            std::memcpy(tail, m_pBase, nLeft);
            m_nMask = Classify(tail);
        }
    }
    static unsigned Classify(const char* p)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i x = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(A)), _mm_cmpeq_epi8(v, _mm_set1_epi8(B)));
        const __m128i y = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(C)), _mm_cmpeq_epi8(v, _mm_set1_epi8(D)));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(x, y)));
    }

    const char* m_pBase;  // the sixteen bytes m_nMask covers
    const char* const m_pEnd;
    unsigned m_nMask = 0;  // the stop bytes of them not yet given
};

// The securities of the items of a member line separated by ';' (leading
// and repeated separators give no item; of an item holding '=', the text
// after its first '=' when bAfterEqual), in order, to onMember.
template <class Member>
void ForEachListedItem(std::string_view line, bool bAfterEqual, Member&& onMember)
{
    const char* const e = line.data() + line.size();
    CStopBytes<';', '=', ',', ';'> stops(line.data(), e);
    const char* item = line.data();
    const char* equal = nullptr;
    const char* comma = nullptr;  // the first ',' of the item (after its '=' when that is cut off)
    CStockBase stock;
    while (true) {
        const char* q = stops.Next();
        if (q == e || *q == ';') {
            if (q != item) {
                const char* from = equal != nullptr ? equal + 1 : item;
                if (comma != nullptr &&
                    ParseMarketCodeAt(std::string_view(from, static_cast<size_t>(q - from)), static_cast<size_t>(comma - from), stock))
                    onMember(stock);
            }
            if (q == e) return;
            item = q + 1;
            equal = comma = nullptr;
        } else if (*q == '=') {
            if (equal == nullptr && bAfterEqual) {
                equal = q;
                comma = nullptr;
            }
        } else if (comma == nullptr) {
            comma = q;
        }
    }
}

// Goes through the text line by line (the lines a text-mode line reader
// gives: without their "\n" or "\r\n", a last line without an ending
// included). A line holding '[' and, after it, ']' goes to onHeader(line,
// position of '[', position of ']'). Of any other line, while wanted() says
// so, the securities go to onMember(stock) in order: items separated by ';'
// (ForEachListedItem), or, without ';', the whole line when it holds ','.
// The whole line is used, however long.
template <class Header, class Wanted, class Member>
void ForEachBlockLine(std::string_view all, bool bAfterEqual, Header&& onHeader, Wanted&& wanted, Member&& onMember)
{
    const char* p = all.data();
    const char* const end = p + all.size();
    CStopBytes<'\n', '[', ';', ','> stops(p, end);
    while (p != end) {
        // The line's end and its first '[', ';' and ','.
        const char* open = nullptr;
        const char* semicolon = nullptr;
        const char* comma = nullptr;
        const char* q;
        while ((q = stops.Next()) != end) {
            const char c = *q;
            if (c == '\n') break;
            if (c == '[') {
                if (open == nullptr) open = q;
            } else if (c == ';') {
                if (semicolon == nullptr) semicolon = q;
            } else if (comma == nullptr) {
                comma = q;
            }
        }
        std::string_view text(p, static_cast<size_t>(q - p));
        const bool bEnded = q != end;
        p = bEnded ? q + 1 : end;
        if (bEnded && !text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (open != nullptr) {
            const size_t nOpen = static_cast<size_t>(open - text.data());
            const size_t nClose = text.find(']', nOpen + 1);
            if (nClose != std::string_view::npos) {
                onHeader(text, nOpen, nClose);
                continue;
            }
        }
        if (!wanted()) continue;
        CStockBase stock;
        if (semicolon != nullptr)
            ForEachListedItem(text, bAfterEqual, onMember);
        else if (comma != nullptr && ParseMarketCodeAt(text, static_cast<size_t>(comma - text.data()), stock))
            onMember(stock);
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
    CIndustryTable* pIndustry = bIndustry ? &build.industry.emplace() : nullptr;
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

    // Blocks read so far from this file, by class name (views of the
    // records' names): a repeated header goes on filling its block.
    std::unordered_map<std::string_view, uint32_t> read;  // position in blocks
    std::vector<TClassRecord*> blocks;
    // The block being filled: its members gathered aside with their set,
    // written to the record when the next header comes.
    TClassRecord* pCurrent = nullptr;
    uint32_t nCurrent = 0;
    std::vector<CStockBase> members;
    CKeySet memberSet;
    auto flush = [&] {
        if (pCurrent == nullptr) return;
        pCurrent->m_vecStock.resize(members.size());
        if (!members.empty()) std::memcpy(pCurrent->m_vecStock.data(), members.data(), members.size() * sizeof(CStockBase));
        pCurrent = nullptr;
    };
    std::optional<CUniqueAppender<TClassRecord>> summary, all;
    // The industry map: the first block that lists a security wins (a block's
    // name is its position in the map's names).
    // The category's names before this file, for adding many classes at
    // once (the category is "板块": no class of it moves to the end); the
    // names new to it are appended after the file.
    std::unordered_set<std::string_view> listed;
    for (const CString& name : pCategory->m_vecClass) listed.insert(name.str());
    std::vector<const TClassRecord*> added;
    if (pSummary != nullptr) summary.emplace(*pSummary);
    if (pAll != nullptr) all.emplace(*pAll);
    auto onHeader = [&](std::string_view text, size_t nOpen, size_t nClose) {
        flush();
        std::string_view name, code;
        if (!ParseBlockHeader(text, nOpen, nClose, name, code)) return;
        CString className(kind);
        if (!className.IsEmpty()) className += "-";
        className.Append(name.data(), static_cast<int>(name.size()));
        CStockBase index;
        const bool bIndex = !code.empty() && index.SetStock(76, std::string(code).c_str());
        auto seen = read.find(className.str());
        if (seen == read.end()) {
            TClassRecord* pMade = BuildRegister(build, std::make_unique<TClassRecord>(className, CString(name)));
            nCurrent = static_cast<uint32_t>(blocks.size());
            blocks.push_back(pMade);
            read.emplace(pMade->m_strName.str(), nCurrent);
            if (pIndustry != nullptr) pIndustry->AddName(pMade->m_strName);
            if (listed.empty() || listed.count(pMade->m_strName.str()) == 0) added.push_back(pMade);
        } else {
            nCurrent = seen->second;
        }
        pCurrent = blocks[nCurrent];
        members.assign(pCurrent->m_vecStock.begin(), pCurrent->m_vecStock.end());
        memberSet.Clear(members.size());
        for (const CStockBase& stock : members) memberSet.Insert(stock);
        if (!bIndex || pCurrent->m_IndexStock.GetMarketID() != CStockBase::kNoMarket) return;
        pCurrent->m_IndexStock = index;
        if (summary) summary->Add(index);
        if (all) all->Add(index);
    };
    auto onMember = [&](const CStockBase& stock) {
        if (pCurrent == nullptr || stock.GetMarketID() == CStockBase::kNoMarket || !memberSet.Insert(stock)) return;
        members.push_back(stock);
        if (pIndustry != nullptr) pIndustry->Insert(stock, nCurrent);
    };
    ForEachBlockLine(View(data), true, onHeader, [&] { return pCurrent != nullptr; }, onMember);
    flush();
    for (const TClassRecord* pAdded : added) pCategory->m_vecClass.push_back(pAdded->m_strName);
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
    CKeySet listed;
    auto store = [&] {
        if (bCurrent && !list.empty()) members->emplace(current, std::move(list));
        list.clear();
        listed.Clear();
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
    auto onMember = [&](const CStockBase& stock) {
        if (listed.Insert(stock)) list.push_back(stock);
    };
    ForEachBlockLine(View(data), false, onHeader, [&bCurrent] { return bCurrent; }, onMember);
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
