// The start-up load of the class store and its readers of the system class
// files: the reference pairs and class lists of "MarketREFENTCE.ini", the
// margin set of "Margin.ini" and the categories, classes and hot keys of
// "SYSMarket.XML"; and the install step every loader ends with.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <tinyxml.h>

#include "vekutil/FileSeam.h"
#include "vekutil/vekutil.h"
#include "win/FileSystem.h"
#include "win/win.h"

#include "ClassLoadKit.h"
#include "ClassManager.h"
#include "DataPaths.h"
#include "GbkText.h"
#include "QuoteDataManager.h"

namespace {

// Compares the first security only. Pairs that share it count as equal, which is why the sorts
// using this are stable: they keep such pairs in file order.
bool PairLess(const TStockRef& a, const TStockRef& b) { return KeyLess(a.m_Stock, b.m_Stock); }

CString Attribute(const TiXmlElement* e, const char* name)
{
    // A missing attribute becomes an empty string, so the callers' number conversions give 0 and
    // their IsEmpty tests treat missing and empty alike.
    const char* value = e->Attribute(name);
    return CString(value != nullptr ? value : "");
}

// One selector of a "MarketClass" list: market '-' type ['-' sub-type]
// (market decimal, type and sub-type hexadecimal); false for an item that
// starts with '-' or holds none.
bool ParseSelector(std::string_view item, TMarketType& out)
{
    const size_t nDash = item.find('-');
    if (nDash == std::string_view::npos || nDash == 0) return false;
    const std::string market(item.substr(0, nDash));
    const std::string rest(item.substr(nDash + 1));
    const size_t nSecond = rest.find('-');
    int32_t nType = 0, nSubType = 0;
    // "1-2A-3" gives market 1, type 0x2A = 42 and sub-type 3; "1-2A" leaves the sub-type 0. A dash
    // at the very start of the rest does not separate: strtol takes it as the sign of the type.
    if (nSecond != std::string::npos && nSecond > 0) {
        nType = static_cast<int32_t>(std::strtol(rest.substr(0, nSecond).c_str(), nullptr, 16));
        nSubType = static_cast<int32_t>(std::strtol(rest.substr(nSecond + 1).c_str(), nullptr, 16));
    } else {
        nType = static_cast<int32_t>(std::strtol(rest.c_str(), nullptr, 16));
    }
    out = TMarketType(static_cast<char>(std::atol(market.c_str()) & 0xFF), nType, nSubType);
    return true;
}

// Calls fn(token) for the tokens of an entry's text "key=value" split at '='
// and ' ', in order, until fn returns false: the key's tokens, then the
// value's (the '=' between them separates them as a token boundary would).
template <class Fn>
void ForEachEntryToken(const CProfileSnapshot::Entry& entry, Fn&& fn)
{
    // Carries a stop from the key over to the value: once fn has returned false for a key token,
    // the value's tokens are not visited.
    bool bGoOn = true;
    ForEachToken(entry.name, "= ", [&](std::string_view token) { return bGoOn = fn(token); });
    if (bGoOn) ForEachToken(entry.value, "= ", fn);
}

}  // namespace

CString ExtractBracketName(const CString& text)
{
    // Both brackets must be present, otherwise the caller gets an empty name and treats the text
    // as a selector list. A space separates too, so a name with a space in it is cut there.
    if (text.Find('[') < 0 || text.Find(']') < 0) return CString();
    std::string_view first;
    ForEachToken(std::string_view(text.GetString(), static_cast<size_t>(text.GetLength())), "[ ]",
                 [&first](std::string_view token) {
                     first = token;
                     return false;
                 });
    return CString(first);
}

