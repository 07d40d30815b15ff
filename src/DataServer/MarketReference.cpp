/*
 * Keeps lists of reference securities up to date on disk and has the class store reload them when
 * they change. InitRef reads the md5 stored with each list and sends one ask per type carrying it.
 * OnReply compares the reply's md5 with the held one, writes changed data to the INI file or a
 * data file, and only after a successful write adopts the md5 and reloads the type. A timer
 * repeats asks that have grown old. m_lock guards the md5 map, the query times and the store
 * pointer; it is not held while asks are committed, files are written or the store works.
 */
#include "MarketReference.h"

#include <cstring>

#include "ClassManager.h"
#include "QuoteDataManager.h"
#include "RefDataAsk.h"
#include "RefDataLinks.h"
#include "vekutil/vekutil.h"

namespace {

constexpr const char* kLogFile = "DataServer\\MarketReference.cpp";
constexpr int kMd5BufferSize = 512;

// The asked types, in the order of InitRef.
constexpr ERefTypeId kAskedTypes[] = {
    eRefIndexBlock, eRefHKIndex, eRefMainIndex, eRefT0Fund,  eRefDelisting,  eRefUnderBuy,  eRefConvertible,
    eRefAB,         eRefAH,      eRefRiskBoard, eRefHuGuTong, eRefShenGuTong, eRefVoteInfo,
};

// For these types WriteFile puts the second security after the equals sign; for the others that
// side stays empty.
bool IsTwoSided(ERefTypeId type)
{
    return type == eRefUnderBuy || type == eRefConvertible || type == eRefAB || type == eRefAH;
}

// A code that can stand in an INI line.
bool IsIniSafeCode(const char* code)
{
    // Control characters and = [ ] ; could break or restructure the line. The bytes are read as
    // unsigned, so those from 0x80 up, as in double-byte text, pass instead of comparing as
    // negative.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(code); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || std::strchr("=[];", *p) != nullptr)
            return false;
    return true;
}

// Tests characters only, so an empty text passes; OnReply rules that out separately. The extra NUL
// test is needed because strchr also finds the terminator of its own string.
bool IsHexMd5(const CString& md5)
{
    for (int i = 0; i < md5.GetLength(); ++i)
        if (std::strchr("0123456789abcdefABCDEF", md5.GetAt(i)) == nullptr || md5.GetAt(i) == '\0')
            return false;
    return true;
}

CString IniPath() { return GetConfigXmlFileName(kMarketRefIniFile); }

}  // namespace

CMarketReference& CMarketReference::GetInstance()
{
    static CMarketReference instance;
    return instance;
}

// Without a window SetTimer chooses the id itself, so the returned one is kept for KillTimer. The
// callback comes through the message loop of the calling thread, so the first GetInstance call
// belongs on a thread that has one.
CMarketReference::CMarketReference() { m_nTimerId = SetTimer(nullptr, 0, kRefTimerMs, &CMarketReference::TimerProc); }

CMarketReference::~CMarketReference()
{
    if (m_nTimerId != 0)
        KillTimer(nullptr, m_nTimerId);
}

// The timer is stopped before the state is cleared and started anew afterwards. A null classStore
// brings back the default store.
void CMarketReference::ResetForTest(IRefClassStore* classStore)
{
    if (m_nTimerId != 0)
        KillTimer(nullptr, m_nTimerId);
    {
        std::lock_guard lock(m_lock);
        m_mapMd5.clear();
        m_listQuery.clear();
        m_pClassStore = classStore;
    }
    m_nTimerId = SetTimer(nullptr, 0, kRefTimerMs, &CMarketReference::TimerProc);
}

// The lock covers reading the pointer only; the store's own work then runs without it.
IRefClassStore& CMarketReference::ClassStore() const
{
    std::lock_guard lock(m_lock);
    return m_pClassStore ? *m_pClassStore : DefaultRefClassStore();
}

CString CMarketReference::GetClassNameA(ERefTypeId type) { return GetRefTypeClassName(type); }

