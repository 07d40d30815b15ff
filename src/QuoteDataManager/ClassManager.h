// The class store: categories, classes, relation pairs, connect sets, the
// margin set, the industry map, delisting and vote records, hot keys and the
// index membership. Slot 2 of the root table.
//
// Threads. One reader-writer lock (m_Lock) guards every container of the
// store. Host reads (the facades, the relation and membership lookups, the
// copying class readers) take it shared; loads, reloads, market installs and
// user-list edits take it exclusive and swap whole containers built aside
// where they replace one. Readers copy out what they hand on: no class record
// pointer leaves the lock on a threaded path. The pointer lookups (FindClass,
// FindMarketTypeClass, FindCategory) and the cache-pointer fill of the
// market-type classes are kept for the start-up load and single-threaded
// callers (tests, tools); threads use the copying readers and
// RebuildMarketTypeClasses. The lock is leaf-level: nothing is called out
// while it is held, and records replaced or deleted under it are destroyed
// after it is released.
//
// The industry map is keyed by security and holds the class name (not a
// pointer to the record): deleting a class erases its entries, renaming it
// renames them, so it never names a record that is gone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "mfc/mfc.h"
#include "util/util.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

#include "ClassTypes.h"
#include "IndustryTable.h"
#include "MarketTable.h"
#include "StockVoteInfo.h"

class CStockImpl;
struct TFileSaveJob;

// Parses "market,code": the code is the text after the first ',' trimmed of
// blanks at both ends, the market the low byte of the decimal value (atol) of
// the text before it ("300,x" gives market 44). False when the text has no ','
// or when the code does not fit the key's code field (more than 10 bytes); out
// is unchanged then. Inline: the class loaders parse one key per member line.
//
// ParseMarketCodeAt: the same when the position of the text's first ',' is
// known (nComma < text.size()).
inline bool ParseMarketCodeAt(std::string_view text, size_t nComma, CStockBase& out)
{
    const char* code = text.data() + nComma + 1;
    const char* codeEnd = text.data() + text.size();
    while (code != codeEnd && *code == ' ') ++code;
    while (codeEnd != code && codeEnd[-1] == ' ') --codeEnd;
    if (codeEnd - code > CStockBase::kMaxCodeLength) return false;  // longer than the key's field
    // The market: atol of the text before the ',' (leading white space, a
    // sign, decimal digits), of which the low byte is kept.
    const char* m = text.data();
    const char* const marketEnd = m + nComma;
    while (m != marketEnd && (*m == ' ' || (*m >= '\t' && *m <= '\r'))) ++m;
    bool bNegative = false;
    if (m != marketEnd && (*m == '+' || *m == '-')) bNegative = *m++ == '-';
    unsigned long value = 0;
    for (; m != marketEnd && *m >= '0' && *m <= '9'; ++m) value = value * 10 + static_cast<unsigned long>(*m - '0');
    if (bNegative) value = 0 - value;
    // The key's bytes ({market; code zero-filled}, what SetStock makes of the
    // code up to its first NUL), gathered in two words without a loop (loads
    // that overlap inside the code) and stored in two writes.
    static_assert(std::is_trivially_copyable_v<CStockBase> && sizeof(CStockBase) == 12, "a key is 12 plain bytes");
    static_assert(std::endian::native == std::endian::little, "the words hold the key's bytes in order");
    const size_t n = static_cast<size_t>(codeEnd - code);
    uint64_t a = 0;  // code bytes 0 to 7
    uint64_t b = 0;  // code bytes 8 and 9
    if (n >= 8) {
        std::memcpy(&a, code, 8);
        if (n > 8) {
            std::memcpy(&b, code + n - 8, 8);
            b >>= 8 * (16 - n);
        }
    } else if (n >= 4) {
        uint32_t x = 0, y = 0;
        std::memcpy(&x, code, 4);
        std::memcpy(&y, code + n - 4, 4);
        a = uint64_t(x) | uint64_t(y) << (8 * (n - 4));
    } else if (n > 0) {
        a = uint64_t(static_cast<unsigned char>(code[0])) | uint64_t(static_cast<unsigned char>(code[n / 2])) << (8 * (n / 2)) |
            uint64_t(static_cast<unsigned char>(code[n - 1])) << (8 * (n - 1));
    }
    // Cut at the first NUL (the lowest flagged byte is the first zero byte;
    // the bytes past the code are zero already).
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    if (const uint64_t z = (a - kOnes) & ~a & kHighs) {
        const unsigned nKeep = static_cast<unsigned>(__builtin_ctzll(z)) / 8;
        a &= nKeep == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * nKeep);
        b = 0;
    } else if (const uint64_t zb = (b - kOnes) & ~b & kHighs) {
        const unsigned nKeep = static_cast<unsigned>(__builtin_ctzll(zb)) / 8;
        b &= nKeep == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * nKeep);
    }
    const uint64_t lo = (value & 0xFF) | a << 8;                // key bytes 0 to 7
    const uint32_t hi = static_cast<uint32_t>(a >> 56 | b << 8);  // key bytes 8 to 11
    std::memcpy(static_cast<void*>(&out), &lo, sizeof lo);
    std::memcpy(reinterpret_cast<char*>(&out) + sizeof lo, &hi, sizeof hi);
    return true;
}