// ---------------------------------------------------------------------------
// The start-up load
// ---------------------------------------------------------------------------
void CClassManager::LoadAll()
{
    // The order of the steps matters. The pairs must be stored before SYSMarket.XML is read,
    // because its AH and AB classes are filled from them. That load also replaces the whole
    // category list, so a step that adds categories has to come after it.
    CRefSections sections(ReferenceFilePath(), this);  // one read of the reference file for the whole load
    LoadReferencePairsFrom(sections);
    // The delisting and vote records the reference refresher wrote last time.
    LoadDelistingFile(GetConfigXmlFileName(DataPath::kDelistingStockFile));
    LoadVoteInfoFile(GetConfigXmlFileName(DataPath::kStockVoteInfoFile));
    LoadMarginClass();
    LoadSysMarketXmlFrom(sections);
    BuildBlockClassesFrom(false, sections);
    LoadIndexStocksOnPool();
}

CString CClassManager::ReferenceFilePath() { return GetConfigXmlFileName(DataPath::kMarketReferenceFile); }

bool CClassManager::CRefSections::Read(const CString& section, std::vector<CProfileSnapshot::Entry>& entries)
{
    // The file is read at the first section asked for, and the flag is set before the attempt, so
    // a failed read is not repeated. Later sections come from the same snapshot even if the file
    // changes meanwhile. With a store its shared cache is used, without one the file is parsed
    // privately.
    if (!m_bLoaded) {
        m_bLoaded = true;
        if (m_pStore != nullptr)
            m_Snapshot = m_pStore->ReferenceSnapshot(m_strPath);
        else
            m_Snapshot.Load(m_strPath);
    }
    return m_Snapshot.ReadSection(section, entries);
}

CProfileSnapshot CClassManager::ReferenceSnapshot(const CString& path) const
{
    // The file is read into the cache's buffer, kept from read to read (no
    // fresh megabyte each time); the parsed file stays while the bytes equal
    // the text it was parsed from.
    std::lock_guard<std::mutex> lock(m_RefCacheMutex);
    // The lock covers the read and the parse, since both work on the one shared buffer. The
    // snapshot is returned by value.
    TRefFileCache& c = m_RefCache;
    std::string head;
    size_t nRead = 0;
    const bool bRead = CurrentFileSystem()->ReadWholeInto(path, 0, head, [&c, &nRead](const std::string&, size_t rest) {
        if (rest > size_t(INT_MAX)) return static_cast<char*>(nullptr);  // the limit of a whole read
        c.bytes.resize(rest);
        nRead = rest;
        return c.bytes.data();
    });
    if (!bRead) {
        // A failed read drops the cached text, path and validity together, so the caller gets an
        // empty snapshot and not the content of an earlier read.
        c = TRefFileCache();
        return c.snapshot;
    }
    // If the callback was never called, nRead is still 0 and this empties the buffer, so bytes of
    // the previous read cannot pass for the file's content.
    c.bytes.resize(nRead);
    const std::string_view now(c.bytes);
    // The comparison is by content, not by file time: a rewritten file with the same bytes costs a
    // read but no parse. The path must match too, as the cache holds one file.
    if (c.bValid && c.path == path && c.snapshot.Text() == now) return c.snapshot;
    c.snapshot.Parse(now);
    c.bValid = true;
    c.path = path;
    return c.snapshot;
}

void CClassManager::ReadRefSection(const CString& section, std::vector<TStockRef>& out, const CString& path, bool bSort)
{
    // No store is passed, so this reads the given path afresh and leaves the shared cache alone.
    CRefSections sections(path);
    ReadRefSectionFrom(sections, section, out, bSort);
}

