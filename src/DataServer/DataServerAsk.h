// Requests to the data server.
//
// Every data-server request is a CDataServerDataBaseAsk (kind 0x6002) or a
// class derived from it: the message type, the request text (key=value; pairs),
// the flags for response, compression, text encoding and framing, the
// time-out, the head-extension units, and the reply's result code and bytes.
// Its values come from the request configuration ("DataServerAsk.xml",
// DataServerAskConfig.h) by request name.
//
// Request kinds the data-server channel accepts:
//   0x6001 connect command              CDataServerConnectAsk
//   0x6002 data request                 CDataServerDataBaseAsk and subclasses
//   0x6003 disconnect command           any CAsk of this kind
//   0x6004 connection-status request    CDataServerConnectStatusAsk
//
// Head-extension units written by EncodePacketHeadEx, in this order: the
// subclass's own (GetPacketHeadEx), subscribe (type 2) or cancel (type 3) with
// the sub key, compress the reply (type 5, u16 1), framed body (type 11, u16 1).
//
// Safe forms of this library:
//   - SetAskDataValue checks a value against the form of its placeholder
//     before it enters the request text: "[md5]" hexadecimal digits (or empty);
//     every other placeholder printable bytes (>= 0x20, not 0x7F, GBK allowed)
//     without ';' or '='. A refused value changes nothing and returns false.
//   - GetFileName builds a derived path only through the checked join
//     (vekutil/PathJoin.h) and returns it by value; a refused component gives
//     the empty text (and a log line), and no folder is created for it.
//   - A framing failure gives a length of -1 from GetEncryptionAskReqData:
//     the caller refuses the request (result 6) and sends nothing.
#pragma once

#include <cstdint>

#include "mfc/mfc.h"
#include "vekdatabase/vekdatabase.h"

#include "QuoteDataExport.h"

inline constexpr int kDataServerConnectAskType = 0x6001;
inline constexpr int kDataServerDataAskType = 0x6002;
inline constexpr int kDataServerDisConnectAskType = 0x6003;
inline constexpr int kDataServerConnectStatusAskType = 0x6004;

inline constexpr uint16_t kDataServerNoMessageType = 0xFFFF;
inline constexpr int kDataServerNoChannelIndex = 0xFFFFFF;
inline constexpr int kDataServerDefaultTimeOutMs = 15000;

// Result codes the library sets itself.
inline constexpr int kDataServerResultSuccess = 0;
inline constexpr int kDataServerResultNetwork = 2;
inline constexpr int kDataServerResultTimeOut = 3;
inline constexpr int kDataServerResultBadPacket = 6;

enum EEncryptionType : uint16_t {
    eEncryptionNone = 0,
    eEncryptionFramed = 1,
};

// Head-extension unit types.
inline constexpr uint16_t kHeadExSubscribe = 2;
inline constexpr uint16_t kHeadExCancelSubscribe = 3;
inline constexpr uint16_t kHeadExPushSubKey = 4;
inline constexpr uint16_t kHeadExCompress = 5;
inline constexpr uint16_t kHeadExEncryption = 11;

// The head-extension unit {u16 type; u16 length; value} of the data-client
// library ("dataclient/DataClient.h", which a caller of EncodePacketHeadEx or
// DecodeRspData includes).
struct TPacketHeadExUnit;
class CDataServerDataBaseAsk;

// Where a parsed reply goes when the request names a store component: the
// store side installs its hook; without one such replies are dropped.
using TDataServerComponentHook = void (*)(const CString& component, CDataServerDataBaseAsk* ask,
                                          const void* data, unsigned length);
TDataServerComponentHook SetDataServerComponentHook(TDataServerComponentHook hook);

class QUOTEDATA_API CDataServerDataBaseAsk : public CAsk {
public:
    CDataServerDataBaseAsk();
    // Copies every field, the channel ask index and result code included, and
    // the held response bytes (a copy of its own).
    CDataServerDataBaseAsk(const CDataServerDataBaseAsk& other);
    // Copies the kind and the fields from the config key to the sub flag; the
    // channel ask index, result code and response bytes stay.
    CDataServerDataBaseAsk& operator=(const CDataServerDataBaseAsk& other);
    ~CDataServerDataBaseAsk() override;

