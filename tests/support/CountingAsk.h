// A quote request that counts its own deletion, for reference-balance tests.
//
//   int deleted = 0;
//   auto ask = MakeRef<CountingAsk>(16, &deleted);   // kind 16, count 1 (support/Ref.h)
//   ...
//   ask.reset();                                     // deleted == 1
//
// It matches every channel type and market unless told otherwise (SetMatch), and builds a 3-byte
// packet {packet type, slot index (u16 LE)} when a channel asks for its bytes.
#pragma once

#include "vekdatabase/vekdatabase.h"

class CountingAsk : public CQuoteAskBase {
public:
    explicit CountingAsk(int askType = 1, int* deleted = nullptr, unsigned char packetType = 0x44)
        : CQuoteAskBase(askType), m_pDeleted(deleted), m_nPacketType(packetType) {}
    ~CountingAsk() override {
        if (m_pDeleted != nullptr) ++*m_pDeleted;
    }

    // Only this channel type and market match (market 127: any market).
    void SetMatch(EQuoteChannelType channelType, char market) {
        m_bMatchAll = false;
        m_eChannelType = channelType;
        m_cMarket = market;
    }
    void SetTimeOut(int ms) { m_nTimeOut = ms; }
    void SetActiveCancel(int value) { m_nActiveCancel = value; }

    bool IsMatch(EQuoteChannelType channelType, char market) override {
        if (m_bMatchAll) return true;
        return channelType == m_eChannelType && (m_cMarket == CStockBase::kNoMarket || market == m_cMarket);
    }
    int GetAskTimeOut() override { return m_nTimeOut; }
    int IsNeedActiveCancelAsk() override { return m_nActiveCancel; }
    int GetRequestData(short index, const std::vector<char>&, CQuoteAskData& out) override {
        char* data = out.AllocRequestData(3);
        if (data == nullptr) return 0;
        data[0] = static_cast<char>(m_nPacketType);
        data[1] = static_cast<char>(index & 0xFF);
        data[2] = static_cast<char>((index >> 8) & 0xFF);
        return 1;
    }
    void OnResponse(void* request, int error, void* reply, unsigned int length) override {
        CQuoteAskBase::OnResponse(request, error, reply, length);
        ++m_nResponses;
    }
    int GetResponseCount() const { return m_nResponses; }

private:
    int* m_pDeleted;
    unsigned char m_nPacketType;
    bool m_bMatchAll = true;
    EQuoteChannelType m_eChannelType = eQuoteMainChannel;
    char m_cMarket = CStockBase::kNoMarket;
    int m_nTimeOut = 0;
    int m_nActiveCancel = 0;
    int m_nResponses = 0;
};