void CClassManager::ReadRefSectionFrom(CRefSections& sections, const CString& section, std::vector<TStockRef>& out,
                                       bool bSort)
{
    // Cleared before the section is looked up, so a missing section gives an empty list and not
    // the caller's old pairs.
    out.clear();
    std::vector<CProfileSnapshot::Entry> entries;
    if (!sections.Read(section, entries)) return;
    out.reserve(entries.size());
    for (const CProfileSnapshot::Entry& entry : entries) {
        TStockRef pair;
        int nToken = 0;
        bool bSkip = false;
        // The first token is the security, the second its related one. An entry is dropped when
        // either does not parse or both are the same security; one with a single valid token is
        // kept, its m_RefStock as default-constructed. Repeated pairs are not filtered.
        ForEachEntryToken(entry, [&](std::string_view token) {
            if (nToken == 0) {
                bSkip = !ParseMarketCodeText(token, pair.m_Stock);
            } else {
                CStockBase related;
                bSkip = !ParseMarketCodeText(token, related) || related == pair.m_Stock;
                pair.m_RefStock = related;
            }
            ++nToken;
            return !bSkip && nToken < 2;  // further tokens are ignored
        });
        if (nToken > 0 && !bSkip) out.push_back(pair);
    }
    if (bSort) std::stable_sort(out.begin(), out.end(), PairLess);
}

void CClassManager::ReverseRefPairs(std::vector<TStockRef>& destination, const std::vector<TStockRef>& source)
{
    // The destination is emptied before the source is read, so the two must be different vectors.
    // Pairs (A,X) and (B,X) become (X,A) and (X,B), still in source order after the stable sort.
    destination.clear();
    destination.reserve(source.size());
    for (const TStockRef& p : source) destination.push_back({p.m_RefStock, p.m_Stock});
    std::stable_sort(destination.begin(), destination.end(), PairLess);
}

void CClassManager::LoadReferencePairs()
{
    CRefSections sections(ReferenceFilePath(), this);
    LoadReferencePairsFrom(sections);
}

void CClassManager::LoadReferencePairsFrom(CRefSections& sections)
{
    const struct {
        ERefPairKind kind;
        const char* section;
    } kSections[] = {
        {eRefPairAH, kGbkRefSectionAH},
        {eRefPairAB, kGbkRefSectionAB},
        {eRefPairUnderBuy, kGbkRefSectionUnderBuy},
        {eRefPairABond, kGbkRefSectionConvertible},
    };
    // Each kind is set even when its section is missing; SetRefPairs then receives an empty list.
    for (const auto& s : kSections) {
        std::vector<TStockRef> pairs;
        ReadRefSectionFrom(sections, s.section, pairs, true);
        SetRefPairs(s.kind, std::move(pairs));  // sorted, with the swapped twin
    }
}

std::vector<TStockRef> CClassManager::CopyPairs(ERefPairKind kind) const
{
    // The copy lets callers work through the pairs without holding m_Lock. The kind indexes
    // m_vecPair directly, so it must be a valid one.
    CReadLock lock(m_Lock);
    return m_vecPair[kind];
}

std::vector<CStockBase> CClassManager::ReadSectionStocks(CRefSections& sections, const CString& section)
{
    std::vector<CStockBase> stocks;
    std::vector<CProfileSnapshot::Entry> entries;
    if (section.IsEmpty() || !sections.Read(section, entries)) return stocks;
    stocks.reserve(entries.size());
    // Entries whose first token does not parse are left out. The rest keep file order, duplicates
    // included.
    for (const CProfileSnapshot::Entry& entry : entries)
        ForEachEntryToken(entry, [&stocks](std::string_view token) {
            CStockBase stock;
            if (ParseMarketCodeText(token, stock)) stocks.push_back(stock);
            return false;  // the first token only
        });
    return stocks;
}