// ParseMarketCodeText: on a piece of text (no NUL needed).
inline bool ParseMarketCodeText(std::string_view text, CStockBase& out)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ',') return ParseMarketCodeAt(text, i, out);
    return false;
}

inline bool ParseMarketCode(const CString& text, CStockBase& out)
{
    return ParseMarketCodeText(std::string_view(text.GetString(), static_cast<size_t>(text.GetLength())), out);
}

// A relation pair {first security; related security}.
struct TStockRef {
    CStockBase m_Stock;
    CStockBase m_RefStock;
};

// The relation kinds, each held as a sorted pair vector and its swapped twin.
enum ERefPairKind : int32_t {
    eRefPairAH = 0,        // A share -> H share ("AH股对照")
    eRefPairAB = 1,        // A share -> B share ("AB股对照")
    eRefPairUnderBuy = 2,  // underlying -> subscription code ("关联申购代码")
    eRefPairABond = 3,     // A share -> convertible bond ("可转债对照")
    eRefPairKindCount = 4,
};

// Index security -> its members (unique, in file order, never empty).
using TIndexConstituents = std::map<CStockBase, std::vector<CStockBase>>;

// The kinds of reference data the reference refresher keeps current; each
// names its section of "MarketREFENTCE.ini" and its class (GetRefTypeClassName).
enum ERefTypeId : int32_t {
    eRefKeyIndex = 1,            // "重点指数"
    eRefIndexBlock = 2,          // "指数板块"
    eRefHKIndex = 3,             // "香港重要指数"
    eRefMainIndex = 4,           // "主要指数"
    eRefT0Fund = 5,              // "T+0基金"
    eRefDelisting = 6,           // "退市整理"
    eRefUnderBuy = 7,            // "关联申购代码"
    eRefConvertible = 8,         // "可转债对照"
    eRefAB = 9,                  // "AB股对照"
    eRefAH = 10,                 // "AH股对照"
    eRefRiskBoard = 11,          // "风险警示板"
    eRefRisk = 12,               // "风险警示"
    eRefHuGuTong = 10001,        // "沪股通"
    eRefShenGuTong = 10002,      // "深股通"
    eRefVoteInfo = 10003,        // "股票投票信息"
};

// The section and class name of a reference kind (GBK); null for a value
// that names no kind.
const char* GetRefTypeClassName(ERefTypeId id);

// The bracket name of a "MarketClass" value: empty unless the text holds '['
// and ']'; else its first token with '[', ' ' and ']' as separators.
CString ExtractBracketName(const CString& text);

// One class: a named list of securities.
struct TClassRecord {
    explicit TClassRecord(const CString& name) : m_strName(name) {}
    TClassRecord(const CString& name, const CString& briefName) : m_strName(name), m_strBriefName(briefName) {}

