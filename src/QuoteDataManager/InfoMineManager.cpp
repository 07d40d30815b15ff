/*
 * Keeps the vendor list in memory with a copy on disk, while titles and texts live only in files
 * that are read again for each call. SaveReply hands a reply to one of three savers by its first
 * byte. A title reply builds or merges the index; a content reply then appends its text and notes
 * offset and length in the matching title, so the titles have to be stored first. The readers find
 * the files through the same InfoFilePath as the savers. The vendor list and the files have
 * separate locks, and no method here takes both.
 */
#include "InfoMineManager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "HistoryAsk.h"
#include "MarketTable.h"
#include "QuotePacket.h"
#include "QuoteReply.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace {

CString VenderFilePath()
{
    CString path;
    path.Format("%s\\%s\\%s", g_GetSysDataName().GetString(), "OldInfo", "Vender.dat");
    return path;
}

// bRead separates an index that could not be read from one that holds no titles; records is empty
// in both cases.
struct TIndexFile {
    bool bRead = false;
    TVersionHead head;
    std::vector<TIMTitleRecord> records;
};

TIndexFile ReadIndex(const CString& path)
{
    TIndexFile f;
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(path + ".idx", nSize, &f.head);
    if (pData == nullptr) {
        // An index of a head alone is readable and empty.
        f.bRead = CFileEx::GetFileLen(path + ".idx") >= static_cast<int>(sizeof(TVersionHead));
        return f;
    }
    f.bRead = true;
    // A partial record at the end is dropped: 300 bytes give 2 records of 135, and the last 30
    // bytes are ignored.
    const size_t n = static_cast<size_t>(nSize) / sizeof(TIMTitleRecord);
    f.records.resize(n);
    if (n > 0)
        std::memcpy(f.records.data(), pData, n * sizeof(TIMTitleRecord));
    CFileEx::FreeReadData(pData);
    return f;
}

// The folder of a vendor other than the first (which the market creates) may not exist yet.
void MakeParentFolder(const CString& path)
{
    const int nAt = path.ReverseFind('\\');
    if (nAt > 0)
        g_CreateDirectory(path.Left(nAt));
}

// Replaces the whole index under the head the caller chose. Both callers hold m_fileLock from
// reading the old index up to this write, so no other saver's change is lost in between.
bool WriteIndex(const CString& path, const TVersionHead& head, const std::vector<TIMTitleRecord>& records)
{
    MakeParentFolder(path);
    return CFileEx::WriteWholeFile(path + ".idx", records.data(),
                                   static_cast<int>(records.size() * sizeof(TIMTitleRecord)), &head);
}

// The date range is taken from the first and last record, so it is the true range only when the
// records are in date order.
TVersionHead HeadOf(const std::vector<TIMTitleRecord>& records)
{
    if (records.empty())
        return TVersionHead(kInfoIndexVersion, 0, 0, 0);
    return TVersionHead(kInfoIndexVersion, 0, records.front().m_dwDate, records.back().m_dwDate);
}

// The exchange sort by date, then time (unsigned).
void SortByDateTime(std::vector<TIMTitleRecord>& v)
{
    // After pass i, position i holds the earliest of the records from i on. Records with equal
    // date and time may change their relative order.
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t j = i + 1; j < v.size(); ++j)
            if (v[j].m_dwDate < v[i].m_dwDate || (v[j].m_dwDate == v[i].m_dwDate && v[j].m_dwTime < v[i].m_dwTime))
                std::swap(v[i], v[j]);
}

// Returns the first match as a pointer into v, valid only as long as v lives and is not resized.
const TIMTitleRecord* FindInfo(const std::vector<TIMTitleRecord>& v, uint32_t id)
{
    const auto it =
        std::find_if(v.begin(), v.end(), [id](const TIMTitleRecord& r) { return r.m_dwInfoID == id; });
    return it == v.end() ? nullptr : &*it;
}

}  // namespace

