/*
 * Builds the request for one configuration or market file and notes from the reply whether a new
 * copy came. A setter must run first: it checks the name, derives the local path, and stores kind,
 * market, name and path together. The packet is then built from those fields plus the local copy's
 * write time, and the kind also decides which channel may carry it. OnResponse finally turns one
 * reply byte into the update flag.
 */
#include "FileAsk.h"

#include <cstring>

#include "MarketTable.h"
#include "QuoteAskPacket.h"
#include "QuoteDataManager.h"
#include "QuotePacket.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace {
constexpr const char kLogFile[] = "QuoteAsk\\FileAsk";

// A name that fits the packet's 32-byte field with its NUL.
bool FitsNameField(const CString& name)
{
    // A 31-byte name passes and a 32-byte one does not. An embedded NUL is refused because
    // C-string readers would stop there, and the path would then name another file than
    // m_strFileName.
    return name.GetLength() < CFileAsk::kFileNameField &&
           std::memchr(name.GetString(), '\0', static_cast<size_t>(name.GetLength())) == nullptr;
}
}  // namespace

bool CFileAsk::SetConfigFileName(const CString& name)
{
    if (name.IsEmpty()) return false;
    CString path;
    // The path goes into a local first, so a refusal leaves the earlier request whole.
    if (!FitsNameField(name) || !JoinChecked(g_GetConfigDirName(), name.GetString(), path)) {
        QUOTE_LOG(3, kLogFile, "CFileAsk::SetConfigFileName refused a file name of %d bytes", name.GetLength());
        return false;
    }
    m_nFileType = FILE_CONFIG;
    m_cMarket = CStockBase::kNoMarket;
    m_strFileName = name;
    m_strLocalPath = path;
    return true;
}

bool CFileAsk::SetMarketFileName(char market, const CString& name)
{
    if (name.IsEmpty()) return false;
    CString marketDir;
    CString path;
    if (!FitsNameField(name) || !JoinChecked(g_GetSysDataName(), GetShortName(market), marketDir) ||
        !JoinCheckedRelative(marketDir, name.GetString(), path)) {
        QUOTE_LOG(3, kLogFile, "CFileAsk::SetMarketFileName market(%d) refused a file name of %d bytes", market,
                  name.GetLength());
        return false;
    }
    m_nFileType = FILE_MARKET;
    m_cMarket = market;
    m_strFileName = name;
    m_strLocalPath = path;
    return true;
}

bool CFileAsk::SetStockFileName(const CStockBase& /*stock*/, EStockFileType /*type*/)
{
    return false;
}

bool CFileAsk::EqualTo(CAsk* other)
{
    if (other == nullptr || other->GetAskType() != GetAskType()) return false;
    const CFileAsk* file = dynamic_cast<const CFileAsk*>(other);
    // Kind and market are compared only through the local path built from them.
    return file != nullptr && file->m_strFileName == m_strFileName && file->m_strLocalPath == m_strLocalPath;
}

bool CFileAsk::IsMatch(EQuoteChannelType channelType, char market)
{
    if (m_nFileType == FILE_MARKET) return market == m_cMarket;
    return channelType == eQuoteMainChannel;
}

int CFileAsk::GetRequestData(short index, const std::vector<char>& /*channelMarkets*/, CQuoteAskData& out)
{
    FixedByteWriter w(nullptr, 0);
    // The size is the 3-byte header, 2 bytes of kind and market, 31 + 1 of name and 8 of time.
    if (!BeginAskPacket(out, kPacketSize, eQuotePacketFile, index, w)) return 0;
    const FILETIME written = CFileEx::GetLastWriteTime(m_strLocalPath.GetString());
    w.u8(static_cast<uint8_t>(m_nFileType));
    w.u8(static_cast<uint8_t>(m_cMarket));
    w.text(m_strFileName.GetString(), kFileNameField - 1);
    w.zeros(1);
    w.u32(written.dwLowDateTime);
    w.u32(written.dwHighDateTime);
    return 1;
}

void CFileAsk::OnResponse(void* request, int error, void* reply, unsigned int length)
{
    CQuoteAskBase::OnResponse(request, error, reply, length);
    ByteReader r(reply, length);
    // Assigned on each response, so an error clears a true left by an earlier reply.
    m_bUpdated = error == 0 && r.seek(3) && r.u8() == 3 && r.ok();
}