// The md5 texts must be read first, because QueryRefData puts the held one into each ask.
void CMarketReference::InitRef()
{
    ReadMd5();
    for (ERefTypeId type : kAskedTypes)
        QueryRefData(type);
}

// Collects the texts in a local map without the lock, as it reads files, and then copies them in
// under it. It also has the class store load the delisting and vote data, so it does more than
// read.
void CMarketReference::ReadMd5()
{
    std::map<ERefTypeId, CString> md5s;
    const CString ini = IniPath();
    for (ERefTypeId type : kAskedTypes) {
        char buffer[kMd5BufferSize] = {};
        // A data file carries its md5 inside itself. If that cannot be read, the zeroed buffer
        // yields an empty md5, and the store is asked to load all the same.
        if (type == eRefDelisting) {
            ReadFileMd5(kDelistingStockFile, kRefDatFileVersion, buffer, sizeof(buffer));
            ClassStore().ReloadReferenceType(type, GetClassNameA(type));
        } else if (type == eRefVoteInfo) {
            ReadFileMd5(kStockVoteInfoFile, kRefDatFileVersion, buffer, sizeof(buffer));
            CString path;
            path.Format("%s\\%s", g_GetConfigDirName().GetString(), kStockVoteInfoFile);
            ClassStore().LoadVoteInfoFile(path);
        } else {
            // The same section and key that WriteFile fills; a missing entry gives an empty text.
            const CString section = GetClassNameA(type) + "md5";
            GetPrivateProfileStringA(section, "md5", "", buffer, sizeof(buffer), ini);
        }
        md5s[type] = buffer;
    }
    std::lock_guard lock(m_lock);
    for (auto& [type, md5] : md5s)
        m_mapMd5[type] = md5;
}

// The md5 is the last n bytes of the file's content, with n in the header's m_nParam2. With a size
// of 1032 and n = 32 the text starts at offset 1000 and out[32] gets the terminator. A different
// version or a failed check returns false and leaves out unchanged.
bool CMarketReference::ReadFileMd5(const char* fileName, uint32_t version, char* out, int outSize)
{
    const CString path = GetConfigXmlFileName(fileName);
    if (out == nullptr || outSize <= 0 || CFileEx::GetVersion(path).m_nVersion != version)
        return false;
    TVersionHead head(version, 0, 0, 0);
    int size = 0;
    char* data = CFileEx::ReadWholeFile(path, size, &head);
    const uint32_t n = head.m_nParam2;
    // The second test keeps the start of the copy inside the data; the third leaves room for the
    // terminator, so 512 bytes of buffer take at most 511 characters.
    const bool ok = data != nullptr && static_cast<uint32_t>(size) >= n && n < static_cast<uint32_t>(outSize);
    if (ok) {
        std::memcpy(out, data + size - n, n);
        out[n] = '\0';
    }
    CFileEx::FreeReadData(data);
    return ok;
}

void CMarketReference::QueryRefData(ERefTypeId type)
{
    const DWORD now = GetTickCount();
    CString md5;
    {
        std::lock_guard lock(m_lock);
        auto it = m_mapMd5.find(type);
        if (it != m_mapMd5.end())
            md5 = it->second;
    }
    CAsk* ask = nullptr;
    switch (type) {
    case eRefIndexBlock:
    case eRefHKIndex:
    case eRefMainIndex:
    case eRefT0Fund:
    case eRefUnderBuy:
    case eRefConvertible:
    case eRefAB:
    case eRefAH:
    case eRefRiskBoard: {
        auto* a = new CMarketRefAsk;
        a->SetMarketRefAsk(type, md5);
        ask = a;
        break;
    }
    case eRefDelisting: {
        auto* a = new CDelistingStockAsk;
        a->SetDelistingStockAsk(md5);
        ask = a;
        break;
    }
    case eRefHuGuTong:
    case eRefShenGuTong: {
        auto* a = new HSGTRefAsk;
        a->SetHSGTRefAsk(type, md5);
        ask = a;
        break;
    }
    case eRefVoteInfo: {
        auto* a = new CStockVoteInfoAsk;
        a->SetStockVoteInfoAsk(md5);
        ask = a;
        break;
    }
    // Leaves before the query time is noted, so a type without an ask never enters the timer's
    // list.
    default: return;
    }
    // Noted before the commit: should a failed reply arrive during it, the back-dated time set by
    // OnReply is not overwritten.
    UpdateQueryTime(type, now);
    CommitAsk(ask);
    ask->Release();
}