    CString m_strName;        // key in the class map; unique
    CString m_strRefSection;  // "RefFileName": the reference section that fills it
    CString m_strBriefName;
    std::vector<CStockBase> m_vecStock;      // own members, in insertion order
    CString m_strSpiritKey;                  // "Key"
    CString m_strSortKey;                    // "SortKey"
    CString m_strSumKey;                     // "SumKey"
    int32_t m_nClassType = 0;                // "ClassType" (hexadecimal)
    uint8_t m_bSumSort = 0;                  // "SumSort" equals 1
    CString m_strMainName;                   // "MainName"
    std::vector<TMarketType> m_vecSubClass;  // market selectors standing in for an empty own list
    CStockBase m_IndexStock;                 // the index security of the class; market 127: none

    // Appends unless a duplicate is found: with sub-classes or bFast only the
    // last element is compared, otherwise the whole own list. True when appended.
    bool AddStock(const CStockBase& stock, bool bFast = false);
    // Removes the first equal element; false when none.
    bool RemoveStock(const CStockBase& stock);
    // Keeps, in order, only the own stocks of other markets.
    void RemoveMarketStocks(char cMarketID);

    // Sub-class resolution through the root's class store (see
    // CClassManager::GetClassStockCount): the own list when it is not empty,
    // else the market-type classes of the sub-classes.
    int GetStockCount() const;
    bool GetStockList(CCodeSet& out) const;        // appends; true
    bool GetStockList(CScrollCodeSet& out) const;  // appends; true
    bool InClass(const CStockBase& stock) const;

    // False without sub-classes or when one has a non-zero sub-type; else
    // appends every sub-class and answers true.
    bool GetMarketType(CMarketTypeList& out) const;
    void AddMarketType(const TMarketType& type) { m_vecSubClass.push_back(type); }
};

// One category: a named list of class names in display order.
struct TCategoryRecord {
    explicit TCategoryRecord(const CString& name = CString()) : m_strName(name) {}

    CString m_strName;
    std::vector<CString> m_vecClass;

    // Appends unless present; in the category "自选" the class "青穹手机" is
    // then moved to the end.
    void AddClass(const CString& name);
    // Nothing when present; inserts before nPos when 0 <= nPos <= count, else appends.
    void InsertClass(int nPos, const CString& name);
    bool RemoveClass(const CString& name);
    // Renames the first equal entry in place.
    bool RenameClass(const CString& oldName, const CString& newName);
    bool HasClass(const CString& name) const;
};

class CClassManager {
public:
    CClassManager();
    ~CClassManager();  // runs Clear

    // The start-up load, called once by the root's initialisation: the
    // reference pairs, the delisting and vote records, the margin set, the
    // system classes of "SYSMarket.XML", the block classes, then the index
    // membership (on the pool when this is the root's store and the pool runs).
    void LoadAll();

    // Deletes every category, class and market-type class record and the
    // index membership (swapped out under the lock, destroyed after it), and
    // empties the industry map. Pairs, sets, record maps, block kinds and hot
    // keys stay.
    void Clear();

    // ---- relation lookups (the empty key when there is no pair) ----
    CStockBase GetHKStock(const CStockBase& aStock) const;
    CStockBase GetAStockByHKStock(const CStockBase& hStock) const;
    CStockBase GetBStockByAStock(const CStockBase& aStock) const;
    CStockBase GetAStockByBStock(const CStockBase& bStock) const;
    CStockBase GetBuyStockFromUnderStock(const CStockBase& underStock) const;
    CStockBase GetUnderStockFromBuyStock(const CStockBase& buyStock) const;
    CStockBase GetAStockByConvertibleStock(const CStockBase& bond) const;
    // The binary search of a sorted pair vector.
    static CStockBase FindRefPair(const std::vector<TStockRef>& pairs, const CStockBase& stock);
    // Empties out, then adds every bond of the A share in pair order; true when one was added.
    bool GetConvertibleStockList(const CStockBase& aStock, CCodeSet& out) const;

