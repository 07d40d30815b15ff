// Arbitrary reply bodies into the requests that read their own replies: CStockNowAsk and
// CStaticStockNowAsk (the securities each real-time block answers, found through the request's
// own packet), CFileAsk (the updated flag), the market requests (the result), CNowFieldAsk (the
// securities whose field is present) and CSummarySortAsk (the sort records), as the channel
// hands them over: the request's packet as it built it, the code, the reply and its length.
//
// Input: byte 0 chooses the request (and, for the stock-list requests, how many securities the
// request lists, for the summary sort its ask size), byte 1 the code (0 or a server's error
// code); the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "FileAsk.h"
#include "MarketAsk.h"
#include "StockListAsk.h"
#include "StockNowAsk.h"
#include "vekutil/vekutil.h"

namespace {

[[maybe_unused]] const bool kConsoleOff = (SetConsoleOutput(false), true);

constexpr unsigned kChoices = 9;

// n securities of two markets.
std::vector<CStockBase> Keys(unsigned n)
{
    std::vector<CStockBase> keys;
    for (unsigned i = 0; i < n; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%06u", i);
        keys.emplace_back(static_cast<char>(i % 2), code);
    }
    return keys;
}

// A stock-list request over n securities of two markets, and its packet as the channel has it.
std::unique_ptr<CStockNowAsk> StockListAsk(bool snapshot, unsigned n, CQuoteAskData& request)
{
    std::unique_ptr<CStockNowAsk> ask(snapshot ? new CStaticStockNowAsk() : new CStockNowAsk());
    ask->SetStockList(Keys(n));
    ask->GetRequestData(7, {0, 1}, request);
    return ask;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    const int code = data[1] % 4 == 0 ? 0 : data[1];
    // Exactly the reply's bytes, nothing after them.
    std::vector<uint8_t> reply(data + 2, data + size);
    void* body = reply.empty() ? nullptr : reply.data();
    const auto length = static_cast<unsigned>(reply.size());

    switch (choice % kChoices) {
        case 0:
        case 1: {
            CQuoteAskData request;
            auto ask = StockListAsk(choice % kChoices == 1, choice / kChoices, request);
            ask->OnResponse(request.GetData(), code, body, length);
            const size_t answered = ask->GetRetStockList().size();
            if (answered > length) __builtin_trap();  // at least one byte per answered security
            break;
        }
        case 2: {
            CFileAsk ask;
            ask.SetConfigFileName("MarketAllXML.xml");
            uint8_t request[45] = {0x12, 7, 0, 1};
            ask.OnResponse(request, code, body, length);
            if (ask.GetFileUpdate() && (code != 0 || length < 4 || reply[3] != 3)) __builtin_trap();
            break;
        }
        case 7: {
            // The report field of a list: at most one answered security per 5-byte item.
            CNowFieldAsk ask(static_cast<ENOWFIELD>(5), 1);
            ask.SetAskStockList(Keys(choice / kChoices + 1));
            CQuoteAskData request;
            ask.GetRequestData(7, {0, 1}, request);
            ask.OnResponse(request.GetData(), code, body, length);
            const size_t answered = ask.GetRetStockList().size();
            if (answered > ask.GetStockList().size() || (answered > 0 && 5 + 5 * answered > length)) __builtin_trap();
            break;
        }
        case 8: {
            // Summary sort records: 19 bytes each after the 3-byte head, nine per unit of ask size.
            CSummarySortAsk ask;
            ask.SetAskSize(static_cast<short>(choice / kChoices));
            ask.OnResponse(nullptr, code, body, length);
            const size_t records = ask.GetRetData().size();
            if (records != 0 && (3 + 19 * records > length || records != 9u * (choice / kChoices))) __builtin_trap();
            break;
        }
        default: {
            std::unique_ptr<CQuoteAskBase> ask;
            switch (choice % kChoices) {
                case 3: ask = std::make_unique<CMarketStatusAsk>(); break;
                case 4: ask = std::make_unique<CMarketInitAsk>(); break;
                case 5: ask = std::make_unique<CMarketLimitMinuteAsk>(); break;
                default: ask = std::make_unique<CMarketLimitNowAsk>(); break;
            }
            uint8_t request[8] = {0x21, 7, 0, 0, 0, 0, 0, 0};
            ask->OnResponse(request, code, body, length);
            if (ask->GetResult() != code) __builtin_trap();
            break;
        }
    }
    return 0;
}
