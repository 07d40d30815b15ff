// The market reference refresher: keeps the class store's reference data
// current (relation pairs, the stock lists of reference-bound classes, the
// delisting records and the shareholder-meeting vote information).
//
// The host builds the one instance with GetInstance, on a thread that runs a
// message loop (its 1000 ms thread timer fires there), and starts it with
// InitRef. Every reference type is asked with the md5 of the data last
// written; a reply with another md5 is written into the configuration
// directory ("MarketREFENTCE.ini", "DelistingStock.dat", "StockVoteInfo.dat")
// and the class store reloads that type. Each type is asked again 1800000 ms
// after its last query, and 60000 ms after a failed one.
//
// Safe forms of this library:
//   - An INI line is written only for a pair whose codes are printable and
//     hold none of CR, LF, '=', '[', ']', ';' (other pairs are left out and
//     logged); a reply whose md5 is not hexadecimal writes nothing.
//   - A .dat file is written in one atomic write (head, reply bytes, md5).
//   - The held md5 of a type changes only after its files were written.
//
// Threads: the timer runs on the creating thread, answers come on the request
// framework's thread. The md5 map and the query list are guarded by one
// mutex, never held while a request is committed, a file written or the class
// store called.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "QuoteDataExport.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"
#include "win/win.h"

enum ERefTypeId : int32_t;
struct TStockRef;
class IRefClassStore;

inline constexpr char kMarketRefIniFile[] = "MarketREFENTCE.ini";
inline constexpr char kDelistingStockFile[] = "DelistingStock.dat";
inline constexpr char kStockVoteInfoFile[] = "StockVoteInfo.dat";
inline constexpr uint32_t kRefDatFileVersion = 1000;
inline constexpr DWORD kRefTimerMs = 1000;
inline constexpr DWORD kRefRequeryMs = 1800000;
inline constexpr DWORD kRefRetryBackdateMs = 1740000;

struct TRefQueryTime {
    ERefTypeId type;
    uint32_t tick;
};

class QUOTEDATA_API CMarketReference : public CAskInterface {
public:
    static CMarketReference& GetInstance();
    // The class name of a type (empty for an unknown one).
    static CString GetClassNameA(ERefTypeId type);

    void InitRef();
    void OnReply(CAsk* ask) override;
    void OnTimer(unsigned now);
    static void TimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

    void QueryRefData(ERefTypeId type);
    void ReadMd5();
    static bool ReadFileMd5(const char* fileName, uint32_t version, char* out, int outSize);
    // False when nothing or not all was written.
    bool WriteFile(ERefTypeId type, const CString& md5, const std::vector<TStockRef>& pairs);
    static bool WriteFile(const CString& md5, const char* fileName, uint32_t version, const std::vector<char>& raw);
    void UpdateQueryTime(ERefTypeId type, uint32_t tick);

    // Tests and tools.
    CString GetMd5(ERefTypeId type) const;
    std::vector<TRefQueryTime> GetQueryTimes() const;
    // Forgets every md5 and query, sets the class store (null: the root's)
    // and restarts the timer on the calling thread.
    void ResetForTest(IRefClassStore* classStore);

    ~CMarketReference() override;

private:
    CMarketReference();
    CMarketReference(const CMarketReference&) = delete;
    CMarketReference& operator=(const CMarketReference&) = delete;

    IRefClassStore& ClassStore() const;

    mutable std::mutex m_lock;  // the md5 map and the query list
    std::map<ERefTypeId, CString> m_mapMd5;
    UINT_PTR m_nTimerId = 0;
    std::vector<TRefQueryTime> m_listQuery;
    IRefClassStore* m_pClassStore = nullptr;
};
