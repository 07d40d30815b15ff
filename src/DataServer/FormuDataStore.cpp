/*
 * Keeps, per security, dated series taken from data server replies and hands them to readers as
 * shared, read-only snapshots. OnData picks out replies by markers in their config key,
 * ParseFormuData turns rows into records sorted newest first, and Merge joins them to what is
 * held. Getters find a series by market and code, while reply counts and md5 texts are filed under
 * the series name first. One mutex, m_lock, guards all these maps; parsing runs outside it, and
 * Merge and EmptyMd5 expect the caller to hold it.
 */
#include "FormuDataStore.h"

#include <algorithm>

#include "DataServerAsk.h"
#include "DataServerAskConfig.h"
#include "KLinePeriod.h"
#include "MatrixResponseData.h"

namespace {

bool Contains(const CString& text, const char* part) { return text.Find(part) >= 0; }

// Market and code alone make the key, so the period has to be told apart elsewhere, by the series
// name.
CStockComp::TKey KeyOf(char market, const CString& code) { return CStockComp::TKey{market, code}; }

// Gives the name under which CountOf and GetRPSData search, so a reply is found there only if its
// config key equals kind plus period name exactly.
CString SeriesName(const char* kind, int period) { return CString(kind) + PeriodEngName(period); }

// The column indexes of names in the set; false when one is missing.
template <size_t N>
bool Columns(CMatrixData& set, const char* const (&names)[N], int (&cols)[N])
{
    for (size_t i = 0; i < N; ++i) {
        cols[i] = set.GetColIndex(names[i]);
        // Stops at the first missing name and leaves the later entries of cols unset, so cols may
        // be used only after a true result.
        if (cols[i] < 0) return false;
    }
    return true;
}

// A zero or negative whole gives 0 instead of a division by zero. For example, 25 of 200 gives
// 12.5.
double Percent(double part, double whole) { return whole > 0 ? part / whole * 100.0 : 0.0; }

// One record per row of set 0 through fill(set, columns, row, record), sorted newest first; false
// (nothing read) when a column of names is missing.
template <typename T, size_t N, typename Fill>
bool ReadRecords(CMatrixData& set, const char* const (&names)[N], Fill fill, std::vector<T>& out)
{
    int cols[N];
    if (!Columns(set, names, cols)) return false;
    // A negative row count becomes 0 here; cast directly to unsigned it would turn into a huge
    // size for the resize below.
    const unsigned rows = static_cast<unsigned>(std::max(set.GetRowCount(), 0));
    out.resize(rows);
    for (unsigned r = 0; r < rows; ++r) fill(set, cols, r, out[r]);
    // Merge and BeginDate both rely on this descending order. Rows of equal date are all kept, in
    // the order the reply had them.
    std::stable_sort(out.begin(), out.end(), [](const T& a, const T& b) { return a.m_nDate > b.m_nDate; });
    return true;
}

// The order in these arrays is a contract with the lambdas in ParseFormuData: c[0] there is the
// first name here, c[1] the second. Reordering one without the other would put values into the
// wrong fields.
constexpr const char* kLgtColumns[] = {"tradingday", "holdingshare", "negotiableshare", "freeshare"};
constexpr const char* kRzrqColumns[] = {"tradingday", "financevalue", "financebuyvalue", "financerefundvalue"};
constexpr const char* kGqzyzbColumns[] = {"enddate",       "pledgenum",   "nonpledvolume",
                                          "respledvolume", "totalsharea", "pledgeratio"};
constexpr const char* kRpsColumns[] = {"tradingday", "oneilindicator20", "oneilindicator60"};

}  // namespace

CString PeriodEngName(int period)
{
    CKLinePeriod p(static_cast<EKLinePeriod>(period));
    CString name;
    // A period without a name yields an empty text, so SeriesName then returns the kind alone.
    if (!CKlinePeriodList::GetPeriodEngName(p, name)) name.Empty();
    return name;
}