    // ---- sets and records ----
    bool IsSupportRzrq(const CStockBase& stock) const;  // the margin set
    // A market 1 stock in the 深股通 set or a market 0 stock in the 沪股通 set.
    bool IsGGTBase(const CStockBase& stock) const;
    // True when the stock has a record; copied into out when out is not null.
    bool GetDelistInfo(const CStockBase& stock, TDelistingStk* out) const;
    bool GetVoteInfo(const CStockBase& stock, TStockVoteInfo* out) const;
    // The name of the stock's industry class; false when it has none.
    bool GetHangyeClassName(const CStockBase& stock, CString& out) const;

    // ---- index membership (false or 0 before the first load) ----
    bool HasStocks(const CStockBase& index) const;
    int GetIndexStocksCount(const CStockBase& index) const;
    bool GetIndexStocks(const CStockBase& index, CCodeSet& out) const;
    // Adds every index whose members contain the stock, in index order.
    void GetIndexStockByStock(const CStockBase& stock, CCodeSet& out) const;

    // ---- classes ----
    // Stores the record (the store owns it) under its name; a record of that
    // name is deleted first. Null is ignored.
    void RegisterClass(TClassRecord* pRecord);
    // The record of that name, or null (single-threaded callers only).
    TClassRecord* FindClass(const CString& name);
    void DeleteClass(const CString& name);
    // False when no record has the old name or when a record already has the
    // new name; else re-keys the record (new name, brief name emptied).
    bool RenameClass(const CString& oldName, const CString& newName);
    // Copying readers: false (out untouched) when absent.
    bool GetClassRecord(const CString& name, TClassRecord& out) const;
    bool GetClassStocks(const CString& name, std::vector<CStockBase>& out) const;
    // Replaces the own securities of the class of that name; false when absent.
    bool SetClassStocks(const CString& name, std::vector<CStockBase>&& stocks);
    // Sub-class resolution of the named class, under the read lock: 0 / false
    // when absent.
    int GetClassStockCount(const CString& name) const;
    bool GetClassStockList(const CString& name, CCodeSet& out) const;
    bool GetClassStockList(const CString& name, CScrollCodeSet& out) const;
    bool IsInClass(const CString& name, const CStockBase& stock) const;

    // ---- market-type classes: keys "market-type" or "market-type-subtype" ----
    void RegisterMarketTypeClass(TClassRecord* pRecord);
    TClassRecord* FindMarketTypeClass(const TMarketType& type, bool bSubType);  // single-threaded callers only
    // A copy of the own securities of that market-type class; false when absent.
    bool GetMarketTypeClassStocks(const TMarketType& type, bool bSubType, std::vector<CStockBase>& out) const;
    // Empties the own list of every market-type class of the market (the key's
    // text before the first "-" is the id as "%d"); records and sub-classes stay.
    void ClearMarketTypeClasses(char cMarketID);
    // Adds the stock to the class of its market and type word (created with
    // that one sub-class when missing). cache starts null and lives across
    // the stocks of one market (single-threaded callers only).
    void AddStockToMarketTypeClass(const CStockImpl* pStock, TClassRecord*& cache);
    // The same for market, type and a non-zero sub-type (nothing for sub-type 0).
    void AddStockToMarketSubTypeClass(const CStockImpl* pStock, TClassRecord*& cache);
    // The install step: empties the market's market-type classes and refills
    // them from the stocks (type classes, and sub-type classes for a non-zero
    // sub-type) in one step under the write lock, so readers see the old
    // lists or the new ones.
    void RebuildMarketTypeClasses(char cMarketID, const std::vector<const CStockImpl*>& stocks);

    // ---- categories and block kinds ----
    // Null is ignored; a category of the same name is replaced in place, else appended.
    void AddCategory(TCategoryRecord* pRecord);
    TCategoryRecord* FindCategory(const CString& name);  // single-threaded callers only
    bool GetCategoryRecord(const CString& name, TCategoryRecord& out) const;
    void ClearCategories();
    void GetCategoryList(std::vector<CString>& out) const;
    void AddBlockKind(const CString& name);
    int GetCategoryIndex(const CString& name) const;  // position in the block kinds; -1