// Kinds 0, 1 and 3 have a file per market, vendor and code: kind 1 with vendor 7 lies in the
// market's "InfoHIS\07" folder. The other known kinds return early with a shared file and ignore
// vendor and code; of these only kind 4 depends on the market.
CString InfoFilePath(int nKind, int nVendorID, char cMarket, const char* pszCode)
{
    const CString sys = g_GetSysDataName();
    CString path;
    const char* pszFolder = nullptr;
    switch (nKind) {
    case 0: pszFolder = "InfoRT"; break;
    case 1: pszFolder = "InfoHIS"; break;
    case 3: pszFolder = "InfoBASE"; break;
    case 2: path.Format("%s\\%s", sys.GetString(), "OldInfo\\QuoteNotify"); return path;
    case 4: path.Format("%s\\%s\\%s", sys.GetString(), GetShortName(cMarket), "Exchange"); return path;
    case 5: path.Format("%s\\%s", sys.GetString(), "OldInfo\\TradeNotify"); return path;
    case 6: path.Format("%s\\%s", sys.GetString(), "OldInfo\\SECUCIRYINFO1"); return path;
    case 7: path.Format("%s\\%s", sys.GetString(), "OldInfo\\SECUCIRYINFO2"); return path;
    default: return CString();
    }
    CString folder;
    folder.Format("%s\\%s\\%s\\%02d", sys.GetString(), GetShortName(cMarket), pszFolder, nVendorID);
    if (!JoinChecked(folder, pszCode != nullptr ? pszCode : "", path))
        return CString();
    return path;
}

CInfoMineManager::CInfoMineManager() = default;

CInfoMineManager::~CInfoMineManager() = default;

// Merges the file into the current list instead of replacing it: a known id takes the name from
// the file, a new one is appended. The file is read before the lock is taken, so readers of the
// list don't wait for the disk.
void CInfoMineManager::LoadVenderList()
{
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(VenderFilePath(), nSize);
    if (pData == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_vendorLock);
    if (nSize >= 4) {
        uint32_t nCount = 0;
        std::memcpy(&nCount, pData, 4);
        const size_t nFit = (static_cast<size_t>(nSize) - 4) / sizeof(TIMVendor);
        // The smaller of the stated and the possible count wins: a 70-byte file has room for (70 -
        // 4) / 33 = 2 entries, so a count of 5 reads 2.
        const size_t n = std::min<size_t>(nCount, nFit);
        for (size_t i = 0; i < n; ++i) {
            TIMVendor v;
            std::memcpy(&v, pData + 4 + i * sizeof(TIMVendor), sizeof(TIMVendor));
            UpsertVendorLocked(v);
        }
    }
    CFileEx::FreeReadData(pData);
}

// The caller must hold m_vendorLock, which is not recursive and so can't be taken again here. The
// layout is the one LoadVenderList reads: a 4-byte count, then the 33-byte entries.
bool CInfoMineManager::SaveVenderListLocked() const
{
    std::string bytes(4, '\0');
    const uint32_t n = static_cast<uint32_t>(m_vVendors.size());
    std::memcpy(bytes.data(), &n, 4);
    bytes.append(reinterpret_cast<const char*>(m_vVendors.data()), m_vVendors.size() * sizeof(TIMVendor));
    CString folder;
    folder.Format("%s\\%s", g_GetSysDataName().GetString(), "OldInfo");
    g_CreateDirectory(folder);
    return CFileEx::WriteWholeFile(VenderFilePath(), bytes.data(), static_cast<int>(bytes.size()));
}

bool CInfoMineManager::SaveVenderList()
{
    std::lock_guard<std::mutex> guard(m_vendorLock);
    return SaveVenderListLocked();
}

// Needs m_vendorLock held. The last name byte is forced to zero, so a stored name is always
// terminated. A known id is overwritten in place, which keeps the order of the list and with it
// the result of GetFirstVendorID.
void CInfoMineManager::UpsertVendorLocked(const TIMVendor& vendor)
{
    TIMVendor v{};
    v.m_cVendorID = vendor.m_cVendorID;
    std::memcpy(v.m_szName, vendor.m_szName, 31);
    v.m_szName[31] = '\0';
    for (TIMVendor& e : m_vVendors) {
        if (e.m_cVendorID == v.m_cVendorID) {
            e = v;
            return;
        }
    }
    m_vVendors.push_back(v);
}

