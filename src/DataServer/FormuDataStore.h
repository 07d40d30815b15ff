// The "stock" store component: per-security chart series of five kinds from
// configured requests named kind + English period name ("LGTDAY", "RPSWEEK";
// see DSInterface.h), whose component name is "stock".
//
//   - LGT and GGT replies fill one series per security (whatever the period),
//     RZRQ and GQZYZB one each per security, RPS one per request name and
//     security. Every series is kept newest first.
//   - A reply's records are sorted newest first; held records newer than the
//     newest new one stay in front of the new ones, every other held record is
//     dropped (a reply rewrites the tail from its newest date on).
//   - Replies are counted per request name and security, used or not; an md5
//     text is kept per request name and security (set by GQZYZB replies with a
//     second result set, emptied by GQZYZB replies without one and by RPS
//     replies).
//
// Threads: replies arrive on the dispatcher's thread, the host reads on its
// own. One lock guards the maps; a series is never changed once built (a
// merge builds a new one and swaps it in), so a getter hands out shared
// ownership of the series as it stood.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "DSInterface.h"
#include "StoreComponents.h"

class CStockComp : public CStoreComponent {
public:
    explicit CStockComp(TStoreComponents* registry) : CStoreComponent(registry, "stock") {}
    void OnData(const void* data, int length, CDataServerDataBaseAsk* request) override;

    template <typename T>
    using TSeries = std::shared_ptr<const std::vector<T>>;

    // The held series of the security, or null (none held, or the request name of the kind and
    // period configured with message type 0).
    TSeries<CLGTSharesHeld> GetLGTData(char market, const CString& code, int period);
    TSeries<CLGTSharesHeld> GetGGTData(char market, const CString& code, int period);
    TSeries<CRZRQInfo> GetRZRQData(char market, const CString& code, int period);
    TSeries<CGQZYZBInfo> GetGQZYZBData(char market, const CString& code, int period);
    TSeries<CRPSInfo> GetRPSData(char market, const CString& code, int period);

    // Reply counts of kind + period name and the security.
    int GetLGTDataIndex(char market, const CString& code, int period);
    int GetGGTDataIndex(char market, const CString& code, int period);
    int GetRZRQDataIndex(char market, const CString& code, int period);
    int GetGQZYZBDataIndex(char market, const CString& code, int period);
    int GetRPSDataIndex(char market, const CString& code, int period);

    std::shared_ptr<const void> GetFormuData(int type, char market, const CString& code, int period);
    int GetFormuDataIndex(int type, char market, const CString& code, int period);
    int GetBegineDataFromData(char market, const CString& code, const int& date, const int& count,
                              const CString& name, CString& md5);

    // A security: market id, then code (bytes).
    struct TKey {
        char market = 0;
        CString code;
        friend bool operator<(const TKey& a, const TKey& b)
        {
            return a.market != b.market ? a.market < b.market : a.code < b.code;
        }
    };

private:
    enum class EKind { LGT, RZRQ, GQZYZB, RPS };
    void ParseFormuData(const void* data, int length, CDataServerDataBaseAsk* request, const TKey& key);
    template <typename T>
    static void Merge(std::map<TKey, TSeries<T>>& series, const TKey& key, std::vector<T>&& records);
    template <typename T>
    TSeries<T> Held(const char* kind, const std::map<TKey, TSeries<T>>& series, char market, const CString& code,
                    int period);
    void EmptyMd5(const CString& name, const TKey& key);  // under the lock
    int CountOf(const char* kind, char market, const CString& code, int period);
    // False when the request name of kind + period is configured with message type 0.
    static bool IsSeriesOn(const CString& name);

    std::mutex m_lock;  // guards every map below
    std::map<CString, std::map<TKey, int>> m_counts;
    std::map<CString, std::map<TKey, CString>> m_md5;
    std::map<TKey, TSeries<CLGTSharesHeld>> m_lgt;  // LGT and GGT
    std::map<TKey, TSeries<CRZRQInfo>> m_rzrq;
    std::map<TKey, TSeries<CGQZYZBInfo>> m_gqzyzb;
    std::map<CString, std::map<TKey, TSeries<CRPSInfo>>> m_rps;
};