void CClassManager::FillFromSectionInto(TClassSetBuild& build, TClassRecord& record) const
{
    // Costs no file access when the build brings its own sections, because CRefSections reads only
    // on the first Read.
    CRefSections own(ReferenceFilePath(), this);
    const std::vector<CStockBase> stocks =
        ReadSectionStocks(build.pSections != nullptr ? *build.pSections : own, record.m_strRefSection);
    // An empty or missing section changes nothing: the record keeps its stocks and no connect set
    // is touched.
    if (stocks.empty()) return;
    std::optional<std::set<CStockBase>>* connect = nullptr;
    if (record.m_strName == kGbkRefSectionShenGuTong) connect = &build.shenGuTong;
    if (record.m_strName == kGbkRefSectionHuGuTong) connect = &build.huGuTong;
    // The set is swapped into the store whole at the install, so additions need the store's
    // present members as their base. A full load has already put an empty set here and therefore
    // starts fresh. The read lock means the caller must not hold m_Lock for writing.
    if (connect != nullptr && !connect->has_value()) {
        CReadLock lock(m_Lock);
        connect->emplace(connect == &build.shenGuTong ? m_setShenGuTong : m_setHuGuTong);
    }
    CUniqueAppender append(record);
    for (const CStockBase& stock : stocks) append.Add(stock);
    if (connect == nullptr) return;
    // Into the set in key order: each insert after the last one is a step,
    // not a search, when the set holds no later key (a fresh load).
    std::vector<CStockBase> sorted(stocks);
    std::sort(sorted.begin(), sorted.end(), KeyLess);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::set<CStockBase>& set = **connect;
    for (const CStockBase& stock : sorted) set.insert(set.end(), stock);
}

void CClassManager::FillClassFromRefSection(TClassRecord* pRecord)
{
    if (pRecord == nullptr) return;
    // The caller's record is filled directly and is not registered in the build, so only the set
    // changes travel through it.
    WithClassSetBuild([&](TClassSetBuild& build) { FillFromSectionInto(build, *pRecord); });  // the connect sets only
}

void CClassManager::FillAHClass(TClassRecord* pRecord) const
{
    if (pRecord != nullptr) AppendFirstSecurities(*pRecord, CopyPairs(eRefPairAH));
}

void CClassManager::FillABClass(TClassRecord* pRecord) const
{
    if (pRecord != nullptr) AppendFirstSecurities(*pRecord, CopyPairs(eRefPairAB));
}

// ---------------------------------------------------------------------------
// "Margin.ini"
// ---------------------------------------------------------------------------
void CClassManager::LoadMarginInto(TClassSetBuild& build) const
{
    // The set is put into the build before the file is read. If the file cannot be read, the build
    // still carries an empty set, which replaces the store's when it is installed.
    std::set<CStockBase>& margin = build.margin.emplace();
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(GetConfigXmlFileName(DataPath::kMarginFile), nSize);
    if (pData == nullptr) return;  // the class keeps its stocks
    constexpr size_t kMaxLine = 1023;
    std::string_view rest(pData, static_cast<size_t>(nSize));
    while (!rest.empty()) {
        const size_t nEnd = rest.find('\n');
        // For a last line without '\n' nEnd is npos, and substr then takes all that is left.
        std::string_view line = rest.substr(0, nEnd);
        rest = nEnd == std::string_view::npos ? std::string_view() : rest.substr(nEnd + 1);
        // Tested before the '\r' is removed: a blank line written as "\r\n" still holds one
        // character here and does not end the list, while "\n\n" does.
        if (line.empty()) break;  // two '\n' in a row end the list
        if (line.size() > kMaxLine) continue;
        if (line.front() == '\r') line.remove_prefix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        CStockBase stock;
        if (ParseMarketCodeText(line, stock)) margin.insert(stock);
    }
    // The lines are views into this buffer, so it may be released only after the loop.
    CFileEx::FreeReadData(pData);
    // Works on the build's copy of the class, which readers do not see before the install. Its
    // stocks are replaced, not extended, and follow the order of the set. Without such a class
    // only the set is updated.
    if (TClassRecord* pClass = BuildFindClass(build, kGbkClassMargin)) {
        pClass->m_vecStock.clear();
        CUniqueAppender append(*pClass);
        for (const CStockBase& stock : margin) append.Add(stock);
    }
}

void CClassManager::LoadMarginClass()
{
    WithClassSetBuild([&](TClassSetBuild& build) { LoadMarginInto(build); });
}

