// libFuzzer target: every quote reply decoder on arbitrary packets, without
// the storage behind them.
//
// Input: byte 0 chooses whether the packet comes with the request of its type
// (bit 0 set) or without one; the remaining bytes are the packet, placed at
// the end of a heap block of exactly its size. The packet is handed to every
// decoder whatever its type byte, and each real-time block a chain decoder
// accepts is decoded as a block too. What a decoder accepts is read whole, so
// a view that points past the packet shows.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "QuoteReplyRequests.h"
#include "QuoteReply.h"
#include "vekutil/vekutil.h"

namespace {

const std::map<uint8_t, std::vector<uint8_t>>* g_pRequests = nullptr;

volatile uint8_t g_Sink = 0;

void Touch(const uint8_t* p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i)
        x ^= p[i];
    g_Sink = x;
}

// The request of a type, at the end of a block of exactly its size (null
// when there is none or none is wanted).
std::unique_ptr<uint8_t[]> RequestOf(uint8_t type, bool wanted)
{
    if (!wanted)
        return nullptr;
    auto it = g_pRequests->find(type);
    return it == g_pRequests->end() ? nullptr : ExactCopy(it->second.data(), it->second.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_pRequests = new std::map<uint8_t, std::vector<uint8_t>>(MakeQuoteReplyRequests());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const TFuzzPacket in(data, size);
    const bool withRequest = in.withRequest;
    const size_t len = in.length;
    const uint8_t* pkt = in.packet.get();
    const unsigned ulen = static_cast<unsigned>(len);
    using R = EQuoteReplyRefusal;

    std::vector<TMarketStatusItem> status;
    DecodeMarketStatusReply(pkt, ulen, status);
    std::vector<TMarketTimeItem> times;
    DecodeMarketTimeReply(pkt, ulen, times);
    DecodeMarketStatusRequest(RequestOf(eQuotePacketMarketStatus, withRequest).get());

    std::vector<TReportFieldItem> fields;
    DecodeStockReportFieldReply(pkt, len, RequestOf(eQuotePacketStockReportField, withRequest).get(), fields);
    DecodeMultiReportFieldReply(pkt, len, RequestOf(eQuotePacketReportMultiFieldSub, withRequest).get(), fields);
    TClassReportFieldReply classes;
    if (DecodeClassReportFieldReply(pkt, len, RequestOf(eQuotePacketClassReportField, withRequest).get(), classes) ==
        R::eAccepted)
        for (const TClassReportFieldBlock& b : classes.m_Blocks) {
            Touch(b.m_pItems, 5 * static_cast<size_t>(b.m_nCount));
            uint32_t v = 0;
            for (uint16_t i = 0; i < b.m_nCount; ++i)
                b.Item(i, v);
        }

    // Summary sort: the whole records of the packet, whatever it holds.
    std::vector<TSummarySortItem> sorted;
    const int64_t records = len >= 3 ? static_cast<int64_t>((len - 3) / sizeof(TSummarySortRecord)) : 0;
    if (DecodeSummarySortReply(pkt, len, records, sorted) == R::eAccepted &&
        3 + sizeof(TSummarySortRecord) * sorted.size() > len)
        __builtin_trap();

    std::vector<TStockNowChainEntry> chain;
    if (DecodeStockNowChain(pkt, len, RequestOf(eQuotePacketReportPlus, withRequest).get(), chain) == R::eAccepted)
        for (const TStockNowChainEntry& e : chain) {
            Touch(e.m_pBlock, e.m_nSize);
            TStockNowBlock block;
            if (DecodeStockNowBlock(e.m_pBlock, e.m_nSize, block) == R::eAccepted) {
                Touch(block.m_pBook, 16 * static_cast<size_t>(block.m_nLevels));
                if (block.m_pNow)
                    Touch(block.m_pNow, static_cast<size_t>(block.m_nNowLen));
                if (block.m_pPrice)
                    Touch(block.m_pPrice, static_cast<size_t>(block.m_nPriceLen));
                if (block.m_pExt)
                    Touch(block.m_pExt, static_cast<size_t>(block.m_nExtLen));
            }
        }
    TStockNowBlock block;  // the packet itself as one block
    DecodeStockNowBlock(pkt, len, block);

    TCapitalFlowReply flow;
    if (DecodeCapitalFlowReply(pkt, len, RequestOf(eQuotePacketCapitalFlowPlus, withRequest).get(), flow) ==
        R::eAccepted)
        for (const TCapitalFlowEntry& e : flow.m_Entries)
            Touch(e.m_pEntry, e.m_nSize);

    TRecentCloseReply recent;
    DecodeRecentCloseReply(pkt, len, RequestOf(eQuotePacketRecentNaturalClosePrice, withRequest).get(), recent);

    TMarketLimitMinuteReply minute;
    DecodeMarketLimitMinuteReply(pkt, len, RequestOf(eQuotePacketMarketLimitMinute, withRequest).get(), minute);
    TMarketLimitValue push;
    DecodeMarketLimitPush(pkt, len, RequestOf(eQuotePacketMarketLimitReportPush, withRequest).get(), push);

    CStockBase stock;
    DecodeStockReplyKey(eQuotePacketMinute, RequestOf(eQuotePacketMinute, withRequest).get(), stock);
    THisMinuteReply his;
    if (DecodeHisMinuteReply(pkt, len, RequestOf(eQuotePacketHisMinute, withRequest).get(), his) == R::eAccepted)
        Touch(his.m_pData, his.m_nSize);
    TInitXmlReply xml;
    if (DecodeInitXmlReply(pkt, len, RequestOf(eQuotePacketMarketXMLInit, withRequest).get(), xml) == R::eAccepted)
        Touch(xml.m_pXml, xml.m_nSize);
    TFileReply file;
    if (DecodeFileReply(pkt, len, RequestOf(eQuotePacketFile, withRequest).get(), file) == R::eAccepted &&
        file.m_pData != nullptr)
        Touch(file.m_pData, file.m_nSize);
    std::vector<TIMVendorItem> vendors;
    DecodeIMVendorReply(pkt, len, vendors);
    TIMTitleReply titles;
    DecodeIMTitleReply(pkt, len, titles);
    TIMContentReply content;
    if (DecodeIMContentReply(pkt, len, content) == R::eAccepted && content.m_dwLength != 0)
        Touch(reinterpret_cast<const uint8_t*>(content.m_pText), content.m_dwLength);
    for (uint8_t type : {0x42, 0x43, 0x44, 0x49, 0x4A, 0x4D, 0x4F, 0x51, 0x52, 0x5C, 0x5E, 0x5F}) {
        THistoryItems items;
        if (DecodeHistoryReply(type, pkt, len, items) == R::eAccepted)
            Touch(items.m_pItems, size_t(items.m_nCount) * items.m_nItemSize);
    }
    return 0;
}
