// Arbitrary reply bodies into the requests that read their own replies: CStockNowAsk and
// CStaticStockNowAsk (the securities each real-time block answers, found through the request's
// own packet), CFileAsk (the updated flag) and the market requests (the result), as the channel
// hands them over: the request's packet as it built it, the code, the reply and its length.
//
// Input: byte 0 chooses the request (and, for the stock-list requests, how many securities the
// request lists), byte 1 the code (0 or a server's error code); the rest is the reply.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "FileAsk.h"
#include "MarketAsk.h"
#include "StockNowAsk.h"
#include "vekutil/vekutil.h"

namespace {

[[maybe_unused]] const bool kConsoleOff = (SetConsoleOutput(false), true);

// A stock-list request over n securities of two markets, and its packet as the channel has it.
std::unique_ptr<CStockNowAsk> StockListAsk(bool snapshot, unsigned n, CQuoteAskData& request)
{
    std::unique_ptr<CStockNowAsk> ask(snapshot ? new CStaticStockNowAsk() : new CStockNowAsk());
    std::vector<CStockBase> keys;
    for (unsigned i = 0; i < n; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%06u", i);
        keys.emplace_back(static_cast<char>(i % 2), code);
    }
    ask->SetStockList(keys);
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

    switch (choice % 7) {
        case 0:
        case 1: {
            CQuoteAskData request;
            auto ask = StockListAsk(choice % 7 == 1, choice / 7, request);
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
        default: {
            std::unique_ptr<CQuoteAskBase> ask;
            switch (choice % 7) {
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