// ---------------------------------------------------------------------------
// "SYSMarket.XML"
// ---------------------------------------------------------------------------
void CClassManager::LoadSysMarketXml()
{
    CRefSections sections(ReferenceFilePath(), this);
    LoadSysMarketXmlFrom(sections);
}

void CClassManager::LoadSysMarketXmlFrom(CRefSections& sections)
{
    TiXmlDocument doc;
    // Returns before anything is built, so an unreadable file leaves the present classes,
    // categories and hot keys in place.
    if (!LoadXmlDocument(doc, GetConfigXmlFileName(DataPath::kSysMarketXmlFile))) return;
    // Held from the first build step through the install, so another load that takes this mutex
    // cannot install in between. It is taken before m_Lock, and that order has to be kept.
    std::lock_guard<std::mutex> reload(m_ReloadMutex);
    TClassSetBuild build;
    build.pSections = &sections;
    build.bReplaceCategories = true;
    // Giving these optionals a value, even an empty one, is what makes the install replace the
    // store's content. The two connect sets start empty so that FillFromSectionInto does not copy
    // the store's old members.
    std::vector<CXMLHotKey>& hotKeys = build.hotKeys.emplace();
    build.shenGuTong.emplace();
    build.huGuTong.emplace();
    const TiXmlElement* root = doc.FirstChildElement();
    int nMain = 0;
    // Here nMain counts the root's child nodes and below nClass counts a node's child elements;
    // both start at 0 and go into the hot keys as the class's position.
    for (const TiXmlNode* node = root ? root->FirstChild() : nullptr; node != nullptr; node = node->NextSibling(), ++nMain) {
        // A category of the same name replaces the earlier one in place.
        const CString categoryName(node->Value());
        TCategoryRecord* pCategory = nullptr;
        for (auto& c : build.categories)
            if (c->m_strName == categoryName) {
                c = std::make_unique<TCategoryRecord>(categoryName);
                pCategory = c.get();
            }
        if (pCategory == nullptr) pCategory = build.categories.emplace_back(new TCategoryRecord(categoryName)).get();

        int nClass = 0;
        for (const TiXmlElement* e = node->FirstChildElement(); e != nullptr; e = e->NextSiblingElement(), ++nClass) {
            const CString tag(e->Value());
            if (!tag.IsEmpty()) hotKeys.emplace_back(eHotKeyTag, tag, nMain, nClass);
            const CString marketClass = Attribute(e, "MarketClass");
            const CString refFile = Attribute(e, "RefFileName");
            const CString bracket = ExtractBracketName(marketClass);

            std::unique_ptr<TClassRecord> record;
            // A bracketed name decides both the class name and the source of its stocks: AH and AB
            // take the stored pairs, any other name the section given by RefFileName, or no stocks
            // if that is empty. Without brackets the class is named after its tag and described by
            // market selectors.
            if (bracket == kGbkRefSectionAH) {
                record = std::make_unique<TClassRecord>(bracket);
                FillAHClass(record.get());
            } else if (bracket == kGbkRefSectionAB) {
                record = std::make_unique<TClassRecord>(bracket);
                FillABClass(record.get());
            } else if (!bracket.IsEmpty()) {
                record = std::make_unique<TClassRecord>(bracket);
                if (!refFile.IsEmpty()) {
                    // Must be set before the fill, which takes the section name from the record.
                    record->m_strRefSection = refFile;
                    FillFromSectionInto(build, *record);
                }
            } else {
                record = std::make_unique<TClassRecord>(tag);
                // An item that does not parse is passed over, and returning true goes on to the
                // next one.
                ForEachToken(marketClass.str(), ",", [&record](std::string_view item) {
                    TMarketType selector;
                    if (ParseSelector(item, selector)) record->AddMarketType(selector);
                    return true;
                });
            }

            record->m_strSortKey = Attribute(e, "SortKey");
            // A SortKey of "a, b" adds two hot keys with the same nMain and nClass. The Key
            // attribute below is split in the same way, while SumKey is entered whole.
            ForEachToken(record->m_strSortKey.str(), ", ", [&](std::string_view token) {
                hotKeys.emplace_back(eHotKeySortKey, CString(token), nMain, nClass);
                return true;
            });
            record->m_strSumKey = Attribute(e, "SumKey");
            if (!record->m_strSumKey.IsEmpty()) hotKeys.emplace_back(eHotKeySumKey, record->m_strSumKey, nMain, nClass);
            record->m_strSpiritKey = Attribute(e, "Key");
            ForEachToken(record->m_strSpiritKey.str(), ", ", [&](std::string_view token) {
                hotKeys.emplace_back(eHotKeySpiritKey, CString(token), nMain, nClass);
                return true;
            });
            // Read as hexadecimal, so "10" gives 16; a missing attribute gives 0. SumSort counts
            // as set only when its number is exactly 1.
            record->m_nClassType = static_cast<int32_t>(std::strtol(Attribute(e, "ClassType").GetString(), nullptr, 16));
            record->m_bSumSort = std::atoi(Attribute(e, "SumSort").GetString()) == 1 ? 1 : 0;
            record->m_strMainName = Attribute(e, "MainName");

            // Copied before the record is moved away, because the category still needs the name
            // afterwards.
            const CString name = record->m_strName;
            BuildRegister(build, std::move(record));
            pCategory->AddClass(name);
        }
    }
    InstallClassSet(build);
}

