// Arbitrary packets into the quote channel's receive routing, with a few occupied slots: replies,
// errors, status and initialisation replies, compressed packets of any shape.
//
// Slots of the channel after start-up: 1 the channel's own status request, 2 a minute request
// (0x44), 3 a market-initialisation request (0x25), 4 a host status request (0x21), 5 a file
// request (0x12, 45 bytes), 6 a request without bytes. Requests that a packet took out of their
// slot are committed again before the next input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/ChannelHarness.h"

namespace {

class CountingRequester : public CAskInterface {
public:
    void OnReply(CAsk*) override { ++replies; }
    size_t replies = 0;
};

struct FuzzRig {
    FuzzRig() : rig(false, {0, 1}, false)
    {
        rig.channel->SetSaveQuoteData([this](void* packet, int length, void* request) {
            const auto* p = static_cast<const uint8_t*>(packet);
            for (int i = 0; i < length; ++i) sum += p[i];
            if (request != nullptr) sum += *static_cast<const uint8_t*>(request);
        });
        rig.local[0] = {20240102, 7};
        session = rig.Connect();
        if (session != nullptr) session->record = false;
        asks = {new RecordingAsk(0x44), new RecordingAsk(0x25, 35, 4), new RecordingAsk(0x21, 34, 5),
                new RecordingAsk(0x12, 27, 45), new RecordingAsk(0x44, 1, 0)};
        asks[0]->timeOut = 10000;
        Refill();
    }
    void Refill()
    {
        for (RecordingAsk* ask : asks)
            if (ask->GetAskIndexMain() == 0) requester.CommitAsk(ask);
    }
    ChannelRig rig;
    CountingRequester requester;
    FakeQuoteSession* session = nullptr;
    std::vector<RecordingAsk*> asks;
    size_t sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzRig* fuzz = new FuzzRig();
    std::vector<uint8_t> packet(data, data + size);  // exactly the input's bytes, nothing after them
    fuzz->rig.channel->OnReceive(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()), false);
    PumpMessages();
    fuzz->Refill();
    return 0;
}