// Keeps one entry per type, appended at its first query and updated in place from then on.
void CMarketReference::UpdateQueryTime(ERefTypeId type, uint32_t tick)
{
    std::lock_guard lock(m_lock);
    for (TRefQueryTime& entry : m_listQuery) {
        if (entry.type == type) {
            entry.tick = tick;
            return;
        }
    }
    m_listQuery.push_back({type, tick});
}

void CMarketReference::TimerProc(HWND, UINT, UINT_PTR, DWORD) { GetInstance().OnTimer(GetTickCount()); }

// The due types are collected first and asked after the lock is released, because QueryRefData
// takes the lock and changes the entries being walked.
void CMarketReference::OnTimer(unsigned now)
{
    std::vector<ERefTypeId> due;
    {
        std::lock_guard lock(m_lock);
        // The unsigned difference stays right when the tick count wraps: an entry of 0xFFFFFF00
        // and a now of 0x100 give 512.
        for (const TRefQueryTime& entry : m_listQuery)
            if (static_cast<uint32_t>(now - entry.tick) > kRefRequeryMs)
                due.push_back(entry.type);
    }
    for (ERefTypeId type : due)
        QueryRefData(type);
}

void CMarketReference::OnReply(CAsk* ask)
{
    auto* dsAsk = dynamic_cast<CDataServerDataBaseAsk*>(ask);
    if (dsAsk == nullptr)
        return;
    const CString& key = dsAsk->GetConfigKey();
    auto* refAsk = dynamic_cast<CMarketRefAsk*>(ask);
    auto* rawAsk = dynamic_cast<CRefRawDataAsk*>(ask);
    ERefTypeId type;
    // Key and class must both fit before the type is taken; a reply that matches no pair is left
    // alone, without being cancelled.
    if ((key == "MarketRef" || key == "HSGTRef") && refAsk)
        type = refAsk->GetRefType();
    else if (key == "DelistingStock" && rawAsk)
        type = eRefDelisting;
    else if (key == "StockVoteInfo" && rawAsk)
        type = eRefVoteInfo;
    else
        return;

    if (dsAsk->IsResultSuccess()) {
        const CString& md5 = refAsk ? refAsk->GetMd5() : rawAsk->GetMd5();
        bool changed = false;
        {
            std::lock_guard lock(m_lock);
            // An empty md5 in the reply counts as unchanged. For a type not yet in the map the
            // lookup adds an empty text, which GetMd5 reports just like a missing one.
            changed = !md5.IsEmpty() && md5 != m_mapMd5[type];
        }
        bool written = false;
        if (changed && !IsHexMd5(md5)) {
            QUOTE_LOG(3, kLogFile, "type %d: md5 refused", static_cast<int>(type));
        } else if (changed && refAsk) {
            written = WriteFile(type, md5, refAsk->GetPairs());
        } else if (changed) {
            written = WriteFile(md5, type == eRefDelisting ? kDelistingStockFile : kStockVoteInfoFile,
                                kRefDatFileVersion, rawAsk->GetRawData());
        }
        if (changed && !written)
            QUOTE_LOG(3, kLogFile, "type %d: reference data not written", static_cast<int>(type));
        // The new md5 is adopted only once the data is on disk. After a refused or failed write
        // the old one stays and goes out with the next query.
        if (written) {
            {
                std::lock_guard lock(m_lock);
                m_mapMd5[type] = md5;
            }
            ClassStore().ReloadReferenceType(type, GetClassNameA(type));
        }
    } else {
        // Back-dating makes the type due sooner than a full requery time: with a requery time of
        // 100 and a back-date of 90 it would be due after a little more than 10.
        UpdateQueryTime(type, GetTickCount() - kRefRetryBackdateMs);
    }
    CancelAsk(ask);
}