    // ---- hot keys ----
    bool GetXMLDefinedHotkey(const CString& text, CXMLHotKey& out) const;

    // ---- installs for the loaders: whole containers, swapped in under the
    // write lock; the old ones are destroyed after it ----
    // Sorts the pairs (stable, by first security) and builds the swapped twin.
    void SetRefPairs(ERefPairKind kind, std::vector<TStockRef> pairs);
    void SetShenGuTongSet(std::set<CStockBase> stocks);  // 深股通
    void SetHuGuTongSet(std::set<CStockBase> stocks);    // 沪股通
    void SetMarginSet(std::set<CStockBase> stocks);
    void SetDelistingRecords(std::map<CStockBase, TDelistingStk> records);
    void SetVoteRecords(std::map<CStockBase, TStockVoteInfo> records);
    void SetIndustryMap(std::map<CStockBase, CString> industry);
    void SetHotKeys(std::vector<CXMLHotKey> hotKeys);
    // Puts a membership map built aside in place (null empties it); the old
    // one is deleted after the lock is released.
    void InstallIndexConstituents(std::unique_ptr<TIndexConstituents> pMembers);

    // ---- reference reloads ----
    // New reference data of one kind were written to the configuration
    // directory (sectionName: the kind's class name): reload what depends on it.
    void ReloadReferenceType(ERefTypeId id, const CString& sectionName);
    // Replace the delisting (vote) records from their file ("DelistingStock.dat",
    // "StockVoteInfo.dat"); false, with the records kept, when the file is
    // missing or unusable.
    bool LoadDelistingFile(const CString& path);
    bool LoadVoteInfoFile(const CString& path);

    // ---- the class files of the configuration directory ----
    // Every load builds what it replaces aside and installs it in one step
    // under the write lock, so readers see the old classes, categories, sets
    // and pairs or the new ones. Loads and reloads are serialised among
    // themselves (m_ReloadMutex, taken before m_Lock, never while it is held).
    //
    // The four pair sections of "MarketREFENTCE.ini", each sorted, with their
    // swapped twins; a missing file or section leaves the pairs empty.
    void LoadReferencePairs();
    // Reads one section of the reference file at path into out (emptied
    // first). Entries are split at '=' and ' ': the first token is the first
    // security (an entry whose first token does not parse is skipped), a
    // second token the related one (it must parse and differ, else the entry
    // is skipped); further tokens are ignored. Sorted by first security when
    // bSort. The whole section is read, however long.
    static void ReadRefSection(const CString& section, std::vector<TStockRef>& out, const CString& path, bool bSort);
    // destination = the swapped pairs of source, sorted by first security.
    static void ReverseRefPairs(std::vector<TStockRef>& destination, const std::vector<TStockRef>& source);
    // "Margin.ini": one "market,code" per line (LF or CR LF; a CR at either
    // end of a line is dropped), up to the first empty line. Refills the
    // margin set and the own list of the class "融资融券" when it exists; a
    // missing file empties the set only. Lines longer than 1023 bytes are
    // skipped (no valid entry is that long).
    void LoadMarginClass();
    // "SYSMarket.XML": categories (every child node of the root), their
    // classes (child elements) with their attributes, the hot keys and the
    // two connect sets. A document that does not load changes nothing.
    void LoadSysMarketXml();
    // Add the first security of every A-to-H (A-to-B) pair to the record.
    void FillAHClass(TClassRecord* pRecord) const;
    void FillABClass(TClassRecord* pRecord) const;
    // Fills a record that is not yet in the store from the section named by
    // its reference section; the stocks of the classes "深股通" / "沪股通" are
    // also put into their connect set.
    void FillClassFromRefSection(TClassRecord* pRecord);
    // Refills the class bound to that section in "SYSMarket.XML" (the class
    // element whose "MarketClass" bracket name is the section) with the first
    // securities of pairs. The pair classes "AH股对照" and "AB股对照" are
    // refilled also when their element names no "RefFileName" (they are
    // filled from the pairs, not from a section of their own).
    void ReloadRefClass(const CString& section, const std::vector<TStockRef>& pairs);

