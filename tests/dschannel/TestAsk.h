// A data request that records what the data-server channel does with it
// (shared by the channel's unit tests and the loopback tests).
#pragma once

#include <atomic>
#include <string>

#include "DataServerAsk.h"

class TestAsk : public CDataServerDataBaseAsk {
public:
    explicit TestAsk(uint16_t type = 0x201, const char* text = "code=600000;", bool sub = false,
                     const char* subKey = "")
    {
        m_nAskType = kDataServerDataAskType;
        SetMessageType(type);
        SetAskReqData(text);
        SetSubFlag(sub);
        SetSubKey(subKey);
    }
    bool IsNeedRetryWithFail() override { return retry; }
    bool IsAsyncReplyAsker() override { return asyncReply; }
    // On the data-client callback thread: the body first, then the count (read by other threads).
    void OnThreadResponse(int, void*, uint16_t, void* data, unsigned length) override
    {
        threadBody.assign(static_cast<const char*>(data ? data : ""), length);
        threadResponses.fetch_add(1);
    }
    void OnResponse(int result, void* units, uint16_t count, void* data, unsigned length) override
    {
        ++responses;
        lastResult = result;
        lastBody.assign(static_cast<const char*>(data ? data : ""), length);
        CDataServerDataBaseAsk::OnResponse(result, units, count, data, length);
    }
    void SetNeedResponse(bool on) { m_bNeedResponse = on; }

    bool retry = true;
    bool asyncReply = true;
    std::atomic<int> threadResponses{0};
    std::string threadBody;
    int responses = 0;  // the dispatcher's thread only, as below
    int lastResult = -1;
    std::string lastBody;
};
