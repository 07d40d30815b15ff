// The information-mine store: the vendor list ("OldInfo\Vender.dat") and the per-security title
// index (".idx", fixed 135-byte records behind a version head 1002) and text (".txt") files.
// Slot 4 of the root table.
//
// Replies are decoded in the decoder layer (QuoteReply.h); a reply that its decoder refuses
// stores nothing. The vendor list is guarded (host threads read it while replies replace it);
// the files are written whole and atomically (the index) or appended (the text), under the
// store's own lock, so a reader on a host thread sees either the old or the new index.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "mfc/mfc.h"

class CInfoMine;
class CInfoMineConetent;

#pragma pack(push, 1)
struct TIMVendor {
    uint8_t m_cVendorID;
    char m_szName[32];
};

// One title of the index file.
struct TIMTitleRecord {
    uint32_t m_dwReply;
    uint32_t m_dwDate;
    uint32_t m_dwTime;
    uint32_t m_dwInfoID;
    uint8_t m_cVendorID;
    uint8_t m_cContentFlag;
    uint32_t m_dwTextOffset;
    uint32_t m_dwTextLength;
    uint32_t m_dwReserved;
    char m_sz1[17];
    char m_sz2[9];
    char m_szTitle[69];
    char m_szCode[10];
};
#pragma pack(pop)
static_assert(sizeof(TIMVendor) == 33);
static_assert(sizeof(TIMTitleRecord) == 135);

inline constexpr uint32_t kInfoIndexVersion = 1002;

// The path (without extension) of a kind's information files; empty for an unknown kind or a
// code that is not a safe path component.
CString InfoFilePath(int nKind, int nVendorID, char cMarket, const char* pszCode);

class CInfoMineManager
{
public:
    CInfoMineManager();
    ~CInfoMineManager();

    // Reads "Vender.dat" (nothing when it cannot be read); entries past the file's end are not
    // read whatever its count says.
    void LoadVenderList();
    // Writes "Vender.dat" with the current list; false when it cannot be written.
    bool SaveVenderList();
    // The entry of the same vendor id gets the new name (at most 31 characters); else appended.
    void UpsertVendor(const TIMVendor& vendor);
    std::vector<TIMVendor> GetVendors() const;

    // The vendor id of the first vendor entry; 0 when there is none.
    char GetFirstVendorID() const;

    // An information-mine reply (vendor list, titles, texts) with its request bytes (null for an
    // unsolicited packet) and its length.
    void SaveReply(const void* pRequest, const void* pReply, int nLength);
    bool SaveVendorReply(const uint8_t* pReply, size_t nLength);
    bool SaveTitleReply(const uint8_t* pRequest, const uint8_t* pReply, size_t nLength);
    bool SaveContentReply(const uint8_t* pRequest, const uint8_t* pReply, size_t nLength);

    // One row per whole record of the index file; false when it cannot be read.
    bool ReadTitles(int nKind, int nVendorID, char cMarket, const char* pszCode, CInfoMine& out) const;
    // The stored text of one title; false when there is none.
    bool ReadContent(int nKind, int nVendorID, char cMarket, const char* pszCode, uint32_t dwInfoID,
                     CInfoMineConetent& out) const;

private:
    bool SaveVenderListLocked() const;
    void UpsertVendorLocked(const TIMVendor& vendor);

    mutable std::mutex m_vendorLock;
    std::vector<TIMVendor> m_vVendors;
    mutable std::mutex m_fileLock;  // one writer of the files at a time
};