void CStockComp::OnData(const void* data, int length, CDataServerDataBaseAsk* request)
{
    if (!request) return;
    const CString& name = request->GetConfigKey();
    // The same five markers select the kind in ParseFormuData; a new kind must be added in both
    // places. Other replies leave no count or md5 entry behind.
    if (!Contains(name, "LGT") && !Contains(name, "GGT") && !Contains(name, "RZRQ") && !Contains(name, "GQZYZB") &&
        !Contains(name, "RPS"))
        return;
    const TKey key = KeyOf(request->GetStockBase().GetMarketID(), request->GetStockBase().GetCode());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The name's entries must exist before parsing, because the md5 code in ParseFormuData and
        // EmptyMd5 only touches names already present.
        if (m_counts.find(name) == m_counts.end()) {
            m_counts[name];
            m_md5[name];
        }
    }
    // Called without m_lock, since it takes that non-recursive mutex itself. The count rises only
    // afterwards, so a reader who sees the new count also finds the merged records.
    ParseFormuData(data, length, request, key);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_counts[name][key];  // counted whether or not the reply was used
}

// Joins a reply to the held series; the caller holds m_lock. A published vector is never changed:
// a new one replaces the pointer, so readers holding the old one can go on using it without the
// lock.
template <typename T>
void CStockComp::Merge(std::map<TKey, TSeries<T>>& series, const TKey& key, std::vector<T>&& records)
{
    // records: newest first, not empty.
    TSeries<T>& held = series[key];
    if (!held) {
        held = std::make_shared<const std::vector<T>>(std::move(records));
        return;
    }
    const int newest = records.front().m_nDate;
    auto merged = std::make_shared<std::vector<T>>();
    // Only held records strictly newer than the reply's newest survive; from that date down the
    // reply takes over. Held dates 9, 8, 7, 6 and a reply of 7, 6, 5 give 9, 8, 7, 6, 5, with no
    // date doubled and the order still descending.
    const auto keep = std::find_if(held->begin(), held->end(), [newest](const T& r) { return r.m_nDate <= newest; });
    merged->reserve(static_cast<size_t>(keep - held->begin()) + records.size());
    merged->assign(held->begin(), keep);
    merged->insert(merged->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    held = std::move(merged);
}

void CStockComp::ParseFormuData(const void* data, int length, CDataServerDataBaseAsk* request, const TKey& key)
{
    std::unique_ptr<CMatrixResponseData> reply = ParseReply(data, length, request);
    if (!reply) return;
    const CString& name = request->GetConfigKey();
    EKind kind;
    // The first match wins. LGT and GGT replies share one kind and one map, m_lgt, as they have
    // the same columns.
    if (Contains(name, "LGT") || Contains(name, "GGT"))
        kind = EKind::LGT;
    else if (Contains(name, "RZRQ"))
        kind = EKind::RZRQ;
    else if (Contains(name, "GQZYZB"))
        kind = EKind::GQZYZB;
    else if (Contains(name, "RPS"))
        kind = EKind::RPS;
    else
        return;

    CMatrixData& set = reply->GetMatrixData(0);
    switch (kind) {
    case EKind::LGT: {
        std::vector<CLGTSharesHeld> records;
        const bool read = ReadRecords(
            set, kLgtColumns,
            [](CMatrixData& m, const int* c, unsigned r, CLGTSharesHeld& x) {
                x.m_nDate = m.GetCellDataInt(c[0], r);
                x.m_dSharesHeld = m.GetCellDataDouble(c[1], r);
                x.m_dNegotiablePercent = Percent(x.m_dSharesHeld, m.GetCellDataDouble(c[2], r));
                x.m_dFreeSharePercent = Percent(x.m_dSharesHeld, m.GetCellDataDouble(c[3], r));
            },
            records);
        // Merge reads records.front(), so an empty reply must stop here; the held series stays as
        // it was.
        if (!read || records.empty()) return;
        std::lock_guard<std::mutex> lock(m_lock);
        Merge(m_lgt, key, std::move(records));
        return;
    }
    case EKind::RZRQ: {
        std::vector<CRZRQInfo> records;
        const bool read = ReadRecords(
            set, kRzrqColumns,
            [](CMatrixData& m, const int* c, unsigned r, CRZRQInfo& x) {
                x.m_nDate = m.GetCellDataInt(c[0], r);
                x.m_dFinanceValue = m.GetCellDataDouble(c[1], r);
                x.m_dFinanceBuy = m.GetCellDataDouble(c[2], r);
                x.m_dFinanceRefund = m.GetCellDataDouble(c[3], r);
            },
            records);
        if (!read || records.empty()) return;
        std::lock_guard<std::mutex> lock(m_lock);
        Merge(m_rzrq, key, std::move(records));
        return;
    }
    case EKind::GQZYZB: {
        std::vector<CGQZYZBInfo> records;
        const bool read = ReadRecords(
            set, kGqzyzbColumns,
            [](CMatrixData& m, const int* c, unsigned r, CGQZYZBInfo& x) {
                x.m_nDate = m.GetCellDataInt(c[0], r);
                x.m_nPledgeNum = m.GetCellDataInt(c[1], r);
                x.m_dNonPledVolume = m.GetCellDataDouble(c[2], r);
                x.m_dResPledVolume = m.GetCellDataDouble(c[3], r);
                x.m_dTotalShareA = m.GetCellDataDouble(c[4], r);
                x.m_dPledgeRatio = m.GetCellDataDouble(c[5], r);
            },
            records);
        // An empty record list goes on, unlike for LGT and RZRQ, because the md5 still has to be
        // updated.
        if (!read) return;
        // The md5 of the second set, read before the lock.
        bool setMd5 = false;
        CString md5;
        if (reply->GetMatrixDataSize() > 1) {
            CMatrixData& tail = reply->GetMatrixData(1);
            const int col = tail.GetColIndex("md5");
            if (col >= 0) {
                md5 = tail.GetCellDataString(col, 0);
                setMd5 = true;
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (!records.empty()) Merge(m_gqzyzb, key, std::move(records));
        if (setMd5) {
            // Looked up with find, so no entry is made for an unknown name; OnData has already
            // added this one.
            auto byName = m_md5.find(name);
            if (byName != m_md5.end()) byName->second[key] = md5;
        } else if (reply->GetMatrixDataSize() == 1) {
            // A reply with a single set carries no md5, so the old one is dropped. With a second
            // set that lacks the column, the old md5 stays.
            EmptyMd5(name, key);
        }
        return;
    }
    case EKind::RPS: {
        std::vector<CRPSInfo> records;
        const bool read = ReadRecords(
            set, kRpsColumns,
            [](CMatrixData& m, const int* c, unsigned r, CRPSInfo& x) {
                x.m_nDate = m.GetCellDataInt(c[0], r);
                x.m_dIndicator20 = m.GetCellDataDouble(c[1], r);
                x.m_dIndicator60 = m.GetCellDataDouble(c[2], r);
            },
            records);
        if (!read) return;
        std::lock_guard<std::mutex> lock(m_lock);
        // RPS series are kept per name, so each period has its own series; the other kinds are
        // keyed by security only.
        if (!records.empty()) Merge(m_rps[name], key, std::move(records));
        EmptyMd5(name, key);
        return;
    }
    }
}

void CStockComp::EmptyMd5(const CString& name, const TKey& key)
{
    auto byName = m_md5.find(name);
    if (byName == m_md5.end()) return;
    auto it = byName->second.find(key);
    if (it != byName->second.end()) it->second.Empty();
}

bool CStockComp::IsSeriesOn(const CString& name)
{
    // A series counts as on unless its configuration is found and has message type 0; a name with
    // no configuration is on.
    TAskConfig config;
    return !CDataServerAskConfig::Instance().FindAskConfig(name, config) || config.wMessageType != 0;
}

namespace {

template <typename T>
T FindIn(const std::map<CStockComp::TKey, T>& map, const CStockComp::TKey& key)
{
    auto it = map.find(key);
    // A missing key gives T(), which is a null pointer for a series and 0 for a count.
    return it == map.end() ? T() : it->second;
}

}  // namespace

template <typename T>
CStockComp::TSeries<T> CStockComp::Held(const char* kind, const std::map<TKey, TSeries<T>>& series, char market,
                                        const CString& code, int period)
{
    // For these kinds the period only decides whether the series is switched on; it does not
    // choose between different data. The map comes in by reference and is read only under the lock
    // below.
    if (!IsSeriesOn(SeriesName(kind, period))) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    return FindIn(series, KeyOf(market, code));
}

CStockComp::TSeries<CLGTSharesHeld> CStockComp::GetLGTData(char m, const CString& c, int p)
{
    return Held("LGT", m_lgt, m, c, p);
}

CStockComp::TSeries<CLGTSharesHeld> CStockComp::GetGGTData(char m, const CString& c, int p)
{
    return Held("GGT", m_lgt, m, c, p);
}

CStockComp::TSeries<CRZRQInfo> CStockComp::GetRZRQData(char m, const CString& c, int p)
{
    return Held("RZRQ", m_rzrq, m, c, p);
}

CStockComp::TSeries<CGQZYZBInfo> CStockComp::GetGQZYZBData(char m, const CString& c, int p)
{
    return Held("GQZYZB", m_gqzyzb, m, c, p);
}

CStockComp::TSeries<CRPSInfo> CStockComp::GetRPSData(char market, const CString& code, int period)
{
    const CString name = SeriesName("RPS", period);
    if (!IsSeriesOn(name)) return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    auto byName = m_rps.find(name);
    return byName == m_rps.end() ? nullptr : FindIn(byName->second, KeyOf(market, code));
}

// Reads the count OnData raises per reply, without asking IsSeriesOn. LGT and GGT have separate
// counts although their records share a map.
int CStockComp::CountOf(const char* kind, char market, const CString& code, int period)
{
    const CString name = SeriesName(kind, period);
    std::lock_guard<std::mutex> lock(m_lock);
    auto byName = m_counts.find(name);
    return byName == m_counts.end() ? 0 : FindIn(byName->second, KeyOf(market, code));
}

int CStockComp::GetLGTDataIndex(char m, const CString& c, int p) { return CountOf("LGT", m, c, p); }
int CStockComp::GetGGTDataIndex(char m, const CString& c, int p) { return CountOf("GGT", m, c, p); }
int CStockComp::GetRZRQDataIndex(char m, const CString& c, int p) { return CountOf("RZRQ", m, c, p); }
int CStockComp::GetGQZYZBDataIndex(char m, const CString& c, int p) { return CountOf("GQZYZB", m, c, p); }
int CStockComp::GetRPSDataIndex(char m, const CString& c, int p) { return CountOf("RPS", m, c, p); }

// The type is erased: the result points to a const std::vector of the record type matching the
// type argument, and the caller must cast it back to exactly that. Null means an unknown type, a
// series switched off or nothing held.
std::shared_ptr<const void> CStockComp::GetFormuData(int type, char market, const CString& code, int period)
{
    switch (type) {
    case eFormuDataLGT: return GetLGTData(market, code, period);
    case eFormuDataGGT: return GetGGTData(market, code, period);
    case eFormuDataRZRQ: return GetRZRQData(market, code, period);
    case eFormuDataGQZYZB: return GetGQZYZBData(market, code, period);
    case eFormuDataRPS: return GetRPSData(market, code, period);
    default: return nullptr;
    }
}

int CStockComp::GetFormuDataIndex(int type, char market, const CString& code, int period)
{
    switch (type) {
    case eFormuDataLGT: return GetLGTDataIndex(market, code, period);
    case eFormuDataGGT: return GetGGTDataIndex(market, code, period);
    case eFormuDataRZRQ: return GetRZRQDataIndex(market, code, period);
    case eFormuDataGQZYZB: return GetGQZYZBDataIndex(market, code, period);
    case eFormuDataRPS: return GetRPSDataIndex(market, code, period);
    default: return 0;
    }
}

namespace {

// The paging hint over a held series, newest first (0 without one).
template <typename T>
int BeginDate(const CStockComp::TSeries<T>& held, int date, int count)
{
    if (!held || held->empty()) return 0;
    const std::vector<T>& series = *held;
    const int n = static_cast<int>(series.size());
    for (int i = 0; i < n; ++i) {
        // At the first record not newer than date, n - i - 1 is the number of older ones held.
        // With dates 5, 4, 3 and date 4, one is older: count 2 returns 4, count 1 returns -1. Date
        // 0 matches the newest record at once and returns 0 or -1.
        if (date == 0 || series[static_cast<size_t>(i)].m_nDate <= date) return n - i - 1 < count ? date : -1;
    }
    // Reached when all held records are newer than date; the oldest held date is returned.
    return series.back().m_nDate;
}

}  // namespace

int CStockComp::GetBegineDataFromData(char market, const CString& code, const int& date, const int& count,
                                      const CString& name, CString& md5)
{
    const TKey key = KeyOf(market, code);
    std::lock_guard<std::mutex> lock(m_lock);
    // The md5 is set before date is looked at, so the caller gets it even when the result is 0; it
    // is empty if none is stored.
    md5.Empty();
    auto byName = m_md5.find(name);
    if (byName != m_md5.end()) {
        auto it = byName->second.find(key);
        if (it != byName->second.end()) md5 = it->second;
    }
    if (date < 0) return 0;
    if (Contains(name, "RZRQ")) return BeginDate(FindIn(m_rzrq, key), date, count);
    if (Contains(name, "LGT")) return BeginDate(FindIn(m_lgt, key), date, count);
    if (Contains(name, "GQZYZB")) return BeginDate(FindIn(m_gqzyzb, key), date, count);
    return 0;
}
