// CFileAsk (kind 27): asks the quote server for a configuration file or a market file. The server
// answers byte 3 = 3 when it delivers the file; any other value means the local copy is current.
//
// The file name comes from outside (a host's or a manager's request), so the local path is built only
// through the checked join of "vekutil/PathJoin.h": a configuration-file name is one path component
// below the configuration directory; a market-file name may hold sub-folders ("Status\\MarketStatus.xml")
// below the market's folder of the system-data directory. A name the join refuses, or one of 32 bytes
// or more (it would not fit the packet's 32-byte field with its NUL), is refused by the setter, which
// then leaves the request unchanged and logs the refusal.
#pragma once

#include <cstdint>

#include "QuoteDataApi.h"
#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteAskKind.h"

// File kinds of a stock's own files (not supported by the quote file request).
enum EStockFileType : int32_t {};

class QUOTEDATA_API CFileAsk : public CQuoteAskBase {
public:
    enum { FILE_UNSET = 0, FILE_CONFIG = 1, FILE_MARKET = 2 };
    static constexpr int kFileNameField = 32;  // the packet's name field, NUL included
    static constexpr unsigned kPacketSize = 45;

    CFileAsk() : CQuoteAskBase(eAskFile) {}
    CFileAsk(const CFileAsk&) = default;
    CFileAsk& operator=(const CFileAsk&) = default;
    ~CFileAsk() override = default;

    // Configuration file: kind 1, market 127, local path "<config dir>\\<name>". False (request
    // unchanged) for an empty or refused name.
    bool SetConfigFileName(const CString& name);
    // Market file: kind 2, the market, local path "<sysdata dir>\\<market short name>\\<name>". False
    // (request unchanged) for an empty or refused name.
    bool SetMarketFileName(char market, const CString& name);
    // Not supported: false.
    bool SetStockFileName(const CStockBase& stock, EStockFileType type);

    void SetFileUpdate(bool updated) { m_bUpdated = updated; }
    bool GetFileUpdate() const { return m_bUpdated; }

    int GetFileType() const { return m_nFileType; }
    char GetMarketID() const { return m_cMarket; }
    const CString& GetFileName() const { return m_strFileName; }
    const CString& GetLocalPath() const { return m_strLocalPath; }

    using CQuoteAskBase::EqualTo;
    // Same kind, same file name and same local path (exact).
    bool EqualTo(CAsk* other) override;
    // A market file: the channel serving its market; any other file: the main channel only.
    bool IsMatch(EQuoteChannelType channelType, char market) override;
    // The 45-byte FileAsk: {0x12; index; u8 file kind; u8 market; name[32]; FILETIME of the local
    // copy (zero when it does not exist)}.
    int GetRequestData(short index, const std::vector<char>& channelMarkets, CQuoteAskData& out) override;
    // After the base: updated := (code 0 and the reply has a byte 3 that equals 3).
    void OnResponse(void* request, int error, void* reply, unsigned int length) override;

protected:
    int m_nFileType = FILE_UNSET;
    char m_cMarket = CStockBase::kNoMarket;
    CString m_strFileName;
    CString m_strLocalPath;
    bool m_bUpdated = false;
};
