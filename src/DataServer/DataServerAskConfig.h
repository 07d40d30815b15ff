// The request configuration: "DataServerAsk.xml" in the "DataServer" folder of
// the configuration directory, read once in the process (the first time a
// request is configured), never again.
//
// Layout: the root element (any name) holds a child element "DataServerAsk";
// each child element of it configures the request of its element name:
//
//   attribute       field            default  parsing
//   ComponentName   component name   empty    text
//   ReqType         message type     0xFFFF   hexadecimal; outside 0-0xFFFE keeps the default
//   TimeOut         time-out (ms)    0        decimal
//   StrData         request text     empty    text
//   NeedUser        need user        true     cleared by a decimal 0
//   NeedVersion     need version     true     cleared by a decimal 0
//   NeedRes         need response    true     cleared by a decimal 0
//   IsCompress      compress         false    set by a decimal 1
//   GB2312Switch    GB2312 switch    true     cleared by a decimal 0
//   EncryptionType  encryption type  0        decimal; anything but 0 or 1 keeps the default
//   IsExpire        expire           false    set by a decimal 1
//   AskInterval     interval (s)     0        decimal
//   FileName        file pattern     empty    text
//
// A decimal value is read as atoi reads it (no leading digits: 0). The first of
// two elements of the same name counts. A missing or malformed file leaves the
// table empty for the life of the process; nothing is logged.
//
// The user and version texts (SetDataServerDataUser, SetDataServerVersion) are
// appended to the requests that ask for them as "PhoneNum=%s;" and
// "Version=%s;", and reach only requests configured afterwards. The user text
// is never logged. Thread-safe: the file is loaded under std::call_once and the
// two texts are guarded by a mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "mfc/mfc.h"

class CDataServerDataBaseAsk;

struct TAskConfig {
    CString strName;
    CString strComponentName;
    uint16_t wMessageType = 0xFFFF;
    int nTimeOut = 0;
    CString strData;
    bool bNeedUser = true;
    bool bNeedVersion = true;
    bool bNeedResponse = true;
    bool bCompress = false;
    bool bGB2312Switch = true;
    uint16_t wEncryptionType = 0;
    bool bExpire = false;
    uint32_t nAskInterval = 0;
    CString strFileName;
};

class CDataServerAskConfig {
public:
    // The process-wide holder, built on first use.
    static CDataServerAskConfig& Instance();

    // Reads the file once (later calls return at once).
    void LoadConfig();
    // Loads when needed, then copies the entry of name into the request; false
    // (request unchanged) when there is none.
    bool GetAskConfig(CDataServerDataBaseAsk& ask, const CString& name);
    // The entry of name (loading when needed); false when absent.
    bool FindAskConfig(const CString& name, TAskConfig& out);

    void SetUser(const CString& user);
    void SetVersion(const CString& version);

    // Tests: forget the table and the texts, so that the next request loads again.
    void ResetForTest();

private:
    CDataServerAskConfig() = default;
    void Load();

    std::unique_ptr<std::once_flag> m_pOnce = std::make_unique<std::once_flag>();
    std::map<CString, TAskConfig> m_entries;
    std::mutex m_textMutex;
    CString m_strUser;
    CString m_strVersion;
};