    // ---- block, summary, index-block and margin classes; index membership ----
    // Builds (bReload: first deletes every class of the categories "板块" and
    // "板块指数") the summary classes, the index-block class, the block
    // classes of the four block files and the margin class, and installs them
    // in one step.
    void BuildBlockClasses(bool bReload);
    // The five summary classes of "板块指数", then the index-block class.
    void BuildSummaryClasses();
    // Ensures the category and registers a new, empty class in it.
    void AddSummaryClass(const CString& category, const CString& className);
    // The class "指数板块" of the category "板块指数" from that section.
    void BuildIndexBlockClass();
    // Reads the block file of a kind ("行业", "概念", "地域", "风格") into the
    // category "板块". A header that names a block already read in this pass
    // continues that block (members merged, the first index code kept).
    void CreateClassFromIniFile(const CString& kind, const CString& category);
    // The class "融资融券" from the margin set.
    void BuildMarginClass(const CString& category);
    // Reads "BlockIndexLabel.ini" into a new membership map and installs it;
    // a file that cannot be opened leaves the old map.
    void LoadIndexStocks();
    // Pool job (argument: a TFileSaveJob* or null): writes the job's file when
    // there is one, then LoadIndexStocks on the root's class store.
    static void IndexFileJob(void* pJob);
    // Copies the data into a job and runs IndexFileJob on the pool, or inline
    // when the pool does not run; true. A store that is not the root's runs
    // the job inline on itself.
    bool SaveIndexFileAsync(const CString& path, const void* pData, int nSize, const FILETIME& lastWrite);

    // A configuration file delivered by the quote server (the bare name and
    // its full path in the configuration directory): the four block files
    // rebuild the block classes, "Margin.ini" the margin set and class,
    // "BlockIndexLabel.ini" (not empty) the index membership; any other name
    // is only written. Files are written atomically.
    void OnClassFileSaved(const char* pszFileName, const char* pszPath, const void* pData, int nSize,
                          const FILETIME& lastWrite);

    // ---- class and category handles, user lists (ClassUserLists.cpp) ----
    // Readers for the host's handles: `read` runs under the read lock on the
    // record (category) of that name and must only copy out; false (read not
    // called) when absent.
    bool ReadClass(const CString& name, const std::function<void(const TClassRecord&)>& read) const;
    // The first class of the category, in list order, whose record satisfies
    // `match` (called under the read lock); false when none or when the
    // category does not exist.
    bool FindCategoryClass(const CString& category, const std::function<bool(const TClassRecord&)>& match,
                           CString& out) const;

