// The request configuration ("DataServerAsk.xml").
#include "DataServerAskConfig.h"

#include <cerrno>
#include <cstdlib>

#include <tinyxml.h>

#include "DataServerAsk.h"
#include "vekutil/vekutil.h"
#include "win/win.h"

namespace {

// Turns the XML request table into settings on request objects. Load fills a map keyed by element
// name, and ReadEntry lays the attributes of each element over the struct's defaults. LoadConfig
// runs Load once, and FindAskConfig goes through LoadConfig first, so a lookup can't see a
// half-filled table. GetAskConfig copies the entry into the request and then adds the user and
// version texts, which can change at run time and so have their own mutex.
constexpr const char* kConfigFile = "%s\\DataServer\\DataServerAsk.xml";

// The decimal value as atoi reads it, or def when the attribute is missing.
int Decimal(const TiXmlElement& e, const char* name, int def)
{
    const char* text = e.Attribute(name);
    return text ? std::atoi(text) : def;
}

TAskConfig ReadEntry(const TiXmlElement& e)
{
    TAskConfig c;
    c.strName = e.Value();
    if (const char* t = e.Attribute("ComponentName"))
        c.strComponentName = t;
    if (const char* t = e.Attribute("ReqType")) {
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would make a good
        // value look bad. Base 16 takes the text with or without 0x: "1F4" and "0x1F4" both give
        // 500.
        errno = 0;
        const long v = std::strtol(t, nullptr, 16);
        if (errno == 0 && v >= 0 && v < 0xFFFF)
            c.wMessageType = static_cast<uint16_t>(v);
    }
    c.nTimeOut = Decimal(e, "TimeOut", 0);
    if (const char* t = e.Attribute("StrData"))
        c.strData = t;
    c.bNeedUser = Decimal(e, "NeedUser", 1) != 0;
    c.bNeedVersion = Decimal(e, "NeedVersion", 1) != 0;
    c.bNeedResponse = Decimal(e, "NeedRes", 1) != 0;
    // Compared with 1, not with 0: a 2 leaves this false, while a 2 in NeedUser counts as true.
    c.bCompress = Decimal(e, "IsCompress", 0) == 1;
    c.bGB2312Switch = Decimal(e, "GB2312Switch", 1) != 0;
    const int enc = Decimal(e, "EncryptionType", 0);
    if (enc == 0 || enc == 1)
        c.wEncryptionType = static_cast<uint16_t>(enc);
    c.bExpire = Decimal(e, "IsExpire", 0) == 1;
    c.nAskInterval = static_cast<uint32_t>(Decimal(e, "AskInterval", 0));
    if (const char* t = e.Attribute("FileName"))
        c.strFileName = t;
    return c;
}

}  // namespace

CDataServerAskConfig& CDataServerAskConfig::Instance()
{
    static CDataServerAskConfig instance;
    return instance;
}

void CDataServerAskConfig::LoadConfig()
{
    // An early return from Load also counts as done, so a failed read is not tried again.
    // Concurrent callers wait here until Load ends; after that the map is read without a lock.
    std::call_once(*m_pOnce, [this] { Load(); });
}

void CDataServerAskConfig::Load()
{
    CString path;
    path.Format(kConfigFile, g_GetConfigDirName().GetString());
    TiXmlDocument doc;
    if (!doc.LoadFile(NativePath(path).c_str(), TIXML_ENCODING_LEGACY))
        return;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return;
    const TiXmlNode* asks = nullptr;
    for (const TiXmlNode* n = root->FirstChild(); n; n = n->NextSibling()) {
        if (n->Type() == TiXmlNode::TINYXML_ELEMENT && std::string(n->Value()) == "DataServerAsk") {
            asks = n;
            break;
        }
    }
    if (!asks)
        return;
    for (const TiXmlElement* e = asks->FirstChildElement(); e; e = e->NextSiblingElement()) {
        TAskConfig c = ReadEntry(*e);
        // The pair builds its key before its value, so strName is copied before c is moved from.
        m_entries.emplace(c.strName, std::move(c));  // an earlier entry of the name stays
    }
}

bool CDataServerAskConfig::FindAskConfig(const CString& name, TAskConfig& out)
{
    LoadConfig();
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    out = it->second;
    return true;
}

bool CDataServerAskConfig::GetAskConfig(CDataServerDataBaseAsk& ask, const CString& name)
{
    TAskConfig c;
    if (!FindAskConfig(name, c))
        return false;
    ask.m_strComponentName = c.strComponentName;
    ask.m_wMessageType = c.wMessageType;
    ask.m_nTimeOut = c.nTimeOut;
    ask.m_strAskReqData = c.strData;
    ask.m_bNeedResponse = c.bNeedResponse;
    ask.m_bNeedCompress = c.bCompress;
    ask.m_bGB2312Switch = c.bGB2312Switch;
    ask.m_wEncryptionType = c.wEncryptionType;
    ask.m_bDataExpire = c.bExpire;
    ask.m_nAskInterval = c.nAskInterval;
    ask.m_strFileNamePattern = c.strFileName;
    if (c.strComponentName.IsEmpty())
        ask.m_bNeedParseRsp = false;
    // With StrData "A=1;", user "U" and version "V", the request text ends as
    // "A=1;PhoneNum=U;Version=V;".
    std::lock_guard<std::mutex> lock(m_textMutex);
    if (c.bNeedUser && !m_strUser.IsEmpty())
        ask.m_strAskReqData.AppendFormat("PhoneNum=%s;", m_strUser.GetString());
    if (c.bNeedVersion && !m_strVersion.IsEmpty())
        ask.m_strAskReqData.AppendFormat("Version=%s;", m_strVersion.GetString());
    return true;
}

void CDataServerAskConfig::SetUser(const CString& user)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strUser = user;
}

void CDataServerAskConfig::SetVersion(const CString& version)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strVersion = version;
}

void CDataServerAskConfig::ResetForTest()
{
    m_entries.clear();
    // A once_flag cannot be set back, so a new one replaces it. No request may be configured
    // meanwhile: the table and the flag are outside the mutex.
    m_pOnce = std::make_unique<std::once_flag>();
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strUser.Empty();
    m_strVersion.Empty();
}