void CInfoMineManager::UpsertVendor(const TIMVendor& vendor)
{
    std::lock_guard<std::mutex> guard(m_vendorLock);
    UpsertVendorLocked(vendor);
}

// Returns a copy made under the lock, so the caller can walk it while a reply replaces the list.
std::vector<TIMVendor> CInfoMineManager::GetVendors() const
{
    std::lock_guard<std::mutex> guard(m_vendorLock);
    return m_vVendors;
}

char CInfoMineManager::GetFirstVendorID() const
{
    std::lock_guard<std::mutex> guard(m_vendorLock);
    return m_vVendors.empty() ? 0 : static_cast<char>(m_vVendors.front().m_cVendorID);
}

void CInfoMineManager::SaveReply(const void* pRequest, const void* pReply, int nLength)
{
    if (pReply == nullptr || nLength < 3)
        return;
    const auto* reply = static_cast<const uint8_t*>(pReply);
    const auto* request = static_cast<const uint8_t*>(pRequest);
    const size_t n = static_cast<size_t>(nLength);
    switch (reply[0]) {
    case eQuotePacketInfoVendor: SaveVendorReply(reply, n); break;
    case eQuotePacketInfoTitle: SaveTitleReply(request, reply, n); break;
    case eQuotePacketInfoContent: SaveContentReply(request, reply, n); break;
    default: break;
    }
}

// Decoding comes before the clear, so a refused reply leaves the old list standing. An id that
// occurs twice in the reply ends as one entry, at its first position with its last name.
bool CInfoMineManager::SaveVendorReply(const uint8_t* pReply, size_t nLength)
{
    std::vector<TIMVendorItem> items;
    if (DecodeIMVendorReply(pReply, nLength, items) != EQuoteReplyRefusal::eAccepted)
        return false;
    std::lock_guard<std::mutex> guard(m_vendorLock);
    m_vVendors.clear();
    for (const TIMVendorItem& item : items) {
        TIMVendor v{};
        v.m_cVendorID = item.m_cVendorID;
        std::memcpy(v.m_szName, item.m_szName, sizeof(v.m_szName));
        UpsertVendorLocked(v);
    }
    SaveVenderListLocked();
    return true;
}