bool CMarketReference::WriteFile(ERefTypeId type, const CString& md5, const std::vector<TStockRef>& pairs)
{
    const CString section = GetClassNameA(type);
    if (section.IsEmpty() || !IsHexMd5(md5))
        return false;
    const bool twoSided = IsTwoSided(type);
    std::string text;
    for (const TStockRef& pair : pairs) {
        // An unfit code costs just its own pair, the rest of the list is still written. The second
        // code is checked only where it will be written.
        if (!IsIniSafeCode(pair.m_Stock.GetCode()) || (twoSided && !IsIniSafeCode(pair.m_RefStock.GetCode()))) {
            QUOTE_LOG(3, kLogFile, "type %d: a pair with a code unfit for the file left out", static_cast<int>(type));
            continue;
        }
        CString line;
        // Market 1 with code 600000 paired with market 72 and code 00700 gives
        // "1,600000=72,00700"; one-sided it is "1,600000=". The cast to signed char prints a
        // market byte of 0xFF as -1.
        if (twoSided)
            line.Format("%d,%s=%d,%s", static_cast<int>(static_cast<signed char>(pair.m_Stock.GetMarketID())),
                        pair.m_Stock.GetCode(),
                        static_cast<int>(static_cast<signed char>(pair.m_RefStock.GetMarketID())),
                        pair.m_RefStock.GetCode());
        else
            line.Format("%d,%s=", static_cast<int>(static_cast<signed char>(pair.m_Stock.GetMarketID())),
                        pair.m_Stock.GetCode());
        if (!text.empty())
            text += "\r\n";
        text += line.GetString();
    }
    // WritePrivateProfileSectionA reads until two NULs in a row, so both are added explicitly;
    // with no pairs left the text is just these two.
    text.push_back('\0');
    text.push_back('\0');
    const CString ini = IniPath();
    const CString md5Section = section + "md5";
    // The && chain stops at the first failure, and the md5 comes last, so a new md5 enters the
    // file only after its data. Deleting each section first removes its old lines.
    return WritePrivateProfileStringA(section, nullptr, nullptr, ini) &&
           WritePrivateProfileSectionA(section, text.data(), ini) &&
           WritePrivateProfileStringA(md5Section, nullptr, nullptr, ini) &&
           WritePrivateProfileStringA(md5Section, "md5", md5, ini);
}

// Writes the layout ReadFileMd5 expects: raw bytes, then the md5, whose length goes into the
// header. 1000 raw bytes and a 32-character md5 make 1032 bytes.
bool CMarketReference::WriteFile(const CString& md5, const char* fileName, uint32_t version,
                                 const std::vector<char>& raw)
{
    if (!IsHexMd5(md5))
        return false;
    std::vector<char> bytes(raw.size() + md5.GetLength());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!raw.empty())
        std::memcpy(bytes.data(), raw.data(), raw.size());
    if (!md5.IsEmpty())
        std::memcpy(bytes.data() + raw.size(), md5.GetString(), md5.GetLength());
    const TVersionHead head(version, 0, static_cast<uint32_t>(md5.GetLength()), 0);
    return CFileEx::WriteWholeFile(GetConfigXmlFileName(fileName), bytes.data(), static_cast<int>(bytes.size()),
                                   &head);
}

// Returns a copy, since the entry may change once the lock is released; an unknown type gives an
// empty text.
CString CMarketReference::GetMd5(ERefTypeId type) const
{
    std::lock_guard lock(m_lock);
    auto it = m_mapMd5.find(type);
    return it == m_mapMd5.end() ? CString() : it->second;
}

std::vector<TRefQueryTime> CMarketReference::GetQueryTimes() const
{
    std::lock_guard lock(m_lock);
    return m_listQuery;
}