// ---------------------------------------------------------------------------
// Building aside and installing
// ---------------------------------------------------------------------------
TClassRecord* CClassManager::BuildRegister(TClassSetBuild& build, std::unique_ptr<TClassRecord> record)
{
    // The pointer stays valid as the map takes over ownership, until a later record of the same
    // name replaces and destroys this one.
    TClassRecord* p = record.get();
    build.classes[p->m_strName] = std::move(record);
    return p;
}

TClassRecord* CClassManager::BuildFindClass(TClassSetBuild& build, const CString& name) const
{
    // The build is asked first, so earlier changes of the same build are seen and a class deleted
    // and then registered again is found. A class only deleted gives null, although the store
    // still has it until the install.
    auto it = build.classes.find(name);
    if (it != build.classes.end()) return it->second.get();
    if (std::find(build.deleted.begin(), build.deleted.end(), name) != build.deleted.end()) return nullptr;
    std::unique_ptr<TClassRecord> copy;
    {
        // The store's record may be read only under the lock, so it is copied whole and the lock
        // released before registering. Callers change the copy, and it replaces the original at
        // the install.
        CReadLock lock(m_Lock);
        const TClassRecord* found = FindClassLocked(name);
        if (found == nullptr) return nullptr;
        copy = std::make_unique<TClassRecord>(*found);
    }
    return BuildRegister(build, std::move(copy));
}

TCategoryRecord* CClassManager::BuildCategory(TClassSetBuild& build, const CString& name) const
{
    for (auto& c : build.categories)
        if (c->m_strName == name) return c.get();
    auto made = std::make_unique<TCategoryRecord>(name);
    // When the categories are being replaced, the store's record of that name is ignored and an
    // empty one starts. Otherwise it is copied, so that additions keep the classes already listed.
    if (!build.bReplaceCategories) {
        CReadLock lock(m_Lock);
        for (const auto& c : m_vecCategory)
            if (c->m_strName == name) {
                *made = *c;
                break;
            }
    }
    // The vector holds owning pointers, so the returned address stays valid when later categories
    // make it grow.
    return build.categories.emplace_back(std::move(made)).get();
}