// The items carry no vendor or code; these come from the request, which also selects the file.
// Kinds 0, 2, 4 and 5 start a new index with each reply, kind 3 takes over the reply's list, and
// the others merge by information id.
bool CInfoMineManager::SaveTitleReply(const uint8_t* pRequest, const uint8_t* pReply, size_t nLength)
{
    TIMRequestKey key;
    TIMTitleReply reply;
    if (DecodeIMTitleRequest(pRequest, key) != EQuoteReplyRefusal::eAccepted ||
        DecodeIMTitleReply(pReply, nLength, reply) != EQuoteReplyRefusal::eAccepted)
        return false;
    const CString path = InfoFilePath(key.m_cKind, key.m_cVendorID, key.m_cMarket, key.m_szCode);
    if (path.IsEmpty())
        return false;
    std::lock_guard<std::mutex> guard(m_fileLock);
    TIndexFile stored = ReadIndex(path);
    // Without a readable index nothing gives the offsets into the text file, so the old texts are
    // dropped too.
    if (!stored.bRead) {
        CFileEx::DeleteFileA(path + ".txt");
    } else if (key.m_cKind == 0 || key.m_cKind == 2 || key.m_cKind == 4 || key.m_cKind == 5) {
        CFileEx::DeleteFileA(path + ".idx");
        CFileEx::DeleteFileA(path + ".txt");
        stored = TIndexFile();
    }
    // Tested after the deletion above, so an empty reply still clears the kinds that start anew;
    // for the others it leaves a readable index as it is.
    if (reply.m_Items.empty())
        return true;

    std::vector<TIMTitleRecord> fresh(reply.m_Items.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        TIMTitleRecord& r = fresh[i];
        // The zeroed text length marks a title whose text has not arrived; ReadContent returns
        // false for it.
        std::memset(&r, 0, sizeof(r));
        const TIMTitleItem& item = reply.m_Items[i];
        r.m_dwReply = reply.m_dwReply;
        r.m_dwDate = item.m_dwDate;
        r.m_dwTime = item.m_dwTime;
        r.m_dwInfoID = item.m_dwInfoID;
        r.m_cVendorID = key.m_cVendorID;
        std::memcpy(r.m_szTitle, item.m_szTitle, sizeof(r.m_szTitle));
        std::memcpy(r.m_szCode, key.m_szCode, sizeof(r.m_szCode));
    }

    std::vector<TIMTitleRecord>& old = stored.records;
    if (old.empty()) {
        SortByDateTime(fresh);
        return WriteIndex(path, HeadOf(fresh), fresh);
    }
    // The index becomes the reply's list in the reply's order, and stored titles missing from it
    // go. A title with the same id and reply word keeps its stored record, and so its text
    // position. With id 5 stored under reply word 8, a reply of 5 with 8 and 6 with 9 keeps the
    // text of 5, while 6 starts without one.
    if (key.m_cKind == 3) {
        for (TIMTitleRecord& r : fresh) {
            const TIMTitleRecord* s = FindInfo(old, r.m_dwInfoID);
            if (s != nullptr && s->m_dwReply == r.m_dwReply)
                r = *s;
        }
        return WriteIndex(path, TVersionHead(kInfoIndexVersion, 0, 0, 0), fresh);
    }
    // A new record that matched a stored one is marked in a flag of its own, so a record whose
    // reply word or information id is 0 can still be added.
    std::vector<bool> used(fresh.size(), false);
    bool bChanged = false;
    bool bAdded = false;
    // With ids 1 and 2 stored, a reply of 2 and 3 checks 2 against its stored record and leaves 3
    // unmarked, to be appended below; 1 stays.
    for (size_t i = 0; i < fresh.size(); ++i) {
        const auto it = std::find_if(old.begin(), old.end(), [&](const TIMTitleRecord& s) {
            return s.m_dwInfoID == fresh[i].m_dwInfoID;
        });
        if (it == old.end()) {
            bAdded = true;
            continue;
        }
        // A different reply word replaces the whole record, which resets its text length to 0
        // until a new content reply fills it.
        if (it->m_dwReply != fresh[i].m_dwReply) {
            *it = fresh[i];
            bChanged = true;
        }
        used[i] = true;
    }
    if (!bAdded) {
        if (!bChanged)
            return true;
        return WriteIndex(path, HeadOf(old), old);
    }
    for (size_t i = 0; i < fresh.size(); ++i)
        if (!used[i])
            old.push_back(fresh[i]);
    SortByDateTime(old);
    return WriteIndex(path, HeadOf(old), old);
}

// Only a title already in the index can point to a text, so a missing or empty index refuses the
// reply before anything is written.
bool CInfoMineManager::SaveContentReply(const uint8_t* pRequest, const uint8_t* pReply, size_t nLength)
{
    TIMRequestKey key;
    TIMContentReply reply;
    if (DecodeIMContentRequest(pRequest, key) != EQuoteReplyRefusal::eAccepted ||
        DecodeIMContentReply(pReply, nLength, reply) != EQuoteReplyRefusal::eAccepted || reply.m_dwLength == 0)
        return false;
    const CString path = InfoFilePath(key.m_cKind, key.m_cVendorID, key.m_cMarket, key.m_szCode);
    if (path.IsEmpty())
        return false;
    std::lock_guard<std::mutex> guard(m_fileLock);
    TIndexFile stored = ReadIndex(path);
    if (!stored.bRead || stored.records.empty())
        return false;
    // The text will start where the file now ends, so the lock has to cover both this reading and
    // the append. With 500 bytes stored, a text of 120 gets offset 500 and length 120. An earlier
    // text of the same title stays in the file, but its record no longer points to it.
    const uint32_t dwOffset = static_cast<uint32_t>(CFileEx::GetFileLen(path + ".txt"));
    for (TIMTitleRecord& r : stored.records) {
        if (r.m_dwInfoID == key.m_dwInfoID) {
            r.m_dwReply = reply.m_dwReply;
            r.m_dwTextLength = reply.m_dwLength;
            r.m_dwTextOffset = dwOffset;
            r.m_cVendorID = key.m_cVendorID;
            r.m_cContentFlag = reply.m_cContentFlag;
            break;
        }
    }
    // The text goes first and the index after it, so a reader that finds the new offset also finds
    // the text there. The index keeps its present head, since no dates change.
    if (CFileEx::AddData(path + ".txt", reply.m_pText, static_cast<int>(reply.m_dwLength)))
        WriteIndex(path, CFileEx::GetVersion(path + ".idx"), stored.records);
    return true;
}

