// Requests to the data server (see DataServerAsk.h).
#include "DataServerAsk.h"

#include <atomic>
#include <cstring>

#include "DataClientCalls.h"
#include "dataclient/DataClient.h"
#include "DataServerAskConfig.h"
#include "DataServerExchangeCode.h"
#include "DataServerRSA.h"
#include "QuoteDataManager.h"
#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace {

constexpr const char* kLogFile = "DataServer\\DataServerAsk.cpp";

// The values of the compress and framed units, alive as long as the library.
constexpr uint16_t kUnitValueOne = 1;

// Atomic because OnResponse loads it on the dispatcher's thread while another thread may be
// exchanging it.
std::atomic<TDataServerComponentHook> g_componentHook{nullptr};

bool IsHexText(const CString& v)
{
    for (int i = 0; i < v.GetLength(); ++i) {
        const char c = v.GetAt(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Printable bytes (GBK included) that cannot end a pair or start a value.
bool IsPlainValue(const CString& v)
{
    for (int i = 0; i < v.GetLength(); ++i) {
        // The cast matters where char is signed: the GBK byte 0xB0 would otherwise read as -80,
        // fall below 0x20 and be refused. The second byte of a GBK character starts at 0x40, so it
        // cannot be mistaken for ';' or '='.
        const auto c = static_cast<unsigned char>(v.GetAt(i));
        if (c < 0x20 || c == 0x7F || c == ';' || c == '=')
            return false;
    }
    return true;
}

}  // namespace

TDataServerComponentHook SetDataServerComponentHook(TDataServerComponentHook hook)
{
    // The previous hook is returned, so a caller can put it back later.
    return g_componentHook.exchange(hook);
}

CDataServerDataBaseAsk::CDataServerDataBaseAsk() : CAsk(kDataServerDataAskType) {}

CDataServerDataBaseAsk::CDataServerDataBaseAsk(const CDataServerDataBaseAsk& other) : CAsk(other)
{
    CopyConfigFields(other);
    m_nChannelAskIndex = other.m_nChannelAskIndex;
    m_nResultCode = other.m_nResultCode;
    // m_pRspData is already null from its member initialiser, so the delete[] inside SetRspData
    // does nothing here. The bytes are duplicated because each object's destructor frees its own
    // buffer.
    SetRspData(other.m_pRspData, static_cast<unsigned>(other.m_nRspDataLen));
}

CDataServerDataBaseAsk& CDataServerDataBaseAsk::operator=(const CDataServerDataBaseAsk& other)
{
    if (this != &other) {
        CAsk::operator=(other);
        CopyConfigFields(other);
    }
    return *this;
}

CDataServerDataBaseAsk::~CDataServerDataBaseAsk() { delete[] m_pRspData; }

// Both the copy constructor and the assignment rely on this list. A new configuration field has to
// be added here, or copies silently lose it.
void CDataServerDataBaseAsk::CopyConfigFields(const CDataServerDataBaseAsk& o)
{
    m_strConfigKey = o.m_strConfigKey;
    m_strComponentName = o.m_strComponentName;
    m_wMessageType = o.m_wMessageType;
    m_nTimeOut = o.m_nTimeOut;
    m_strAskReqData = o.m_strAskReqData;
    m_bNeedResponse = o.m_bNeedResponse;
    m_bNeedCompress = o.m_bNeedCompress;
    m_bGB2312Switch = o.m_bGB2312Switch;
    m_wEncryptionType = o.m_wEncryptionType;
    m_bDataExpire = o.m_bDataExpire;
    m_nAskInterval = o.m_nAskInterval;
    m_strFileNamePattern = o.m_strFileNamePattern;
    m_bExplicitFileName = o.m_bExplicitFileName;
    m_strFileName = o.m_strFileName;
    m_stock = o.m_stock;
    m_strAskDataKey = o.m_strAskDataKey;
    m_bNeedParseRsp = o.m_bNeedParseRsp;
    m_strSubKey = o.m_strSubKey;
    m_bSubFlag = o.m_bSubFlag;
}

// Replaces the held reply and keeps pointer and length in agreement: a null pointer with length 8
// ends as null with length 0.
void CDataServerDataBaseAsk::SetRspData(const void* data, unsigned length)
{
    delete[] m_pRspData;
    m_pRspData = nullptr;
    m_nRspDataLen = static_cast<int>(length);
    if (length > 0 && data) {
        m_pRspData = new char[length];
        std::memcpy(m_pRspData, data, length);
    } else {
        m_nRspDataLen = 0;
    }
}

bool CDataServerDataBaseAsk::EqualTo(CAsk* other) { return CAsk::EqualTo(other); }
// 0xFFFF is also the initial message type, so a request stays invalid until the configuration or
// SetMessageType supplies another one.
bool CDataServerDataBaseAsk::IsValid() { return m_wMessageType < kDataServerNoMessageType; }
uint16_t CDataServerDataBaseAsk::GetMessageType() { return m_wMessageType; }

const char* CDataServerDataBaseAsk::GetSubKey(uint16_t& length)
{
    // Clamped before narrowing: a key of 70000 bytes reports 65535, where a bare cast would give
    // 4464. The returned pointer belongs to m_strSubKey and holds until that string changes.
    length = static_cast<uint16_t>(std::min(m_strSubKey.GetLength(), 0xFFFF));
    return m_strSubKey.GetString();
}

bool CDataServerDataBaseAsk::IsSubMessage() { return m_bSubFlag; }
uint16_t CDataServerDataBaseAsk::GetEncryptionType() { return m_wEncryptionType; }
uint16_t CDataServerDataBaseAsk::GetPacketHeadExNum() { return 0; }

// Matches the count of 0 above. A subclass that returns a higher count must override this as well,
// or its units carry type 0 and no value.
const void* CDataServerDataBaseAsk::GetPacketHeadEx(uint16_t, uint16_t& type, uint16_t& length)
{
    type = 0;
    length = 0;
    return nullptr;
}

// These conditions mirror those in EncodePacketHeadEx and must change together with them. A
// compressed, unframed subscription gives 0 + 1 + 1 + 0 = 2, and a max of that size leaves no unit
// out.
uint16_t CDataServerDataBaseAsk::GetPacketHeadExTotalNum()
{
    unsigned n = GetPacketHeadExNum();
    n += IsSubMessage() ? 1 : 0;
    n += m_bNeedCompress ? 1 : 0;
    n += GetEncryptionType() == eEncryptionFramed ? 1 : 0;
    return static_cast<uint16_t>(n);
}

// Writes at most max units and returns how many were filled; further units are dropped without an
// error. The values are borrowed, not copied: the sub key points into this request, so the request
// must outlive the use of the units.
uint16_t CDataServerDataBaseAsk::EncodePacketHeadEx(bool cancel, uint16_t max, TPacketHeadExUnit* units)
{
    if (!units)
        return 0;
    uint16_t n = 0;
    const uint16_t own = GetPacketHeadExNum();
    for (uint16_t i = 0; i < own && n < max; ++i, ++n)
        units[n].value = GetPacketHeadEx(i, units[n].type, units[n].length);
    if (IsSubMessage() && n < max) {
        units[n].type = cancel ? kHeadExCancelSubscribe : kHeadExSubscribe;
        units[n].value = GetSubKey(units[n].length);
        ++n;
    }
    // The value pointer refers to a namespace-scope constant rather than a local, so it stays
    // valid after the return.
    if (m_bNeedCompress && n < max)
        units[n++] = TPacketHeadExUnit{kHeadExCompress, sizeof kUnitValueOne, &kUnitValueOne};
    if (GetEncryptionType() == eEncryptionFramed && n < max)
        units[n++] = TPacketHeadExUnit{kHeadExEncryption, sizeof kUnitValueOne, &kUnitValueOne};
    return n;
}

const char* CDataServerDataBaseAsk::GetEncryptionAskReqData(uint16_t& allocated, int& length)
{
    allocated = 0;
    length = 0;
    // A new key pair is made for each framing and its holder goes away with this block. A result
    // of 0 bytes counts as a failure just like a negative one. On success the frame passes to the
    // caller, and allocated = 1 tells FreeEncryptionAskReqData to delete it.
    if (GetEncryptionType() == eEncryptionFramed) {
        CDataServerRSA holder;
        char* frame = nullptr;
        const int n = GenerateKeyPair(holder)
                          ? EncryptPacket(m_strAskReqData.GetString(), m_strAskReqData.GetLength(), holder, frame)
                          : -1;
        if (n > 0) {
            allocated = 1;
            length = n;
            return frame;
        }
        QUOTE_LOG(3, kLogFile, "framing failed: type = 0x%x, len = %d", m_wMessageType, m_strAskReqData.GetLength());
        length = -1;  // refuse: nothing below 1 is a byte count
        return m_strAskReqData.GetString();
    }
    length = m_strAskReqData.GetLength();
    // Unframed, the pointer leads into m_strAskReqData, so the request text must not change while
    // the caller uses it.
    return m_strAskReqData.GetString();
}

void CDataServerDataBaseAsk::FreeEncryptionAskReqData(uint16_t allocated, int, const char*& data)
{
    // With allocated 0 the pointer belongs to the request's own string and must not be deleted.
    // Clearing it makes a second call harmless.
    if (allocated == 1 && data) {
        delete[] data;
        data = nullptr;
    }
}

bool CDataServerDataBaseAsk::IsGB2312Switch() { return m_bGB2312Switch; }
bool CDataServerDataBaseAsk::IsDataExpire() { return m_bDataExpire; }
bool CDataServerDataBaseAsk::IsAsyncReplyAsker() { return true; }
bool CDataServerDataBaseAsk::IsNeedRetryWithFail() { return true; }

void CDataServerDataBaseAsk::OnThreadResponse(int, void*, uint16_t, void*, unsigned) {}

void CDataServerDataBaseAsk::OnResponse(int result, void*, uint16_t, void* data, unsigned length)
{
    // The code is stored before any return, so a failure is recorded too; the bytes of an earlier
    // reply then stay as they were.
    m_nResultCode = result;
    if (result != 0)
        return;
    // An unparsed reply is kept in this object for GetRspData. A parsed one goes to the component
    // hook and is not stored here.
    if (!m_bNeedParseRsp) {
        SetRspData(data, length);
        return;
    }
    if (m_strComponentName.IsEmpty())
        return;  // dropped
    // The hook is loaded once, so the pointer tested is the pointer called even if it is exchanged
    // in between.
    if (TDataServerComponentHook hook = g_componentHook.load())
        hook(m_strComponentName, this, data, length);
}

bool CDataServerDataBaseAsk::InitFromAskConfig(const CString& name)
{
    m_strConfigKey = name;
    return CDataServerAskConfig::Instance().GetAskConfig(*this, name);
}

void CDataServerDataBaseAsk::SetTimeOut(int ms)
{
    // Zero is accepted and makes GetTimeOut fall back to the default of 15000 ms.
    if (ms >= 0)
        m_nTimeOut = ms;
}

void CDataServerDataBaseAsk::SetEncryptionType(EEncryptionType type)
{
    if (type == eEncryptionNone || type == eEncryptionFramed)
        m_wEncryptionType = type;
}

bool CDataServerDataBaseAsk::SetAskDataValue(const CString& placeholder, const CString& value)
{
    // The check comes before the replacement because a ';' or '=' in a value would alter the pairs
    // of the text. In "code=[code];" the value "600000" gives "code=600000;", while "1;x=2" is
    // refused, as it would add a second pair.
    const bool ok = placeholder == "[md5]" ? IsHexText(value) : IsPlainValue(value);
    if (!ok) {
        QUOTE_LOG(3, kLogFile, "CDataServerDataBaseAsk::SetAskDataValue: value of %s refused (%s)",
                  placeholder.GetString(), m_strConfigKey.GetString());
        return false;
    }
    m_strAskReqData.Replace(placeholder, value);
    return true;
}

CString CDataServerDataBaseAsk::GetAskReqDataValue(const CString& key) const
{
    const int at = key.IsEmpty() ? -1 : m_strAskReqData.Find(key);
    if (at < 0)
        return CString();
    // The extra 1 skips the '='. For key "count" in "code=600000;count=50;" the key is at 12, the
    // value starts at 18 and the ';' is at 20, so Mid(18, 2) returns "50".
    const int from = at + key.GetLength() + 1;
    const int end = m_strAskReqData.Find(';', from);
    if (end < 0)
        return CString();
    return m_strAskReqData.Mid(from, end - from);
}

void CDataServerDataBaseAsk::SetFileName(const CString& name)
{
    m_strFileName = name;
    m_bExplicitFileName = !name.IsEmpty();
}

CString CDataServerDataBaseAsk::GetFileName()
{
    if (m_bExplicitFileName)
        return m_strFileName;
    if (m_strFileNamePattern.IsEmpty())
        return CString();
    const CString root = g_GetDataServerName();
    CString name = m_strFileNamePattern;
    CString sub;
    const int first = m_strFileNamePattern.Find('#');
    const int second = first >= 0 ? m_strFileNamePattern.Find('#', first + 1) : -1;
    // "#day#[code].xml" has its marks at 0 and 4, giving the folder "day" and the name
    // "[code].xml". With fewer than two marks the whole pattern is the name, placed directly under
    // the root.
    if (first >= 0 && second >= 0) {
        sub = m_strFileNamePattern.Mid(first + 1, second - first - 1);
        name = m_strFileNamePattern.Mid(second + 1);
    }
    // Placeholders are filled in after the split, so a '#' in a code cannot move the folder
    // boundary. The folder part itself is not substituted.
    name.Replace("[code]", m_stock.GetCode());
    name.Replace("[exchangecode]", MarketIDToDataServerExchangeCode(m_stock.GetMarketID()));
    CString dir = root;
    CString path;
    // Testing second as well sends an empty folder part, as in "##a.xml", through the checked join
    // instead of treating it as no folder.
    if ((!sub.IsEmpty() || second >= 0) && !JoinChecked(root, sub, dir)) {
        QUOTE_LOG(3, kLogFile, "CDataServerDataBaseAsk::GetFileName: folder of %s refused", m_strConfigKey.GetString());
        return CString();
    }
    if (!JoinChecked(dir, name, path)) {
        QUOTE_LOG(3, kLogFile, "CDataServerDataBaseAsk::GetFileName: name of %s refused", m_strConfigKey.GetString());
        return CString();
    }
    if (dir != root)
        g_CreateDirectory(dir);
    return path;
}

int CDataServerDataBaseAsk::DecodeRspData(uint16_t, TPacketHeadExUnit* units, unsigned unitCount, char* data,
                                          unsigned length, char*& out, unsigned& outLength, int& freeKind)
{
    freeKind = 0;
    // Without units nothing says the body was framed or compressed, so it is passed through;
    // freeKind 0 marks it as still the caller's buffer.
    if (!units || unitCount == 0 || length == 0) {
        out = data;
        outLength = length;
        return 0;
    }
    const TDataClientCalls& api = DataClientCalls();
    uint16_t encryption = 0;
    // An encryption value above 1 is refused rather than handing framed bytes on as plain text.
    if (api.GetEnCryptInfoByHeadEx(units, unitCount, encryption) != 0 || encryption > eEncryptionFramed)
        return kDataServerResultBadPacket;
    // Owns the decrypted bytes, so the error returns below free them without further code.
    std::unique_ptr<char[]> decrypted;
    const char* body = data;
    unsigned bodyLength = length;
    if (encryption == eEncryptionFramed) {
        // DecryptPacket takes an int length; a larger value would turn negative in the cast.
        if (length > static_cast<unsigned>(INT32_MAX))
            return kDataServerResultBadPacket;
        char* plain = nullptr;
        const int n = DecryptPacket(data, static_cast<int>(length), plain);
        if (n < 1) {
            delete[] plain;
            return kDataServerResultBadPacket;
        }
        decrypted.reset(plain);
        body = plain;
        bodyLength = static_cast<unsigned>(n);
    }
    uint16_t flag = 0;
    uint32_t a = 0, b = 0;
    if (api.GetCompressInfoByHeadEx(units, unitCount, flag, a, b) != 0)
        return kDataServerResultBadPacket;
    if (flag != 0) {
        char* raw = nullptr;
        unsigned rawLength = 0;
        if (api.Uncompress(body, bodyLength, a, b, raw, rawLength) != 0)
            return kDataServerResultBadPacket;
        out = raw;
        outLength = rawLength;
        // Bit 1 records that decryption also took place: 2 | 1 = 3. The buffer in out is still the
        // uncompressed one.
        freeKind = 2 | (decrypted ? 1 : 0);
        return 0;  // the decrypted buffer, if any, is freed here
    }
    if (decrypted) {
        // release() hands the buffer to the caller; otherwise it would be freed on return and out
        // would dangle.
        out = decrypted.release();
        outLength = bodyLength;
        freeKind = 1;
        return 0;
    }
    out = data;
    outLength = length;
    return 0;
}

void CDataServerDataBaseAsk::FreeDecodeRspData(char*& out, unsigned, int freeKind)
{
    // Bit 2 is tested first because for kinds 2 and 3 the buffer came from the library's
    // Uncompress and must go back through ReleaseUncompress, not delete[]. Kind 0 returns early
    // and leaves out pointing at the caller's data.
    if (freeKind & 2)
        DataClientCalls().ReleaseUncompress(out);
    else if (freeKind & 1)
        delete[] out;
    else
        return;
    out = nullptr;
}

// The CDataServerDataBaseAsk constructor passes on the data-request kind 0x6002, so the body
// afterwards sets the connect kind 0x6001.
CDataServerConnectAsk::CDataServerConnectAsk() { m_nAskType = kDataServerConnectAskType; }

CDataServerConnectAsk& CDataServerConnectAsk::operator=(const CDataServerConnectAsk& other)
{
    // The data-request base is not assigned, so the target keeps its own message type, request
    // text and held reply.
    CConnectAskBase::operator=(other);
    return *this;
}

// Replaces the data-request kind in the same way, here with 0x6004.
CDataServerConnectStatusAsk::CDataServerConnectStatusAsk() { m_nAskType = kDataServerConnectStatusAskType; }

CDataServerConnectStatusAsk& CDataServerConnectStatusAsk::operator=(const CDataServerConnectStatusAsk& other)
{
    CConnectStatusAskBase::operator=(other);
    return *this;
}