void CClassManager::InstallClassSet(TClassSetBuild& build)
{
    // What the install displaces is destroyed after the lock, with build:
    // records, and the map nodes of deleted classes no record fills again.
    std::vector<std::unique_ptr<TClassRecord>> oldClasses;
    std::vector<std::unique_ptr<TCategoryRecord>> oldCategories;
    std::vector<TClassMap::node_type> oldNodes;
    // Taken after the three holders are declared: locals are destroyed in reverse order, so the
    // lock is released before they free their content. The swaps below all happen under this one
    // lock, so readers see either the old set or the new one.
    CWriteLock lock(m_Lock);
    // A deleted class leaves its node empty; a record of the build that has
    // the name fills it again, and the nodes still empty go at the end.
    std::vector<TClassMap::iterator> emptied;
    emptied.reserve(build.deleted.size());
    for (const CString& name : build.deleted) {
        auto it = m_mapClass.find(name);
        // A name listed twice is found empty the second time and skipped, so each iterator enters
        // the list once and no node is extracted twice.
        if (it == m_mapClass.end() || !it->second) continue;
        oldClasses.push_back(std::move(it->second));
        emptied.push_back(it);
    }
    // The build's records in name order: a walk along the store's map when
    // they are many (each node of the build moves in at its place, no new
    // node), a search each when they are few.
    const bool bWalk = build.classes.size() * 8 >= m_mapClass.size();
    // With 800 stored classes, 100 in the build walk (100 * 8 = 800) and 99 search. In the walk
    // this position only moves forward, which works because both maps are in name order.
    auto at = m_mapClass.begin();
    for (auto it = build.classes.begin(); it != build.classes.end();) {
        const CString& name = it->first;
        if (bWalk)
            while (at != m_mapClass.end() && at->first < name) ++at;
        else
            at = m_mapClass.lower_bound(name);
        // Taken before the node may be extracted, since extracting removes it from the map being
        // walked.
        auto next = std::next(it);
        if (at != m_mapClass.end() && at->first == name) {
            // The pointer is empty when the class was deleted above; its record has already been
            // moved out then.
            if (at->second) oldClasses.push_back(std::move(at->second));
            at->second = std::move(it->second);
        } else {
            // The position is the first key not below the name, which is the hint the map needs to
            // insert without a search. Stepping past the new node is right because the next name
            // is greater.
            at = std::next(m_mapClass.insert(at, build.classes.extract(it)));
        }
        it = next;
    }
    for (auto it : emptied) {
        if (it->second) continue;
        // With a new industry table in the build this is not needed, as the swap below replaces
        // the old one entirely. The name is used before the extraction takes its node away.
        if (!build.industry.has_value()) m_Industry.EraseName(it->first);
        oldNodes.push_back(m_mapClass.extract(it));
    }
    if (build.bReplaceCategories) {
        oldCategories.swap(m_vecCategory);
        m_vecCategory.swap(build.categories);
    } else {
        for (auto& incoming : build.categories) {
            auto it = std::find_if(m_vecCategory.begin(), m_vecCategory.end(),
                                   [&incoming](const auto& c) { return c->m_strName == incoming->m_strName; });
            // A category of the same name is exchanged in place and keeps its position in the
            // list; a new one goes to the end.
            if (it != m_vecCategory.end())
                it->swap(incoming);  // the old record goes with build
            else
                m_vecCategory.push_back(std::move(incoming));
        }
    }
    // Kinds are only added here, each once and in the order they first appear.
    for (const CString& kind : build.blockKinds)
        if (std::find(m_vecBlockKind.begin(), m_vecBlockKind.end(), kind) == m_vecBlockKind.end())
            m_vecBlockKind.push_back(kind);
    // An optional without a value means the build did not touch that part, and the store keeps its
    // own. The swaps leave the old content in the build, to be freed with it and not under the
    // write lock.
    if (build.industry) m_Industry.swap(*build.industry);
    if (build.hotKeys) m_vecHotKey.swap(*build.hotKeys);
    if (build.shenGuTong) m_setShenGuTong.swap(*build.shenGuTong);
    if (build.huGuTong) m_setHuGuTong.swap(*build.huGuTong);
    if (build.margin) m_setMargin.swap(*build.margin);
}