// Adds its rows to out without clearing it first, in the order of the index.
bool CInfoMineManager::ReadTitles(int nKind, int nVendorID, char cMarket, const char* pszCode,
                                  CInfoMine& out) const
{
    const CString path = InfoFilePath(nKind, nVendorID, cMarket, pszCode);
    if (path.IsEmpty())
        return false;
    const TIndexFile f = ReadIndex(path);
    if (!f.bRead)
        return false;
    for (const TIMTitleRecord& r : f.records) {
        CInfoMine::TInfoMineData row;
        row.m_dwReply = r.m_dwReply;
        row.m_dwDate = r.m_dwDate;
        row.m_dwTime = r.m_dwTime;
        row.m_dwInfoID = r.m_dwInfoID;
        row.m_cVendorID = r.m_cVendorID;
        row.m_cContentFlag = r.m_cContentFlag;
        row.m_dwTextOffset = r.m_dwTextOffset;
        row.m_dwTextLength = r.m_dwTextLength;
        row.m_dwReserved = r.m_dwReserved;
        // strnlen stops at the field size, because a field filled to its last byte has no
        // terminator.
        row.m_str1 = CString(r.m_sz1, static_cast<int>(strnlen(r.m_sz1, sizeof(r.m_sz1))));
        row.m_str2 = CString(r.m_sz2, static_cast<int>(strnlen(r.m_sz2, sizeof(r.m_sz2))));
        row.m_strTitle = CString(r.m_szTitle, static_cast<int>(strnlen(r.m_szTitle, sizeof(r.m_szTitle))));
        row.m_strCode = CString(r.m_szCode, static_cast<int>(strnlen(r.m_szCode, sizeof(r.m_szCode))));
        out.AddInfoMineData(row);
    }
    return true;
}

// Looks the title up in the index first, then cuts its text out of the whole text file by offset
// and length.
bool CInfoMineManager::ReadContent(int nKind, int nVendorID, char cMarket, const char* pszCode, uint32_t dwInfoID,
                                   CInfoMineConetent& out) const
{
    const CString path = InfoFilePath(nKind, nVendorID, cMarket, pszCode);
    if (path.IsEmpty())
        return false;
    const TIndexFile f = ReadIndex(path);
    const TIMTitleRecord* r = FindInfo(f.records, dwInfoID);
    if (r == nullptr || r->m_dwTextLength == 0)
        return false;
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(path + ".txt", nSize);
    if (pData == nullptr)
        return false;
    // The stored length is clamped to what the file holds.
    const uint64_t size = static_cast<uint64_t>(nSize);
    // In a file of 600 bytes, offset 500 with length 200 gives bytes 500 to 599, and an offset
    // beyond the end gives an empty text. The 64-bit sum can't wrap, as one of two 32-bit values
    // could.
    const uint64_t begin = std::min<uint64_t>(r->m_dwTextOffset, size);
    const uint64_t end = std::min<uint64_t>(begin + r->m_dwTextLength, size);
    std::string text(pData + begin, pData + end);
    CFileEx::FreeReadData(pData);
    out.SetConetent(text.c_str());
    return true;
}
