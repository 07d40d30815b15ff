// The brokerage's house margin list ("QFRZRQList": securities that may be
// bought on margin or sold short) and collateral list ("QFCollateralList"):
// slot 4 of the data-server manager table.
//
// Both lists are fetched whole with the md5 of the held list, kept in memory
// by security and in a cache file each, "<data-server folder>\QFData\<list
// name>.data" (head {1001, 0, md5 length, 0}, the records in key order, then
// the md5 text), so that they are known at start-up. A reply replaces a list
// when its md5 differs from the held one, and also when nothing is held yet;
// the cache file is written first (one atomic write) and the held list is
// swapped in under the lock afterwards, so readers never see half a list.
//
// A list whose request is not configured is never asked; what its cache file
// holds still answers.
//
// A requester committing a list request is answered once: at acceptance when
// that list already holds entries, otherwise when the next answer of the
// list's own request arrives (it waits until then, and cancelling it ends the
// wait).
//
// Threads: replies are parsed on the data-client callback thread, the
// lookups run on host threads, the framework calls on its own thread. The
// held tables and md5 texts are guarded by one reader-writer lock, taken only
// for lookups and the swap.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <shared_mutex>

#include "DataServerHolderAsk.h"
#include "vekdatabase/vekdatabase.h"

inline constexpr char kQFRZRQListName[] = "QFRZRQList";
inline constexpr char kQFCollateralListName[] = "QFCollateralList";
inline constexpr uint32_t kQFCacheFileVersion = 1001;

#pragma pack(push, 1)
// Margin cache record: code (NUL-terminated, at most 14 characters), market
// id (sign-extended), financing allowed, short selling allowed.
struct TQFRZRQFileRecord {
    char code[16];
    int32_t market;
    int32_t allowRz;
    int32_t allowRq;
};
// Collateral cache record: code as above, market id.
struct TQFCollateralFileRecord {
    char code[16];
    int32_t market;
};
#pragma pack(pop)
static_assert(sizeof(TQFRZRQFileRecord) == 28, "margin cache record is 28 bytes");
static_assert(sizeof(TQFCollateralFileRecord) == 20, "collateral cache record is 20 bytes");

// One list: its own request and what is held of it.
struct TQFListDataAsk : TDataAsk {
    // Margin: the two permissions by security; collateral: zero values.
    using TTable = std::map<CStockBase, CQFRZRQData>;
    TTable m_table;
    CString m_strMd5;
    CString m_strListName;
    bool m_bMargin = false;
    // Requesters waiting for the first answer of the own request
    // (framework thread only).
    std::list<TDataSub*> m_pending;
};

class CStockQFDataManager : public CDataManagerBase {
public:
    // Builds both records, loads their cache files, configures and commits
    // their requests (Init).
    CStockQFDataManager();

    void OnReply(CAsk* ask) override;
    bool IsDataAsk(CAsk* ask) override;
    bool AddDataSub(CAskInterface* requester, CAsk* ask) override;
    // True for a requester still waiting for its answer (it is forgotten).
    bool RemoveDataSub(CAskInterface* requester, CAsk* ask) override;
    void OnTime(uint32_t now) override;

    void Init();
    // The reply of a list request (data-client callback thread).
    void OnQFResponse(CQFDataAsk* ask, const char* data, unsigned length);
    // Parse a reply into table and md5; a missing required column gives an
    // empty table and an empty md5.
    static void ParseRZRQList(CMatrixResponseData& reply, TQFListDataAsk::TTable& table, CString& md5);
    static void ParseCollateralList(CMatrixResponseData& reply, TQFListDataAsk::TTable& table, CString& md5);
    // The cache file of a list: write (atomic, false on failure) and load
    // (false, with the outputs untouched, when the file is missing, of another
    // version or shorter than its md5).
    static bool SaveCacheFile(const CString& listName, const TQFListDataAsk::TTable& table, const CString& md5);
    static bool LoadCacheFile(const CString& listName, TQFListDataAsk::TTable& table, CString& md5);
    static CString CacheFilePath(const CString& listName);
    void ClearData();

    bool IsSupportQFRzrq(const CStockBase& stock) const;
    bool IsSupportQFCollateral(const CStockBase& stock) const;

    // Tests and tools: the held md5 and entry count of a list.
    CString GetListMd5(const CString& listName) const;
    int GetListCount(const CString& listName) const;
    uint32_t GetPeriod() const { return m_dwPeriod; }

protected:
    ~CStockQFDataManager() override;

private:
    TQFListDataAsk* FindRecord(const CString& listName) const;
    static bool IsListAsk(CAsk* ask, CString* name = nullptr);

    std::map<CString, std::unique_ptr<TQFListDataAsk>> m_records;  // built at construction
    mutable std::shared_mutex m_lock;  // every record's table and md5
    uint32_t m_dwPeriod = 5000;
};