    bool EqualTo(CAsk* other) override;
    virtual bool IsValid();  // message type below 0xFFFF
    virtual uint16_t GetMessageType();
    virtual const char* GetSubKey(uint16_t& length);
    virtual bool IsSubMessage();
    virtual uint16_t GetEncryptionType();
    virtual uint16_t GetPacketHeadExNum();  // the subclass's own units: 0
    virtual const void* GetPacketHeadEx(uint16_t index, uint16_t& type, uint16_t& length);
    virtual uint16_t GetPacketHeadExTotalNum();
    virtual uint16_t EncodePacketHeadEx(bool cancel, uint16_t max, TPacketHeadExUnit* units);
    // The body to send: the request text, or (encryption type 1) a new frame
    // with allocated = 1. On a framing failure: the request text, allocated 0,
    // length -1 (refuse the request).
    virtual const char* GetEncryptionAskReqData(uint16_t& allocated, int& length);
    virtual void FreeEncryptionAskReqData(uint16_t allocated, int length, const char*& data);
    virtual bool IsGB2312Switch();
    virtual bool IsDataExpire();
    virtual bool IsAsyncReplyAsker();    // true
    virtual bool IsNeedRetryWithFail();  // true
    // On the data-client callback thread: nothing in the base.
    virtual void OnThreadResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length);
    // On the dispatcher's thread: stores the result and the reply.
    virtual void OnResponse(int result, void* units, uint16_t unitCount, void* data, unsigned length);

    // Request name and configuration. False (nothing else changed but the
    // config key) when the name is not configured.
    bool InitFromAskConfig(const CString& name);
    const CString& GetConfigKey() const { return m_strConfigKey; }
    const CString& GetConfigComponentName() const { return m_strComponentName; }

    void SetMessageType(uint16_t type) { m_wMessageType = type; }
    void SetTimeOut(int ms);  // a negative value is ignored
    int GetTimeOut() const { return m_nTimeOut > 0 ? m_nTimeOut : kDataServerDefaultTimeOutMs; }
    void SetEncryptionType(EEncryptionType type);  // 0 and 1 only
    bool IsNeedResponse() const { return m_bNeedResponse; }
    bool IsNeedCompress() const { return m_bNeedCompress; }
    void SetGB2312Switch(bool on) { m_bGB2312Switch = on; }
    void SetNeedParseRsp(bool on) { m_bNeedParseRsp = on; }
    void SetAskInterval(unsigned seconds) { m_nAskInterval = seconds; }
    unsigned GetAskInterval() const { return m_nAskInterval; }

    void SetAskReqData(const CString& text) { m_strAskReqData = text; }
    const CString& GetAskReqData() const { return m_strAskReqData; }
    // Replaces every occurrence of placeholder by value; false (unchanged)
    // when the value does not have the placeholder's form.
    bool SetAskDataValue(const CString& placeholder, const CString& value);
    // The text after the first occurrence of key and one more byte, up to the
    // next ';'; empty when the key or the ';' is missing.
    CString GetAskReqDataValue(const CString& key) const;

    void SetStockBase(const CStockBase& stock) { m_stock = stock; }
    const CStockBase& GetStockBase() const { return m_stock; }
    void SetAskDataKey(const CString& key) { m_strAskDataKey = key; }
    const CString& GetAskDataKey() const { return m_strAskDataKey; }
    void SetSubKey(const CString& key) { m_strSubKey = key; }
    void SetSubFlag(bool on) { m_bSubFlag = on; }

    // A non-empty name is used as it is; empty clears it (the path is derived again).
    void SetFileName(const CString& name);
    // The explicit name, or the path derived from the "FileName" pattern
    // ("#sub#name" or "name", "[code]" and "[exchangecode]" replaced) under the
    // data-server folder; empty when a component is refused or there is no pattern.
    CString GetFileName();

    void SetChannelAskIndex(int index) { m_nChannelAskIndex = index; }
    int GetChannelAskIndex() const { return m_nChannelAskIndex; }
    void SetResultCode(int code) { m_nResultCode = code; }
    int GetResultCode() const { return m_nResultCode; }
    bool IsResultSuccess() const { return m_nResultCode == 0; }
    int GetRspDataLen() const { return m_nRspDataLen; }
    const char* GetRspData() const { return m_pRspData; }

    // Undoes framing, then compression, of a reply (0), or 6 (out unset, nothing
    // left allocated). freeKind: 1 decrypted, 2 uncompressed, 3 both (out is
    // the uncompressed buffer; the decrypted one is already freed), 0 out is
    // data itself. Free with FreeDecodeRspData.
    static int DecodeRspData(uint16_t messageType, TPacketHeadExUnit* units, unsigned unitCount, char* data,
                             unsigned length, char*& out, unsigned& outLength, int& freeKind);
    static void FreeDecodeRspData(char*& out, unsigned length, int freeKind);

    // Fields filled by the request configuration (DataServerAskConfig.cpp).
    friend class CDataServerAskConfig;

protected:
    CString m_strConfigKey;
    CString m_strComponentName;
    uint16_t m_wMessageType = kDataServerNoMessageType;
    int m_nTimeOut = 0;
    CString m_strAskReqData;
    bool m_bNeedResponse = true;
    bool m_bNeedCompress = false;
    bool m_bGB2312Switch = true;
    uint16_t m_wEncryptionType = eEncryptionNone;
    bool m_bDataExpire = false;
    unsigned m_nAskInterval = 0;
    CString m_strFileNamePattern;
    bool m_bExplicitFileName = false;
    CString m_strFileName;
    CStockBase m_stock;
    CString m_strAskDataKey;
    bool m_bNeedParseRsp = true;
    CString m_strSubKey;
    bool m_bSubFlag = false;
    int m_nChannelAskIndex = kDataServerNoChannelIndex;
    int m_nResultCode = 0;
    int m_nRspDataLen = 0;
    char* m_pRspData = nullptr;

private:
    void CopyConfigFields(const CDataServerDataBaseAsk& other);
    void SetRspData(const void* data, unsigned length);
};

class QUOTEDATA_API CDataServerConnectAsk : public CConnectAskBase, public CDataServerDataBaseAsk {
public:
    CDataServerConnectAsk();
    CDataServerConnectAsk(const CDataServerConnectAsk& other) = default;
    // The CConnectAskBase part only.
    CDataServerConnectAsk& operator=(const CDataServerConnectAsk& other);
    ~CDataServerConnectAsk() override = default;
};

class QUOTEDATA_API CDataServerConnectStatusAsk : public CConnectStatusAskBase, public CDataServerDataBaseAsk {
public:
    CDataServerConnectStatusAsk();
    CDataServerConnectStatusAsk(const CDataServerConnectStatusAsk& other) = default;
    // The CConnectStatusAskBase part only.
    CDataServerConnectStatusAsk& operator=(const CDataServerConnectStatusAsk& other);
    ~CDataServerConnectStatusAsk() override = default;
};