    // The user lists: the classes of the category "自选". Each edit checks and
    // changes the category and its records in one step under the write lock,
    // then writes the lists to their file (DataPath::kUserListFile in the
    // user-configuration folder, atomically). False, with nothing changed,
    // when the category does not exist or the edit is refused.
    //   AddUserList: a new list (not a system class of that name) or more
    //     stocks for a listed one; pPos null: added with AddClass ("青穹手机"
    //     stays last), else inserted at *pPos. changed: a list or a stock was added.
    //   UpdateUserList: the listed class's own stocks become the given ones
    //     (duplicates dropped).
    //   RemoveUserListStocks: each given stock removed once; changed: one was.
    //   DeleteUserList: removed from the category, its record deleted.
    //   RenameUserList: refused when the new name is listed or names any class.
    //   ReorderUserLists: names must be exactly the listed names in a new
    //     order (same count, each listed once).
    bool AddUserList(const CString& name, const std::vector<CStockBase>& stocks, const int* pPos, bool& changed);
    bool UpdateUserList(const CString& name, const std::vector<CStockBase>& stocks);
    bool RemoveUserListStocks(const CString& name, const std::vector<CStockBase>& stocks, bool& changed);
    bool DeleteUserList(const CString& name);
    bool RenameUserList(const CString& oldName, const CString& newName);
    bool ReorderUserLists(const std::vector<CString>& names);
    // Reads the user-list file after the start-up load (a missing file
    // changes nothing; a file that does not parse is logged and changes
    // nothing). The file's lists, in its order, become the category's
    // classes: a listed or new name gets the stored stocks; a stored name
    // that is a class outside the category is passed over. False when the
    // category does not exist or the file is missing or refused.
    bool LoadUserLists();
    // The bytes of the user-list file for the current lists (also what the
    // loader reads back); empty when the category does not exist.
    std::vector<uint8_t> EncodeUserLists() const;

private:
    // Writes EncodeUserLists() to the file; one writer at a time, each
    // writing the state it read, so the last write holds the last edit.
    void SaveUserLists();
    TCategoryRecord* FindCategoryLocked(const CString& name) const;
    // DeleteClass and RenameClass for callers that hold m_Lock; the deleted
    // record is handed back, to be destroyed after the lock.
    std::unique_ptr<TClassRecord> DeleteClassLocked(const CString& name);
    bool RenameClassLocked(const CString& oldName, const CString& newName);
    mutable std::mutex m_UserListSaveLock;  // taken before m_Lock, never inside it

public:
private:
    using TClassMap = std::map<CString, std::unique_ptr<TClassRecord>>;

    // ---- callers hold m_Lock ----
    const TClassRecord* FindClassLocked(const CString& name) const;
    TClassRecord* FindMarketTypeClassLocked(const TMarketType& type, bool bSubType) const;
    void ClearMarketTypeClassesLocked(char cMarketID);
    void AddToMarketTypeClassLocked(const CStockImpl* pStock, const TMarketType& sel, bool bSubType,
                                    TClassRecord*& cache);
    // Calls visit on the record that answers for r (r itself when its own list
    // is not empty, else the market-type classes of its sub-classes, each
    // record once); visit returns false to stop.
    template <class Visit>
    bool VisitResolvedLocked(const TClassRecord& r, Visit&& visit) const;
    int CountLocked(const TClassRecord& r) const;
    template <class Set>
    void AppendLocked(const TClassRecord& r, Set& out) const;
    bool InLocked(const TClassRecord& r, const CStockBase& stock) const;
    template <class Set>
    bool AppendNamedStocks(const CString& name, Set& out) const;
    // The record's own list, or its sub-classes through the root's store.
    template <class Set>
    static bool AppendRecordStocks(const TClassRecord& r, Set& out);

    friend struct TClassRecord;

    // The reference file, parsed once (on the first read) for one load;
    // through the store's cache when a store is given.
    class CRefSections {
    public:
        explicit CRefSections(const CString& path, const CClassManager* pStore = nullptr) : m_strPath(path), m_pStore(pStore) {}
        // The entries of the section, as views into the file's text kept by
        // this reader; false when the file or the section is missing.
        bool Read(const CString& section, std::vector<CProfileSnapshot::Entry>& entries);

    private:
        CString m_strPath;
        const CClassManager* m_pStore;
        bool m_bLoaded = false;
        CProfileSnapshot m_Snapshot;
    };
    // The parsed reference file, kept while the file holds the same bytes (a
    // block file arrival reads its index-block section again; comparing the
    // bytes costs a small part of parsing them).
    struct TRefFileCache {
        bool bValid = false;
        CString path;
        std::string bytes;
        CProfileSnapshot snapshot;
    };
    CProfileSnapshot ReferenceSnapshot(const CString& path) const;
    mutable std::mutex m_RefCacheMutex;  // leaf-level; guards m_RefCache
    mutable TRefFileCache m_RefCache;
    static void ReadRefSectionFrom(CRefSections& sections, const CString& section, std::vector<TStockRef>& out,
                                   bool bSort);
    void LoadReferencePairsFrom(CRefSections& sections);
    void LoadSysMarketXmlFrom(CRefSections& sections);
    void BuildBlockClassesFrom(bool bReload, CRefSections& sections);

