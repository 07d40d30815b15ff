// The market-limit store and CMarketImpl's market-limit members.
#include "MarketLimit.h"

#include <vector>

#include "LimitMiniute.h"
#include "MarketImpl.h"
#include "QuoteReply.h"
#include "vekutil/ByteReader.h"

// Keeps two kinds of market-limit data apart: the minute series, held in one local file per kind,
// and the latest pushed value, held in a locked map with one entry per kind. The overloads taking
// raw bytes decode them and hand the result to the typed overloads, which do the storing. Minute
// reads go back to the file on each call, first into a plain series and from there into the
// caller's minute object. Pushed values are read as copies from the map.
void TMarketLimitStore::Clear()
{
    std::lock_guard<std::mutex> lock(m_LimitLock);
    m_mapLimitValue.clear();
}

void TMarketLimitStore::Set(const TMarketLimitValue& v)
{
    std::lock_guard<std::mutex> lock(m_LimitLock);
    m_mapLimitValue[static_cast<char>(v.cKind)] = v;
}

bool TMarketLimitStore::Get(char cKind, TMarketLimitValue& out) const
{
    std::lock_guard<std::mutex> lock(m_LimitLock);
    auto it = m_mapLimitValue.find(cKind);
    if (it == m_mapLimitValue.end())
        return false;
    out = it->second;
    return true;
}

void CMarketImpl::ClearMarketLimitValues() { m_LimitValues.Clear(); }

bool CMarketImpl::SaveMarketLimit(const uint8_t* pReply, int nReplyLen, const uint8_t* pRequest)
{
    TMarketLimitMinuteReply reply;
    // The sign is tested before the cast, because -1 as size_t would reach the decoder as a huge
    // length.
    if (nReplyLen < 0 ||
        DecodeMarketLimitMinuteReply(pReply, static_cast<size_t>(nReplyLen), pRequest, reply) !=
            EQuoteReplyRefusal::eAccepted)
        return false;
    return SaveMarketLimit(reply);
}

bool CMarketImpl::SaveMarketLimit(const TMarketLimitMinuteReply& reply)
{
    const CString path = GetMarketLimitFilePath(reply.m_cKind);
    // The result of the delete is ignored, so having no file to remove still counts as success.
    if (reply.m_Values.empty()) {
        CFileEx::DeleteFileA(path);
        return true;
    }
    std::vector<uint8_t> data;
    data.reserve(reply.m_Values.size() * kMarketLimitRecordSize);
    ByteWriter w(data);
    for (size_t i = 0; i < reply.m_Values.size(); ++i) {
        // The reader takes this word of the first record as the series date, so a file written
        // here reads back with date 0.
        w.u32(0);
        w.u32(static_cast<uint32_t>(GetTimeByMinuteOffset(static_cast<int>(i))));
        // The base is repeated in each record and the raw value is stored beside it; the
        // subtraction happens on reading.
        w.f32(reply.m_fBase);
        w.f32(reply.m_Values[i]);
    }
    TVersionHead head(kMarketLimitFileVersion, 0, 0, 0);
    return CFileEx::WriteWholeFile(path, data.data(), static_cast<int>(data.size()), &head);
}

bool CMarketImpl::GetMarketLimitMinuteSeries(int nDate, char cKind, TMarketLimitSeries& out)
{
    // Today's date is folded into 0, the only value that passes the next test.
    if (nDate == m_nDate)
        nDate = 0;
    if (nDate != 0)
        return false;
    TVersionHead head(kMarketLimitFileVersion, 0, 0, 0);
    int nSize = 0;
    char* pData = CFileEx::ReadWholeFile(GetMarketLimitFilePath(cKind), nSize, &head);
    if (pData == nullptr)
        return false;  // no file, or a head without records
    // Copying first lets the file buffer be freed here, ahead of the early return below.
    std::vector<uint8_t> data(reinterpret_cast<uint8_t*>(pData), reinterpret_cast<uint8_t*>(pData) + nSize);
    CFileEx::FreeReadData(pData);
    // Division drops an incomplete tail: 40 bytes give 2 records of 16, and the last 8 bytes are
    // ignored.
    const int nCount = nSize / kMarketLimitRecordSize;
    if (nCount <= 0)
        return false;
    ByteReader r(data.data(), data.size());
    out.points.clear();
    out.points.reserve(static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
        const uint32_t dwFirst = r.u32();
        const uint32_t dwTime = r.u32();
        const float fBase = r.f32();
        const float fValue = r.f32();
        if (i == 0) {
            out.nDate = static_cast<int32_t>(dwFirst);
            out.fTotalLimit = fBase;
        }
        // With a base of 100 and a stored value of 30, the point becomes 70.
        out.points.push_back({dwTime, fBase - fValue});
    }
    out.cMarketID = m_cMarketID;
    out.cKind = cKind;
    return r.ok();
}

bool CMarketImpl::GetMarketLimitMinute(int nDate, char cKind, CLimitMiniute& out)
{
    TMarketLimitSeries series;
    if (!GetMarketLimitMinuteSeries(nDate, cKind, series))
        return false;
    // Cleared only after the series was read, so a failed read leaves the caller's object as it
    // was.
    out.clear();
    out.SetDate(series.nDate);
    out.SetTotalLimit(series.fTotalLimit);
    out.SetMarketID(series.cMarketID);
    out.SetDataType(static_cast<eLimitDataType>(series.cKind));
    for (const auto& p : series.points) {
        LimitMinuteData d;
        d.m_dwTime = p.dwTime;
        d.m_fValue = p.fValue;
        out.AddMinuteData(d);
    }
    return true;
}

bool CMarketImpl::SaveMarketLimitNow(const uint8_t* pReply, int nReplyLen, const uint8_t* pRequest)
{
    TMarketLimitValue push;
    if (nReplyLen < 0 ||
        DecodeMarketLimitPush(pReply, static_cast<size_t>(nReplyLen), pRequest, push) != EQuoteReplyRefusal::eAccepted)
        return false;
    return SaveMarketLimitNow(push);
}

bool CMarketImpl::SaveMarketLimitNow(const TMarketLimitValue& push)
{
    // Replaces the kind's earlier value without comparing serial numbers, so the last call wins.
    m_LimitValues.Set(push);
    return true;
}

bool CMarketImpl::GetMarketLimitNowValue(char cKind, TMarketLimitValue& out)
{
    return m_LimitValues.Get(cKind, out);
}

bool CMarketImpl::GetMarketLimitNow(char cKind, CMarketLimitNow& out)
{
    TMarketLimitValue v;
    if (!GetMarketLimitNowValue(cKind, v))
        return false;
    out.m_dwValueA = v.dwValueA;
    out.m_eKind = static_cast<eLimitDataType>(v.cKind);
    out.m_fValueB = v.fValueB;
    out.m_fValueC = v.fValueC;
    out.m_cValueD = v.cValueD;
    return true;
}

uint16_t CMarketImpl::GetMarketLimitNowSerialNo(char cKind)
{
    TMarketLimitValue v;
    // 0 is also the answer for a kind that has no stored push.
    return GetMarketLimitNowValue(cKind, v) ? v.wSerial : 0;
}

