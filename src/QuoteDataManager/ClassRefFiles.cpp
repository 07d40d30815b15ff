// The delisting and vote record files of the configuration directory:
// head {1000, 0, md5 length, 0}, the raw reply bytes of the data-server
// request, then the md5 text. The bytes are parsed by the request's own parser,
// with the text conversion the request is configured with.
#include <map>

#include "ClassManager.h"
#include "RefDataAsk.h"
#include "vekutil/vekutil.h"

namespace {

constexpr uint32_t kRefFileVersion = 1000;

// Parses the reply bytes of a reference file, without the md5 tail, with a
// request of the given configuration (its text conversion); false when the
// file is missing, of another version or shorter than its md5.
template <typename TAsk, typename TRecords>
bool ReadRefFile(const CString& path, const char* askName, TRecords& records)
{
    if (CFileEx::GetVersion(path).m_nVersion != kRefFileVersion)
        return false;
    TVersionHead head(kRefFileVersion, 0, 0, 0);
    int size = 0;
    char* data = CFileEx::ReadWholeFile(path, size, &head);
    if (data == nullptr || static_cast<uint32_t>(size) < head.m_nParam2) {
        CFileEx::FreeReadData(data);
        return false;
    }
    TAsk* parser = new TAsk;
    parser->InitFromAskConfig(askName);
    parser->ParseRspData(data, size - static_cast<int>(head.m_nParam2), records);
    parser->Release();
    CFileEx::FreeReadData(data);
    return true;
}

}  // namespace

bool CClassManager::LoadDelistingFile(const CString& path)
{
    std::map<CStockBase, TDelistingStk> records;
    const bool read = ReadRefFile<CDelistingStockAsk>(path, "DelistingStock", records);
    if (read)
        SetDelistingRecords(std::move(records));
    return read;
}

bool CClassManager::LoadVoteInfoFile(const CString& path)
{
    std::map<CStockBase, TStockVoteInfo> records;
    const bool read = ReadRefFile<CStockVoteInfoAsk>(path, "StockVoteInfo", records);
    if (read)
        SetVoteRecords(std::move(records));
    return read;
}