    // ---- a set of classes built aside, installed by InstallClassSet ----
    struct TClassSetBuild {
        CRefSections* pSections = nullptr;                     // where class sections are read
        bool bReplaceCategories = false;                       // categories replace the whole list
        std::vector<std::unique_ptr<TCategoryRecord>> categories;  // else each replaces its namesake
        std::vector<CString> deleted;                          // class names deleted before the installs
        TClassMap classes;                                     // registered (replacing their namesakes)
        std::vector<CString> blockKinds;                       // appended unless present
        std::optional<CIndustryTable> industry;
        std::optional<std::vector<CXMLHotKey>> hotKeys;
        std::optional<std::set<CStockBase>> shenGuTong;
        std::optional<std::set<CStockBase>> huGuTong;
        std::optional<std::set<CStockBase>> margin;
    };
    void InstallClassSet(TClassSetBuild& build);
    // One load or reload: fn(build) under the reload mutex, then the install.
    // Class sections are read from pSections, else from one read of the
    // reference file for this build.
    template <class Fn>
    void WithClassSetBuild(Fn&& fn, CRefSections* pSections = nullptr)
    {
        std::lock_guard<std::mutex> reload(m_ReloadMutex);
        CRefSections own(ReferenceFilePath(), this);
        TClassSetBuild build;
        build.pSections = pSections != nullptr ? pSections : &own;
        fn(build);
        InstallClassSet(build);
    }
    static CString ReferenceFilePath();
    // The record of that name in the build: one built there, else a copy of
    // the store's (null when neither has it).
    TClassRecord* BuildFindClass(TClassSetBuild& build, const CString& name) const;
    // The category of that name in the build: else a copy of the store's,
    // else a new one.
    TCategoryRecord* BuildCategory(TClassSetBuild& build, const CString& name) const;
    static TClassRecord* BuildRegister(TClassSetBuild& build, std::unique_ptr<TClassRecord> record);
    void BuildSummaryClassesInto(TClassSetBuild& build) const;
    void AddSummaryClassInto(TClassSetBuild& build, const CString& category, const CString& className) const;
    void BuildIndexBlockClassInto(TClassSetBuild& build) const;
    void ReadBlockFileInto(TClassSetBuild& build, const CString& kind, const CString& category) const;
    void BuildMarginClassInto(TClassSetBuild& build, const CString& category) const;
    // The first securities of the section's entries, in file order.
    static std::vector<CStockBase> ReadSectionStocks(CRefSections& sections, const CString& section);
    void FillFromSectionInto(TClassSetBuild& build, TClassRecord& record) const;
    void LoadMarginInto(TClassSetBuild& build) const;
    std::vector<TStockRef> CopyPairs(ERefPairKind kind) const;
    // Index membership for a store that may not be the root's.
    void LoadIndexStocksOnPool();

    std::mutex m_ReloadMutex;  // serialises loads and reloads; taken before m_Lock

    mutable UtilRWLock m_Lock;
    std::vector<TStockRef> m_vecPair[eRefPairKindCount];      // first -> related, sorted
    std::vector<TStockRef> m_vecPairBack[eRefPairKindCount];  // related -> first, sorted
    std::map<CStockBase, TDelistingStk> m_mapDelisting;
    std::map<CStockBase, TStockVoteInfo> m_mapVote;
    std::set<CStockBase> m_setShenGuTong;
    std::set<CStockBase> m_setHuGuTong;
    std::set<CStockBase> m_setMargin;
    CIndustryTable m_Industry;  // security -> industry class name
    std::vector<CString> m_vecBlockKind;
    TClassMap m_mapClass;
    TClassMap m_mapMarketTypeClass;
    std::vector<CXMLHotKey> m_vecHotKey;
    std::vector<std::unique_ptr<TCategoryRecord>> m_vecCategory;
    std::unique_ptr<TIndexConstituents> m_pIndexMembers;  // null until the first load
};
